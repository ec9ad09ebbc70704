// The gathered stage: every frame held until the end, then the palette from
// all of them, as one clip through the color layer.
#include "encoder/color_stage.h"

#include <cstring>

#include "color/tasks.h"
#include "encoder/color_stages.h"
#include "encoder/encoder.h"

namespace quorb {
namespace {

constexpr int32_t kMaxSide = 65535;

// AUTO leaves the switch instead of returning, so it ends at automatic together with a value
// outside the enum.
color::DitherChoice ditherOf(quorb_dither dither) {
  switch (dither) {
    case QUORB_DITHER_NONE:
      return color::DitherChoice::none;
    case QUORB_DITHER_ORDERED:
      return color::DitherChoice::ordered;
    case QUORB_DITHER_DIFFUSION:
      return color::DitherChoice::diffusion;
    case QUORB_DITHER_AUTO:
      break;
  }
  return color::DitherChoice::automatic;
}

color::PaletteChoice paletteOf(quorb_palette palette) {
  switch (palette) {
    case QUORB_PALETTE_GLOBAL:
      return color::PaletteChoice::global;
    case QUORB_PALETTE_FRAME:
      return color::PaletteChoice::frame;
    case QUORB_PALETTE_AUTO:
      break;
  }
  return color::PaletteChoice::automatic;
}

class GatheredColors final : public ColorStage {
 public:
  explicit GatheredColors(Encoder& encoder)
      : encoder_(encoder),
        rules_(encoder.options().differences, true),
        threshold_(encoder.options().color.alpha_threshold) {}

  // Every refusal comes before the first change to the stage, so a frame that is turned down
  // leaves the clip, the settings and the rules as they were.
  Outcome add(const quorb_color_frame& frame) override {
    if (const quorb_code code = checkColorFrame(frame, encoder_.options());
        code != QUORB_OK) {
      return {code};
    }
    if (clip_.frames() > 0 &&
        (frame.width != width_ || frame.height != height_)) {
      return {QUORB_ERROR_FRAME_SIZE};
    }
    std::vector<uint8_t> clear = clearPixels(frame, threshold_);
    // The first frame has none before it to turn transparent, so clears is false for it.
    const bool clears = clip_.frames() > 0 && turnsTransparent(clear_, clear);
    const ColorFrameSettings given = ColorFrameSettings::of(frame);
    if (const quorb_code code = rules_.check(given, clears); code != QUORB_OK) {
      return {code};
    }
    // The clip and settings_ grow by one together: layAnimation reads settings[k] for frame k.
    clip_.add(frame);
    settings_.push_back(given);
    rules_.take(given, clears);
    // Kept as the frame before, for the next call's turnsTransparent.
    clear_ = std::move(clear);
    width_ = frame.width;
    height_ = frame.height;
    return {};
  }

  Outcome finish() override {
    // layAnimation reads the first frame of the animation, so an empty clip has to stop here.
    // Encoder::finish returns this code without ending the encoder.
    if (clip_.frames() == 0) return {QUORB_ERROR_NO_FRAMES};
    return cancellable(encoder_, [&]() -> Outcome {
      const color::ColorSettings settings =
          colorSettings(encoder_, rules_.differences());
      // A max_bytes of 0 means no budget, and the clip is then converted once with the settings as
      // they are.
      const uint64_t budget = encoder_.options().color.max_bytes;
      if (budget > 0) {
        // The best-looking file within the budget, or the failure that says
        // no setting reaches it.
        color::Within within =
            color::convertWithin(clip_.view(threshold_), settings, budget);
        if (!within.met) {
          encoder_.setSmallestBytes(within.bytes);
          return {QUORB_ERROR_MAX_BYTES};
        }
        animation_ = std::move(within.animation);
      } else {
        animation_ = color::convertClip(clip_.view(threshold_), settings);
      }
      // What follows reads animation_ alone, so the gathered pixels can go before the frames are
      // written.
      clip_.release();
      return layAnimation(encoder_, animation_, settings_, rules_.own());
    });
  }

