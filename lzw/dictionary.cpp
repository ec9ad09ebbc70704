#include "lzw/dictionary.h"

#include <new>

namespace quorb {

DirectDictionary::Table DirectDictionary::prepare(int32_t pixelBits) {
  if (pixelBits != pixelBits_) {
    entries_.reset(static_cast<uint16_t*>(
        std::calloc(entriesFor(pixelBits), sizeof(uint16_t))));
    if (entries_ == nullptr) throw std::bad_alloc();
    set_.resize(kCodeLimit);
    pixelBits_ = pixelBits;
  }
  Table table;
  table.entries_ = entries_.get();
  table.set_ = set_.data();
  table.setEnd_ = set_.data();
  table.shift_ = static_cast<uint32_t>(pixelBits);
  return table;
}

HashDictionary::Table HashDictionary::prepare(int64_t pixelCount) {
  // A stream defines at most one string per pixel, and at most 4096 codes
  // between clears.
  const int64_t strings = std::min<int64_t>(pixelCount, kCodeLimit);
  uint32_t bits = 6;
  while ((int64_t{1} << bits) < 8 * strings) ++bits;
  const size_t size = size_t{1} << bits;
  if (entries_.size() != size) {
    entries_ = std::vector<uint32_t>(size);
  } else {  // a stream before left its strings
    std::fill(entries_.begin(), entries_.end(), 0u);
  }
  Table table;
  table.entries_ = entries_.data();
  table.mask_ = size - 1;
  table.hashShift_ = 32 - bits;
  return table;
}

}  // namespace quorb
