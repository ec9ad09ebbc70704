// The two color stages behind makeColorStage, and what they share: the
// color layer's settings from the encoder's options, and a converted clip
// handed to the encoder frame by frame.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "color/convert.h"
#include "encoder/color_clip.h"
#include "encoder/color_stage.h"
#include "encoder/frame_queue.h"

namespace quorb {

class Encoder;

color::ColorSettings colorSettings(const Encoder& encoder, bool differences);

// A frame's piece (its rectangle within the frame, its indices and their
// transparent index) to the encoder, at the place of the frame that layout
// gives with its other settings; the piece's pixels are copied.
Outcome addPiece(Encoder& encoder, FrameLayout layout,
                 const color::EncodedFrame& piece);

// The color layer's work for the encoder, which its cancel cuts short: then
// the encoder fails with QUORB_CANCELLED.
Outcome cancellable(Encoder& encoder, const std::function<Outcome()>& work);

// Every frame of a converted clip to the encoder, the first frame's palette
// as the file's global table, the others' as their own tables; its pixels
// borrowed (animation outlives the frames in flight). Frames that give
// disposals of their own are written with them (own).
Outcome layAnimation(Encoder& encoder, const color::Animation& animation,
                     const std::vector<ColorFrameSettings>& settings, bool own);

std::unique_ptr<ColorStage> makeGatheredColors(Encoder& encoder);
std::unique_ptr<ColorStage> makeStreamedColors(Encoder& encoder);

}  // namespace quorb
