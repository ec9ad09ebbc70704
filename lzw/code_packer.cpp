#include "lzw/code_packer.h"

#include <algorithm>

#include "blocks/sub_blocks.h"

namespace quorb {
namespace {

// The staging buffer holds this many whole sub-blocks ...
constexpr size_t kStagedSubBlocks = 32;
constexpr size_t kStagingLimit = kStagedSubBlocks * kImageDataSubBlock;
// ... and room past its limit for the four bytes of one more store.
constexpr size_t kStagingSlack = 8;
// The sink gets chunks of about this size.
constexpr size_t kChunk = size_t{1} << 16;
// Room for a chunk, the framed staging buffer that overflows it, and the
// two bytes around the sub-blocks.
constexpr size_t kChunkRoom =
    kChunk + framedSize(kStagingLimit + kStagingSlack, kImageDataSubBlock) + 2;

}  // namespace

void PackerBuffers::reserve() {
  staging.resize(kStagingLimit + kStagingSlack);
  chunk.resize(kChunkRoom);
}

PackedOutput::PackedOutput(PackerBuffers& buffers, ByteSink& sink)
    : buffers_(&buffers), sink_(&sink) {}

uint8_t* PackedOutput::stagingLimit() { return staging() + kStagingLimit; }

void PackedOutput::frame(const uint8_t* from, size_t count) {
  uint8_t* const chunk = buffers_->chunk.data();
  chunkUsed_ = static_cast<size_t>(
      frameSubBlocks(from, count, kImageDataSubBlock, chunk + chunkUsed_) -
      chunk);
  if (chunkUsed_ >= kChunk) {
    sink_->put(chunk, chunkUsed_);
    chunkUsed_ = 0;
  }
}

uint8_t* PackedOutput::handOn(uint8_t* end) {
  const auto staged = static_cast<size_t>(end - staging());
  const size_t whole = staged / kImageDataSubBlock * kImageDataSubBlock;
  frame(staging(), whole);
  // The rest to the start; the bits not yet stored are the packer's.
  std::memmove(staging(), staging() + whole, staged - whole);
  return staging() + (staged - whole);
}

void PackedOutput::putByte(uint8_t byte) {
  buffers_->chunk[chunkUsed_++] = byte;
}

void PackedOutput::finish(uint8_t* end) {
  frame(staging(), static_cast<size_t>(end - staging()));
}

void PackedOutput::flush() {
  if (chunkUsed_ > 0) sink_->put(buffers_->chunk.data(), chunkUsed_);
  chunkUsed_ = 0;
}

}  // namespace quorb
