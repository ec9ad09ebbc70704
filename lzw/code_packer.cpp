#include "lzw/code_packer.h"

#include <algorithm>

namespace quorb {
namespace {

// Streaming mode writes in chunks of about this size.
constexpr size_t kStreamChunk = size_t{1} << 16;
// The staging buffer holds this many whole sub-blocks at most ...
constexpr size_t kStagedSubBlocks = 32;
// ... and room past its limit for the four bytes of one more store.
constexpr size_t kStagingSlack = 8;

}  // namespace

ByteSink::ByteSink(std::vector<uint8_t>& out, std::FILE* file,
                   std::vector<uint8_t>& staging, int64_t pixelCount)
    : out_(out), file_(file), staging_(staging) {
  // A code takes at most 12 bits and stands for at least one pixel.
  const auto whole = static_cast<size_t>(
      std::min<int64_t>(pixelCount, int64_t{1} << 40) * 3 / 2 + 8);
  // At least one whole sub-block, so that every hand-on makes room.
  limit_ = std::max<size_t>(std::min(whole, kStagedSubBlocks * kSubBlockBytes),
                            kSubBlockBytes);
  if (staging_.size() < limit_ + kStagingSlack) {
    staging_.resize(limit_ + kStagingSlack);
  }
  // Streaming mode holds a chunk; memory mode the whole block, reserved
  // once (untouched room costs no memory) rather than grown by copies.
  out_.reserve(out_.size() +
               (file_ != nullptr ? std::min(whole, kStreamChunk) : whole) +
               whole / kSubBlockBytes + 16);
}

void ByteSink::appendSubBlocks(const uint8_t* from, size_t count) {
  const size_t blocks = (count + kSubBlockBytes - 1) / kSubBlockBytes;
  const size_t start = out_.size();
  out_.resize(start + count + blocks);
  uint8_t* to = out_.data() + start;
  for (size_t done = 0; done < count; done += kSubBlockBytes) {
    const size_t length = std::min<size_t>(kSubBlockBytes, count - done);
    *to++ = static_cast<uint8_t>(length);
    std::memcpy(to, from + done, length);
    to += length;
  }
}

uint8_t* ByteSink::handOn(uint8_t* end) {
  const auto staged = static_cast<size_t>(end - staging_.data());
  const size_t whole = staged / kSubBlockBytes * kSubBlockBytes;
  appendSubBlocks(staging_.data(), whole);
  // The rest to the start; the bits not yet stored are the packer's.
  std::memmove(staging_.data(), staging_.data() + whole, staged - whole);
  if (file_ != nullptr && out_.size() >= kStreamChunk) {
    std::fwrite(out_.data(), 1, out_.size(), file_);
    out_.clear();
  }
  return staging_.data() + (staged - whole);
}

void ByteSink::finish(uint8_t* end) {
  appendSubBlocks(staging_.data(), static_cast<size_t>(end - staging_.data()));
  if (file_ != nullptr) {
    std::fwrite(out_.data(), 1, out_.size(), file_);
    out_.clear();
  }
}

}  // namespace quorb
