#include "color/convert.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

#include "color/histogram.h"
#include "color/quantize.h"
#include "color/segments.h"
#include "color/tasks.h"
#include "lzw/lossy_encoder.h"
#include "lzw/lzw_encoder.h"

namespace quorb::color {
namespace {

struct Table {
  Palette colors;  // the transparent entry last, when there is one
  std::int32_t transparent = -1;
  bool exact = false;
  std::int32_t exactEntries = 0;  // the first ones: frequent flat colors
  bool dithered = false;          // its frames remapped with a pattern
};

// Flat colors of at least this share of the pixels are kept exactly, at
// most kMostFlatColors of them.
constexpr std::uint64_t kKeptFlatShare = 256;
constexpr std::size_t kMostFlatColors = 64;

// A run of frames whose colors fill fewer bins than this many times the
// entries of its table (a gradient, a dark frame: a bin of 4 x 4 x 4
// levels holds a long stretch of it) is counted color by color, so that
// the table's entries can follow the gradient within a bin; at most
// kMostCountedColors colors.
constexpr std::size_t kColorBinsPerEntry = 1;
constexpr std::size_t kMostCountedColors = std::size_t{1} << 15;

std::uint32_t colorKey(const Rgb& c) {
  return std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
}

// Distinct colors and their pixels, in a table of open addressing.
class ColorCounts {
 public:
  static constexpr std::uint32_t kBits = 16;  // twice kMostCountedColors
  bool add(std::uint32_t key, std::uint64_t count) {
    const std::uint32_t stored = key + 1;
    for (std::uint32_t slot = (stored * 2654435761U) >> (32 - kBits);;
         slot = (slot + 1) & ((1U << kBits) - 1)) {
      if (keys_[slot] == stored) {
        counts_[slot] += count;
        return true;
      }
      if (keys_[slot] == 0) {
        if (size_ == kMostCountedColors) return false;
        keys_[slot] = stored;
        counts_[slot] = count;
        ++size_;
        return true;
      }
    }
  }
  template <class Body>
  void forEach(Body&& body) const {
    for (std::size_t slot = 0; slot < keys_.size(); ++slot)
      if (keys_[slot] != 0) body(keys_[slot] - 1, counts_[slot]);
  }

 private:
  std::vector<std::uint32_t> keys_ = std::vector<std::uint32_t>(1U << kBits);
  std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(1U << kBits);
  std::size_t size_ = 0;
};

template <std::int32_t C>
bool countFrameColors(const ClipView& clip, std::int64_t k,
                      ColorCounts& counts) {
  const std::uint8_t* frame = clip.frame(k);
  const std::int64_t pixels = clip.framePixels();
  std::uint32_t last = 0;
  std::uint64_t run = 0;
  for (std::int64_t i = 0; i < pixels; ++i) {
    const Pixel p = readPixel<C>(frame + i * C, clip.alphaThreshold);
    if (!p.opaque) continue;
    const std::uint32_t key = colorKey(p.rgb);
    if (run > 0 && key == last) {
      ++run;
      continue;
    }
    if (run > 0 && !counts.add(last, run)) return false;
    last = key;
    run = 1;
  }
  return run == 0 || counts.add(last, run);
}

// Each distinct opaque color of frames first .. first + count - 1 as a bin
// of its own, its index the color's 24 bits, in increasing order; none
// where they have more than kMostCountedColors colors. The same for any
// number of threads.
std::vector<HistogramBin> colorBins(const ClipView& clip, std::int64_t first,
                                    std::int64_t count, std::int32_t threads) {
  constexpr std::int64_t kMostParts = 8;
  const std::int64_t parts = std::max<std::int64_t>(
      1, std::min({count, std::int64_t{std::max(threads, 1)}, kMostParts}));
  std::vector<std::unique_ptr<ColorCounts>> counted(
      static_cast<std::size_t>(parts));
  std::atomic<bool> over{false};
  runAll(parts, threads, [&](std::int64_t part) {
    auto counts = std::make_unique<ColorCounts>();
    withChannels(clip, [&](auto channels) {
      for (std::int64_t k = rangeStart(count, parts, part);
           k < rangeStart(count, parts, part + 1) && !over; ++k) {
        checkCancel();
        if (!countFrameColors<decltype(channels)::value>(clip, first + k,
                                                         *counts))
          over = true;
      }
    });
    counted[static_cast<std::size_t>(part)] = std::move(counts);
  });
  if (over) return {};
  ColorCounts all;
  for (const auto& counts : counted) {
    bool fits = true;
    counts->forEach([&](std::uint32_t key, std::uint64_t n) {
      fits = fits && all.add(key, n);
    });
    if (!fits) return {};
  }
  std::vector<HistogramBin> bins;
  all.forEach([&](std::uint32_t key, std::uint64_t n) {
    HistogramBin bin;
    bin.index = key;
    bin.count = n;
    for (std::size_t c = 0; c < 3; ++c)
      bin.sum[c] = n * ((key >> (16 - 8 * c)) & 0xFF);
    bins.push_back(bin);
  });
  std::sort(bins.begin(), bins.end(),
            [](const HistogramBin& a, const HistogramBin& b) {
              return a.index < b.index;
            });
  return bins;
}

// The palette for counted colors. reserve: keep an index for transparency
// (transparent pixels, or pixels that frame differences leave unchanged),
// which only a clip of exactly 256 colors and no alpha goes without.
// everyFlat: each of colors.flat is kept, however few its pixels.
// byColor: the bins are colorBins', a color each. alsoKept: the clip's
// frequent flat colors, kept exactly after the table's own, however few
// their pixels here (keptFlat).
Table tableFor(const ClipColors& colors, bool reserve, std::int32_t threads,
               std::int32_t size = 256, bool everyFlat = false,
               std::int32_t passes = kRefinePasses, bool byColor = false,
               const std::vector<FlatColor>& alsoKept = {}) {
  Table table;
  const std::size_t room = colors.anyTransparent ? 255 : 256;
  if (colors.few && colors.exact.size() <= room) {
    table.colors = colors.exact;
    table.exact = true;
  } else {
    // The frequent flat colors are entries of their own, their pixels
    // taken out of their bins, whatever else shares those bins.
    Palette fixed;
    std::vector<HistogramBin> rest = colors.bins;
    for (const FlatColor& f : colors.flat) {
      if (fixed.size() ==
              std::min<std::size_t>(kMostFlatColors,
                                    static_cast<std::size_t>(size / 2)) ||
          (!everyFlat && f.count * kKeptFlatShare < colors.opaquePixels))
        break;
      fixed.push_back(f.color);
      const std::uint32_t index = byColor ? colorKey(f.color) : binOf(f.color);
      const auto bin = std::lower_bound(
          rest.begin(), rest.end(), index,
          [](const HistogramBin& b, std::uint32_t i) { return b.index < i; });
      if (bin == rest.end() || bin->index != index) continue;
      bin->count -= f.count;
      for (std::size_t c = 0; c < 3; ++c) bin->sum[c] -= f.count * f.color[c];
    }
    for (const FlatColor& f : alsoKept)
      if (fixed.size() <
              std::min<std::size_t>(kMostFlatColors,
                                    static_cast<std::size_t>(size / 2)) &&
          std::find(fixed.begin(), fixed.end(), f.color) == fixed.end())
        fixed.push_back(f.color);
    table.colors = quantize(rest, std::min(size, reserve ? 255 : 256), threads,
                            passes, fixed);
    table.exactEntries = static_cast<std::int32_t>(fixed.size());
  }
  if (table.colors.empty()) table.colors.push_back({0, 0, 0});
  if (reserve && table.colors.size() < 256) {
    table.transparent = static_cast<std::int32_t>(table.colors.size());
    table.colors.push_back({0, 0, 0});
  }
  return table;
}

// The clip's flat colors that every table of it keeps exactly: those of
// at least 1 / kKeptFlatShare of its pixels, from the counts of its runs
// of frames, the most first.
std::vector<FlatColor> keptFlat(const std::vector<ClipColors>& runs) {
  std::vector<FlatColor> all;
  std::uint64_t opaque = 0;
  for (const ClipColors& run : runs) {
    opaque += run.opaquePixels;
    all.insert(all.end(), run.flat.begin(), run.flat.end());
  }
  std::sort(all.begin(), all.end(), [](const FlatColor& x, const FlatColor& y) {
    return x.color < y.color;
  });
  std::vector<FlatColor> kept;
  for (const FlatColor& f : all) {
    if (!kept.empty() && kept.back().color == f.color) {
      kept.back().count += f.count;
    } else {
      kept.push_back(f);
    }
  }
  kept.erase(std::remove_if(kept.begin(), kept.end(),
                            [&](const FlatColor& f) {
                              return f.count * kKeptFlatShare < opaque;
                            }),
             kept.end());
  std::stable_sort(
      kept.begin(), kept.end(),
      [](const FlatColor& x, const FlatColor& y) { return x.count > y.count; });
  if (kept.size() > kMostFlatColors) kept.resize(kMostFlatColors);
  return kept;
}

// The table of frames first .. first + count - 1, whose colors are
// counted: by their colors where their bins are few; with the clip's
// frequent flat colors (keptFlat) exact.
Table tableOf(const ClipView& clip, std::int64_t first, std::int64_t count,
              const ClipColors& colors, bool reserve, std::int32_t threads,
              std::int32_t size, const std::vector<FlatColor>& flat) {
  const bool kept = colors.few && colors.exact.size() <=
                                      (colors.anyTransparent ? 255U : 256U);
  if (!kept && colors.bins.size() <
                   kColorBinsPerEntry * static_cast<std::size_t>(size)) {
    ClipColors byColor = colors;
    byColor.bins = colorBins(clip, first, count, threads);
    if (!byColor.bins.empty())
      return tableFor(byColor, reserve, threads, size, false, kRefinePasses,
                      true, flat);
  }
  return tableFor(colors, reserve, threads, size, false, kRefinePasses, false,
                  flat);
}

// The entries opaque pixels may take: all but the transparent one.
Palette opaqueEntries(const Table& table) {
  Palette colors = table.colors;
  if (table.transparent >= 0 && colors.size() > 1)
    colors.erase(colors.begin() + table.transparent);
  return colors;
}

// Under automatic, a table whose frames are mostly gradients (at least
// this share of their pixels, gradientShare) is dithered with the smooth
// pattern: there its bands would show; elsewhere texture hides them, and
// dithering costs bytes and looks no better.
constexpr double kDitheredGradients = 0.7;

// gradients: the share of the table's frames' pixels in gradients, or 0
// where nobody measured it.
Dither ditherFor(DitherChoice choice, const Table& table,
                 double gradients = 0) {
  if (table.exact) return Dither::none;
  switch (choice) {
    case DitherChoice::none:
      return Dither::none;
    case DitherChoice::ordered:
      return Dither::ordered;
    case DitherChoice::diffusion:
      return Dither::diffusion;
    case DitherChoice::automatic:
      break;
  }
  return gradients >= kDitheredGradients ? Dither::smooth : Dither::none;
}

// A frame's own table, and the frame remapped with it.
struct Own {
  std::unique_ptr<Table> table;
  std::vector<std::uint8_t> indices;
  RemapTotals totals;
  bool positional = true;
};

Own ownTable(const ClipView& clip, std::int64_t k, bool reserve,
             DitherChoice dither, std::int32_t size,
             const std::vector<FlatColor>& kept = {}) {
  Own own;
  const ClipColors colors = countColors(clip, k, 1, 1);
  own.table = std::make_unique<Table>(
      tableOf(clip, k, 1, colors, reserve, 1, size, kept));
  const Remapper remapper(
      opaqueEntries(*own.table),
      ditherFor(dither, *own.table, gradientShare(clip, k, 1)),
      own.table->transparent, colors.bins, 1, own.table->exactEntries);
  own.indices.resize(static_cast<std::size_t>(clip.framePixels()));
  own.totals = remapper.remap(clip, k, own.indices.data());
  own.positional = remapper.dither() != Dither::diffusion;
  return own;
}

double meanSquaredError(std::uint64_t error, std::int64_t pixels) {
  return pixels > 0
             ? static_cast<double>(error) / (3.0 * static_cast<double>(pixels))
             : 0.0;
}

// The frames remapped so far, with their tables and errors.
struct Remapped {
  std::vector<std::unique_ptr<Table>> tables;
  std::vector<RemappedFrame> frames;
  std::vector<std::uint64_t> errors;
  std::vector<std::int64_t> opaque;

