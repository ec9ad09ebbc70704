// The two exact dictionaries of the LZW encoder. Both map a string, named by
// its prefix (the code of the string without its last pixel) and its last
// pixel, to its code, and both give the same codes: the bytes of a stream
// do not depend on which one the encoder uses.
//
// Each owns its storage and lends the encoder a Table: a small value with
// raw pointers that the encoder keeps in a local, so that its pointers stay
// in registers while the packer stores bytes.
//
//   find(prefix, pixel, slot) -> the string's code, or 0 when it has none;
//                                slot is where add() would put it
//   add(slot, prefix, pixel, code)  right after a find that gave 0
//   clear()                         forgets every string
//   endStream()                     after the stream's last code
//
// Code 0 is never a string's code: codes below the clear code stand for
// single pixels and are not stored, so 0 marks an empty entry.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace quorb {

inline constexpr int32_t kCodeLimit = 4096;  // codes are 0 to 4095

// A table with an entry for every (prefix, pixel): 4096 << pixelBits
// entries of 16 bits, 2 MiB for 8-bit pixels. A lookup is one load. Filled
// with zeros once; a clear empties only the entries set since the last one.
class DirectDictionary {
 public:
  class Table {
   public:
    uint32_t find(uint32_t prefix, uint32_t pixel, size_t& slot) const {
      slot = (size_t{prefix} << shift_) | pixel;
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
    // Leaves the table empty for the next prepare.
    void endStream() { clear(); }

   private:
    friend class DirectDictionary;
    uint16_t* entries_;
    uint32_t* set_;     // the slots set since the last clear ...
    uint32_t* setEnd_;  // ... up to here; at most 4096
    uint32_t shift_;
  };

  // Sized for pixels of pixelBits bits, and empty. Each stream ends with
  // endStream() before the next prepare.
  Table prepare(int32_t pixelBits);

  // Entries of the table for pixels of pixelBits bits.
  static size_t entriesFor(int32_t pixelBits) {
    return size_t{kCodeLimit} << pixelBits;
  }

 private:
  // From calloc: a large table comes as zero pages, touched only where
  // strings are stored, and is not filled by hand.
  struct Free {
    void operator()(uint16_t* entries) const { std::free(entries); }
  };
  std::unique_ptr<uint16_t[], Free> entries_;
  std::vector<uint32_t> set_;
  int32_t pixelBits_ = -1;
};

// Open addressing with linear probing over a power-of-two table of at least
// eight times the strings a stream of the given length can define, for
// streams too short to pay for filling a DirectDictionary. An entry holds
// the string's key (prefix << 8 | pixel, 20 bits) above its code (12 bits),
// so that one load answers a probe; 0 marks an empty entry.
class HashDictionary {
 public:
  class Table {
   public:
    uint32_t find(uint32_t prefix, uint32_t pixel, size_t& slot) const {
      const uint32_t key = (prefix << 8) | pixel;
      slot = (key * 0x9E3779B1u) >> hashShift_;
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
    // Nothing: the next prepare empties the table, when there is one.
    void endStream() {}

   private:
    friend class HashDictionary;
    uint32_t* entries_;
    size_t mask_;
    uint32_t hashShift_;
  };

  // Sized for a stream of pixelCount pixels, and empty.
  Table prepare(int64_t pixelCount);

 private:
  std::vector<uint32_t> entries_;
};

}  // namespace quorb
