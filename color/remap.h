// color/remap.h: a frame's pixels as indices into a palette: the nearest
// entry, with a choice of dithering. Ordered dithering adds a fixed 8 x 8
// pattern, anchored to the frame, before the look-up, so a pixel that stays
// the same from frame to frame keeps its index; error diffusion (Floyd and
// Steinberg, serpentine) spreads each pixel's error to the pixels after it,
// which mixes colors more finely but changes indices wherever anything
// before them changed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "color/clip.h"
#include "color/histogram.h"
#include "color/nearest_table.h"

namespace quorb::color {

enum class Dither { none, ordered, diffusion };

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
  // reaches.
  Remapper(const Palette& palette, Dither dither, std::int32_t transparent,
           const std::vector<HistogramBin>& bins, std::int32_t threads);

  // Writes the frame's width x height indices to `out`; returns the error
  // of the opaque pixels against their entries. With `before`, frame
  // k - 1 as this remapper wrote it, and `rows`, the totals of each of its
  // rows (updated to frame k's), a row the same as in frame k - 1 is
  // copied (but under error diffusion, where what comes before counts).
  RemapTotals remap(const ClipView& clip, std::int64_t k, std::uint8_t* out,
                    const std::uint8_t* before = nullptr,
                    std::vector<RemapTotals>* rows = nullptr) const;

  Dither dither() const { return dither_; }

 private:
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
};

// The strength of the ordered pattern: its full swing as a fraction of the
// typical distance between neighbouring palette entries.
inline constexpr double kOrderedStrength = 0.75;

// The cells of the colors of `bins` and of every color within `reach`
// levels of one of them on each channel.
CellMask cellsNear(const std::vector<HistogramBin>& bins, std::int32_t reach);

}  // namespace quorb::color