  explicit Remapped(std::size_t count)
      : frames(count), errors(count), opaque(count) {}
};

// Every frame with a table of its own (a frame whose table is the one
// before it shares it: no second copy in the file, and what stands still
// stays as it is).
void ownTables(const ClipView& clip, bool reserve, DitherChoice dither,
               std::int32_t size, std::int32_t threads, Remapped& out) {
  const auto count = static_cast<std::size_t>(clip.frames);
  std::vector<Own> owns(count);
  runAll(clip.frames, threads, [&](std::int64_t k) {
    owns[static_cast<std::size_t>(k)] =
        ownTable(clip, k, reserve, dither, size);
  });
  for (std::size_t k = 0; k < count; ++k) {
    const bool same =
        k > 0 && owns[k].table->colors == out.tables.back()->colors &&
        owns[k].table->transparent == out.tables.back()->transparent;
    if (!same) out.tables.push_back(std::move(owns[k].table));
    out.frames[k] = {std::move(owns[k].indices), &out.tables.back()->colors,
                     static_cast<std::int32_t>(out.tables.size() - 1),
                     out.tables.back()->transparent, owns[k].positional};
    out.errors[k] = owns[k].totals.error;
    out.opaque[k] = owns[k].totals.opaque;
  }
}

// The median of values, at least one.
double medianOf(std::vector<double> values) {
  const auto middle =
      values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The mean squared distance of the pixels of a frame's worst block of
// kWorstBlock x kWorstBlock, remapped to indices of palette (full frame).
constexpr std::int32_t kWorstBlock = 16;
constexpr double kWorstBlockFloor = 48;  // 4 levels a channel
constexpr double kWorstBlockSpread = 1.5;
constexpr double kWorstBlockGain = 0.75;

template <std::int32_t C>
double worstBlockOf(const ClipView& clip, std::int64_t k,
                    const std::uint8_t* indices, const Palette& palette) {
  const std::uint8_t* frame = clip.frame(k);
  const auto across =
      static_cast<std::size_t>((clip.width + kWorstBlock - 1) / kWorstBlock);
  std::vector<std::uint64_t> sums(across);
  std::vector<std::uint32_t> counts(across);
  double worst = 0;
  for (std::int32_t y = 0; y < clip.height; ++y) {
    const std::size_t row =
        static_cast<std::size_t>(y) * static_cast<std::size_t>(clip.width);
    for (std::int32_t x = 0; x < clip.width; ++x) {
      const std::size_t i = row + static_cast<std::size_t>(x);
      const Pixel p = readPixel<C>(frame + i * C, clip.alphaThreshold);
      if (!p.opaque) continue;
      const auto b = static_cast<std::size_t>(x / kWorstBlock);
      sums[b] += static_cast<std::uint64_t>(
          squaredDistance(p.rgb, palette[indices[i]]));
      ++counts[b];
    }
    if ((y + 1) % kWorstBlock != 0 && y + 1 != clip.height) continue;
    for (std::size_t b = 0; b < across; ++b) {
      if (counts[b] > 0)
        worst = std::max(worst, static_cast<double>(sums[b]) /
                                    static_cast<double>(counts[b]));
      sums[b] = 0;
      counts[b] = 0;
    }
  }
  return worst;
}

double worstBlock(const ClipView& clip, std::int64_t k,
                  const std::uint8_t* indices, const Palette& palette) {
  double worst = 0;
  withChannels(clip, [&](auto channels) {
    worst = worstBlockOf<decltype(channels)::value>(clip, k, indices, palette);
  });
  return worst;
}

// The frames of one segment remapped to its table; under automatic,
// frames far worse off than the segment's median frame try a table of
// their own, and keep it where it halves their error.
void segmentTable(const ClipView& clip, const Segment& segment,
                  const ClipColors& colors, bool reserve,
                  const ColorSettings& settings, std::int32_t size,
                  std::int32_t threads, Remapped& out,
                  const std::vector<FlatColor>& kept = {}) {
  out.tables.push_back(
      std::make_unique<Table>(tableOf(clip, segment.first, segment.count,
                                      colors, reserve, threads, size, kept)));
  Table& shared = *out.tables.back();
  const auto number = static_cast<std::int32_t>(out.tables.size() - 1);
  const Remapper remapper(
      opaqueEntries(shared),
      ditherFor(settings.dither, shared,
                gradientShare(clip, segment.first, segment.count)),
      shared.transparent, colors.bins, threads, shared.exactEntries);
  shared.dithered = remapper.dither() != Dither::none;
  // Frames in runs, each run in order, so that a row that stands still is
  // copied from the frame before.
  const std::int64_t runs =
      std::min<std::int64_t>(segment.count, std::int64_t{4} * threads);
  runAll(runs, threads, [&](std::int64_t run) {
    std::vector<RemapTotals> rows(static_cast<std::size_t>(clip.height));
    const std::int64_t first =
        segment.first + rangeStart(segment.count, runs, run);
    const std::int64_t end =
        segment.first + rangeStart(segment.count, runs, run + 1);
    for (std::int64_t k = first; k < end; ++k) {
      RemappedFrame& f = out.frames[static_cast<std::size_t>(k)];
      f.indices.resize(static_cast<std::size_t>(clip.framePixels()));
      f.positional = remapper.dither() != Dither::diffusion;
      f.palette = &shared.colors;
      f.paletteNumber = number;
      f.transparent = shared.transparent;
      const std::uint8_t* before =
          k > first ? out.frames[static_cast<std::size_t>(k - 1)].indices.data()
                    : nullptr;
      const RemapTotals t =
          remapper.remap(clip, k, f.indices.data(), before, &rows);
      out.errors[static_cast<std::size_t>(k)] = t.error;
      out.opaque[static_cast<std::size_t>(k)] = t.opaque;
    }
  });
  if (settings.palette != PaletteChoice::automatic || shared.exact) return;
  const auto count = static_cast<std::size_t>(segment.count);
  const auto at = static_cast<std::size_t>(segment.first);
  std::vector<double> mse(count);
  for (std::size_t k = 0; k < count; ++k)
    mse[k] = meanSquaredError(out.errors[at + k], out.opaque[at + k]);
  const double median = medianOf(mse);
  // A frame can be served well but for a region of colors the rest of the
  // segment hardly shows: its worst block tells. Only where a table costs
  // the frame little (see segments.h), and with a full table: below it, the
  // quality asked for is coarse anyway.
  const bool regions = size == 256 && clip.framePixels() >= kSegmentPixels;
  std::vector<double> worst(regions ? count : 0);
  if (regions)
    runAll(segment.count, threads, [&](std::int64_t k) {
      const RemappedFrame& f = out.frames[at + static_cast<std::size_t>(k)];
      worst[static_cast<std::size_t>(k)] =
          worstBlock(clip, segment.first + k, f.indices.data(), *f.palette);
    });
  const double medianWorst = regions ? medianOf(worst) : 0;
  std::vector<std::int64_t> candidates;
  for (std::size_t k = 0; k < count; ++k)
    if ((mse[k] > 2.0 * median && mse[k] > 1.0) ||
        (regions && worst[k] > kWorstBlockSpread * medianWorst &&
         worst[k] > kWorstBlockFloor))
      candidates.push_back(static_cast<std::int64_t>(at + k));
  std::vector<Own> owns(candidates.size());
  runAll(static_cast<std::int64_t>(candidates.size()), threads,
         [&](std::int64_t c) {
           owns[static_cast<std::size_t>(c)] =
               ownTable(clip, candidates[static_cast<std::size_t>(c)], reserve,
                        settings.dither, size, kept);
         });
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const auto k = static_cast<std::size_t>(candidates[c]);
    const bool better =
        owns[c].totals.error * 2 <= out.errors[k] ||
        (regions && owns[c].totals.error <= out.errors[k] &&
         worstBlock(clip, candidates[c], owns[c].indices.data(),
                    owns[c].table->colors) <= kWorstBlockGain * worst[k - at]);
    if (!better) continue;
    out.frames[k] = {std::move(owns[c].indices), &owns[c].table->colors,
                     static_cast<std::int32_t>(out.tables.size()),
                     owns[c].table->transparent, owns[c].positional};
    out.errors[k] = owns[c].totals.error;
    out.tables.push_back(std::move(owns[c].table));
  }
}

// A still picture's error under a quantized table stays on the screen for
// as long as the picture stands still. Where frames are small (a table of
// their own costs less than the frame), a frame whose pixels mostly stand
// still refines it: it gets a table of its own, made from what it must draw
// and the still pixels shown worst (as many as a full table has entries),
// of kRefinedPerEntry of those pixels an entry, and draws a pixel only
// where the screen shows it farther than kRefineTarget times
// (100 - quality) from the input and the frame comes closer
// (RemappedFrame::refinesAbove). The tables are median cuts alone: small,
// one a frame, and redone on the next.
constexpr std::size_t kRefinedPerEntry = 4;
constexpr double kRefineTarget = 1.0;
constexpr std::int64_t kRefinedPixels = kSegmentPixels;

// The colors of pixels in a row of RGB bytes, counted as countColors
// counts a clip's, but for the flat colors, which are not looked for.
ClipColors countPicked(const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint64_t> keys(rgb.size() / 3);
  for (std::size_t j = 0; j < keys.size(); ++j) {
    const Rgb c = {rgb[3 * j], rgb[3 * j + 1], rgb[3 * j + 2]};
    keys[j] = std::uint64_t{binOf(c)} << 24 | std::uint64_t{c[0]} << 16 |
              std::uint64_t{c[1]} << 8 | c[2];
  }
  std::sort(keys.begin(), keys.end());
  ClipColors colors;
  colors.opaquePixels = keys.size();
  std::vector<std::uint32_t> distinct;
  for (std::size_t j = 0; j < keys.size(); ++j) {
    const auto bin = static_cast<std::uint32_t>(keys[j] >> 24);
    const auto color = static_cast<std::uint32_t>(keys[j] & 0xffffff);
    if (colors.bins.empty() || colors.bins.back().index != bin) {
      colors.bins.emplace_back();
      colors.bins.back().index = bin;
    }
    HistogramBin& b = colors.bins.back();
    ++b.count;
    b.sum[0] += color >> 16;
    b.sum[1] += color >> 8 & 0xff;
    b.sum[2] += color & 0xff;
    if (j == 0 || keys[j] != keys[j - 1]) distinct.push_back(color);
  }
  colors.few = distinct.size() <= static_cast<std::size_t>(kExactColors);
  if (colors.few) {
    std::sort(distinct.begin(), distinct.end());
    for (std::uint32_t c : distinct)
      colors.exact.push_back({static_cast<std::uint8_t>(c >> 16),
                              static_cast<std::uint8_t>(c >> 8 & 0xff),
                              static_cast<std::uint8_t>(c & 0xff)});
  }
  return colors;
}

template <std::int32_t C>
void refineSegment(const ClipView& clip, const Segment& segment, bool reserve,
                   const ColorSettings& settings, Remapped& out) {
  const std::int64_t pixels = clip.framePixels();
  const auto n = static_cast<std::size_t>(pixels);
  const double target =
      kRefineTarget * (100 - std::clamp(settings.quality, 1, 100));
  std::vector<Rgb> screen(n);
  std::vector<std::uint8_t> still(n), chosen;
  std::vector<std::int32_t> away(n), errors;  // as shown: each pixel's
  std::vector<std::size_t> places;            // of the pixels chosen
  const std::int64_t end = segment.first + segment.count;
  const Table& shared = *out.tables[static_cast<std::size_t>(
      out.frames[static_cast<std::size_t>(segment.first)].paletteNumber)];
  const Palette exact(
      shared.colors.begin(),
      shared.colors.begin() + static_cast<std::ptrdiff_t>(shared.exactEntries));
  const RemappedFrame& start =
      out.frames[static_cast<std::size_t>(segment.first)];
  for (std::size_t i = 0; i < n; ++i)
    screen[i] = (*start.palette)[start.indices[i]];
  for (std::int64_t k = segment.first + 1; k < end; ++k) {
    checkCancel();
    const std::uint8_t* frame = clip.frame(k);
    const std::uint8_t* before = clip.frame(k - 1);
    std::int64_t stillCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
      bool same = true;
      for (std::size_t c = 0; c < C; ++c)
        same = same && frame[i * C + c] == before[i * C + c];
      still[i] = same ? 1 : 0;
      stillCount += still[i];
    }
    RemappedFrame& f = out.frames[static_cast<std::size_t>(k)];
    if (stillCount * 2 < pixels) {
      for (std::size_t i = 0; i < n; ++i)
        if (!still[i]) screen[i] = (*f.palette)[f.indices[i]];
      continue;
    }
    // What the frame must draw, and the still pixels shown worst.
    chosen.clear();
    errors.clear();
    for (std::size_t i = 0; i < n; ++i) {
      away[i] = squaredDistance(readPixel<C>(frame + i * C, 0).rgb, screen[i]);
      if (still[i]) errors.push_back(away[i]);
    }
    std::int32_t least = static_cast<std::int32_t>(target);
    const auto most = static_cast<std::size_t>(paletteSize(settings.quality));
    if (errors.size() > most) {
      std::nth_element(errors.begin(),
                       errors.begin() + static_cast<std::ptrdiff_t>(most),
                       errors.end(), std::greater<>());
      least = std::max(least, errors[most]);
    }
    places.clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (still[i] && away[i] <= least) continue;
      const Rgb rgb = readPixel<C>(frame + i * C, 0).rgb;
      chosen.insert(chosen.end(), rgb.begin(), rgb.end());
      places.push_back(i);
    }
    if (places.empty()) continue;
    const ClipView picked = {
        chosen.data(), 1, 1, static_cast<std::int32_t>(places.size()), 3, 0};
    ClipColors colors = countPicked(chosen);
    // The shared table's exact colors stay exact.
    for (const Rgb& c : exact) {
      FlatColor flat{c, 0};
      for (std::size_t i = 0; i < chosen.size(); i += 3)
        if (chosen[i] == c[0] && chosen[i + 1] == c[1] && chosen[i + 2] == c[2])
          ++flat.count;
      if (flat.count > 0) colors.flat.push_back(flat);
    }
    std::stable_sort(colors.flat.begin(), colors.flat.end(),
                     [](const FlatColor& a, const FlatColor& b) {
                       return a.count > b.count;
                     });
    std::int32_t size = 4;
    while (size < paletteSize(settings.quality) &&
           static_cast<std::size_t>(size) * kRefinedPerEntry < places.size())
      size *= 2;
    // Exact where its colors fit the table, else quantized.
    if (colors.exact.size() >= static_cast<std::size_t>(size))
      colors.few = false;
    auto table = std::make_unique<Table>(
        tableFor(colors, reserve, 1, size - 1, true, 0));
    if (table->transparent < 0) return;
    const Remapper remapper(opaqueEntries(*table), Dither::none,
                            table->transparent, colors.bins, 1,
                            table->exactEntries);
    std::vector<std::uint8_t> taken(places.size());
    remapper.remap(picked, 0, taken.data());
    // The pixels passed over are left as shown: the transparent index.
    std::vector<std::uint8_t> indices(
        n, static_cast<std::uint8_t>(table->transparent));
    for (std::size_t j = 0; j < places.size(); ++j) {
      const std::size_t i = places[j];
      indices[i] = taken[j];
      const Rgb& drawn = table->colors[taken[j]];
      if (refineDraws(readPixel<C>(frame + i * C, 0).rgb, screen[i], drawn,
                      static_cast<std::int32_t>(target)))
        screen[i] = drawn;
    }
    f.indices = std::move(indices);
    f.palette = &table->colors;
    f.paletteNumber = static_cast<std::int32_t>(out.tables.size());
    f.transparent = table->transparent;
    f.positional = true;
    f.refinesAbove = static_cast<std::int32_t>(target);
    out.tables.push_back(std::move(table));
  }
}

