// color/remap.h: a frame's pixels as indices into a palette: the nearest
// entry, with a choice of dithering. Ordered dithering adds a fixed 8 x 8
// pattern, anchored to the frame, before the look-up, so a pixel that stays
// the same from frame to frame keeps its index; error diffusion (Floyd and
// Steinberg, serpentine) spreads each pixel's error to the pixels after it,
// which mixes colors more finely but changes indices wherever anything
// before them changed. A pixel of one of the palette's exact colors (its
// first entries, the clip's frequent flat colors) takes that entry, never
// dithered, and under diffusion carries no error on.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "color/clip.h"
#include "color/histogram.h"
#include "color/nearest_table.h"

namespace quorb::color {

// smooth: an ordered pattern of rows (each row one offset, so that a row
// keeps its runs for the compressor), only where the input is smooth
// around the pixel (kSmoothStep) and its nearest entry not close
// (kDitheredError), which is where bands would show; any other pixel takes
// its nearest entry. Anchored to the frame as the ordered pattern is: the
// same input under the same table gives the same indices.
enum class Dither { none, ordered, diffusion, smooth };

struct RemapTotals {
  std::uint64_t error = 0;  // squared, of the opaque pixels' channels
  std::int64_t opaque = 0;  // pixels

  void add(const RemapTotals& t) {
    error += t.error;
    opaque += t.opaque;
  }
};

class Remapper {
 public:
  // palette: the entries opaque pixels may take; transparent: the index
  // transparent pixels get, or -1 when the clip has none. The look-up is
  // prepared for the colors of `bins` and as far around them as dithering
  // reaches, where their pixels are look-ups enough to pay for it
  // (NearestTable::prepare). exactEntries: the palette's first entries
  // that are exact colors.
  Remapper(const Palette& palette, Dither dither, std::int32_t transparent,
           const std::vector<HistogramBin>& bins, std::int32_t threads,
           std::int32_t exactEntries = 0);

  // Writes the frame's width x height indices to `out`; returns the error
  // of the opaque pixels against their entries. With `before`, frame
  // k - 1 as this remapper wrote it, and `rows`, the totals of each of its
  // rows (updated to frame k's), a row the same as in frame k - 1 is
  // copied (but under error diffusion, where what comes before counts).
  RemapTotals remap(const ClipView& clip, std::int64_t k, std::uint8_t* out,
                    const std::uint8_t* before = nullptr,
                    std::vector<RemapTotals>* rows = nullptr) const;

  // Prepares the look-up for the colors of more bins too (those of a frame
  // to come, of about `lookups` pixels; NearestTable::prepare): faster,
  // never other indices.
  void prepare(const std::vector<HistogramBin>& bins, std::int32_t threads,
               std::int64_t lookups = -1);

  Dither dither() const { return dither_; }

  // The entry of an exact color, or -1 for any other color.
  std::int32_t exactIndex(const Rgb& c) const {
    if (exactCount_ == 0) return -1;
    const std::uint32_t key =
        (std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2]) + 1;
    for (std::uint32_t slot = (key * 2654435761U) >> (32 - kExactSlotBits);;
         slot = (slot + 1) & (kExactSlots - 1)) {
      if (exactKeys_[slot] == key) return exactEntry_[slot];
      if (exactKeys_[slot] == 0) return -1;
    }
  }

 private:
  static constexpr std::uint32_t kExactSlotBits = 10;
  static constexpr std::uint32_t kExactSlots = 1U << kExactSlotBits;

  template <std::int32_t C>
  RemapTotals remapOrdered(const ClipView& clip, std::int64_t k,
                           std::uint8_t* out, const std::uint8_t* before,
                           std::vector<RemapTotals>* rows) const;
  RemapTotals remapDiffused(const ClipView& clip, std::int64_t k,
                            std::uint8_t* out) const;

  Dither dither_;
  std::uint8_t transparent_;
  std::array<std::int32_t, 64> offsets_{};  // the pattern, in color levels
  CellMask cells_;                          // where the look-up is prepared
  NearestTable table_;
  std::int32_t exactCount_ = 0;
  std::array<std::uint32_t, kExactSlots> exactKeys_{};  // color + 1, or 0
  std::array<std::uint8_t, kExactSlots> exactEntry_{};
};

// The strength of the ordered pattern: its full swing as a fraction of the
// typical distance between neighbouring palette entries.
inline constexpr double kOrderedStrength = 0.75;

// The strength of the smooth pattern, as kOrderedStrength.
inline constexpr double kSmoothStrength = 1.0;
// Under the smooth pattern, a pixel whose nearest entry is within this
// squared distance is not dithered: its band is too fine to show.
inline constexpr std::int32_t kDitheredError = 3;
// A pixel is in a smooth area where none of its four neighbours differs
// from it by more than this many levels on a channel.
inline constexpr std::int32_t kSmoothStep = 3;

// The share of the opaque pixels of frames first .. first + count - 1 that
// lie in gradients: smooth around them (kSmoothStep), but not flat (some
// neighbour differs). Sampled: frames at both ends and the middle, every
// fourth row, every other pixel.
double gradientShare(const ClipView& clip, std::int64_t first,
                     std::int64_t count);

// The cells of the colors of `bins` and of every color within `reach`
// levels of one of them on each channel.
CellMask cellsNear(const std::vector<HistogramBin>& bins, std::int32_t reach);

}  // namespace quorb::color
