#include "color/histogram.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "color/tasks.h"

namespace quorb::color {
namespace {

constexpr std::int32_t kBinBits = 6;
constexpr std::int32_t kBinCount = 1 << (3 * kBinBits);
constexpr std::uint32_t kNoColor = 0;  // keys are color + 1
// The parts a run of frames is counted in, on as many threads as there are.
constexpr std::int64_t kParts = 4;

std::uint32_t keyOf(const Rgb& c) {
  return (std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2]) + 1;
}
Rgb colorOf(std::uint32_t key) {
  const std::uint32_t c = key - 1;
  return {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
          static_cast<std::uint8_t>(c)};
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

// The pixels of the runs of each color, for up to 3/4 of kSlots colors:
// the first ones met; a color met after that is not counted (a clip of so
// many flat colors has no few that stand out).
class RunColors {
 public:
  void add(std::uint32_t key, std::uint64_t run) {
    std::uint32_t slot = (key * 2654435761U) >> (32 - kSlotBits);
    while (keys_[slot] != kNoColor) {
      if (keys_[slot] == key) {
        counts_[slot] += run;
        return;
      }
      slot = (slot + 1) & (kSlots - 1);
    }
    if (size_ >= kSlots / 4 * 3) return;
    keys_[slot] = key;
    counts_[slot] = run;
    ++size_;
  }
  template <class Each>
  void forEach(Each&& each) const {
    for (std::uint32_t slot = 0; slot < kSlots; ++slot)
      if (keys_[slot] != kNoColor) each(keys_[slot], counts_[slot]);
  }

 private:
  static constexpr std::uint32_t kSlotBits = 12;
  static constexpr std::uint32_t kSlots = 1U << kSlotBits;
  std::array<std::uint32_t, kSlots> keys_{};
  std::array<std::uint64_t, kSlots> counts_{};
  std::uint32_t size_ = 0;
};

// calloc: the system hands out zeroed pages as they are touched, so a clip
// of few colors does not pay for clearing every bin.
HistogramBin* newBins() {
  return static_cast<HistogramBin*>(
      std::calloc(static_cast<std::size_t>(kBinCount), sizeof(HistogramBin)));
}

struct FreeBins {
  void operator()(HistogramBin* bins) const { std::free(bins); }
};

struct Partial {
  Partial() = default;
  explicit Partial(HistogramBin* zero) : bins(zero) {}

  std::unique_ptr<HistogramBin[], FreeBins> bins{newBins()};
  std::vector<std::uint32_t> occupied;  // bins in the order first counted
  DistinctColors distinct;
  RunColors runs;
  bool anyTransparent = false;
};

// A run of pixels of one color goes into its bin at once: screens and
// plots have long runs.
void addRun(Partial& into, const Rgb& c, std::uint64_t run) {
  const std::uint32_t at = binOf(c);
  HistogramBin& bin = into.bins[at];
  if (bin.count == 0) into.occupied.push_back(at);
  if (run > 1) into.runs.add(keyOf(c), run);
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
    if (run > 0 && sameColor(p.rgb, last)) {
      ++run;
      continue;
    }
    if (run > 0) addRun(into, last, run);
    last = p.rgb;
    run = 1;
    if (few) few = into.distinct.add(keyOf(p.rgb));
  }
  if (run > 0) addRun(into, last, run);
}

// The runs' colors of every part summed, those of at least 1 / kFlatShare
// of the pixels kept, the most first.
std::vector<FlatColor> flatColors(
    const std::vector<std::unique_ptr<Partial>>& partials,
    std::uint64_t opaquePixels) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> counted;
  for (const auto& partial : partials)
    partial->runs.forEach([&](std::uint32_t key, std::uint64_t count) {
      counted.emplace_back(key, count);
    });
  std::sort(counted.begin(), counted.end());
  std::vector<FlatColor> flat;
  for (std::size_t i = 0; i < counted.size();) {
    std::uint64_t count = 0;
    std::size_t j = i;
    for (; j < counted.size() && counted[j].first == counted[i].first; ++j)
      count += counted[j].second;
    if (count * kFlatShare >= opaquePixels && count > 0)
      flat.push_back({colorOf(counted[i].first), count});
    i = j;
  }
  std::stable_sort(
      flat.begin(), flat.end(),
      [](const FlatColor& a, const FlatColor& b) { return a.count > b.count; });
  if (flat.size() > static_cast<std::size_t>(kExactColors))
    flat.resize(static_cast<std::size_t>(kExactColors));
  return flat;
}

}  // namespace