void refine(const ClipView& clip, const Segment& segment, bool reserve,
            const ColorSettings& settings, Remapped& out) {
  const Table& table = *out.tables[static_cast<std::size_t>(
      out.frames[static_cast<std::size_t>(segment.first)].paletteNumber)];
  // A dithered picture is refined by its pattern, not pixel by pixel.
  if (settings.palette != PaletteChoice::automatic || !settings.differences ||
      clip.hasAlpha() || settings.quality >= 100 ||
      clip.framePixels() > kRefinedPixels || segment.count < 2 || table.exact ||
      table.dithered || settings.dither == DitherChoice::ordered ||
      settings.dither == DitherChoice::diffusion)
    return;
  withChannels(clip, [&](auto channels) {
    refineSegment<decltype(channels)::value>(clip, segment, reserve, settings,
                                             out);
  });
}

void checkClip(const ClipView& clip) {
  if (clip.frames < 1 || clip.height < 1 || clip.width < 1 ||
      clip.channels < 1 || clip.channels > 4)
    throw std::invalid_argument(
        "a clip has at least one pixel of 1 to 4 channels");
}

// What every remap of a clip shares, whatever its table's size: its runs
// of frames that share a table, each run's colors counted once, the
// clip's colors theirs together.
struct ClipPlan {
  ClipColors colors;
  // An animation keeps an index for transparency whether or not it is
  // written as differences, so that both give the same frames.
  bool reserve = false;
  bool kept = false;              // the clip keeps its colors, in one table
  std::vector<Segment> segments;  // none: each frame has a table of its own
  std::vector<ClipColors> segmentColors;  // where there are several
  // The clip's frequent flat colors, which stay exact in every run however
  // rare they are in it (keptFlat), where there are several runs.
  std::vector<FlatColor> flat;
};

