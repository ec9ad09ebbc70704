#include "color/nearest_table.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "color/tasks.h"

namespace quorb::color {
namespace {

constexpr std::int32_t kCellParts = 256;

// For one channel: each entry's squared distance to the nearest and to the
// farthest level of each range of a cell's levels, by range, then entry.
struct AxisDistances {
  std::array<std::vector<std::int32_t>, kCellsPerAxis> nearest, farthest;

  AxisDistances(const Palette& palette, std::size_t channel) {
    for (std::int32_t range = 0; range < kCellsPerAxis; ++range) {
      const std::int32_t lo = range * kCellLevels, hi = lo + kCellLevels - 1;
      auto& n = nearest[static_cast<std::size_t>(range)];
      auto& f = farthest[static_cast<std::size_t>(range)];
      for (const Rgb& entry : palette) {
        const std::int32_t v = entry[channel];
        const std::int32_t gap = std::max({lo - v, v - hi, 0});
        const std::int32_t reach = std::max(v - lo, hi - v);
        n.push_back(gap * gap);
        f.push_back(reach * reach);
      }
    }
  }
};

// The entries that can be nearest to some color of the cell: those no
// farther from the cell than the least farthest distance of any entry.
void cellCandidates(const std::array<AxisDistances, 3>& axes, std::size_t size,
                    std::int32_t cell, std::vector<std::int32_t>& nearest,
                    std::vector<std::uint8_t>& out) {
  constexpr std::int32_t mask = kCellsPerAxis - 1;
  const auto r = static_cast<std::size_t>(cell >> (2 * kCellBits));
  const auto g = static_cast<std::size_t>((cell >> kCellBits) & mask);
  const auto b = static_cast<std::size_t>(cell & mask);
  const std::int32_t* nr = axes[0].nearest[r].data();
  const std::int32_t* ng = axes[1].nearest[g].data();
  const std::int32_t* nb = axes[2].nearest[b].data();
  const std::int32_t* fr = axes[0].farthest[r].data();
  const std::int32_t* fg = axes[1].farthest[g].data();
  const std::int32_t* fb = axes[2].farthest[b].data();
  std::int32_t bound = 1 << 30;
  for (std::size_t e = 0; e < size; ++e) {
    nearest[e] = nr[e] + ng[e] + nb[e];
    bound = std::min(bound, fr[e] + fg[e] + fb[e]);
  }
  for (std::size_t e = 0; e < size; ++e)
    if (nearest[e] <= bound) out.push_back(static_cast<std::uint8_t>(e));
}

}  // namespace

NearestTable::NearestTable(const Palette& palette, std::int32_t threads,
                           const CellMask* cells)
    : palette_(palette) {
  if (palette.empty() || palette.size() > 256)
    throw std::invalid_argument("a palette has 1 to 256 colors");
  for (std::size_t e = 0; e < palette.size(); ++e)
    everyEntry_.push_back(static_cast<std::uint8_t>(e));
  const std::array<AxisDistances, 3> axes = {AxisDistances(palette, 0),
                                             AxisDistances(palette, 1),
                                             AxisDistances(palette, 2)};
  std::vector<std::vector<std::uint8_t>> parts(kCellParts);
  std::vector<std::vector<std::uint32_t>> sizes(kCellParts);
  runAll(kCellParts, threads, [&](std::int64_t part) {
    const auto p = static_cast<std::size_t>(part);
    std::vector<std::int32_t> nearest(palette.size());
    const auto first = static_cast<std::int32_t>(part) * (kCells / kCellParts);
    for (std::int32_t cell = first; cell < first + kCells / kCellParts;
         ++cell) {
      const std::size_t before = parts[p].size();
      if (cells == nullptr || (*cells)[static_cast<std::size_t>(cell)])
        cellCandidates(axes, palette.size(), cell, nearest, parts[p]);
      sizes[p].push_back(static_cast<std::uint32_t>(parts[p].size() - before));
    }
  });
  starts_.reserve(kCells + 1);
  starts_.push_back(0);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    candidates_.insert(candidates_.end(), parts[p].begin(), parts[p].end());
    for (std::uint32_t size : sizes[p])
      starts_.push_back(starts_.back() + size);
  }
}

}  // namespace quorb::color
