// The two exact dictionaries of the LZW encoder. Both map a string, named by
// its prefix (the code of the string without its last pixel) and its last
// pixel, to its code, and both give the same codes: the bytes of a stream
// do not depend on which one the encoder uses.
//
//   find(prefix, pixel, slot) -> the string's code, or 0 when it has none;
//                                slot is where add() would put it
//   add(slot, prefix, pixel, code)  right after a find that gave 0
//   clear()                         forgets every string
//
// Code 0 is never a string's code: codes below the clear code stand for
// single pixels and are not stored, so 0 marks an empty entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorb {

inline constexpr int32_t kCodeLimit = 4096;  // codes are 0 to 4095

// A table with an entry for every (prefix, pixel): 4096 << pixelBits
// entries of 16 bits, 2 MiB for 8-bit pixels. A lookup is one load. Filled
// with zeros once; a clear empties only the entries set since the last one.
class DirectDictionary {
 public:
  // Sized for pixels of pixelBits bits, and empty.
  void prepare(int32_t pixelBits);

  uint32_t find(uint32_t prefix, uint32_t pixel, size_t& slot) const {
    slot = (size_t{prefix} << shift_) | pixel;
    return table_[slot];
  }
  void add(size_t slot, uint32_t /*prefix*/, uint32_t /*pixel*/,
           uint32_t code) {
    table_[slot] = static_cast<uint16_t>(code);
    used_[count_++] = static_cast<uint32_t>(slot);
  }
  void clear();

  // Entries of the table for pixels of pixelBits bits.
  static size_t entriesFor(int32_t pixelBits) {
    return size_t{kCodeLimit} << pixelBits;
  }

 private:
  std::vector<uint16_t> table_;
  std::vector<uint32_t> used_ = std::vector<uint32_t>(kCodeLimit);
  size_t count_ = 0;
  uint32_t shift_ = 0;
};

// Open addressing with linear probing over a power-of-two table of at least
// twice the strings a stream of the given length can define, for streams
// too short to pay for filling a DirectDictionary.
class HashDictionary {
 public:
  // Sized for a stream of pixelCount pixels, and empty.
  void prepare(int64_t pixelCount);

  uint32_t find(uint32_t prefix, uint32_t pixel, size_t& slot) const {
    const uint32_t key = keyOf(prefix, pixel);
    slot = (key * 0x9E3779B1u) >> hashShift_;
    while (true) {
      const uint32_t at = keys_[slot];
      if (at == key) return codes_[slot];
      if (at == 0) return 0;
      slot = (slot + 1) & mask_;
    }
  }
  void add(size_t slot, uint32_t prefix, uint32_t pixel, uint32_t code) {
    keys_[slot] = keyOf(prefix, pixel);
    codes_[slot] = static_cast<uint16_t>(code);
  }
  void clear();

 private:
  // Never 0: prefixes and pixels are below 4096 and 256.
  static uint32_t keyOf(uint32_t prefix, uint32_t pixel) {
    return ((prefix << 8) | pixel) + 1;
  }

  std::vector<uint32_t> keys_;  // 0: empty
  std::vector<uint16_t> codes_;
  size_t mask_ = 0;
  uint32_t hashShift_ = 32;
};

}  // namespace quorb
