// color/convert.h: RGB(A) frames to an animation of indexed frames and
// tables, ready for the module to write. The color layer's one entry.
//
// The palette comes from a histogram of every opaque pixel of every frame.
// A clip of at most 256 colors (255 when some pixels are transparent, which
// take an index of their own) gets exactly its colors, undithered; any other
// is quantized. One table serves the animation, or each frame has its own,
// or (automatic) a frame gets its own where the shared one would cost it
// much more error than its own would; where frames are small, a frame over
// a picture that stands still gets a table of its own that refines the
// picture where it is shown worst. A table whose frames fill few bins of
// the histogram (a gradient, a dark scene) is made from their colors
// counted one by one, so that its entries follow the gradient. Automatic
// dithering is the smooth pattern (color/remap.h) for a table whose frames
// are mostly gradients, none for any other. Then every frame is remapped, and
// frames 2 on are written as differences (color/frame_differences.h), with
// the tolerance of the quality where the clip is quantized, exactly where
// it keeps its colors.
// The work is spread over threads by frames and by rows; the result is the
// same for any number of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "color/clip.h"
#include "color/frame_differences.h"
#include "color/histogram.h"
#include "color/remap.h"

namespace quorb::color {

enum class PaletteChoice { automatic, global, frame };
enum class DitherChoice { automatic, none, ordered, diffusion };

struct ColorSettings {
  std::int32_t quality = 90;  // 1 to 100; 100 leaves only exact matches
  DitherChoice dither = DitherChoice::automatic;
  PaletteChoice palette = PaletteChoice::automatic;
  bool differences = true;  // frames 2 on as what changed
  std::int32_t threads = 1;
  // Set from anywhere, it cancels the conversion, which then throws
  // Cancelled (color/tasks.h); none: it runs to its end.
  const std::atomic<bool>* cancel = nullptr;
  // 0 (off) to 100: lossy LZW (lzw/lossy_encoder.h) takes drawn pixels for
  // colors this close, where the clip is quantized anyway.
  std::int32_t lossy = 0;
};

struct Animation {
  std::vector<Palette> palettes;  // each with its transparent entry, if any
  std::vector<EncodedFrame> frames;
};

// The squared distance within which a pixel the screen shows is left as it
// is: (100 - quality) times this times the clip's mean squared distance of
// a pixel to its remapped color.
inline constexpr double kTolerancePerQuality = 0.35;

Animation convertClip(const ClipView& clip, const ColorSettings& settings);

// The colors of a quantized table at a quality: 256 from kFullPalette up,
// halved every kHalvingQuality below it, at least 4. A clip that keeps its
// colors keeps them at any quality.
inline constexpr std::int32_t kFullPalette = 50;
inline constexpr std::int32_t kHalvingQuality = 10;
std::int32_t paletteSize(std::int32_t quality);

// The bytes of the GIF file of an animation, its first frame's table global
// and every other frame's local, with a looping extension and no comment:
// each frame's indices through the LZW encoder.
std::uint64_t fileBytes(const Animation& animation, std::int32_t threads);

// The best-looking animation of at most maxBytes (fileBytes): the settings
// as given where they fit; else the highest quality below the given one
// (any value between two, the table's colors among what it lowers) whose
// file fits, within kWithinBudget under maxBytes where it can be. The
// qualities are searched on a sample of the clip's rows (the clip itself
// where it has fewer than 64), each quality tried on the clip telling the
// sample's bytes better, in at most three tries on the clip. lossy stays as
// given (lossy LZW costs more time than a search can pay for), but where
// not even quality 1 fits: then lossy 100 is tried too, where the sample
// shows it smaller. met is false where even the least of those does not
// fit; bytes is then what it reaches. A clip that keeps its colors keeps
// them: its one file fits or not.
struct Within {
  Animation animation;
  std::uint64_t bytes = 0;
  bool met = false;
};
inline constexpr double kWithinBudget = 0.03;
Within convertWithin(const ClipView& clip, const ColorSettings& settings,
                     std::uint64_t maxBytes);

// Two of its steps apart, for frames that come one at a time. The palette
// for a clip, as convertClip makes one shared table of at most `size`
// colors (paletteSize) with its transparent entry last, or -1 for none:
// clear -1 keeps an index for transparency as an animation's table does
// (where a clip of 256 exact opaque colors leaves room for one), 0 keeps
// none, 1 keeps one whatever the alpha. exact: the table holds the clip's
// colors exactly; its first exactEntries entries are exact colors (the
// frequent flat ones) in any case.
struct ClipPalette {
  Palette colors;
  std::int32_t transparent = -1;
  bool exact = false;
  std::int32_t exactEntries = 0;
};
ClipPalette paletteFor(const ClipView& clip, std::int32_t clear,
                       std::int32_t threads, std::int32_t size = 256);
// The same from the clip's colors, counted already (countColors).
ClipPalette paletteFor(ClipColors colors, std::int32_t clear,
                       std::int32_t threads, std::int32_t size = 256);

// Every frame of a clip remapped to `palette` (the transparent entry, if
// any, taken by transparent pixels only) into out, frames x height x width.
void remapClip(const ClipView& clip, const Palette& palette,
               std::int32_t transparent, DitherChoice dither,
               std::int32_t threads, std::uint8_t* out);

// One palette that frames are remapped to as remapClip remaps them, made
// once for frames that come one at a time: its look-up is prepared for the
// colors of `bins`, and for those of each frame as it comes.
class FrameRemapper {
 public:
  FrameRemapper(const Palette& palette, std::int32_t transparent,
                DitherChoice dither, const std::vector<HistogramBin>& bins,
                std::int32_t threads);
  // A table of paletteFor's, remapped to as convertClip remaps to it: an
  // exact table undithered, its exact entries never dithered.
  FrameRemapper(const ClipPalette& palette, DitherChoice dither,
                const std::vector<HistogramBin>& bins, std::int32_t threads);

  // Frame k of clip into out, height x width; the error of its opaque
  // pixels against their entries. before and rows: Remapper::remap's (rows
  // the same as in frame k - 1 are copied).
  RemapTotals remap(const ClipView& clip, std::int64_t k, std::uint8_t* out,
                    const std::uint8_t* before = nullptr,
                    std::vector<RemapTotals>* rows = nullptr) const {
    return remapper_.remap(clip, k, out, before, rows);
  }
  // Prepares the look-up for more colors (a frame's, counted, of about
  // `lookups` pixels), where it pays.
  void prepare(const std::vector<HistogramBin>& bins, std::int32_t threads,
               std::int64_t lookups = -1) {
    remapper_.prepare(bins, threads, lookups);
  }
  // Whether a pixel's index follows from its color alone (no dithering),
  // so that any of its pixels remapped apart take the indices they take
  // in the frame.
  bool byColorAlone() const { return remapper_.dither() == Dither::none; }
  // Whether a pixel's index follows from its color and place alone (no
  // error diffusion): RemappedFrame::positional.
  bool positional() const { return remapper_.dither() != Dither::diffusion; }

 private:
  Remapper remapper_;
};

}  // namespace quorb::color
