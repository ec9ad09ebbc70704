#include "color/histogram.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "color/tasks.h"

namespace quorb::color {
namespace {

constexpr std::int32_t kBinBits = 6;
constexpr std::int32_t kBinCount = 1 << (3 * kBinBits);
constexpr std::uint32_t kNoColor = 0;  // keys are color + 1

std::int32_t binOf(const Rgb& c) {
  constexpr std::int32_t drop = 8 - kBinBits;
  return (c[0] >> drop) << (2 * kBinBits) | (c[1] >> drop) << kBinBits |
         c[2] >> drop;
}

// The distinct colors of a stretch of pixels, up to one more than
// kExactColors, in an open-addressed table of color + 1 keys.
class DistinctColors {
 public:
  bool add(std::uint32_t key) {  // false once there are too many
    std::uint32_t slot = (key * 2654435761U) >> (32 - kSlotBits);
    while (slots_[slot] != kNoColor) {
      if (slots_[slot] == key) return true;
      slot = (slot + 1) & (kSlots - 1);
    }
    slots_[slot] = key;
    return ++size_ <= kExactColors;
  }
  bool few() const { return size_ <= kExactColors; }
  std::vector<std::uint32_t> keys() const {
    std::vector<std::uint32_t> result;
    for (std::uint32_t key : slots_)
      if (key != kNoColor) result.push_back(key);
    return result;
  }

 private:
  static constexpr std::uint32_t kSlotBits = 10;
  static constexpr std::uint32_t kSlots = 1U << kSlotBits;
  std::array<std::uint32_t, kSlots> slots_{};
  std::int32_t size_ = 0;
};

// calloc: the system hands out zeroed pages as they are touched, so a clip
// of few colors does not pay for clearing every bin.
struct FreeBins {
  void operator()(HistogramBin* bins) const { std::free(bins); }
};

struct Partial {
  std::unique_ptr<HistogramBin[], FreeBins> bins{static_cast<HistogramBin*>(
      std::calloc(static_cast<std::size_t>(kBinCount), sizeof(HistogramBin)))};
  std::vector<std::uint32_t> occupied;  // bins in the order first counted
  DistinctColors distinct;
  bool anyTransparent = false;
};

// A run of pixels of one color goes into its bin at once: screens and
// plots have long runs.
void addRun(Partial& into, const Rgb& c, std::uint64_t run) {
  const std::int32_t at = binOf(c);
  HistogramBin& bin = into.bins[static_cast<std::size_t>(at)];
  if (bin.count == 0) into.occupied.push_back(static_cast<std::uint32_t>(at));
  bin.count += run;
  bin.sum[0] += run * c[0];
  bin.sum[1] += run * c[1];
  bin.sum[2] += run * c[2];
}

template <std::int32_t C>
void countFrame(const ClipView& clip, std::int64_t k, Partial& into) {
  const std::uint8_t* frame = clip.frame(k);
  const std::int64_t pixels = clip.framePixels();
  bool few = into.distinct.few();
  Rgb last{};
  std::uint64_t run = 0;
  for (std::int64_t i = 0; i < pixels; ++i) {
    const Pixel p = readPixel<C>(frame + i * C, clip.alphaThreshold);
    if (!p.opaque) {
      into.anyTransparent = true;
      continue;
    }
    if (run > 0 && p.rgb == last) {
      ++run;
      continue;
    }
    if (run > 0) addRun(into, last, run);
    last = p.rgb;
    run = 1;
    if (few)
      few = into.distinct.add((std::uint32_t{p.rgb[0]} << 16 |
                               std::uint32_t{p.rgb[1]} << 8 | p.rgb[2]) +
                              1);
  }
  if (run > 0) addRun(into, last, run);
}

}  // namespace

ClipColors countColors(const ClipView& clip, std::int64_t first,
                       std::int64_t count, std::int32_t threads) {
  // Each part holds a histogram of 2^18 bins (8 MiB of address space,
  // touched only where it counts), so there are few of them.
  constexpr std::int64_t kMostParts = 8;
  const std::int64_t parts = std::max<std::int64_t>(
      1, std::min({count, std::int64_t{std::max(threads, 1)}, kMostParts}));
  std::vector<std::unique_ptr<Partial>> partials(
      static_cast<std::size_t>(parts));
  runAll(parts, threads, [&](std::int64_t part) {
    auto partial = std::make_unique<Partial>();
    if (!partial->bins) throw std::bad_alloc();
    const std::int64_t end = rangeStart(count, parts, part + 1);
    withChannels(clip, [&](auto channels) {
      for (std::int64_t k = rangeStart(count, parts, part); k < end; ++k)
        countFrame<decltype(channels)::value>(clip, first + k, *partial);
    });
    partials[static_cast<std::size_t>(part)] = std::move(partial);
  });

  // The occupied bins, in bin order, with integer sums: the same whichever
  // way the frames were split.
  ClipColors result;
  std::vector<std::uint64_t> occupied(static_cast<std::size_t>(kBinCount) / 64);
  for (const auto& partial : partials)
    for (std::uint32_t b : partial->occupied)
      occupied[b / 64] |= std::uint64_t{1} << (b % 64);
  for (std::size_t word = 0; word < occupied.size(); ++word) {
    for (std::uint64_t bits = occupied[word]; bits != 0; bits &= bits - 1) {
      const std::size_t b =
          word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
      HistogramBin total;
      for (const auto& partial : partials) {
        const HistogramBin& bin = partial->bins[b];
        total.count += bin.count;
        for (std::size_t c = 0; c < 3; ++c) total.sum[c] += bin.sum[c];
      }
      result.opaquePixels += total.count;
      result.bins.push_back(total);
    }
  }
  std::vector<std::uint32_t> keys;
  for (const auto& partial : partials) {
    result.anyTransparent = result.anyTransparent || partial->anyTransparent;
    if (!partial->distinct.few()) result.few = false;
    if (!result.few) continue;
    const std::vector<std::uint32_t> own = partial->distinct.keys();
    keys.insert(keys.end(), own.begin(), own.end());
  }
  if (result.few) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    result.few = keys.size() <= static_cast<std::size_t>(kExactColors);
  }
  if (result.few) {
    for (std::uint32_t key : keys) {
      const std::uint32_t c = key - 1;
      result.exact.push_back({static_cast<std::uint8_t>(c >> 16),
                              static_cast<std::uint8_t>(c >> 8),
                              static_cast<std::uint8_t>(c)});
    }
  }
  return result;
}

}  // namespace quorb::color
