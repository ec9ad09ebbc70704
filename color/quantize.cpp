#include "color/quantize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "color/nearest_table.h"
#include "color/tasks.h"

namespace quorb::color {
namespace {

// A bin as the cut sees it: its pixels, its mean, and what it adds to a
// box's moments, worked out once.
struct Point {
  double weight;
  std::array<double, 3> mean;
  std::array<double, 3> weighted;  // weight * mean
  double squares;                  // weight * |mean|^2

  Point(double w, const std::array<double, 3>& m)
      : weight(w),
        mean(m),
        weighted{w * m[0], w * m[1], w * m[2]},
        squares(w * (m[0] * m[0] + m[1] * m[1] + m[2] * m[2])) {}
};

struct Moments {
  double weight = 0, squares = 0;  // squares: sum of weight * |mean|^2
  std::array<double, 3> sum{};

  void add(const Point& p) {
    weight += p.weight;
    for (std::size_t c = 0; c < 3; ++c) sum[c] += p.weighted[c];
    squares += p.squares;
  }
  void add(const Moments& m) {
    weight += m.weight;
    squares += m.squares;
    for (std::size_t c = 0; c < 3; ++c) sum[c] += m.sum[c];
  }
  double error() const {
    if (weight <= 0) return 0;
    return squares -
           (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / weight;
  }
};

struct Box {
  std::size_t begin, end;  // into the order of points
  Moments moments;
  // The best split: points whose mean on `axis` is below `threshold` (a
  // whole number) go first; `gain` is the error it removes.
  std::size_t axis = 0;
  double threshold = 0, gain = -1;
};

// Room for the moments of each level of each axis, reused from box to box.
using Buckets = std::array<std::array<Moments, 256>, 3>;

void findSplit(const std::vector<Point>& points,
               const std::vector<std::int32_t>& order, Box& box,
               Buckets& buckets) {
  box.gain = -1;
  if (box.end - box.begin < 2) return;
  const double whole = box.moments.error();
  // Only the buckets from the box's lowest level to its highest hold
  // points; a split below or above them leaves one side empty. Every axis
  // is counted in one pass over the box.
  std::array<std::size_t, 3> low = {255, 255, 255}, high = {0, 0, 0};
  for (std::size_t i = box.begin; i < box.end; ++i) {
    const Point& p = points[static_cast<std::size_t>(order[i])];
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const auto b = static_cast<std::size_t>(p.mean[axis]);
      low[axis] = std::min(low[axis], b);
      high[axis] = std::max(high[axis], b);
    }
  }
  for (std::size_t axis = 0; axis < 3; ++axis)
    std::fill(
        buckets[axis].begin() + static_cast<std::ptrdiff_t>(low[axis]),
        buckets[axis].begin() + static_cast<std::ptrdiff_t>(high[axis]) + 1,
        Moments{});
  for (std::size_t i = box.begin; i < box.end; ++i) {
    const Point& p = points[static_cast<std::size_t>(order[i])];
    for (std::size_t axis = 0; axis < 3; ++axis)
      buckets[axis][static_cast<std::size_t>(p.mean[axis])].add(p);
  }
  for (std::size_t axis = 0; axis < 3; ++axis) {
    Moments left;
    for (std::size_t b = low[axis]; b < high[axis]; ++b) {
      // A level with no points splits as the one below it does: no more.
      if (buckets[axis][b].weight <= 0) continue;
      left.add(buckets[axis][b]);
      if (left.weight <= 0 || left.weight >= box.moments.weight) continue;
      Moments right = box.moments;
      right.weight -= left.weight;
      right.squares -= left.squares;
      for (std::size_t c = 0; c < 3; ++c) right.sum[c] -= left.sum[c];
      const double gain = whole - left.error() - right.error();
      if (gain > box.gain) {
        box.gain = gain;
        box.axis = axis;
        box.threshold = static_cast<double>(b + 1);
      }
    }
  }
}

Rgb rounded(const std::array<double, 3>& sum, double weight) {
  Rgb c{};
  for (std::size_t i = 0; i < 3; ++i)
    c[i] = static_cast<std::uint8_t>(
        std::clamp(std::lround(sum[i] / weight), 0L, 255L));
  return c;
}

// Boxes cut one split at a time, the best first, so that cutting to more
// boxes goes on from where a cut to fewer stopped.
class BoxCutter {
 public:
  explicit BoxCutter(const std::vector<Point>& points)
      : points_(points),
        order_(points.size()),
        boxes_(1),
        buckets_(std::make_unique<Buckets>()) {
    for (std::size_t i = 0; i < order_.size(); ++i)
      order_[i] = static_cast<std::int32_t>(i);
    boxes_[0].begin = 0;
    boxes_[0].end = points.size();
    for (const Point& p : points) boxes_[0].moments.add(p);
    findSplit(points_, order_, boxes_[0], *buckets_);
  }

