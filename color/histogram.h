// color/histogram.h: every opaque pixel of a run of frames counted, for the
// palette: a histogram of 6 bits per channel with the exact sums of the
// colors in each bin (so a bin's mean is the mean of its pixels), and the
// distinct colors themselves while there are few enough to keep them all.
// No pixel is sampled away: a color on one frame of a thousand is counted.
// Colors that come in runs (flat backgrounds, black, white, a plot's lines)
// are counted exactly too, so that the palette can keep the frequent ones
// however many other colors share their bin.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "color/clip.h"

namespace quorb::color {

struct HistogramBin {
  std::uint64_t count = 0;
  std::array<std::uint64_t, 3> sum{};  // of red, green, blue over its pixels
  std::uint32_t index = 0;  // red >> 2 << 12 | green >> 2 << 6 | blue >> 2
};

// A color and the pixels of its runs of two or more along a row.
struct FlatColor {
  Rgb color;
  std::uint64_t count = 0;
};

struct ClipColors {
  std::vector<HistogramBin> bins;  // the occupied bins, in bin order
  // Every distinct opaque color, in increasing order, when there are at
  // most kExactColors of them; else empty, and `few` is false.
  Palette exact;
  bool few = true;
  bool anyTransparent = false;
  std::uint64_t opaquePixels = 0;
  // The colors whose runs cover at least 1 / kFlatShare of the opaque
  // pixels, the most first (ties in increasing order), at most kExactColors.
  std::vector<FlatColor> flat;
};

inline constexpr std::int32_t kExactColors = 256;
inline constexpr std::uint64_t kFlatShare = 1024;

// The bin of a color.
inline std::uint32_t binOf(const Rgb& c) {
  return static_cast<std::uint32_t>((c[0] >> 2) << 12 | (c[1] >> 2) << 6 |
                                    c[2] >> 2);
}

// Histograms kept between counts, all zero, for a caller that counts frame
// after frame: a small frame then costs what its pixels cost, not the
// clearing of a histogram (or the system's zeroing of the pages it
// touches).
class BinStore {
 public:
  BinStore() = default;
  ~BinStore();
  BinStore(const BinStore&) = delete;
  BinStore& operator=(const BinStore&) = delete;

  // A histogram of 2^18 zero bins (from the store, or new; null when no
  // memory can be had), and one given back, zero again.
  HistogramBin* take();
  void give(HistogramBin* bins);

 private:
  std::vector<HistogramBin*> free_;
};

// Counts frames first to first + count - 1 on at most `threads` threads; the
// result is the same for any number of threads. store: where the
// histograms come from and go back to (none: made and freed here).
ClipColors countColors(const ClipView& clip, std::int64_t first,
                       std::int64_t count, std::int32_t threads,
                       BinStore* store = nullptr);

// The colors of runs of frames counted apart, together as countColors
// counts them at once: the same bins, distinct colors, transparency and
// pixels. All but `flat`, which stays empty: a part keeps the runs of the
// first colors it meets, so the flat colors of the whole are not those of
// its parts.
ClipColors combineColors(const std::vector<ClipColors>& parts);

}  // namespace quorb::color
