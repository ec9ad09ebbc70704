/*
 * Maps the pixels of a clip's frames to palette indices, either plainly, with a repeating 8 x 8
 * pattern, or with error diffusion, and totals the squared error and opaque pixels. Construction
 * is a chain: the palette's spacing sets the pattern's offsets, the offsets bound how far a color
 * can be shifted, and that bound picks the table cells to prepare around the histogram's bins.
 * remap then reads this state without changing it, choosing its path by the dither; prepare adds
 * cells for later histograms. Apart from that, gradientShare samples a few frames to tell how much
 * of a clip is soft gradient.
 */
#include "color/remap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "color/tasks.h"

namespace quorb::color {
namespace {

// The 8 x 8 Bayer matrix: each value 0 to 63 once, neighbours far apart.
constexpr std::array<std::int32_t, 64> kBayer = {
    0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26,
    12, 44, 4,  36, 14, 46, 6,  38, 60, 28, 52, 20, 62, 30, 54, 22,
    3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27, 49, 17, 57, 25,
    15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21};

// The median distance from a palette entry to its nearest other entry.
double typicalSpacing(const Palette& palette) {
  // A lone entry has no other to measure. The 0 makes the swing 0 in orderedOffsets, so every
  // offset is 0 and the pattern shifts nothing.
  if (palette.size() < 2) return 0;
  std::vector<double> nearest;
  for (std::size_t a = 0; a < palette.size(); ++a) {
    std::int32_t best = 1 << 30;
    for (std::size_t b = 0; b < palette.size(); ++b)
      if (a != b)
        best = std::min(best, squaredDistance(palette[a], palette[b]));
    nearest.push_back(std::sqrt(static_cast<double>(best)));
  }
  // Only the middle element has to be in place, so a full sort is not needed. For an even count
  // this is the upper of the two middle values: index 2 of 4 entries. A few entries far from the
  // rest hardly move it.
  std::nth_element(
      nearest.begin(),
      nearest.begin() + static_cast<std::ptrdiff_t>(nearest.size() / 2),
      nearest.end());
  return nearest[nearest.size() / 2];
}

std::uint8_t clampLevel(std::int32_t v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Error diffusion carries at most this many sixteenths of a level.
constexpr std::int32_t kCarryLimit = 16 * 48;

// The rows of the smooth pattern: each value 0 to 7 once, neighbours far
// apart.
constexpr std::array<std::int32_t, 8> kRows = {0, 4, 2, 6, 1, 5, 3, 7};

// Gives the shift in levels for each place of the 8 x 8 pattern, by (y & 7) * 8 + (x & 7). The
// shifts spread over about one swing centred on 0, so dithering scales with how far apart the
// palette's colors lie. Other dithers get all zeros, which reachOf turns into a reach of 0 when
// there is no diffusion.
std::array<std::int32_t, 64> orderedOffsets(Dither dither,
                                            const Palette& palette) {
  std::array<std::int32_t, 64> offsets{};
  if (dither != Dither::ordered && dither != Dither::smooth) return offsets;
  const double swing =
      typicalSpacing(palette) *
      (dither == Dither::ordered ? kOrderedStrength : kSmoothStrength);
  for (std::size_t i = 0; i < 64; ++i) {
    // The smooth pattern gives all eight places of a row the same level, 4 to 60 in steps of 8, so
    // it varies only from row to row.
    const std::int32_t level =
        dither == Dither::ordered ? kBayer[i] : kRows[i / 8] * 8 + 4;
    // With a swing of 16, level 0 gives 0.125 - 8, rounded to -8, and level 63 gives 15.875 - 8,
    // rounded to 8. The half added to the level is what keeps the Bayer shifts even on both sides
    // of 0.
    offsets[i] = static_cast<std::int32_t>(
        std::lround((level + 0.5) / 64.0 * swing - swing / 2));
  }
  return offsets;
}

// How pixel i (at x, y, of color rgb) of a frame of C channels stands to
// its four neighbours: whether none differs by more than kSmoothStep on a
// channel, and whether any differs at all.
struct Around {
  bool smooth = true;
  bool flat = true;
};

// Neighbours outside the frame are left out, so a pixel on the border is judged by those it has.
// Below three channels the neighbour's first channel is compared with all three of rgb.
template <std::int32_t C>
Around around(const ClipView& clip, const std::uint8_t* frame, std::int64_t i,
              std::int32_t x, std::int32_t y, const Rgb& rgb) {
  Around a;
  const auto look = [&](std::int64_t j) {
    const std::uint8_t* q = frame + j * C;
    for (std::size_t c = 0; c < 3; ++c) {
      const std::int32_t d = rgb[c] - q[C < 3 ? 0 : c];
      if (d != 0) a.flat = false;
      if (d > kSmoothStep || d < -kSmoothStep) a.smooth = false;
    }
  };
  if (x > 0) look(i - 1);
  if (x + 1 < clip.width) look(i + 1);
  if (y > 0) look(i - clip.width);
  if (y + 1 < clip.height) look(i + clip.width);
  return a;
}

// The pixels of the bins: the look-ups to come in their cells.
std::int64_t pixelsOf(const std::vector<HistogramBin>& bins) {
  // The cap keeps the sum from turning negative in the cast; NearestTable takes -1 as its default
  // for no count given.
  std::uint64_t pixels = 0;
  for (const HistogramBin& bin : bins) pixels += bin.count;
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(pixels, std::uint64_t{1} << 62));
}

// The farthest, in levels per channel, that a looked-up color can lie from its pixel's own. For
// diffusion the carry is clamped to 768 sixteenths, so the shift is at most (768 + 8) / 16 = 48
// levels, and 49 covers it. If a shift in the remap paths grows, this must grow too, or look-ups
// fall in unprepared cells, which answer the same but measure the entries each time.
std::int32_t reachOf(Dither dither,
                     const std::array<std::int32_t, 64>& offsets) {
  if (dither == Dither::diffusion) return kCarryLimit / 16 + 1;
  std::int32_t reach = 0;
  for (std::int32_t o : offsets) reach = std::max(reach, o < 0 ? -o : o);
  return reach;
}

}  // namespace

// Share of the sampled opaque pixels that differ from some neighbour, but from none by more than
// kSmoothStep. Flat areas count as opaque but not as gradient. count must be at least 1, since the
// last frame picked is first + count - 1.
double gradientShare(const ClipView& clip, std::int64_t first,
                     std::int64_t count) {
  std::int64_t opaque = 0, gradient = 0;
  const std::int64_t picked[] = {first, first + count / 2, first + count - 1};
  for (std::size_t n = 0; n < 3; ++n) {
    const std::int64_t k = picked[n];
    // Short ranges pick a frame twice: a count of 2 gives first, first + 1, first + 1. The picks
    // never decrease, so comparing with the one before finds every repeat.
    if (n > 0 && k == picked[n - 1]) continue;
    const std::uint8_t* frame = clip.frame(k);
    withChannels(clip, [&](auto channels) {
      constexpr std::int32_t C = decltype(channels)::value;
      // One pixel in eight is sampled, but around still looks at its direct neighbours, not at the
      // next samples.
      for (std::int32_t y = 0; y < clip.height; y += 4)
        for (std::int32_t x = 0; x < clip.width; x += 2) {
          const std::int64_t i = static_cast<std::int64_t>(y) * clip.width + x;
          const Pixel p = readPixel<C>(frame + i * C, clip.alphaThreshold);
          if (!p.opaque) continue;
          ++opaque;
          const Around a = around<C>(clip, frame, i, x, y, p.rgb);
          if (a.smooth && !a.flat) ++gradient;
        }
    });
  }
  return opaque > 0
             ? static_cast<double>(gradient) / static_cast<double>(opaque)
             : 0.0;
}

CellMask cellsNear(const std::vector<HistogramBin>& bins, std::int32_t reach) {
  CellMask mask;
  // Reach in whole cells, rounded up: a reach of 5 gives (5 + 3) / 4 = 2, as level 3 shifted by 5
  // lands on 8, two cells on. A reach of 0 gives 0, the bin's own cell alone.
  const std::int32_t d = (reach + kCellLevels - 1) / kCellLevels;
  constexpr std::int32_t last = kCellsPerAxis - 1;
  for (const HistogramBin& bin : bins) {
    // An empty bin has no mean; the divisions below would be by zero.
    if (bin.count == 0) continue;
    const Rgb mean = {static_cast<std::uint8_t>(bin.sum[0] / bin.count),
                      static_cast<std::uint8_t>(bin.sum[1] / bin.count),
                      static_cast<std::uint8_t>(bin.sum[2] / bin.count)};
    const std::size_t cell = cellOf(mean);
    if (d == 0) {
      mask.set(cell);
      continue;
    }
    const auto r0 = static_cast<std::int32_t>(cell >> (2 * kCellBits));
    const auto g0 = static_cast<std::int32_t>((cell >> kCellBits) & last);
    const auto b0 = static_cast<std::int32_t>(cell & last);
    // The block is cut off at the faces of the cube, as clampLevel cuts off shifted colors. For
    // diffusion d is 13, so one bin can mark up to 27 x 27 x 27 cells.
    for (std::int32_t r = std::max(r0 - d, 0); r <= std::min(r0 + d, last); ++r)
      for (std::int32_t g = std::max(g0 - d, 0); g <= std::min(g0 + d, last);
           ++g)
        for (std::int32_t b = std::max(b0 - d, 0); b <= std::min(b0 + d, last);
             ++b)
          mask.set(static_cast<std::size_t>(r << (2 * kCellBits) |
                                            g << kCellBits | b));
  }
  return mask;
}

// offsets_ feeds cells_, and cells_ feeds table_; members are initialised in the order the class
// declares them, so that order must stay. The first exactEntries palette entries are also put in a
// hash of exact colors, which the dithered paths ask before anything else. A negative transparent
// becomes index 0.
Remapper::Remapper(const Palette& palette, Dither dither,
                   std::int32_t transparent,
                   const std::vector<HistogramBin>& bins, std::int32_t threads,
                   std::int32_t exactEntries)
    : dither_(dither),
      transparent_(static_cast<std::uint8_t>(std::max(transparent, 0))),
      offsets_(orderedOffsets(dither, palette)),
      cells_(cellsNear(bins, reachOf(dither, offsets_))),
      table_(palette, threads, &cells_, pixelsOf(bins)) {
  // At most 256 colors in 1024 slots: a miss ends within a few probes.
  exactCount_ =
      std::clamp(exactEntries, 0, static_cast<std::int32_t>(palette.size()));
  for (std::int32_t e = 0; e < exactCount_; ++e) {
    const Rgb& c = palette[static_cast<std::size_t>(e)];
    // The 1 added keeps black from getting key 0, which marks an empty slot.
    const std::uint32_t key =
        (std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2]) + 1;
    std::uint32_t slot = (key * 2654435761U) >> (32 - kExactSlotBits);
    while (exactKeys_[slot] != 0 && exactKeys_[slot] != key)
      slot = (slot + 1) & (kExactSlots - 1);
    // Of equal colors the first keeps the slot, so the lowest index answers.
    if (exactKeys_[slot] == key) continue;
    exactKeys_[slot] = key;
    exactEntry_[slot] = static_cast<std::uint8_t>(e);
  }
}

