// A global or local color table, from components given as doubles from 0 to
// 1: red, green, blue of color 0, then of color 1, and so on. The components
// are borrowed (they point into the host's colormap) and never copied or
// freed. A table of 2^bits entries is written, the entries past count as
// zeros; a table with no colors writes nothing, which is how a frame without
// a local table is written.
#pragma once

#include "blocks/block.h"

namespace quorb {

class ColorTable final : public Block {
 public:
  ColorTable() = default;  // empty: no colors, bits 0
  ColorTable(const double* colors, int32_t count);

  // Sets count and bits together; colors is the caller's to point.
  void setColorCount(int32_t n);

  void write(std::FILE* file) override;

  const double* colors = nullptr;
  // When set, the table's bytes as they stand (red, green, blue per entry),
  // in place of colors.
  const uint8_t* rgb = nullptr;
  int32_t count = 0;
  int32_t bits = 0;  // bitsForCount(count), once a count is given
};

// One component as a table byte: times 255, truncated toward zero, low 8 bits.
// Not a number, or a product outside the 32-bit range, gives 0.
uint8_t componentByte(double component);

}  // namespace quorb