ClipPlan planOf(const ClipView& clip, const ColorSettings& settings,
                std::int32_t threads) {
  ClipPlan plan;
  if (settings.palette == PaletteChoice::frame) {
    plan.colors = countColors(clip, 0, clip.frames, threads);
    plan.reserve = clip.frames > 1 || plan.colors.anyTransparent;
    return plan;
  }
  // A clip that keeps its colors keeps them in one table; any other, under
  // automatic, has one for each run of frames whose colors go together.
  std::vector<Segment> segments = settings.palette == PaletteChoice::automatic
                                      ? segmentsOf(clip, threads)
                                      : std::vector<Segment>{{0, clip.frames}};
  std::vector<ClipColors> own(segments.size());
  BinStore store;
  for (std::size_t s = 0; s < segments.size(); ++s)
    own[s] = countColors(clip, segments[s].first, segments[s].count, threads,
                         &store);
  plan.colors = segments.size() == 1 ? own[0] : combineColors(own);
  plan.reserve = plan.colors.anyTransparent || clip.frames > 1;
  plan.kept = plan.colors.few && plan.colors.exact.size() <=
                                     (plan.colors.anyTransparent ? 255U : 256U);
  if (plan.kept || segments.size() == 1) {
    plan.segments = {{0, clip.frames}};
    return plan;
  }
  plan.flat = keptFlat(own);
  plan.segments = std::move(segments);
  plan.segmentColors = std::move(own);
  // Transparency is the clip's: every table keeps its index alike.
  for (ClipColors& c : plan.segmentColors)
    c.anyTransparent = plan.colors.anyTransparent;
  return plan;
}

