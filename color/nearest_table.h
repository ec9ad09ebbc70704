// color/nearest_table.h: the nearest entry of a palette to any color, found
// exactly and fast. The color cube is cut into 32 x 32 x 32 cells of
// 8 x 8 x 8 colors; each cell keeps the entries that can be nearest to some
// color in it (those no farther from the cell than the nearest entry's
// farthest corner), so a look-up measures a few entries, not all. Ties go to
// the lowest index, so the answer never depends on how the work was split.
#pragma once

#include <cstdint>
#include <vector>

#include "color/clip.h"

namespace quorb::color {

// Cells of the cube, by (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3.
using CellMask = std::vector<bool>;
inline constexpr std::int32_t kCells = 32 * 32 * 32;

class NearestTable {
 public:
  // cells: the cells to prepare (none: all); a look-up in another cell
  // measures every entry.
  NearestTable(const Palette& palette, std::int32_t threads,
               const CellMask* cells = nullptr);

  std::uint8_t nearest(const Rgb& color) const {
    const std::size_t cell = static_cast<std::size_t>(
        (color[0] >> 3) << 10 | (color[1] >> 3) << 5 | color[2] >> 3);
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
