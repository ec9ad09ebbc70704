// Color frames on their way to the encoder: turned into indexed frames,
// tables, rectangles and disposals by the color layer, gathered (a palette
// from every frame, at the end) or streamed (a palette from the first
// frames), and handed to the encoder as laid-out indexed frames.
#pragma once

#include <memory>

#include "base/outcome.h"
#include "quorb/quorb.h"

namespace quorb {

class Encoder;

class ColorStage {
 public:
  virtual ~ColorStage() = default;
  ColorStage(const ColorStage&) = delete;
  ColorStage& operator=(const ColorStage&) = delete;

  // Takes a color frame (checked here); may hand frames to the encoder.
  virtual Outcome add(const quorb_color_frame& frame) = 0;
  // Hands the encoder every frame still held.
  virtual Outcome finish() = 0;

 protected:
  ColorStage() = default;
};

// The stage for an encoder's color options; null with made set when it
// cannot be had. The C API hands it to the encoders it makes where the
// color layer is linked in (not in the module, which writes indexed frames
// alone).
std::unique_ptr<ColorStage> makeColorStage(Encoder& encoder, Outcome& made);
using ColorStageMaker = std::unique_ptr<ColorStage> (*)(Encoder& encoder,
                                                        Outcome& made);

}  // namespace quorb