// The frames remapped to tables of `size` colors, before differences: what
// tries of other qualities and lossy settings at that size share.
Remapped prepare(const ClipView& clip, const ColorSettings& settings,
                 const ClipPlan& plan, std::int32_t size,
                 std::int32_t threads) {
  Remapped remapped(static_cast<std::size_t>(clip.frames));
  if (plan.segments.empty()) {
    ownTables(clip, plan.reserve, settings.dither, size, threads, remapped);
    return remapped;
  }
  // Each run with tables of its own, then their tables in order. Where
  // there are runs enough to keep the threads busy (a sky that darkens), a
  // thread takes a run at a time, its whole work, which leaves the threads
  // no quantizing to wait for; else the runs go one after the other, each
  // on the threads.
  const std::size_t runs = plan.segments.size();
  const bool apart = runs >= 2 * static_cast<std::size_t>(threads);
  const std::int32_t inner = apart ? 1 : threads;
  std::vector<std::unique_ptr<Remapped>> parts(runs);
  runAll(static_cast<std::int64_t>(runs), apart ? threads : 1,
         [&](std::int64_t at) {
           const auto s = static_cast<std::size_t>(at);
           auto part = std::make_unique<Remapped>(
               static_cast<std::size_t>(clip.frames));
           segmentTable(clip, plan.segments[s],
                        runs == 1 ? plan.colors : plan.segmentColors[s],
                        plan.reserve, settings, size, inner, *part, plan.flat);
           refine(clip, plan.segments[s], plan.reserve, settings, *part);
           parts[s] = std::move(part);
         });
  for (std::size_t s = 0; s < runs; ++s) {
    Remapped& part = *parts[s];
    const auto number = static_cast<std::int32_t>(remapped.tables.size());
    for (auto& table : part.tables) remapped.tables.push_back(std::move(table));
    for (std::int64_t k = plan.segments[s].first;
         k < plan.segments[s].first + plan.segments[s].count; ++k) {
      const auto i = static_cast<std::size_t>(k);
      remapped.frames[i] = std::move(part.frames[i]);
      remapped.frames[i].paletteNumber += number;
      remapped.errors[i] = part.errors[i];
      remapped.opaque[i] = part.opaque[i];
    }
  }
  return remapped;
}

// The remapped frames as differences, at a quality and a lossy setting.
// quality: 1 to 100, or any value between.
Animation finish(const ClipView& clip, const Remapped& remapped,
                 std::vector<RemappedFrame>& frames, bool enabled,
                 double quality, std::int32_t lossy, std::int32_t threads) {
  DifferenceSettings differences;
  differences.enabled = enabled;
  // A clip that keeps its colors exactly is kept exactly by the differences
  // too; the tolerance is for clips that are quantized anyway.
  const bool allExact =
      std::all_of(remapped.tables.begin(), remapped.tables.end(),
                  [](const auto& t) { return t->exact; });
  differences.exact = quality >= 100 || allExact;
  // The tolerance follows the error the remap left: a clip quantized
  // coarsely can leave more as it is for the same loss.
  std::uint64_t error = 0;
  std::int64_t pixels = 0;
  for (std::size_t k = 0; k < remapped.errors.size(); ++k) {
    error += remapped.errors[k];
    pixels += remapped.opaque[k];
  }
  const double typical =
      pixels > 0 ? static_cast<double>(error) / static_cast<double>(pixels)
                 : 0.0;
  differences.toleranceSquared = static_cast<std::int32_t>(
      std::floor((100 - std::clamp(quality, 1.0, 100.0)) *
                 kTolerancePerQuality * typical));
  differences.threads = threads;
  if (!allExact) differences.lossyTolerance = lossyTolerance(lossy);
  Animation animation;
  animation.frames = encodeFrames(clip, frames, differences);
  for (const auto& table : remapped.tables)
    animation.palettes.push_back(table->colors);
  return animation;
}

// Counts the bytes of a stream it is handed, and keeps none.
class CountingSink final : public ByteSink {
 public:
  void put(const std::uint8_t* /*bytes*/, std::size_t count) override {
    bytes += count;
  }
  std::uint64_t bytes = 0;
};

std::int32_t tableBits(std::size_t n) {
  std::int32_t bits = 1;
  while ((std::size_t{1} << bits) < n) ++bits;
  return bits;
}

// The table of colors at a quality of 1 to 100 or any value between, as
// paletteSize.
std::int32_t paletteSizeAt(double quality) {
  const double q = std::clamp(quality, 1.0, 100.0);
  if (q >= kFullPalette) return 256;
  const double size = 256 * std::exp2((q - kFullPalette) / kHalvingQuality);
  return std::max(4, static_cast<std::int32_t>(std::lround(size)));
}

// The bytes of an animation's file but its LZW streams: the header, the
// tables, each frame's extension and descriptor.
std::uint64_t fixedBytes(const Animation& animation) {
  // Header 6, screen 7, the looping extension 19, the trailer 1.
  std::uint64_t bytes = 33;
  const std::size_t first =
      animation.frames.empty()
          ? 0
          : static_cast<std::size_t>(animation.frames[0].palette);
  if (!animation.palettes.empty())
    bytes += 3U << tableBits(animation.palettes[first].size());
  for (const EncodedFrame& f : animation.frames) {
    // The control extension 8, the descriptor 10, a table of its own.
    bytes += 18;
    if (static_cast<std::size_t>(f.palette) != first)
      bytes +=
          3U << tableBits(
              animation.palettes[static_cast<std::size_t>(f.palette)].size());
  }
  return bytes;
}

// The bytes of each frame's LZW stream.
std::vector<std::uint64_t> frameStreams(const Animation& animation,
                                        std::int32_t threads) {
  const auto count = static_cast<std::int64_t>(animation.frames.size());
  const std::int64_t parts =
      std::max<std::int64_t>(1, std::min<std::int64_t>(count, threads));
  std::vector<std::uint64_t> bytes(static_cast<std::size_t>(count));
  runAll(parts, threads, [&](std::int64_t part) {
    LzwEncoder encoder;
    for (std::int64_t k = rangeStart(count, parts, part);
         k < rangeStart(count, parts, part + 1); ++k) {
      CountingSink sink;
      const EncodedFrame& f = animation.frames[static_cast<std::size_t>(k)];
      const std::size_t size =
          animation.palettes[static_cast<std::size_t>(f.palette)].size();
      encoder.encode(f.indices.data(),
                     static_cast<std::int64_t>(f.indices.size()),
                     std::max(tableBits(size), 2), sink);
      bytes[static_cast<std::size_t>(k)] = sink.bytes;
    }
  });
  return bytes;
}

