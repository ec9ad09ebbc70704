#include "lzw/dictionary.h"

namespace quorb {

DirectDictionary::Table DirectDictionary::prepare(int32_t pixelBits) {
  if (pixelBits != pixelBits_) {
    entries_.assign(entriesFor(pixelBits), 0);
    set_.resize(kCodeLimit);
    pixelBits_ = pixelBits;
  }
  Table table;
  table.entries_ = entries_.data();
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
  while ((int64_t{1} << bits) < 4 * strings) ++bits;
  const size_t size = size_t{1} << bits;
  if (entries_.size() != size) {  // else empty since the last clear
    entries_ = std::vector<uint32_t>(size);
  }
  Table table;
  table.entries_ = entries_.data();
  table.mask_ = size - 1;
  table.hashShift_ = 32 - bits;
  return table;
}

}  // namespace quorb
