// The two dictionaries of the LZW encoder.
//
// A dictionary maps a string, named by its prefix (the code of the string
// without its last pixel) and its last pixel, to the string's code. Both are
// exact: find() answers "defined, with this code" or "not defined", never a
// guess, so the encoder makes the same greedy choices with either one and
// the bytes of a stream do not depend on which it uses.
//
// - DirectDictionary: one 16-bit entry for every (prefix, pixel), so a
//   lookup is one load. The table is one row per pixel value, each row the
//   4096 prefixes and a cache line of padding: 2^pixelBits x 4128 entries
//   (a little over 2 MiB for 8-bit pixels). While the pixels stay near one
//   value, as in runs, ramps and flat areas, the lookups stay in that value's
//   row (8 KiB, in the first-level cache) whatever codes the prefixes have
//   reached, where prefix-major rows would spread them over the whole table,
//   more than a core's second-level cache. The padding starts each row on
//   another cache set, so that the rows' first entries (the prefixes of
//   single pixels, which noise looks up all the time) do not evict each
//   other. The entries come zeroed from calloc, whose untouched pages cost
//   no memory; the slots set since the last clear are listed (at most
//   4096), and a clear, or the end of a stream, zeroes only those. A stream
//   that did not reach its end (its sink threw) leaves the table marked in
//   use, and the next prepare zeroes it whole.
// - HashDictionary: open addressing with linear probing over a power-of-two
//   table of at least eight times the strings a stream of its length can
//   define (up to 32768 entries, 128 KiB), for streams too short to pay for
//   a direct table. An entry holds the string's key (prefix << 8 | pixel,
//   20 bits) above its code (12 bits), so that one load answers a probe.
//   The first slot is the prefix XOR a hash of the pixel (the top 15 bits
//   of a multiplicative hash, masked): the pixel's part is worked out
//   beside the lookups, so each lookup waits on the one before it for an
//   XOR and a mask alone, and the strings of one pixel, whose prefixes are
//   distinct, start in distinct slots. A reset zeroes the table.
//
// Code 0 is never a string's code (codes below the clear code stand for
// single pixels and are not stored), so 0 marks an empty entry. Each
// dictionary owns its storage and lends the encoder a table: a small value
// with raw pointers that the encoder keeps in a local, where they stay in
// registers while the packer stores bytes.
//
//   reserve(...)                    allocates what is missing (throws
//                                   std::bad_alloc)
//   prepare(...)                    reserves and resets: the table it
//                                   returns is empty, however the last
//                                   stream ended
//   find(prefix, pixel, slot)       the string's code, or 0 when it has
//                                   none; slot is where add() would put it
//   add(slot, prefix, pixel, code)  right after a find that gave 0
//   clear()                         forgets every string (a clear code)
//   endStream()                     after the stream's last code
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace quorb {

inline constexpr int32_t kCodeLimit = 4096;  // codes are 0 to 4095
// Entries from one pixel value's row of a direct table to the next.
inline constexpr size_t kDirectRow = kCodeLimit + 32;

class DirectTable {
 public:
  uint32_t find(uint32_t prefix, uint32_t pixel, size_t& slot) const {
    slot = size_t{pixel} * kDirectRow + prefix;
    return entries_[slot];
  }
  void add(size_t slot, uint32_t /*prefix*/, uint32_t /*pixel*/,
           uint32_t code) {
    entries_[slot] = static_cast<uint16_t>(code);
    *setEnd_++ = static_cast<uint32_t>(slot);
  }
  void clear() {
    for (const uint32_t* slot = set_; slot != setEnd_; ++slot)
      entries_[*slot] = 0;
    setEnd_ = set_;
  }
  void endStream() {
    clear();
    *inUse_ = false;
  }

 private:
  friend class DirectDictionary;
  uint16_t* entries_;
  uint32_t* set_;     // the slots set since the last clear ...
  uint32_t* setEnd_;  // ... up to here; at most 4096
  bool* inUse_;       // the dictionary's: a stream has not ended
};

class DirectDictionary {
 public:
  // Allocates the table for pixels of pixelBits bits (1 to 8).
  void reserve(int32_t pixelBits);
  // Sized for pixels of pixelBits bits, and empty.
  DirectTable prepare(int32_t pixelBits);

  // Entries of the table for pixels of pixelBits bits.
  static size_t entriesFor(int32_t pixelBits) {
    return kDirectRow << pixelBits;
  }

 private:
  struct Free {
    void operator()(uint16_t* entries) const { std::free(entries); }
  };
  std::unique_ptr<uint16_t[], Free> entries_;
  std::vector<uint32_t> set_;
  bool inUse_ = false;
  int32_t pixelBits_ = -1;
};

class HashTable {
 public:
  uint32_t find(uint32_t prefix, uint32_t pixel, size_t& slot) const {
    const uint32_t key = (prefix << 8) | pixel;
    slot = (prefix ^ ((pixel * 0x9E3779B1u) >> 17)) & mask_;
    while (true) {
      const uint32_t entry = entries_[slot];
      if (entry == 0) return 0;
      if (entry >> 12 == key) return entry & 0xFFFu;
      slot = (slot + 1) & mask_;
    }
  }
  void add(size_t slot, uint32_t prefix, uint32_t pixel, uint32_t code) {
    entries_[slot] = ((prefix << 8) | pixel) << 12 | code;
  }
  void clear() { std::fill(entries_, entries_ + mask_ + 1, 0u); }
  void endStream() {}  // the next prepare zeroes the table

 private:
  friend class HashDictionary;
  uint32_t* entries_;
  size_t mask_;
};

class HashDictionary {
 public:
  // Allocates the table for a stream of pixelCount pixels.
  void reserve(int64_t pixelCount);
  // Sized for a stream of pixelCount pixels, and empty.
  HashTable prepare(int64_t pixelCount);

 private:
  std::vector<uint32_t> entries_;
  bool zeroed_ = true;  // no entry set since the table was allocated
};

}  // namespace quorb