// An animation tried at a quality and a lossy setting, and its bytes.
struct Tried {
  Animation animation;
  double quality = 0;
  std::int32_t lossy = 0;
  std::vector<std::uint64_t> streams;  // each frame's
  std::uint64_t fixed = 0, stream = 0;
  std::uint64_t bytes() const { return fixed + stream; }
};

// A clip tried at settings that differ in quality and lossy alone: its
// frames remapped once for each size of table, the last one kept.
class Tries {
 public:
  Tries(const ClipView& clip, const ColorSettings& settings, ClipPlan plan,
        std::int32_t threads)
      : clip_(clip),
        settings_(settings),
        plan_(std::move(plan)),
        threads_(threads) {}

  Tried at(double quality, std::int32_t lossy) {
    const std::int32_t size = paletteSizeAt(quality);
    if (!remapped_ || size != size_) {
      remapped_.reset();
      // Small frames refined at the quality the table is first made for.
      ColorSettings first = settings_;
      first.quality = static_cast<std::int32_t>(std::lround(quality));
      remapped_ = std::make_unique<Remapped>(
          prepare(clip_, first, plan_, size, threads_));
      size_ = size;
    }
    std::vector<RemappedFrame> frames = remapped_->frames;
    Tried t;
    t.quality = quality;
    t.lossy = lossy;
    t.animation = finish(clip_, *remapped_, frames, settings_.differences,
                         quality, lossy, threads_);
    t.fixed = fixedBytes(t.animation);
    t.streams = frameStreams(t.animation, threads_);
    for (std::uint64_t b : t.streams) t.stream += b;
    return t;
  }

  const ClipPlan& plan() const { return plan_; }

 private:
  ClipView clip_;
  ColorSettings settings_;
  ClipPlan plan_;
  std::int32_t threads_;
  std::unique_ptr<Remapped> remapped_;
  std::int32_t size_ = 0;
};

// A sample of a long clip's frames, whose bytes at any setting tell the
// clip's at a fraction of the work: its first kSampleRun frames, and runs
// of kSampleRun more spread over it, each after the frame before it, which
// is drawn but not counted, so that every counted frame but the first is
// a difference from its own frame before, as in the clip. A counted frame
// stands for as many of the clip's as its weight.
constexpr std::int64_t kSampleRun = 2;
constexpr std::int64_t kSampleShare = 8;  // about one frame in this many

struct Sample {
  std::vector<std::uint8_t> pixels;
  ClipView view;
  std::vector<double> weights;  // each sample frame's
  std::vector<Segment> segments;
  std::vector<std::size_t> ofClip;  // the clip's segment of each
};

// segments: the clip's (none: each frame has a table of its own); the
// sample's frames take their tables from the clip's segments that hold
// them.
Sample sampleOf(const ClipView& clip, const std::vector<Segment>& segments) {
  const std::int64_t runs =
      std::max<std::int64_t>(1, clip.frames / (kSampleShare * kSampleRun));
  std::vector<std::int64_t> frames;
  std::vector<double> counted;
  for (std::int64_t k = 0; k < kSampleRun; ++k) {
    frames.push_back(k);
    counted.push_back(1);
  }
  for (std::int64_t run = 1; run < runs; ++run) {
    const std::int64_t first = rangeStart(clip.frames, runs, run);
    frames.push_back(first - 1);
    counted.push_back(0);
    for (std::int64_t k = first; k < first + kSampleRun; ++k) {
      frames.push_back(k);
      counted.push_back(1);
    }
  }
  const auto differences = static_cast<double>(runs * kSampleRun - 1);
  Sample sample;
  sample.weights = counted;
  for (std::size_t i = 1; i < counted.size(); ++i)
    sample.weights[i] *= static_cast<double>(clip.frames - 1) / differences;
  const auto frameBytes = static_cast<std::size_t>(clip.framePixels()) *
                          static_cast<std::size_t>(clip.channels);
  sample.pixels.resize(frames.size() * frameBytes);
  std::size_t segment = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::copy_n(clip.frame(frames[i]), frameBytes,
                sample.pixels.data() + i * frameBytes);
    if (segments.empty()) continue;
    while (frames[i] >= segments[segment].first + segments[segment].count)
      ++segment;
    if (i == 0 || frames[i - 1] < segments[segment].first) {
      sample.segments.push_back({static_cast<std::int64_t>(i), 0});
      sample.ofClip.push_back(segment);
    }
    ++sample.segments.back().count;
  }
  sample.view = clip;
  sample.view.data = sample.pixels.data();
  sample.view.frames = static_cast<std::int64_t>(frames.size());
  return sample;
}

// The sample's plan: the clip's, its tables made from the clip's colors
// (so they are the clip's tables), for the sample's frames.
ClipPlan samplePlan(const Sample& sample, const ClipPlan& clip) {
  ClipPlan plan;
  plan.colors = clip.colors;
  plan.reserve = clip.reserve;
  if (clip.segments.empty()) return plan;  // a table for each frame
  plan.segments = sample.segments;
  if (clip.segments.size() == 1) return plan;
  for (const std::size_t s : sample.ofClip)
    plan.segmentColors.push_back(clip.segmentColors[s]);
  if (plan.segments.size() == 1) plan.colors = plan.segmentColors.front();
  return plan;
}

// How the log of the bytes falls per point of quality, on typical clips,
// where the table keeps its 256 colors (the differences' tolerance alone)
// and where it halves every kHalvingQuality points: the first guess of a
// search, before it has tried any quality but the given one.
constexpr double kFallAbove = 0.006;
constexpr double kFallBelow = 0.035;

// The search aims at the middle of what it accepts: the budget less half
// of kWithinBudget.
constexpr double kAim = 1 - kWithinBudget / 2;
// Tries on the sample for each quality tried on the clip, and tries on
// the clip.
constexpr std::int32_t kSampleTries = 5;
constexpr std::int32_t kClipTries = 5;
// Tries more where the clip's tries end with a quality that fits, too far
// under, below one that does not.
constexpr std::int32_t kBetweenTries = 3;
constexpr double kNearestQualities = 0.5;
// Tries of a short clip searched itself.
constexpr std::int32_t kOwnTries = 8;
// How near the search aims before the clip was tried: the sample tells
// the clip's bytes no better.
constexpr double kUncalibrated = 0.04;

// The qualities the sample was tried at, and the clip's bytes told from
// them: each frame's, weighed; its streams scaled by what the clip's tries
// showed, between two tried qualities a scale between theirs.
class Estimate {
 public:
  // keep: the sample is the clip itself, and its tries are kept for it.
  Estimate(Tries& sample, std::vector<double> weights, std::int32_t lossy,
           bool keep)
      : sample_(sample),
        weights_(std::move(weights)),
        lossy_(lossy),
        keep_(keep) {}

  double bytes(double quality) { return bytesOf(pointAt(quality)); }
  // After the clip was tried at a quality the sample was.
  void calibrate(const Tried& clip) {
    if (std::none_of(points_.begin(), points_.end(),
                     [&](const Point& p) { return p.quality == clip.quality; }))
      return;
    const Point& p = pointAt(clip.quality);
    if (p.stream <= 0 || clip.stream == 0) return;
    scales_.push_back(
        {clip.quality, std::log(static_cast<double>(clip.stream) / p.stream)});
    std::sort(scales_.begin(), scales_.end());
  }

  // The sample's try at a quality, where they are kept.
  Tried take(double quality) {
    for (Point& p : points_)
      if (p.quality == quality && p.tried) {
        Tried t = std::move(*p.tried);
        p.tried.reset();
        return t;
      }
    return sample_.at(quality, lossy_);
  }

