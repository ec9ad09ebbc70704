/*
 * Sizes and empties the encoder's two dictionaries: prepare() has reserve() reallocate when the
 * size changes, zeroes what an earlier stream left, and lends a table of raw pointers, good until
 * the next reallocation.
 */
#include "lzw/dictionary.h"

#include <new>

namespace quorb {

void DirectDictionary::reserve(int32_t pixelBits) {
  if (pixelBits != pixelBits_) {
    set_.resize(kCodeLimit);
    entries_.reset(static_cast<uint16_t*>(
        std::calloc(entriesFor(pixelBits), sizeof(uint16_t))));
    // Holds no valid size until calloc has succeeded, so a reserve() after std::bad_alloc
    // allocates again.
    pixelBits_ = -1;
    if (entries_ == nullptr) throw std::bad_alloc();
    inUse_ = false;
    pixelBits_ = pixelBits;
  }
}

DirectTable DirectDictionary::prepare(int32_t pixelBits) {
  reserve(pixelBits);
  if (inUse_) {
    std::fill_n(entries_.get(), entriesFor(pixelBits), uint16_t{0});
  }
  inUse_ = true;
  DirectTable table;
  table.entries_ = entries_.get();
  table.set_ = set_.data();
  table.setEnd_ = set_.data();
  table.inUse_ = &inUse_;
  return table;
}

namespace {

// A stream defines at most one string per pixel, and at most 4096 codes
// between clears.
uint32_t hashBitsFor(int64_t pixelCount) {
  // 100 pixels need 800 entries, so 10 bits (1024); from 4096 pixels on it stays at 15.
  const int64_t strings = std::min<int64_t>(pixelCount, kCodeLimit);
  uint32_t bits = 6;
  while ((int64_t{1} << bits) < 8 * strings) ++bits;
  return bits;
}

}  // namespace

void HashDictionary::reserve(int64_t pixelCount) {
  const size_t size = size_t{1} << hashBitsFor(pixelCount);
  if (entries_.size() != size) {
    entries_ = std::vector<uint32_t>(size);
    zeroed_ = true;
  }
}

HashTable HashDictionary::prepare(int64_t pixelCount) {
  reserve(pixelCount);
  if (!zeroed_) std::fill(entries_.begin(), entries_.end(), 0u);
  // The borrower will set entries, so the next prepare() must zero a reused table.
  zeroed_ = false;
  HashTable table;
  table.entries_ = entries_.data();
  table.mask_ = entries_.size() - 1;
  return table;
}

}  // namespace quorb
