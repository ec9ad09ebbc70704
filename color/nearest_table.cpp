#include "color/nearest_table.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "color/tasks.h"

namespace quorb::color {
namespace {

// Cells prepared by one task, at most.
constexpr std::size_t kTaskCells = 1024;

// A cell costs about as much to prepare as this many look-ups that measure
// every entry (each entry is measured twice, and the candidates kept).
constexpr std::int64_t kLookupsPerCell = 4;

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

// The entries that can be nearest to some color of the cell: those no
// farther from the cell than the least farthest distance of any entry.
void cellCandidates(const std::array<AxisDistances, 3>& axes, std::size_t size,
                    std::uint32_t cell, std::vector<std::int32_t>& nearest,
                    std::vector<std::uint8_t>& out) {
  constexpr std::uint32_t mask = kCellsPerAxis - 1;
  const std::size_t r = (cell >> (2 * kCellBits)) * size;
  const std::size_t g = ((cell >> kCellBits) & mask) * size;
  const std::size_t b = (cell & mask) * size;
  const std::int32_t* nr = axes[0].nearest.data() + r;
  const std::int32_t* ng = axes[1].nearest.data() + g;
  const std::int32_t* nb = axes[2].nearest.data() + b;
  const std::int32_t* fr = axes[0].farthest.data() + r;
  const std::int32_t* fg = axes[1].farthest.data() + g;
  const std::int32_t* fb = axes[2].farthest.data() + b;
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
    : palette_(palette), pages_(CellMask::kWords, 0), spans_(kPageCells) {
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
    prepare(*cells, threads);
    return;
  }
  CellMask all;
  for (std::size_t cell = 0; cell < all.size(); ++cell) all.set(cell);
  prepare(all, threads);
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
      const Span* span = &spans_[std::size_t{pages_[page]} * kPageCells];
      for (std::size_t c = 0; c < kPageCells; ++c)
        if (span[c].begin != span[c].end) bits &= ~(std::uint64_t{1} << c);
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
  std::size_t pages = spans_.size() / kPageCells;
  for (const std::uint32_t cell : wanted)
    if (pages_[cell / kPageCells] == 0)
      pages_[cell / kPageCells] = static_cast<std::uint32_t>(pages++);
  spans_.resize(pages * kPageCells);
  const std::array<AxisDistances, 3> axes = {AxisDistances(palette_, 0),
                                             AxisDistances(palette_, 1),
                                             AxisDistances(palette_, 2)};
  const std::size_t tasks = (wanted.size() + kTaskCells - 1) / kTaskCells;
  std::vector<std::vector<std::uint8_t>> found(tasks);
  std::vector<std::vector<std::uint32_t>> sizes(tasks);
  runAll(static_cast<std::int64_t>(tasks), threads, [&](std::int64_t task) {
    const auto t = static_cast<std::size_t>(task);
    std::vector<std::int32_t> nearest(palette_.size());
    const std::size_t end = std::min(wanted.size(), (t + 1) * kTaskCells);
    for (std::size_t i = t * kTaskCells; i < end; ++i) {
      const std::size_t before = found[t].size();
      cellCandidates(axes, palette_.size(), wanted[i], nearest, found[t]);
      sizes[t].push_back(static_cast<std::uint32_t>(found[t].size() - before));
    }
  });
  std::size_t i = 0;
  auto next = static_cast<std::uint32_t>(candidates_.size());
  for (std::size_t t = 0; t < tasks; ++t) {
    for (const std::uint32_t size : sizes[t]) {
      const std::uint32_t cell = wanted[i++];
      Span& span = spans_[std::size_t{pages_[cell / kPageCells]} * kPageCells +
                          cell % kPageCells];
      span.begin = next;
      span.end = next + size;
      next += size;
    }
    candidates_.insert(candidates_.end(), found[t].begin(), found[t].end());
  }
}

}  // namespace quorb::color