// Uses the offsets fixed at construction, so the new cells cover the same reach. It changes the
// table that remap reads, so the two must not run at once on one Remapper.
void Remapper::prepare(const std::vector<HistogramBin>& bins,
                       std::int32_t threads, std::int64_t lookups) {
  table_.prepare(cellsNear(bins, reachOf(dither_, offsets_)), threads, lookups);
}

RemapTotals Remapper::remap(const ClipView& clip, std::int64_t k,
                            std::uint8_t* out, const std::uint8_t* before,
                            std::vector<RemapTotals>* rows) const {
  // Diffusion takes neither before nor rows: a row depends on errors from the rows above it, so an
  // unchanged row can still come out differently, and rows is left as it was.
  if (dither_ == Dither::diffusion) return remapDiffused(clip, k, out);
  RemapTotals totals;
  withChannels(clip, [&](auto channels) {
    totals =
        remapOrdered<decltype(channels)::value>(clip, k, out, before, rows);
  });
  return totals;
}

// before holds the indices of frame k - 1 and rows its totals per row, both from this same
// mapping; on return rows holds those of frame k. rows needs clip.height elements.
template <std::int32_t C>
RemapTotals Remapper::remapOrdered(const ClipView& clip, std::int64_t k,
                                   std::uint8_t* out,
                                   const std::uint8_t* before,
                                   std::vector<RemapTotals>* rows) const {
  const std::uint8_t* frame = clip.frame(k);
  const Palette& palette = table_.palette();
  const bool pattern = dither_ == Dither::ordered || dither_ == Dither::smooth;
  const bool smooth = dither_ == Dither::smooth;
  const auto rowBytes = static_cast<std::size_t>(clip.width) * C;
  // A row stands still where it is as in frame k - 1; under the smooth
  // pattern its neighbours must too, since they decide where it dithers.
  const auto still = [&](std::int32_t y) {
    // Rows outside the frame count as still, since around never looks at them.
    if (y < 0 || y >= clip.height) return true;
    const std::int64_t at = static_cast<std::int64_t>(y) * clip.width * C;
    return std::memcmp(frame + at, clip.frame(k - 1) + at, rowBytes) == 0;
  };
  RemapTotals totals;
  // Neighbours often share a color: the last look-up is kept.
  Rgb last = {0, 0, 0};
  // Black is looked up first so that the kept index and error are valid even if the first pixel is
  // black and matches at once.
  std::uint8_t lastIndex = table_.nearest(last);
  std::int32_t lastError = squaredDistance(last, palette[lastIndex]);
  for (std::int32_t y = 0; y < clip.height; ++y) {
    checkCancel();
    std::int64_t i = static_cast<std::int64_t>(y) * clip.width;
    // k > 0 must come before still, which reads frame k - 1. The row's entry in rows already holds
    // the right totals and is added unchanged.
    if (before != nullptr && rows != nullptr && k > 0 && still(y) &&
        (!smooth || (still(y - 1) && still(y + 1)))) {
      std::memcpy(out + i, before + i, static_cast<std::size_t>(clip.width));
      totals.add((*rows)[static_cast<std::size_t>(y)]);
      continue;
    }
    std::uint64_t error = 0;
    std::int64_t opaque = 0;
    const std::int32_t* row = &offsets_[static_cast<std::size_t>(y & 7) * 8];
    for (std::int32_t x = 0; x < clip.width; ++x, ++i) {
      const Pixel p = readPixel<C>(frame + i * C, clip.alphaThreshold);
      if (!p.opaque) {
        out[i] = transparent_;
        continue;
      }
      ++opaque;
      if (pattern) {
        // Exact colors skip the pattern so that they stay solid; they count as opaque and add no
        // error.
        const std::int32_t exact = exactIndex(p.rgb);
        if (exact >= 0) {
          out[i] = static_cast<std::uint8_t>(exact);
          continue;
        }
        if (smooth) {
          // Where the nearest entry is close, or the input is not smooth
          // around the pixel, it is taken as it is.
          const std::uint8_t index = table_.nearest(p.rgb);
          const std::int32_t away = squaredDistance(p.rgb, palette[index]);
          // The cheap distance test comes first, so the neighbours are read only for pixels whose
          // nearest entry is far.
          if (away < kDitheredError ||
              !around<C>(clip, frame, i, x, y, p.rgb).smooth) {
            out[i] = index;
            error += static_cast<std::uint64_t>(away);
            continue;
          }
        }
        // One offset for all three channels makes the pixel lighter or darker without pushing a
        // single channel.
        const std::int32_t offset = row[x & 7];
        const Rgb shifted = {clampLevel(p.rgb[0] + offset),
                             clampLevel(p.rgb[1] + offset),
                             clampLevel(p.rgb[2] + offset)};
        const std::uint8_t index = table_.nearest(shifted);
        out[i] = index;
        // Error is measured from the pixel's own color, not the shifted one, so totals compare
        // across dithers.
        error +=
            static_cast<std::uint64_t>(squaredDistance(p.rgb, palette[index]));
        continue;
      }
      if (!sameColor(p.rgb, last)) {
        last = p.rgb;
        lastIndex = table_.nearest(last);
        lastError = squaredDistance(last, palette[lastIndex]);
      }
      out[i] = lastIndex;
      error += static_cast<std::uint64_t>(lastError);
    }
    totals.add({error, opaque});
    if (rows != nullptr) (*rows)[static_cast<std::size_t>(y)] = {error, opaque};
  }
  return totals;
}

