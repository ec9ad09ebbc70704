#include "color/nearest_table.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "color/tasks.h"

namespace quorb::color {
namespace {

// Cells prepared by one task, at most.
constexpr std::size_t kTaskCells = 1024;

// A cell costs about as much to prepare as this many look-ups that measure
// every entry (each entry is measured twice, and each candidate at the
// cell's 64 colors).
constexpr std::int64_t kLookupsPerCell = 8;

// For one channel: each entry's squared distance to the nearest and to the
// farthest level of each range of a cell's levels, by range, then entry.
struct AxisDistances {
  std::vector<std::int32_t> nearest, farthest;

  AxisDistances(const Palette& palette, std::size_t channel)
      : nearest(palette.size() * kCellsPerAxis),
        farthest(palette.size() * kCellsPerAxis) {
    std::vector<std::int32_t> levels;
    for (const Rgb& entry : palette) levels.push_back(entry[channel]);
    const std::size_t size = palette.size();
    for (std::int32_t range = 0; range < kCellsPerAxis; ++range) {
      const std::int32_t lo = range * kCellLevels, hi = lo + kCellLevels - 1;
      std::int32_t* n = nearest.data() + static_cast<std::size_t>(range) * size;
      std::int32_t* f =
          farthest.data() + static_cast<std::size_t>(range) * size;
      for (std::size_t e = 0; e < size; ++e) {
        const std::int32_t v = levels[e];
        const std::int32_t gap = std::max(lo - v, 0) + std::max(v - hi, 0);
        const std::int32_t reach = std::max(v - lo, hi - v);
        n[e] = gap * gap;
        f[e] = reach * reach;
      }
    }
  }
};

// The nearest entry to each color of the cell, by its place in the cell
// (out, kCellColors of them), measured among the entries that can be
// nearest to some color of it: those no farther from the cell than the
// least farthest distance of any entry. They are measured in increasing
// index, each kept only where it is nearer, so ties go to the lowest.
void cellNearest(const Palette& palette,
                 const std::array<AxisDistances, 3>& axes, std::uint32_t cell,
                 std::vector<std::uint8_t>& candidates, std::uint8_t* out) {
  constexpr std::uint32_t mask = kCellsPerAxis - 1;
  const std::size_t size = palette.size();
  const std::uint32_t red = cell >> (2 * kCellBits);
  const std::uint32_t green = (cell >> kCellBits) & mask;
  const std::uint32_t blue = cell & mask;
  const std::int32_t* nr = axes[0].nearest.data() + red * size;
  const std::int32_t* ng = axes[1].nearest.data() + green * size;
  const std::int32_t* nb = axes[2].nearest.data() + blue * size;
  const std::int32_t* fr = axes[0].farthest.data() + red * size;
  const std::int32_t* fg = axes[1].farthest.data() + green * size;
  const std::int32_t* fb = axes[2].farthest.data() + blue * size;
  std::int32_t bound = 1 << 30;
  for (std::size_t e = 0; e < size; ++e)
    bound = std::min(bound, fr[e] + fg[e] + fb[e]);
  candidates.clear();
  for (std::size_t e = 0; e < size; ++e)
    if (nr[e] + ng[e] + nb[e] <= bound)
      candidates.push_back(static_cast<std::uint8_t>(e));
  // The squared distance of each level of the cell on a channel to an
  // entry's, summed over the channels for each color of the cell.
  const std::int32_t levels[3] = {
      static_cast<std::int32_t>(red) * kCellLevels,
      static_cast<std::int32_t>(green) * kCellLevels,
      static_cast<std::int32_t>(blue) * kCellLevels};
  constexpr std::size_t kColors =
      std::size_t{kCellLevels} * kCellLevels * kCellLevels;
  std::array<std::int32_t, kColors> best;
  best.fill(std::numeric_limits<std::int32_t>::max());
  for (const std::uint8_t e : candidates) {
    std::array<std::array<std::int32_t, kCellLevels>, 3> axis{};
    for (std::size_t c = 0; c < 3; ++c)
      for (std::int32_t l = 0; l < kCellLevels; ++l) {
        const std::int32_t d = levels[c] + l - palette[e][c];
        axis[c][static_cast<std::size_t>(l)] = d * d;
      }
    std::size_t at = 0;
    for (const std::int32_t r : axis[0])
      for (const std::int32_t g : axis[1])
        for (const std::int32_t b : axis[2]) {
          const std::int32_t d = r + g + b;
          if (d < best[at]) {
            best[at] = d;
            out[at] = e;
          }
          ++at;
        }
  }
}
}  // namespace

NearestTable::NearestTable(const Palette& palette, std::int32_t threads,
                           const CellMask* cells, std::int64_t lookups)
    : palette_(palette),
      pages_(CellMask::kWords, 0),
      cells_(kPageCells, kUnprepared) {
  if (palette.empty() || palette.size() > 256)
    throw std::invalid_argument("a palette has 1 to 256 colors");
  for (std::size_t e = 0; e < palette.size(); ++e)
    byRed_.push_back(static_cast<std::uint8_t>(e));
  std::stable_sort(byRed_.begin(), byRed_.end(),
                   [&](std::uint8_t a, std::uint8_t b) {
                     return palette[a][0] < palette[b][0];
                   });
  for (const std::uint8_t e : byRed_) reds_.push_back(palette[e][0]);
  if (cells != nullptr) {
    prepare(*cells, threads, lookups);
    return;
  }
  CellMask all;
  for (std::size_t cell = 0; cell < all.size(); ++cell) all.set(cell);
  prepare(all, threads, lookups);
}

std::uint8_t NearestTable::nearestOfAll(const Rgb& color) const {
  const std::int32_t red = color[0];
  const std::size_t size = byRed_.size();
  std::size_t up = static_cast<std::size_t>(
      std::lower_bound(reds_.begin(), reds_.end(), red) - reds_.begin());
  std::size_t down = up;
  std::int32_t bestDistance = 1 << 30;
  std::uint8_t best = 0;
  const auto measure = [&](std::size_t at) {
    const std::uint8_t e = byRed_[at];
    const std::int32_t d = squaredDistance(color, palette_[e]);
    if (d < bestDistance || (d == bestDistance && e < best)) {
      bestDistance = d;
      best = e;
    }
  };
  // An entry whose red alone is farther than the best cannot be nearer,
  // nor as near (a tie goes to the lower index, which may be anywhere).
  while (up < size || down > 0) {
    if (up < size) {
      const std::int32_t dr = reds_[up] - red;
      if (dr * dr <= bestDistance) {
        measure(up++);
      } else {
        up = size;
      }
    }
    if (down > 0) {
      const std::int32_t dr = red - reds_[down - 1];
      if (dr * dr <= bestDistance) {
        measure(--down);
      } else {
        down = 0;
      }
    }
  }
  return best;
}

void NearestTable::prepare(const CellMask& cells, std::int32_t threads,
                           std::int64_t lookups) {
  // The cells not yet prepared.
  std::vector<std::uint32_t> wanted;
  for (std::size_t page = 0; page < CellMask::kWords; ++page) {
    std::uint64_t bits = cells.word(page);
    if (bits == 0) continue;
    if (pages_[page] != 0) {
      const std::uint32_t* at = &cells_[std::size_t{pages_[page]} * kPageCells];
      for (std::size_t c = 0; c < kPageCells; ++c)
        if (at[c] != kUnprepared) bits &= ~(std::uint64_t{1} << c);
    }
    for (; bits != 0; bits &= bits - 1)
      wanted.push_back(static_cast<std::uint32_t>(
          page * kPageCells + static_cast<std::size_t>(__builtin_ctzll(bits))));
  }
  if (wanted.empty()) return;
  if (lookups >= 0) {
    // Look-ups measure every entry until those of the calls that came
    // without preparing add up to what preparing costs; at most twice the
    // cost of the better choice, whatever the frames to come.
    unpaid_ += lookups;
    if (static_cast<std::int64_t>(wanted.size()) * kLookupsPerCell > unpaid_)
      return;
    unpaid_ = 0;
  }
  std::size_t pages = cells_.size() / kPageCells;
  for (const std::uint32_t cell : wanted)
    if (pages_[cell / kPageCells] == 0)
      pages_[cell / kPageCells] = static_cast<std::uint32_t>(pages++);
  cells_.resize(pages * kPageCells, kUnprepared);
  const std::array<AxisDistances, 3> axes = {AxisDistances(palette_, 0),
                                             AxisDistances(palette_, 1),
                                             AxisDistances(palette_, 2)};
  const std::size_t tasks = (wanted.size() + kTaskCells - 1) / kTaskCells;
  auto next = static_cast<std::uint32_t>(nearest_.size() / kCellColors);
  nearest_.resize(nearest_.size() + wanted.size() * kCellColors);
  runAll(static_cast<std::int64_t>(tasks), threads, [&](std::int64_t task) {
    const auto t = static_cast<std::size_t>(task);
    std::vector<std::uint8_t> candidates;
    candidates.reserve(palette_.size());
    const std::size_t end = std::min(wanted.size(), (t + 1) * kTaskCells);
    for (std::size_t i = t * kTaskCells; i < end; ++i)
      cellNearest(palette_, axes, wanted[i], candidates,
                  nearest_.data() + (std::size_t{next} + i) * kCellColors);
  });
  for (const std::uint32_t cell : wanted)
    cells_[std::size_t{pages_[cell / kPageCells]} * kPageCells +
           cell % kPageCells] = next++;
}

}  // namespace quorb::color