  // Up to `colors` boxes (fewer where every box is a single point).
  void cutTo(std::int32_t colors) {
    while (boxes_.size() < static_cast<std::size_t>(colors)) {
      checkCancel();
      std::size_t chosen = 0;
      for (std::size_t b = 1; b < boxes_.size(); ++b)
        if (boxes_[b].gain > boxes_[chosen].gain) chosen = b;
      if (boxes_[chosen].gain < 0) break;  // every box is a single point
      Box& box = boxes_[chosen];
      const auto middle = std::stable_partition(
          order_.begin() + static_cast<std::ptrdiff_t>(box.begin),
          order_.begin() + static_cast<std::ptrdiff_t>(box.end),
          [&](std::int32_t i) {
            return points_[static_cast<std::size_t>(i)].mean[box.axis] <
                   box.threshold;
          });
      Box second;
      second.begin = static_cast<std::size_t>(middle - order_.begin());
      second.end = box.end;
      box.end = second.begin;
      box.moments = Moments{};
      for (std::size_t i = box.begin; i < box.end; ++i)
        box.moments.add(points_[static_cast<std::size_t>(order_[i])]);
      for (std::size_t i = second.begin; i < second.end; ++i)
        second.moments.add(points_[static_cast<std::size_t>(order_[i])]);
      findSplit(points_, order_, box, *buckets_);
      findSplit(points_, order_, second, *buckets_);
      boxes_.push_back(second);
    }
  }

  // The boxes' means, in the order they were cut.
  Palette palette() const {
    Palette palette;
    for (const Box& box : boxes_)
      palette.push_back(rounded(box.moments.sum, box.moments.weight));
    return palette;
  }

 private:
  const std::vector<Point>& points_;
  std::vector<std::int32_t> order_;
  std::vector<Box> boxes_;
  std::unique_ptr<Buckets> buckets_;
};

// Colors met so far, at most kColorSlots / 2 of them.
class ColorSet {
 public:
  // false where c was there already.
  bool insert(const Rgb& c) {
    const std::uint32_t key =
        (std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2]) + 1;
    std::uint32_t slot = (key * 2654435761U) >> (32 - kSlotBits);
    while (slots_[slot] != 0) {
      if (slots_[slot] == key) return false;
      slot = (slot + 1) & (kSlots - 1);
    }
    slots_[slot] = key;
    return true;
  }

