#include "lzw/code_packer.h"

#include <algorithm>

namespace quorb {
namespace {

// Streaming mode writes in chunks of about this size.
constexpr size_t kStreamChunk = size_t{1} << 16;

}  // namespace

ByteSink::ByteSink(std::vector<uint8_t>& out, std::FILE* file,
                   int64_t pixelCount)
    : out_(out), file_(file), kept_(out.size()) {
  // A code takes at most 12 bits and stands for at least one pixel.
  const auto whole = static_cast<size_t>(
      std::min<int64_t>(pixelCount, int64_t{1} << 40) * 3 / 2 + 64);
  const size_t room = std::min(whole, kStreamChunk);
  out_.resize(kept_ + room + kRoom);
}

uint8_t* ByteSink::handOn(uint8_t* end) {
  const auto used = static_cast<size_t>(end - out_.data());
  if (file_ != nullptr) {
    std::fwrite(out_.data(), 1, used, file_);
    kept_ = 0;
  } else {
    kept_ = used;
    out_.resize(used + used + kRoom);  // doubling: amortised linear
  }
  return start();
}

void ByteSink::finish(uint8_t* end) {
  const auto used = static_cast<size_t>(end - out_.data());
  if (file_ != nullptr) {
    std::fwrite(out_.data(), 1, used, file_);
    out_.clear();
  } else {
    out_.resize(used);
  }
  kept_ = out_.size();
}

}  // namespace quorb