  // The highest quality from `given` down to 1 whose bytes are told to be
  // at most `aim` (1 where none is): within kWithinBudget / 2 under it
  // where the tries find one, once the clip's tries tell the scale; as
  // near as the sample tells before.
  double quality(double given, double aim) {
    const double target = std::log(aim);
    const double low =
        aim *
        (1 - (scales_.empty() && !keep_ ? kUncalibrated : kWithinBudget / 2));
    if (bytes(given) <= aim) return given;
    double lastUnder = -1;
    std::int32_t sameSide = 0;
    for (std::int32_t round = 0; round < (keep_ ? kOwnTries : kSampleTries);
         ++round) {
      // The highest quality told to fit, and the lowest above it that is
      // told not to.
      const Point* under = highestUnder(aim);
      const Point* over = nullptr;
      for (const Point& p : points_)
        if (bytesOf(p) > aim &&
            (under == nullptr || p.quality > under->quality) &&
            (over == nullptr || p.quality < over->quality))
          over = &p;
      if (under != nullptr && (bytesOf(*under) >= low || over == nullptr ||
                               over->quality - under->quality < 0.25))
        return under->quality;
      if (over == nullptr) break;
      const double overLog = std::log(bytesOf(*over));
      double next = 1;
      if (under != nullptr) {
        // Where the line through both meets the aim, not too near either;
        // halfway where the same end held twice.
        sameSide = under->quality == lastUnder ? sameSide + 1 : 0;
        lastUnder = under->quality;
        const double underLog = std::log(bytesOf(*under));
        const double t =
            sameSide >= 2 ? 0.5
                          : std::clamp((overLog - target) /
                                           std::max(overLog - underLog, 1e-9),
                                       0.1, 0.9);
        next = over->quality + (under->quality - over->quality) * t;
      } else {
        if (over->quality <= 1) return 1;
        // Along the typical fall, a little past.
        double fall = 1.1 * (overLog - target);
        next = over->quality;
        if (next > kFullPalette) {
          const double step = std::min(fall / kFallAbove, next - kFullPalette);
          next -= step;
          fall -= step * kFallAbove;
        }
        if (fall > 0) next -= fall / kFallBelow;
        next = std::max(1.0, std::min(next, over->quality - 0.5));
      }
      bytes(next);
    }
    const Point* under = highestUnder(aim);
    return under != nullptr ? under->quality : 1;
  }

 private:
  struct Point {
    double quality;
    double fixed, stream;  // weighed
    std::unique_ptr<Tried> tried;
  };

  const Point& pointAt(double quality) {
    for (const Point& p : points_)
      if (p.quality == quality) return p;
    Tried t = sample_.at(quality, lossy_);
    // The fixed bytes of the file and of its first frame's table, then
    // each frame's, weighed.
    const Animation& a = t.animation;
    double fixed = static_cast<double>(t.fixed), stream = 0;
    const std::int32_t first = a.frames.front().palette;
    for (std::size_t k = 0; k < a.frames.size(); ++k) {
      const EncodedFrame& f = a.frames[k];
      const double own =
          18.0 +
          (f.palette == first
               ? 0.0
               : 3.0 * std::exp2(tableBits(
                           a.palettes[static_cast<std::size_t>(f.palette)]
                               .size())));
      fixed += (weights_[k] - 1) * own;
      stream += weights_[k] * static_cast<double>(t.streams[k]);
    }
    points_.push_back({quality, fixed, stream, nullptr});
    if (keep_) points_.back().tried = std::make_unique<Tried>(std::move(t));
    return points_.back();
  }
  const Point* highestUnder(double aim) const {
    const Point* under = nullptr;
    for (const Point& p : points_)
      if (bytesOf(p) <= aim && (under == nullptr || p.quality > under->quality))
        under = &p;
    return under;
  }
  double logScale(double quality) const {
    if (scales_.empty()) return 0;
    if (quality <= scales_.front().first) return scales_.front().second;
    if (quality >= scales_.back().first) return scales_.back().second;
    std::size_t i = 1;
    while (scales_[i].first < quality) ++i;
    const auto& [a, sa] = scales_[i - 1];
    const auto& [b, sb] = scales_[i];
    return sa + (sb - sa) * (quality - a) / (b - a);
  }
  double bytesOf(const Point& p) const {
    return p.fixed + std::exp(logScale(p.quality)) * p.stream;
  }

  Tries& sample_;
  std::vector<double> weights_;
  std::int32_t lossy_;
  bool keep_;
  std::deque<Point> points_;
  std::vector<std::pair<double, double>> scales_;  // quality, log scale
};

Within within(Tried tried, std::uint64_t maxBytes) {
  Within w;
  w.bytes = tried.bytes();
  w.met = w.bytes <= maxBytes;
  w.animation = std::move(tried.animation);
  return w;
}

}  // namespace

Animation convertClip(const ClipView& clip, const ColorSettings& settings) {
  const CancelScope scope(settings.cancel);
  checkClip(clip);
  const std::int32_t threads = std::max(settings.threads, 1);
  const ClipPlan plan = planOf(clip, settings, threads);
  Remapped remapped =
      prepare(clip, settings, plan, paletteSize(settings.quality), threads);
  return finish(clip, remapped, remapped.frames, settings.differences,
                settings.quality, settings.lossy, threads);
}

std::int32_t paletteSize(std::int32_t quality) {
  return paletteSizeAt(quality);
}

std::uint64_t fileBytes(const Animation& animation, std::int32_t threads) {
  std::uint64_t bytes = fixedBytes(animation);
  for (std::uint64_t b : frameStreams(animation, threads)) bytes += b;
  return bytes;
}