 private:
  static constexpr std::uint32_t kSlotBits = 10;
  static constexpr std::uint32_t kSlots = 1U << kSlotBits;
  std::array<std::uint32_t, kSlots> slots_{};
};

// One k-means pass: every bin goes to the entry nearest its mean, and each
// entry that has bins moves to their mean. False when nothing moved.
bool refine(const std::vector<HistogramBin>& bins, Palette& palette,
            std::size_t fixed, std::int32_t threads) {
  // Each bin is looked up once: a cell would cost more to prepare than the
  // look-up that measures the entries from the bin's red outwards.
  const CellMask none;
  const NearestTable table(palette, threads, &none);
  constexpr std::int64_t kParts = 32;
  struct Sums {
    std::uint64_t count = 0;
    std::array<std::uint64_t, 3> sum{};
  };
  std::vector<std::vector<Sums>> partial(kParts,
                                         std::vector<Sums>(palette.size()));
  const auto total = static_cast<std::int64_t>(bins.size());
  runAll(kParts, threads, [&](std::int64_t part) {
    std::vector<Sums>& own = partial[static_cast<std::size_t>(part)];
    for (std::int64_t i = rangeStart(total, kParts, part);
         i < rangeStart(total, kParts, part + 1); ++i) {
      const HistogramBin& bin = bins[static_cast<std::size_t>(i)];
      if (bin.count == 0) continue;
      // The mean's own levels, in the bin's cell.
      const Rgb mean = {static_cast<std::uint8_t>(bin.sum[0] / bin.count),
                        static_cast<std::uint8_t>(bin.sum[1] / bin.count),
                        static_cast<std::uint8_t>(bin.sum[2] / bin.count)};
      Sums& s = own[table.nearest(mean)];
      s.count += bin.count;
      for (std::size_t c = 0; c < 3; ++c) s.sum[c] += bin.sum[c];
    }
  });
  bool moved = false;
  for (std::size_t e = fixed; e < palette.size(); ++e) {
    Sums s;
    for (const auto& own : partial) {
      s.count += own[e].count;
      for (std::size_t c = 0; c < 3; ++c) s.sum[c] += own[e].sum[c];
    }
    if (s.count == 0) continue;
    const Rgb mean =
        rounded({static_cast<double>(s.sum[0]), static_cast<double>(s.sum[1]),
                 static_cast<double>(s.sum[2])},
                static_cast<double>(s.count));
    moved = moved || mean != palette[e];
    palette[e] = mean;
  }
  return moved;
}

}  // namespace

Palette quantize(const std::vector<HistogramBin>& bins, std::int32_t colors,
                 std::int32_t threads, std::int32_t passes,
                 const Palette& fixed) {
  std::vector<Point> points;
  points.reserve(bins.size());
  for (const HistogramBin& bin : bins) {
    if (bin.count == 0) continue;
    const auto w = static_cast<double>(bin.count);
    points.emplace_back(
        w, std::array<double, 3>{static_cast<double>(bin.sum[0]) / w,
                                 static_cast<double>(bin.sum[1]) / w,
                                 static_cast<double>(bin.sum[2]) / w});
  }
  Palette palette = fixed;
  const auto free = colors - static_cast<std::int32_t>(fixed.size());
  if (!points.empty() && free > 0) {
    // A box whose mean is a fixed color (its pixels outside the runs that
    // made it fixed) adds nothing: more boxes are cut in its place.
    BoxCutter cutter(points);
    std::int32_t extra = 0;
    for (std::int32_t round = 0; round < 4; ++round) {
      cutter.cutTo(free + extra);
      const Palette boxes = cutter.palette();
      palette = fixed;
      ColorSet taken;
      for (const Rgb& c : fixed) taken.insert(c);
      for (const Rgb& c : boxes)
        if (palette.size() < static_cast<std::size_t>(colors) &&
            taken.insert(c))
          palette.push_back(c);
      const auto missing = colors - static_cast<std::int32_t>(palette.size());
      if (missing == 0 || boxes.size() < static_cast<std::size_t>(free) +
                                             static_cast<std::size_t>(extra))
        break;
      extra += missing;
    }
  }
  if (palette.empty()) return palette;
  for (std::int32_t pass = 0; pass < passes; ++pass)
    if (!refine(bins, palette, fixed.size(), threads)) break;
  // Two boxes can round to one color; keep each color once.
  Palette distinct;
  ColorSet taken;
  for (const Rgb& c : palette)
    if (taken.insert(c)) distinct.push_back(c);
  return distinct;
}

}  // namespace quorb::color