 private:
  Encoder& encoder_;
  DisposalRules rules_;
  int32_t threshold_;
  ColorClip clip_;
  std::vector<ColorFrameSettings> settings_;
  std::vector<uint8_t> clear_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  // A member and not a local of finish(), because queued jobs may still read its indices after
  // finish() returns, until the encoder drains its queue.
  color::Animation animation_;  // the frames' pixels, borrowed by the encoder
};

}  // namespace

// The cancel flag goes in by address, so a cancel during the work is seen; the settings must not
// outlive the encoder.
color::ColorSettings colorSettings(const Encoder& encoder, bool differences) {
  const quorb_color_options& c = encoder.options().color;
  color::ColorSettings settings;
  settings.quality = c.quality;
  settings.dither = ditherOf(c.dither);
  settings.palette = paletteOf(c.palette);
  settings.differences = differences;
  settings.threads = encoder.threads();
  settings.lossy = c.lossy;
  settings.cancel = &encoder.cancelFlag();
  return settings;
}

// The layout comes by value with the frame's own place, and the piece's offset is added to it: a
// frame at left 100 with a piece at 20 is written at 120.
Outcome addPiece(Encoder& encoder, FrameLayout layout,
                 const color::EncodedFrame& piece) {
  layout.left += piece.left;
  layout.top += piece.top;
  // Two offsets that are each in range can add up to more than a 16-bit position holds: 65000 +
  // 600 is 65600 and is refused.
  if (layout.left > kMaxSide || layout.top > kMaxSide) {
    return {QUORB_ERROR_RECTANGLE};
  }
  layout.width = piece.width;
  layout.height = piece.height;
  layout.transparent = piece.transparent;
  return encoder.addLaid(layout, piece.indices.data(),
                         static_cast<size_t>(piece.width), false);
}

// The scope covers the time that work runs. Cancelled alone is turned into an outcome; other
// exceptions, such as std::bad_alloc, pass on to the caller.
Outcome cancellable(Encoder& encoder, const std::function<Outcome()>& work) {
  const color::CancelScope scope(&encoder.cancelFlag());
  try {
    return work();
  } catch (const color::Cancelled&) {
    return encoder.fail({QUORB_CANCELLED, 0});
  }
}

// Needs at least one frame in the animation and a settings entry for each.
Outcome layAnimation(Encoder& encoder, const color::Animation& animation,
                     const std::vector<ColorFrameSettings>& settings,
                     bool own) {
  const int32_t first = animation.frames.front().palette;
  const color::Palette& global = animation.palettes[static_cast<size_t>(first)];
  // Comes before the first addLaid, which measures frames without a table of their own against the
  // global count and may write the file's header.
  encoder.useColorTable(global.front().data(),
                        static_cast<int32_t>(global.size()));
  for (size_t k = 0; k < animation.frames.size(); ++k) {
    const color::EncodedFrame& f = animation.frames[k];
    const ColorFrameSettings& given = settings[k];
    FrameLayout layout;
    layout.left = given.left + f.left;
    layout.top = given.top + f.top;
    if (layout.left > kMaxSide || layout.top > kMaxSide) {
      return {QUORB_ERROR_RECTANGLE};
    }
    layout.width = f.width;
    layout.height = f.height;
    layout.delay = given.delay;
    // Frames that give disposals keep theirs, but where the next frame
    // turns pixels transparent.
    layout.disposal = own && f.disposal != 2 ? given.disposal : f.disposal;
    layout.transparent = f.transparent;
    layout.userInput = given.userInput;
    // Palettes are compared by their number. A frame that shares the first one keeps a tableCount
    // of 0 and is written without a table of its own.
    if (f.palette != first) {
      const color::Palette& table =
          animation.palettes[static_cast<size_t>(f.palette)];
      layout.tableCount = static_cast<int32_t>(table.size());
      std::memcpy(layout.table.data(), table.data(), 3 * table.size());
    }
    const Outcome added = encoder.addLaid(layout, f.indices.data(),
                                          static_cast<size_t>(f.width), true);
    // Frames handed on before this one stay with the encoder; Encoder::finish ends it with this
    // outcome.
    if (!added.ok()) return added;
  }
  return {};
}

std::unique_ptr<ColorStage> makeColorStage(Encoder& encoder, Outcome& made) {
  made = {};
  if (encoder.options().color.mode == QUORB_COLOR_STREAMED) {
    return makeStreamedColors(encoder);
  }
  return makeGatheredColors(encoder);
}

std::unique_ptr<ColorStage> makeGatheredColors(Encoder& encoder) {
  return std::make_unique<GatheredColors>(encoder);
}

}  // namespace quorb
