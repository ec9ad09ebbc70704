// color/nearest_table.h: the nearest entry of a palette to any color, found
// exactly and fast. The color cube is cut into 64 x 64 x 64 cells of
// 4 x 4 x 4 colors; each cell keeps the entries that
// can be nearest to some color in it (those no farther from the cell than the
// nearest entry's farthest corner), so a look-up measures a few entries, not
// all. Ties go to the lowest index, so the answer never depends on how the work
// was split.
#pragma once

#include <cstdint>
#include <vector>

#include "color/clip.h"

namespace quorb::color {

// Cells of the cube, by (red >> 2) << 12 | (green >> 2) << 6 | blue >> 2.
using CellMask = std::vector<bool>;
inline constexpr std::int32_t kCellBits = 6;
inline constexpr std::int32_t kCellsPerAxis = 1 << kCellBits;
inline constexpr std::int32_t kCells = 1 << (3 * kCellBits);
inline constexpr std::int32_t kCellLevels = 256 / kCellsPerAxis;

inline std::size_t cellOf(const Rgb& c) {
  constexpr std::int32_t drop = 8 - kCellBits;
  return static_cast<std::size_t>((c[0] >> drop) << (2 * kCellBits) |
                                  (c[1] >> drop) << kCellBits | c[2] >> drop);
}

class NearestTable {
 public:
  // cells: the cells to prepare (none: all); a look-up in another cell
  // measures every entry.
  NearestTable(const Palette& palette, std::int32_t threads,
               const CellMask* cells = nullptr);

  std::uint8_t nearest(const Rgb& color) const {
    const std::size_t cell = cellOf(color);
    const std::uint8_t* at = candidates_.data() + starts_[cell];
    const std::uint8_t* end = candidates_.data() + starts_[cell + 1];
    if (at == end) {
      at = everyEntry_.data();
      end = at + palette_.size();
    }
    std::uint8_t best = *at;
    std::int32_t bestDistance = squaredDistance(color, palette_[best]);
    for (++at; at != end; ++at) {
      const std::int32_t d = squaredDistance(color, palette_[*at]);
      if (d < bestDistance) {
        bestDistance = d;
        best = *at;
      }
    }
    return best;
  }

  const Palette& palette() const { return palette_; }

 private:
  Palette palette_;
  std::vector<std::uint32_t> starts_;     // per cell, into candidates_
  std::vector<std::uint8_t> candidates_;  // per cell, in increasing index
  std::vector<std::uint8_t> everyEntry_;  // 0, 1, ... for unprepared cells
};

}  // namespace quorb::color