Within convertWithin(const ClipView& clip, const ColorSettings& settings,
                     std::uint64_t maxBytes) {
  const CancelScope scope(settings.cancel);
  checkClip(clip);
  const std::int32_t threads = std::max(settings.threads, 1);
  const double given = std::clamp(settings.quality, 1, 100);
  const std::int32_t lossy = std::clamp(settings.lossy, 0, 100);
  Tries whole(clip, settings, planOf(clip, settings, threads), threads);
  // A clip that keeps its colors keeps them at any setting.
  if (whole.plan().kept) return within(whole.at(given, lossy), maxBytes);
  const auto budget = static_cast<double>(maxBytes);

  // The qualities are searched on a sample of a long clip; each quality
  // the clip is tried at tells the sample's scale better. A short clip is
  // searched itself.
  const bool sampled = clip.frames >= 2 * kSampleShare * kSampleRun;
  Sample sample;
  std::unique_ptr<Tries> sampleTries;
  if (sampled) {
    sample = sampleOf(clip, whole.plan().segments);
    sampleTries = std::make_unique<Tries>(
        sample.view, settings, samplePlan(sample, whole.plan()), threads);
  }
  Estimate estimate(
      sampled ? *sampleTries : whole,
      sampled ? sample.weights
              : std::vector<double>(static_cast<std::size_t>(clip.frames), 1.0),
      lossy, !sampled);
  const auto onClip = [&](double quality) {
    if (!sampled) return estimate.take(quality);
    Tried t = whole.at(quality, lossy);
    estimate.calibrate(t);
    return t;
  };

  std::unique_ptr<Tried> best;   // the largest that fits
  std::unique_ptr<Tried> least;  // the smallest that does not
  std::vector<double> done;
  // The clip's last two tries: once both fit or both do not, the line
  // through them tells the next quality better than the sample.
  double lastQuality = 0, lastLog = 0, beforeQuality = 0, beforeLog = 0;
  const double target = std::log(kAim * budget);
  std::int32_t side = 0, moved = 0;  // the side of the last tries, how many
  for (std::int32_t round = 0; round < kClipTries; ++round) {
    double quality = 0;
    // The line through the clip's last two tries, where its bytes fall
    // with the quality.
    const double slope =
        lastQuality != beforeQuality
            ? (lastLog - beforeLog) / (lastQuality - beforeQuality)
            : 0;
    if (best && least && best->quality < least->quality) {
      // Between a quality that fits and one above it that does not, the
      // clip's own bytes tell better than the sample's: where the line
      // through both meets the aim, halfway where the same end moved twice.
      const double over = std::log(static_cast<double>(least->bytes()));
      const double under = std::log(static_cast<double>(best->bytes()));
      const double t =
          moved >= 2
              ? 0.5
              : std::clamp((over - target) / std::max(over - under, 1e-9), 0.1,
                           0.9);
      quality = least->quality + (best->quality - least->quality) * t;
    } else if (round >= 2 && least && !best) {
      // Every try is over: along that line, a little past, where it falls
      // and does not cross from the tolerance alone to smaller tables;
      // else as tables fall below their full size on typical clips.
      const double over = std::log(static_cast<double>(least->bytes()));
      const bool along = slope > 0 && (beforeQuality <= kFullPalette ||
                                       lastQuality > kFullPalette);
      quality =
          along ? lastQuality + 1.1 * (target - lastLog) / slope
                : std::min(least->quality, static_cast<double>(kFullPalette)) -
                      1.1 * (over - target) / kFallBelow;
      quality = std::clamp(quality, 1.0, std::max(1.0, least->quality - 0.5));
    } else if (round >= 2 && best && !least && slope > 0) {
      // Every try fits, too far under: along that line.
      quality = std::clamp(lastQuality + (target - lastLog) / slope,
                           best->quality + 0.25, given);
    } else {
      quality = estimate.quality(given, kAim * budget);
    }
    const auto tried = [&](double q) {
      return std::find(done.begin(), done.end(), q) != done.end();
    };
    if (tried(quality) && best && !least) {
      // The sample tells no more than what fits, too far under: up from it
      // as bytes typically grow with the quality there.
      const double fall =
          best->quality < kFullPalette ? kFallBelow : kFallAbove;
      quality = std::clamp(
          best->quality +
              (target - std::log(static_cast<double>(best->bytes()))) / fall,
          best->quality + 0.25, given);
    }
    if (tried(quality)) break;
    done.push_back(quality);
    Tried t = onClip(quality);
    beforeQuality = lastQuality;
    beforeLog = lastLog;
    lastQuality = quality;
    lastLog = std::log(static_cast<double>(t.bytes()));
    if (t.bytes() <= maxBytes) {
      if (static_cast<double>(t.bytes()) >= (1 - kWithinBudget) * budget ||
          quality >= given)
        return within(std::move(t), maxBytes);
      moved = side > 0 ? moved + 1 : 1;
      side = 1;
      if (!best || t.quality > best->quality)
        best = std::make_unique<Tried>(std::move(t));
    } else {
      moved = side < 0 ? moved + 1 : 1;
      side = -1;
      if (!least || t.quality < least->quality)
        least = std::make_unique<Tried>(std::move(t));
    }
    if (!sampled) break;  // the search tried the clip itself
  }
  // Between a quality that fits, too far under, and one above it that does
  // not, the tries left: where the line through both ends meets the aim,
  // halfway where the same end moved twice.
  const auto between = [&]() {
    std::int32_t fits = 0, overs = 0;
    for (std::int32_t round = 0; round < kBetweenTries; ++round) {
      // Near enough, or the bytes step between two qualities this close (a
      // table's size that doubles each frame's local table).
      if (static_cast<double>(best->bytes()) >= (1 - kWithinBudget) * budget ||
          least->quality - best->quality < kNearestQualities)
        break;
      const double over = std::log(static_cast<double>(least->bytes()));
      const double under = std::log(static_cast<double>(best->bytes()));
      const double t =
          fits >= 2 || overs >= 2
              ? 0.5
              : std::clamp((over - target) / std::max(over - under, 1e-9), 0.1,
                           0.9);
      Tried tried =
          onClip(least->quality + (best->quality - least->quality) * t);
      if (tried.bytes() <= maxBytes) {
        best = std::make_unique<Tried>(std::move(tried));
        ++fits;
        overs = 0;
      } else {
        least = std::make_unique<Tried>(std::move(tried));
        ++overs;
        fits = 0;
      }
    }
    return within(std::move(*best), maxBytes);
  };
  if (best) {
    if (!least || least->quality <= best->quality)
      return within(std::move(*best), maxBytes);
    return between();
  }

  // No quality tried fits. Where quality 1 does, the budget lies between it
  // and the lowest quality tried.
  if (!least || least->quality > 1) {
    Tried one = onClip(1);
    if (least && one.bytes() <= maxBytes) {
      best = std::make_unique<Tried>(std::move(one));
      return between();
    }
    least = std::make_unique<Tried>(std::move(one));
  }
  // Not even quality 1 fits as given: the least that can be had, quality 1
  // with lossy LZW at its most where that makes the file smaller.
  if (least->bytes() <= maxBytes || lossy >= 100)
    return within(std::move(*least), maxBytes);
  // Lossy LZW makes some clips larger (noise it adds to smooth colors):
  // the sample tells first, where there is one.
  if (sampled &&
      sampleTries->at(1, 100).bytes() >= sampleTries->at(1, lossy).bytes())
    return within(std::move(*least), maxBytes);
  Tried most = whole.at(1, 100);
  return within(std::move(most.bytes() < least->bytes() ? most : *least),
                maxBytes);
}

ClipPalette paletteFor(const ClipView& clip, std::int32_t clear,
                       std::int32_t threads, std::int32_t size) {
  return paletteFor(countColors(clip, 0, clip.frames, std::max(threads, 1)),
                    clear, threads, size);
}

ClipPalette paletteFor(ClipColors colors, std::int32_t clear,
                       std::int32_t threads, std::int32_t size) {
  if (clear == 1) colors.anyTransparent = true;
  const bool reserve = clear != 0;
  if (!reserve) colors.anyTransparent = false;
  const Table table =
      tableFor(colors, reserve, std::max(threads, 1), std::clamp(size, 2, 256));
  return {table.colors, table.transparent, table.exact, table.exactEntries};
}

void remapClip(const ClipView& clip, const Palette& palette,
               std::int32_t transparent, DitherChoice dither,
               std::int32_t threads, std::uint8_t* out) {
  const ClipColors colors =
      countColors(clip, 0, clip.frames, std::max(threads, 1));
  const FrameRemapper remapper(palette, transparent, dither, colors.bins,
                               threads);
  runAll(clip.frames, std::max(threads, 1), [&](std::int64_t k) {
    remapper.remap(clip, k, out + k * clip.framePixels());
  });
}

namespace {

Remapper remapperFor(const ClipPalette& palette, DitherChoice dither,
                     const std::vector<HistogramBin>& bins,
                     std::int32_t threads) {
  if (palette.transparent >= 0 &&
      palette.transparent + 1 !=
          static_cast<std::int32_t>(palette.colors.size()))
    throw std::invalid_argument("the transparent entry is the palette's last");
  Table table;
  table.colors = palette.colors;
  table.transparent = palette.transparent;
  table.exact = palette.exact;
  table.exactEntries = palette.exactEntries;
  return Remapper(opaqueEntries(table), ditherFor(dither, table),
                  table.transparent, bins, std::max(threads, 1),
                  table.exactEntries);
}

}  // namespace

FrameRemapper::FrameRemapper(const Palette& palette, std::int32_t transparent,
                             DitherChoice dither,
                             const std::vector<HistogramBin>& bins,
                             std::int32_t threads)
    : remapper_(remapperFor({palette, transparent}, dither, bins, threads)) {}

FrameRemapper::FrameRemapper(const ClipPalette& palette, DitherChoice dither,
                             const std::vector<HistogramBin>& bins,
                             std::int32_t threads)
    : remapper_(remapperFor(palette, dither, bins, threads)) {}

}  // namespace quorb::color
