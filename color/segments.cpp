/*
 * Each frame is first reduced, in parallel, to the set of coarse color bins it uses; one
 * sequential pass then joins frames into segments. That pass keeps the union of the open segment's
 * bins and the sum of its frames' bin counts, and opens a new segment where the union outgrows the
 * average frame. The segments follow one another without gaps.
 */
#include "color/segments.h"

#include <algorithm>
#include <bitset>

#include "color/tasks.h"

namespace quorb::color {
namespace {

constexpr std::int32_t kCoarseBits = 5;
constexpr std::size_t kCoarseBins = std::size_t{1} << (3 * kCoarseBits);
using Bins = std::bitset<kCoarseBins>;

// Frames of at most this many pixels are counted at every pixel.
constexpr std::int64_t kSmallFrame = 1 << 14;

// counts is scratch space of kCoarseBins entries, cleared here. Transparent pixels are not
// counted, so a wholly transparent frame gives an empty set.
template <std::int32_t C>
Bins binsOf(const ClipView& clip, std::int64_t k,
            std::vector<std::uint16_t>& counts) {
  std::fill(counts.begin(), counts.end(), 0);
  const std::int32_t step = clip.framePixels() <= kSmallFrame ? 1 : 2;
  const std::uint8_t* frame = clip.frame(k);
  std::int64_t counted = 0;
  for (std::int32_t y = 0; y < clip.height; y += step) {
    const std::uint8_t* row =
        frame + static_cast<std::int64_t>(y) * clip.width * C;
    for (std::int32_t x = 0; x < clip.width; x += step) {
      const Pixel p = readPixel<C>(row + static_cast<std::ptrdiff_t>(x) * C,
                                   clip.alphaThreshold);
      if (!p.opaque) continue;
      constexpr std::int32_t drop = 8 - kCoarseBits;
      // The top 5 bits of each channel, red highest: (255, 128, 8) becomes 31, 16 and 1, so bin 31
      // * 1024 + 16 * 32 + 1 = 32257.
      const std::size_t bin = static_cast<std::size_t>(
          (p.rgb[0] >> drop) << (2 * kCoarseBits) |
          (p.rgb[1] >> drop) << kCoarseBits | p.rgb[2] >> drop);
      // Stops at the top of 16 bits; wrapping round would make a very common color look rare.
      if (counts[bin] < 0xFFFF) ++counts[bin];
      ++counted;
    }
  }
  // A bin counts where it holds a share of the frame, not a stray pixel.
  const std::int64_t least = std::max<std::int64_t>(2, counted / 4096);
  Bins bins;
  for (std::size_t b = 0; b < kCoarseBins; ++b)
    if (counts[b] >= least) bins.set(b);
  return bins;
}

}  // namespace

std::vector<Segment> segmentsOf(const ClipView& clip, std::int32_t threads,
                                double spread) {
  if (clip.framePixels() < kSegmentPixels) return {{0, clip.frames}};

  const auto count = static_cast<std::size_t>(clip.frames);
  std::vector<Bins> bins(count);
  // Each task writes only its own frame's element, so the tasks need no lock and their order does
  // not matter.
  runAll(clip.frames, threads, [&](std::int64_t k) {
    std::vector<std::uint16_t> counts(kCoarseBins);
    withChannels(clip, [&](auto channels) {
      bins[static_cast<std::size_t>(k)] =
          binsOf<decltype(channels)::value>(clip, k, counts);
    });
  });
  std::vector<Segment> segments;
  Bins together;
  std::size_t summed = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const Bins grown = together | bins[k];
    const std::size_t frames =
        segments.empty() ? 0 : static_cast<std::size_t>(segments.back().count);
    // The average takes in the candidate frame. If two frames share the same 200 bins and the next
    // has 200 with 40 new ones, the union is 240 and the average 200; at a spread of 1.1 the limit
    // is 220, so a new segment starts.
    const double average = static_cast<double>(summed + bins[k].count()) /
                           static_cast<double>(frames + 1);
    if (frames > 0 &&
        (grown.count() <= kSegmentBins ||
         static_cast<double>(grown.count()) <= spread * average)) {
      together = grown;
      summed += bins[k].count();
      ++segments.back().count;
      continue;
    }
    segments.push_back({static_cast<std::int64_t>(k), 1});
    together = bins[k];
    summed = bins[k].count();
  }
  return segments;
}

}  // namespace quorb::color
