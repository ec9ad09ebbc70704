#include "lzw/dictionary.h"

#include <new>

namespace quorb {

void DirectTable::clear() {
  for (size_t i = 0; i < *setCount_; ++i) entries_[set_[i]] = 0;
  *setCount_ = 0;
}

DirectTable DirectDictionary::prepare(int32_t pixelBits) {
  if (pixelBits != pixelBits_) {
    set_.resize(kCodeLimit);
    entries_.reset(static_cast<uint16_t*>(
        std::calloc(entriesFor(pixelBits), sizeof(uint16_t))));
    pixelBits_ = -1;
    if (entries_ == nullptr) throw std::bad_alloc();
    setCount_ = 0;
    pixelBits_ = pixelBits;
  }
  DirectTable table;
  table.entries_ = entries_.get();
  table.set_ = set_.data();
  table.setCount_ = &setCount_;
  table.shift_ = static_cast<uint32_t>(pixelBits);
  table.clear();  // what a stream that did not end left behind
  return table;
}

HashTable HashDictionary::prepare(int64_t pixelCount) {
  // A stream defines at most one string per pixel, and at most 4096 codes
  // between clears.
  const int64_t strings = std::min<int64_t>(pixelCount, kCodeLimit);
  uint32_t bits = 6;
  while ((int64_t{1} << bits) < 8 * strings) ++bits;
  const size_t size = size_t{1} << bits;
  if (entries_.size() != size) {
    entries_ = std::vector<uint32_t>(size);
  } else {
    std::fill(entries_.begin(), entries_.end(), 0u);
  }
  HashTable table;
  table.entries_ = entries_.data();
  table.mask_ = size - 1;
  table.hashShift_ = 32 - bits;
  return table;
}

}  // namespace quorb
