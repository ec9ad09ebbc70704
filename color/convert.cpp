#include "color/convert.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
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
// byColor: the bins are colorBins', a color each.
Table tableFor(const ClipColors& colors, bool reserve, std::int32_t threads,
               std::int32_t size = 256, bool everyFlat = false,
               std::int32_t passes = kRefinePasses, bool byColor = false) {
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

// The table of frames first .. first + count - 1, whose colors are
// counted: by their colors where their bins are few.
Table tableOf(const ClipView& clip, std::int64_t first, std::int64_t count,
              const ClipColors& colors, bool reserve, std::int32_t threads,
              std::int32_t size) {
  const bool kept = colors.few && colors.exact.size() <=
                                      (colors.anyTransparent ? 255U : 256U);
  if (!kept && colors.bins.size() <
                   kColorBinsPerEntry * static_cast<std::size_t>(size)) {
    ClipColors byColor = colors;
    byColor.bins = colorBins(clip, first, count, threads);
    if (!byColor.bins.empty())
      return tableFor(byColor, reserve, threads, size, false, kRefinePasses,
                      true);
  }
  return tableFor(colors, reserve, threads, size);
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
             DitherChoice dither, std::int32_t size) {
  Own own;
  const ClipColors colors = countColors(clip, k, 1, 1);
  own.table =
      std::make_unique<Table>(tableOf(clip, k, 1, colors, reserve, 1, size));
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

// The frames of one segment remapped to its table; under automatic,
// frames far worse off than the segment's median frame try a table of
// their own, and keep it where it halves their error.
void segmentTable(const ClipView& clip, const Segment& segment,
                  const ClipColors& colors, bool reserve,
                  const ColorSettings& settings, std::int32_t threads,
                  Remapped& out) {
  const std::int32_t size = paletteSize(settings.quality);
  out.tables.push_back(std::make_unique<Table>(tableOf(
      clip, segment.first, segment.count, colors, reserve, threads, size)));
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
  std::vector<double> sorted = mse;
  std::nth_element(sorted.begin(),
                   sorted.begin() + static_cast<std::ptrdiff_t>(count / 2),
                   sorted.end());
  const double median = sorted[count / 2];
  std::vector<std::int64_t> candidates;
  for (std::size_t k = 0; k < count; ++k)
    if (mse[k] > 2.0 * median && mse[k] > 1.0)
      candidates.push_back(static_cast<std::int64_t>(at + k));
  std::vector<Own> owns(candidates.size());
  runAll(static_cast<std::int64_t>(candidates.size()), threads,
         [&](std::int64_t c) {
           owns[static_cast<std::size_t>(c)] =
               ownTable(clip, candidates[static_cast<std::size_t>(c)], reserve,
                        settings.dither, size);
         });
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const auto k = static_cast<std::size_t>(candidates[c]);
    if (owns[c].totals.error * 2 > out.errors[k]) continue;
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

template <std::int32_t C>
void refineSegment(const ClipView& clip, const Segment& segment, bool reserve,
                   const ColorSettings& settings, Remapped& out) {
  const std::int64_t pixels = clip.framePixels();
  const auto n = static_cast<std::size_t>(pixels);
  const double target =
      kRefineTarget * (100 - std::clamp(settings.quality, 1, 100));
  std::vector<Rgb> screen(n);
  std::vector<std::uint8_t> still(n), chosen;
  std::vector<std::int32_t> errors;
  std::vector<std::size_t> places;  // of the pixels chosen
  const std::int64_t end = segment.first + segment.count;
  BinStore store;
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
      still[i] = std::memcmp(frame + i * C, before + i * C, C) == 0 ? 1 : 0;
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
    for (std::size_t i = 0; i < n; ++i)
      if (still[i])
        errors.push_back(
            squaredDistance(readPixel<C>(frame + i * C, 0).rgb, screen[i]));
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
      const Rgb rgb = readPixel<C>(frame + i * C, 0).rgb;
      if (still[i] && squaredDistance(rgb, screen[i]) <= least) continue;
      chosen.insert(chosen.end(), rgb.begin(), rgb.end());
      places.push_back(i);
    }
    if (places.empty()) continue;
    const ClipView picked = {
        chosen.data(), 1, 1, static_cast<std::int32_t>(places.size()), 3, 0};
    ClipColors colors = countColors(picked, 0, 1, 1, &store);
    // The shared table's exact colors stay exact.
    colors.flat.clear();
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
      const Rgb rgb = readPixel<C>(frame + i * C, 0).rgb;
      const Rgb& drawn = table->colors[taken[j]];
      const std::int32_t away = squaredDistance(rgb, screen[i]);
      if (drawn == rgb || (away > static_cast<std::int32_t>(target) &&
                           squaredDistance(rgb, drawn) < away))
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

// The frames remapped, before differences: what a search of settings
// shares.
Remapped prepare(const ClipView& clip, const ColorSettings& settings) {
  if (clip.frames < 1 || clip.height < 1 || clip.width < 1 ||
      clip.channels < 1 || clip.channels > 4)
    throw std::invalid_argument(
        "a clip has at least one pixel of 1 to 4 channels");
  const std::int32_t threads = std::max(settings.threads, 1);
  const auto count = static_cast<std::size_t>(clip.frames);
  Remapped remapped(count);
  if (settings.palette == PaletteChoice::frame) {
    // An animation keeps an index for transparency whether or not it is
    // written as differences, so that both give the same frames.
    const bool reserve =
        clip.frames > 1 ||
        countColors(clip, 0, clip.frames, threads).anyTransparent;
    ownTables(clip, reserve, settings.dither, paletteSize(settings.quality),
              threads, remapped);
    return remapped;
  }
  // A clip that keeps its colors keeps them in one table; any other, under
  // automatic, has one for each run of frames whose colors go together.
  // The runs are found first, and each counted once: the clip's colors are
  // theirs together.
  std::vector<Segment> segments = settings.palette == PaletteChoice::automatic
                                      ? segmentsOf(clip, threads)
                                      : std::vector<Segment>{{0, clip.frames}};
  std::vector<ClipColors> own(segments.size());
  BinStore store;
  for (std::size_t s = 0; s < segments.size(); ++s)
    own[s] = countColors(clip, segments[s].first, segments[s].count, threads,
                         &store);
  const ClipColors colors = segments.size() == 1 ? own[0] : combineColors(own);
  const bool reserve = colors.anyTransparent || clip.frames > 1;
  const bool kept = colors.few && colors.exact.size() <=
                                      (colors.anyTransparent ? 255U : 256U);
  if (kept || segments.size() == 1) {
    segmentTable(clip, {0, clip.frames}, colors, reserve, settings, threads,
                 remapped);
    refine(clip, {0, clip.frames}, reserve, settings, remapped);
    return remapped;
  }
  for (std::size_t s = 0; s < segments.size(); ++s) {
    // Transparency is the clip's: every table keeps its index alike.
    own[s].anyTransparent = colors.anyTransparent;
    segmentTable(clip, segments[s], own[s], reserve, settings, threads,
                 remapped);
    refine(clip, segments[s], reserve, settings, remapped);
  }
  return remapped;
}

// The remapped frames as differences, at a quality and a lossy setting.
Animation finish(const ClipView& clip, const Remapped& remapped,
                 std::vector<RemappedFrame>& frames, bool enabled,
                 std::int32_t quality, std::int32_t lossy,
                 std::int32_t threads) {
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
  differences.toleranceSquared = static_cast<std::int32_t>(std::floor(
      (100 - std::clamp(quality, 1, 100)) * kTolerancePerQuality * typical));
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

}  // namespace

Animation convertClip(const ClipView& clip, const ColorSettings& settings) {
  const CancelScope scope(settings.cancel);
  Remapped remapped = prepare(clip, settings);
  return finish(clip, remapped, remapped.frames, settings.differences,
                settings.quality, settings.lossy,
                std::max(settings.threads, 1));
}

// How far the log of the bytes falls from strength 0 to 1 on a typical
// clip (measured: the photo clip's falls by 0.54).
constexpr double kTypicalLogFall = 0.55;

std::int32_t paletteSize(std::int32_t quality) {
  const std::int32_t q = std::clamp(quality, 1, 100);
  if (q >= kFullPalette) return 256;
  const double size =
      256 * std::exp2(static_cast<double>(q - kFullPalette) / kHalvingQuality);
  return std::max(4, static_cast<std::int32_t>(std::lround(size)));
}

std::uint64_t fileBytes(const Animation& animation, std::int32_t threads) {
  // Header 6, screen 7, the looping extension 19, the trailer 1.
  std::uint64_t bytes = 33;
  const std::size_t first =
      animation.frames.empty()
          ? 0
          : static_cast<std::size_t>(animation.frames[0].palette);
  if (!animation.palettes.empty())
    bytes += 3U << tableBits(animation.palettes[first].size());
  const auto count = static_cast<std::int64_t>(animation.frames.size());
  const std::int64_t parts =
      std::max<std::int64_t>(1, std::min<std::int64_t>(count, threads));
  std::vector<std::uint64_t> partBytes(static_cast<std::size_t>(parts));
  runAll(parts, threads, [&](std::int64_t part) {
    LzwEncoder encoder;
    CountingSink sink;
    for (std::int64_t k = rangeStart(count, parts, part);
         k < rangeStart(count, parts, part + 1); ++k) {
      const EncodedFrame& f = animation.frames[static_cast<std::size_t>(k)];
      const std::size_t size =
          animation.palettes[static_cast<std::size_t>(f.palette)].size();
      // The control extension 8, the descriptor 10, a table of its own.
      sink.bytes += 18;
      if (static_cast<std::size_t>(f.palette) != first)
        sink.bytes += 3U << tableBits(size);
      encoder.encode(f.indices.data(),
                     static_cast<std::int64_t>(f.indices.size()),
                     std::max(tableBits(size), 2), sink);
    }
    partBytes[static_cast<std::size_t>(part)] = sink.bytes;
  });
  for (std::uint64_t b : partBytes) bytes += b;
  return bytes;
}

Within convertWithin(const ClipView& clip, const ColorSettings& settings,
                     std::uint64_t maxBytes) {
  const CancelScope scope(settings.cancel);
  const std::int32_t threads = std::max(settings.threads, 1);
  const Remapped remapped = prepare(clip, settings);
  const std::int32_t quality = std::clamp(settings.quality, 1, 100);
  const std::int32_t lossy = std::clamp(settings.lossy, 0, 100);
  // Strength 0 is the settings as given, 1 the least quality and the most
  // lossy; the bytes fall as it grows. Quality falls first (to 1 at
  // strength 1/2), lossy then rises: frames left as shown cost little
  // time and look better than pixels taken for others.
  const auto at = [&](double strength) {
    std::vector<RemappedFrame> frames = remapped.frames;
    Within w;
    const double q = std::min(1.0, 2 * strength);
    const double l = std::max(0.0, 2 * strength - 1);
    w.animation = finish(
        clip, remapped, frames, settings.differences,
        static_cast<std::int32_t>(std::lround(quality - (quality - 1) * q)),
        static_cast<std::int32_t>(std::lround(lossy + (100 - lossy) * l)),
        threads);
    w.bytes = fileBytes(w.animation, threads);
    w.met = w.bytes <= maxBytes;
    return w;
  };
  Within best = at(0);
  if (best.met) return best;
  // The log of the bytes falls nearly along a line as the strength grows:
  // the first try is where a typical clip's line meets the budget, the
  // next ones where the line through what was tried does, until the file
  // is within kWithinBudget of it; strength 1 last, for what it reaches.
  const double target = std::log(static_cast<double>(maxBytes));
  const double given = std::log(static_cast<double>(best.bytes));
  double over = 0, overBytes = given;
  double under = -1, underBytes = 0;
  double strength =
      std::clamp((overBytes - target) / kTypicalLogFall, 0.05, 1.0);
  Within reached;
  for (std::int32_t round = 0; round <= kWithinRounds; ++round) {
    Within tried = at(strength);
    const double logBytes = std::log(static_cast<double>(tried.bytes));
    if (tried.met) {
      under = strength;
      underBytes = logBytes;
      best = std::move(tried);
      if (static_cast<double>(best.bytes) >=
          (1 - kWithinBudget) * static_cast<double>(maxBytes))
        return best;
    } else {
      if (strength >= 1) return tried;  // the least that can be had
      over = strength;
      overBytes = logBytes;
      reached = std::move(tried);
    }
    if (under >= 0) {
      const double step = (overBytes - target) / (overBytes - underBytes);
      strength = over + (under - over) * std::clamp(step, 0.1, 0.9);
    } else {
      // Along the line through strength 0 and the last try, a little past.
      const double fall = (given - overBytes) / std::max(over, 1e-3);
      strength = fall > 0
                     ? std::min(1.0, 1.1 * over + (overBytes - target) / fall)
                     : 1.0;
    }
  }
  if (under >= 0) return best;
  Within least = at(1);
  return least.met || least.bytes < reached.bytes ? least : reached;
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
