#include "blocks/color_table.h"

#include <algorithm>
#include <array>

namespace quorb {

ColorTable::ColorTable(const double* colors, int32_t count)
    : colors(colors), count(count), bits(bitsForCount(count)) {}

void ColorTable::setColorCount(int32_t n) {
  count = n;
  bits = bitsForCount(n);
}

uint8_t componentByte(double component) {
  const double scaled = component * 255.0;
  // Chosen, not branched on, so that a table's loop vectorises. The
  // comparison is false for not-a-number too.
  const bool inRange = scaled > -2147483649.0 && scaled < 2147483648.0;
  const auto truncated = static_cast<int32_t>(inRange ? scaled : 0.0);
  return static_cast<uint8_t>(static_cast<uint32_t>(truncated) & 0xFFu);
}

// 3 x count component bytes in storage order, then 3 x (2^bits - count) zero
// bytes. The whole table is assembled here and written with one fwrite.
// A table holds at most 256 colors, the most a descriptor can announce; a
// larger count writes the first 256.
void ColorTable::write(std::FILE* file) {
  if (count > 0) {
    constexpr size_t kMaxEntries = 256;
    std::array<uint8_t, 3 * kMaxEntries> bytes{};
    const int32_t entries = int32_t{1} << bits;
    const int32_t colorsWritten = count < entries ? count : entries;
    const auto componentCount = 3 * static_cast<size_t>(colorsWritten);
    if (rgb != nullptr) {
      std::copy(rgb, rgb + componentCount, bytes.begin());
    } else {
      for (size_t i = 0; i < componentCount; ++i) {
        bytes[i] = componentByte(colors[i]);
      }
    }
    std::fwrite(bytes.data(), 1, 3 * static_cast<size_t>(entries), file);
  }
  writeNext(file);
}

}  // namespace quorb