BinStore::~BinStore() {
  for (HistogramBin* bins : free_) std::free(bins);
}

HistogramBin* BinStore::take() {
  if (free_.empty()) return newBins();
  HistogramBin* bins = free_.back();
  free_.pop_back();
  return bins;
}

void BinStore::give(HistogramBin* bins) {
  try {
    free_.push_back(bins);
  } catch (const std::bad_alloc&) {
    std::free(bins);
  }
}

ClipColors countColors(const ClipView& clip, std::int64_t first,
                       std::int64_t count, std::int32_t threads,
                       BinStore* store) {
  // Each part holds a histogram of 2^18 bins (10 MiB of address space,
  // touched only where it counts), so there are few of them. Their number
  // follows the frames alone, never the threads: a part keeps the runs of
  // the first colors it meets (RunColors), so where the frames are cut
  // decides which runs count.
  const std::int64_t parts = std::max<std::int64_t>(1, std::min(count, kParts));
  std::vector<std::unique_ptr<Partial>> partials(
      static_cast<std::size_t>(parts));
  // The store's histograms, each taken by its part.
  std::vector<HistogramBin*> stored(static_cast<std::size_t>(parts));
  if (store != nullptr)
    for (HistogramBin*& bins : stored) bins = store->take();
  try {
    runAll(parts, threads, [&](std::int64_t part) {
      HistogramBin*& bins = stored[static_cast<std::size_t>(part)];
      auto partial = bins != nullptr ? std::make_unique<Partial>(bins)
                                     : std::make_unique<Partial>();
      bins = nullptr;
      if (!partial->bins) throw std::bad_alloc();
      const std::int64_t end = rangeStart(count, parts, part + 1);
      withChannels(clip, [&](auto channels) {
        for (std::int64_t k = rangeStart(count, parts, part); k < end; ++k) {
          checkCancel();
          countFrame<decltype(channels)::value>(clip, first + k, *partial);
        }
      });
      partials[static_cast<std::size_t>(part)] = std::move(partial);
    });
  } catch (...) {
    for (HistogramBin* bins : stored)
      if (bins != nullptr) store->give(bins);
    throw;
  }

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
      total.index = static_cast<std::uint32_t>(b);
      for (const auto& partial : partials) {
        const HistogramBin& bin = partial->bins[b];
        total.count += bin.count;
        for (std::size_t c = 0; c < 3; ++c) total.sum[c] += bin.sum[c];
      }
      result.opaquePixels += total.count;
      result.bins.push_back(total);
    }
  }
  if (store != nullptr) {
    for (const auto& partial : partials) {
      for (std::uint32_t b : partial->occupied) partial->bins[b] = {};
      store->give(partial->bins.release());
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
  if (result.few)
    for (std::uint32_t key : keys) result.exact.push_back(colorOf(key));
  result.flat = flatColors(partials, result.opaquePixels);
  return result;
}

ClipColors combineColors(const std::vector<ClipColors>& parts) {
  ClipColors result;
  std::vector<HistogramBin> all;
  for (const ClipColors& part : parts) {
    all.insert(all.end(), part.bins.begin(), part.bins.end());
    result.anyTransparent = result.anyTransparent || part.anyTransparent;
    result.opaquePixels += part.opaquePixels;
    result.few = result.few && part.few;
    if (result.few)
      result.exact.insert(result.exact.end(), part.exact.begin(),
                          part.exact.end());
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const HistogramBin& a, const HistogramBin& b) {
                     return a.index < b.index;
                   });
  for (const HistogramBin& bin : all) {
    if (result.bins.empty() || result.bins.back().index != bin.index) {
      result.bins.push_back(bin);
      continue;
    }
    HistogramBin& total = result.bins.back();
    total.count += bin.count;
    for (std::size_t c = 0; c < 3; ++c) total.sum[c] += bin.sum[c];
  }
  std::sort(result.exact.begin(), result.exact.end());
  result.exact.erase(std::unique(result.exact.begin(), result.exact.end()),
                     result.exact.end());
  if (!result.few ||
      result.exact.size() > static_cast<std::size_t>(kExactColors)) {
    result.few = false;
    result.exact.clear();
  }
  return result;
}

}  // namespace quorb::color
