// color/segments.h: a clip cut into runs of frames that can share one
// table. A frame starts a new run where its colors would spread the run's
// too far: a scene cut, or colors that drift (a fade, a sky that darkens)
// until one table would leave each frame few entries of its own.
//
// Each frame's colors are the coarse bins (5 bits a channel) that hold a
// share of its pixels, counted on every other pixel of every other row (on
// every pixel of a small frame). A run grows while the bins of all its
// frames together are at most kSegmentSpread times those of its average
// frame, or few enough for one table to hold (kSegmentBins). The spread is
// tight: a table that serves a fade or a pan from end to end leaves each
// frame a share of its entries, and looks it (butteraugli's worst frame on
// a photograph that fades: 7.8 at 1.5, 5.3 at 1.1, for 8 % more bytes). Frames
// of fewer than kSegmentPixels pixels are one run: a table of a run's own is a
// local table on each of its frames, 768 bytes, too dear for them. The same
// cuts for any number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "color/clip.h"

namespace quorb::color {

struct Segment {
  std::int64_t first = 0, count = 0;
};

inline constexpr double kSegmentSpread = 1.1;
inline constexpr std::size_t kSegmentBins = 100;
inline constexpr std::int64_t kSegmentPixels = std::int64_t{256} * 192;

std::vector<Segment> segmentsOf(const ClipView& clip, std::int32_t threads,
                                double spread = kSegmentSpread);

}  // namespace quorb::color
