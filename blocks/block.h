// The link and the one operation that every GIF block shares, the color-table
// size rule, and the two byte helpers through which every block writes.
//
// A block knows only its own bytes. Writing a block writes those bytes and then
// the rest of the chain through `next`, so writing the head of a chain writes
// the whole stream. Blocks only append to a stream the driver opened: they
// never open, position or close it, and never examine the result of an output
// call (the driver checks the stream once, at the end).
#pragma once

#include <cstdint>
#include <cstdio>

namespace quorb {

class Block {
 public:
  // Writes this block, then the blocks after it. A bare Block writes and
  // forwards nothing; every block class overrides this and ends with
  // writeNext(file).
  virtual void write(std::FILE* file);

  // next->write(file) when next is set.
  void writeNext(std::FILE* file);

  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  Block* next = nullptr;  // borrowed; the driver links the chain

 protected:
  Block() = default;
  // Not virtual, and not reachable through Block*: the owner of a chain
  // destroys every block through its own class.
  ~Block() = default;
};

// The smallest b from 1 to 8 with 2^b >= n; 8 for every n above 128, 1 for n
// of 2 or less (0 and negative included). A color table of n colors has 2^b
// entries, and the 3-bit size fields of the descriptors carry b - 1.
int32_t bitsForCount(int32_t n);

// The first byte of every extension block.
inline constexpr int32_t kExtensionIntroducer = 0x21;

// The one-bit flags of the two descriptors, named where a block is built.
enum class TableFlag : int32_t { absent = 0, present = 1 };
enum class SortFlag : int32_t { unsorted = 0, sorted = 1 };
enum class InterlaceFlag : int32_t { progressive = 0, interlaced = 1 };

// One byte: the low 8 bits of value, whatever its range.
inline void putByte(std::FILE* file, int32_t value) {
  std::fputc(static_cast<int>(static_cast<uint32_t>(value) & 0xFFu), file);
}

// A 16-bit field, low byte first; bits above the sixteenth are dropped and a
// negative value gives its two's-complement low 16 bits.
inline void putU16(std::FILE* file, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  std::fputc(static_cast<int>(bits & 0xFFu), file);
  std::fputc(static_cast<int>((bits >> 8) & 0xFFu), file);
}

}  // namespace quorb