// Floyd-Steinberg diffusion, with every other row run right to left so that errors do not all
// drift one way. Nothing is carried from one frame to the next.
RemapTotals Remapper::remapDiffused(const ClipView& clip, std::int64_t k,
                                    std::uint8_t* out) const {
  // Errors in sixteenths of a level, for this row and the next, with a
  // pixel of margin at each end.
  const auto span = static_cast<std::size_t>(clip.width) + 2;
  std::vector<std::array<std::int32_t, 3>> current(span), next(span);
  const std::uint8_t* frame = clip.frame(k);
  const Palette& palette = table_.palette();
  constexpr std::int32_t kLimit = kCarryLimit;  // no error grows without bound
  RemapTotals totals;
  for (std::int32_t y = 0; y < clip.height; ++y) {
    checkCancel();
    const bool forward = (y & 1) == 0;
    // After the swap, next still holds the errors of a row already done, so it is cleared before
    // anything is added.
    std::fill(next.begin(), next.end(), std::array<std::int32_t, 3>{});
    for (std::int32_t n = 0; n < clip.width; ++n) {
      const std::int32_t x = forward ? n : clip.width - 1 - n;
      const std::int64_t i = static_cast<std::int64_t>(y) * clip.width + x;
      const Pixel p = pixelAt(clip, frame, i);
      const auto at = static_cast<std::size_t>(x) + 1;
      if (!p.opaque) {
        out[i] = transparent_;
        continue;
      }
      // The error that reached an exact color, or a transparent pixel above, stops there and is
      // not passed on.
      const std::int32_t exact = exactIndex(p.rgb);
      if (exact >= 0) {
        out[i] = static_cast<std::uint8_t>(exact);
        ++totals.opaque;
        current[at] = {};
        continue;
      }
      Rgb wanted{};
      std::array<std::int32_t, 3> carried{};
      for (std::size_t c = 0; c < 3; ++c) {
        carried[c] = std::clamp(current[at][c], -kLimit, kLimit);
        // Sixteenths become whole levels: a carry of 24, or 1.5 levels, gives (24 + 8) / 16 = 2.
        wanted[c] = clampLevel(p.rgb[c] + (carried[c] + 8) / 16);
      }
      const std::uint8_t index = table_.nearest(wanted);
      out[i] = index;
      totals.error +=
          static_cast<std::uint64_t>(squaredDistance(p.rgb, palette[index]));
      ++totals.opaque;
      const std::size_t ahead = forward ? at + 1 : at - 1;
      const std::size_t behind = forward ? at - 1 : at + 1;
      for (std::size_t c = 0; c < 3; ++c) {
        // Taken from the pixel and the full carry, not from wanted, so what rounding and
        // clampLevel cut off is passed on too. With level 100, entry 96 and a carry of 24, e is
        // 88, split into 38, 16, 27 and 5; the 2 left over are lost to truncation.
        const std::int32_t e = (p.rgb[c] - palette[index][c]) * 16 + carried[c];
        current[ahead][c] += e * 7 / 16;
        next[behind][c] += e * 3 / 16;
        next[at][c] += e * 5 / 16;
        next[ahead][c] += e * 1 / 16;
      }
    }
    std::swap(current, next);
  }
  return totals;
}

}  // namespace quorb::color
