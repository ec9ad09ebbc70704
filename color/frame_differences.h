// color/frame_differences.h: the frames of an animation as a viewer is to
// draw them, each over what the ones before it left on the screen.
//
// From frame 2 on, a pixel the screen already shows closely enough is left
// as it is: transparent inside the frame's rectangle, which is cropped to
// the pixels that must change (and only runs of such pixels are left, see
// kShortestKeptRun). "Closely enough": the shown color is the one the
// frame would draw; or, below quality 100 and where the drawn color is not
// exactly the input (a flat color stays exact), it is no farther from the
// input than the color the frame would draw, or within the tolerance, and
// its block of 8 x 8 (aligned with the ordered dither's pattern) looks as
// close as drawn: the mean error of the block, what a viewer sees blurred,
// is within a share of the tolerance. A block keeps all such pixels or
// draws them all, so a dither pattern is kept or redrawn a block at a time
// and nothing stale is left in streaks; a pixel whose input stands still
// stays as shown wherever it may alone, so it does not flicker when the
// table changes.
// Every frame keeps what it drew (disposal 1), but one whose successor
// turns opaque pixels transparent: that one restores its rectangle to the
// background (disposal 2, transparent in a viewer), its rectangle grown to
// take in every pixel that must clear, and the successor draws again what
// it must. The screen is followed exactly, so the error each frame reports
// is the error a decoder shows.
//
// Every frame difference is made here: a clip of color frames converted
// whole (encodeFrames), and frames followed exactly as they come, two at a
// time (exactDifference): the streamed stage's color frames, and indexed
// frames written with differences. Those are written as they always were:
// every pixel that may be is left as shown, and on one table an index is
// compared as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "color/clip.h"

namespace quorb::color {

// One frame remapped in full, before differences.
struct RemappedFrame {
  std::vector<std::uint8_t> indices;  // width x height of the clip
  const Palette* palette = nullptr;   // borrowed; holds the transparent entry
  std::int32_t paletteNumber = 0;
  std::int32_t transparent = -1;  // an index no opaque pixel uses, or -1
  // Each index follows from the pixel's color and place alone (no error
  // diffusion): a pixel as it was in the frame before has the index it had.
  bool positional = true;
  // At 0 or more, the frame refines a still picture with a table of its
  // own: a pixel is drawn only where the screen shows it farther than this
  // squared distance from the input and the frame comes closer; every
  // other pixel is left as shown.
  std::int32_t refinesAbove = -1;
};

// Whether a refining frame draws a pixel: its color is the input's, or the
// screen shows the input farther than `above` and the drawn color comes
// closer.
inline bool refineDraws(const Rgb& input, const Rgb& shown, const Rgb& drawn,
                        std::int32_t above) {
  if (sameColor(drawn, input)) return true;
  const std::int32_t away = squaredDistance(input, shown);
  return away > above && squaredDistance(input, drawn) < away;
}

struct EncodedFrame {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;  // width x height
  std::int32_t palette = 0;
  std::int32_t transparent = -1;
  std::int32_t disposal = 1;       // 1 keep, 2 restore to the background
  std::uint64_t squaredError = 0;  // of the opaque input pixels, as shown
  std::int64_t opaquePixels = 0;
};

// Pixels are left as shown only in runs of at least this many along a row;
// a shorter run is drawn as remapped.
inline constexpr std::int32_t kShortestKeptRun = 8;

struct DifferenceSettings {
  bool enabled = true;
  bool exact = false;                 // quality 100
  std::int32_t toleranceSquared = 0;  // squared distance in levels
  std::int32_t threads = 1;
  // Above 0: each frame's drawn pixels as the lossy LZW encoder takes them
  // (lzw/lossy_encoder.h), within this squared distance of their input,
  // a drawn one left as shown where the screen is that close; the screen
  // followed as it decodes. Pixels left as shown stay so.
  std::int32_t lossyTolerance = 0;
  // Pixels are left as shown only in runs of at least this many; 1 leaves
  // every one that may be (frames followed exactly, one at a time).
  std::int32_t shortestKeptRun = kShortestKeptRun;
  // The clip's levels are the frames' indices: on one table, a pixel whose
  // index changed is drawn, whatever its color.
  bool byIndex = false;
  // Frames that come one at a time: the screen after frame 0 as a viewer
  // shows it, width x height, every pixel opaque. Frame 0 is then not
  // drawn (its encoded frame is empty); it is the frame before frame 1.
  const std::vector<Rgb>* shown = nullptr;
};

// Consumes the frames' full index arrays.
std::vector<EncodedFrame> encodeFrames(const ClipView& clip,
                                       std::vector<RemappedFrame>& frames,
                                       const DifferenceSettings& settings);

// A frame of frames followed exactly as they come (indexed frames, and the
// streamed stage's): its indices, rows `stride` apart, and the table they
// are drawn with, every entry of it (a power of two, black past its
// colors). Two frames on one table (the same object) compare indices,
// others the colors they draw.
struct ExactFrame {
  const std::uint8_t* indices = nullptr;
  std::size_t stride = 0;
  const Palette* table = nullptr;
};

// The frame `current` draws over `before` (both width x height), at
// quality 100 with every pixel that may be left as shown so: the
// rectangle of the pixels that change, the others in it transparent with
// the lowest index none of those takes, where there is one (nothing
// changed: the first pixel, left as shown). The screen after a frame
// followed exactly is that frame, so the two are encoded as a clip of
// their own, the indices its levels.
EncodedFrame exactDifference(const ExactFrame& before,
                             const ExactFrame& current, std::int32_t width,
                             std::int32_t height, std::int32_t threads);

}  // namespace quorb::color
