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
// The sink gets chunks of at most this size.
constexpr size_t kChunk = size_t{1} << 16;
// The two bytes around the sub-blocks: the minimum code size, the
// terminator.
constexpr size_t kAround = 2;

}  // namespace

void PackerBuffers::reserve(int64_t pixelCount) {
  // A code takes at most 12 bits and stands for at least one pixel; clear
  // codes add one code in 3838.
  const int64_t packed =
      std::min<int64_t>(pixelCount, int64_t{1} << 40) * 3 / 2 +
      pixelCount / 2048 + 8;
  // At least one whole sub-block, so that every hand-on makes room.
  const size_t stagingSize =
      static_cast<size_t>(std::clamp<int64_t>(
          packed, int64_t{kImageDataSubBlock}, int64_t{kStagingLimit})) +
      kStagingSlack;
  const size_t chunkSize =
      std::max(
          std::min(kChunk, framedSize(static_cast<size_t>(std::min<int64_t>(
                                          packed, int64_t{kChunk})),
                                      kImageDataSubBlock)),
          framedSize(stagingSize, kImageDataSubBlock)) +
      kAround;
  if (staging.size() < stagingSize) staging.resize(stagingSize);
  if (chunk.size() < chunkSize) chunk.resize(chunkSize);
}

PackedOutput::PackedOutput(PackerBuffers& buffers, ByteSink& sink,
                           Framing framing)
    : buffers_(&buffers), sink_(&sink), framing_(framing) {}

uint8_t* PackedOutput::stagingLimit() {
  return staging() + (buffers_->staging.size() - kStagingSlack);
}

void PackedOutput::frame(const uint8_t* from, size_t count) {
  const bool framed = framing_ == Framing::subBlocks;
  if (chunkUsed_ + (framed ? framedSize(count, kImageDataSubBlock) : count) +
          kAround >
      buffers_->chunk.size()) {
    flush();
  }
  uint8_t* const chunk = buffers_->chunk.data();
  if (framed) {
    chunkUsed_ = static_cast<size_t>(
        frameSubBlocks(from, count, kImageDataSubBlock, chunk + chunkUsed_) -
        chunk);
  } else {
    std::memcpy(chunk + chunkUsed_, from, count);
    chunkUsed_ += count;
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
