#include "lzw/dictionary.h"

#include <algorithm>

namespace quorb {

void DirectDictionary::prepare(int32_t pixelBits) {
  const auto shift = static_cast<uint32_t>(pixelBits);
  if (table_.size() == entriesFor(pixelBits) && shift == shift_) {
    clear();
    return;
  }
  shift_ = shift;
  table_.assign(entriesFor(pixelBits), 0);
  count_ = 0;
}

void DirectDictionary::clear() {
  for (size_t i = 0; i < count_; ++i) table_[used_[i]] = 0;
  count_ = 0;
}

void HashDictionary::prepare(int64_t pixelCount) {
  // A stream defines at most one string per pixel, and at most 4096 codes
  // between clears.
  const int64_t strings = std::min<int64_t>(pixelCount, kCodeLimit);
  uint32_t bits = 4;
  while ((int64_t{1} << bits) < 2 * strings) ++bits;
  const size_t size = size_t{1} << bits;
  if (keys_.size() != size) {
    keys_.assign(size, 0);
    codes_.assign(size, 0);
  } else {
    clear();
  }
  mask_ = size - 1;
  hashShift_ = 32 - bits;
}

void HashDictionary::clear() { std::fill(keys_.begin(), keys_.end(), 0u); }

}  // namespace quorb
