// color/quantize.h: a palette of at most n colors for a histogram, chosen to
// make the squared error over its pixels small. Boxes of the color cube are
// split, each time the box and the plane whose split removes the most error
// (a variance-minimising median cut), and the box means are then refined by
// weighted k-means passes (each entry moves to the mean of the pixels
// nearest to it). Entries given as fixed come first and never move (colors
// that must stay exact); the bins' pixels nearest to them count for them.
// Deterministic: integer sums, ties to the lowest index.
#pragma once

#include <cstdint>
#include <vector>

#include "color/clip.h"
#include "color/histogram.h"

namespace quorb::color {

inline constexpr std::int32_t kRefinePasses = 8;

// Bins with no pixels are passed over; fixed holds at most `colors` colors.
Palette quantize(const std::vector<HistogramBin>& bins, std::int32_t colors,
                 std::int32_t threads, std::int32_t passes = kRefinePasses,
                 const Palette& fixed = {});

}  // namespace quorb::color
