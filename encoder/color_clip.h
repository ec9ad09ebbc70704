// Color frames as they come: checked, gathered into one clip of one channel
// count (gray widened to RGB and an opaque alpha added where the frames mix
// them), and the rules of the disposals that frames give.
#pragma once

#include <cstdint>
#include <vector>

#include "color/clip.h"
#include "quorb/quorb.h"

namespace quorb {

// What a color frame gives of its own.
struct ColorFrameSettings {
  int32_t left = 0;
  int32_t top = 0;
  int32_t delay = 0;
  int32_t disposal = 0;
  bool userInput = false;

  static ColorFrameSettings of(const quorb_color_frame& frame);
};

// QUORB_OK, or the code of the first field out of range.
quorb_code checkColorFrame(const quorb_color_frame& frame,
                           const quorb_options& options);

// The channels that hold both: 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA.
int32_t commonChannels(int32_t a, int32_t b);

// A frame's rows packed into out as `channels` channels (at least its own).
void packFrame(const quorb_color_frame& frame, int32_t channels, uint8_t* out);

// 1 where a pixel's alpha is below the threshold, width x height; empty
// for a frame with no alpha.
std::vector<uint8_t> clearPixels(const quorb_color_frame& frame,
                                 int32_t alphaThreshold);

// Whether a frame whose clear pixels are `next` turns pixels of the frame
// before (`before`) transparent.
bool turnsTransparent(const std::vector<uint8_t>& before,
                      const std::vector<uint8_t>& next);

// Frames gathered, frames x height x width pixels of channels bytes. Frames
// the caller keeps (QUORB_FRAME_KEEP_PIXELS) that lie one after the other,
// rows packed and of one channel count, are read where they lie; the first
// that does not makes the clip copy them.
class ColorClip {
 public:
  void add(const quorb_color_frame& frame);
  color::ClipView view(int32_t alphaThreshold) const;
  int64_t frames() const { return frames_; }
  void release();

 private:
  bool borrows(const quorb_color_frame& frame) const;
  void copyBorrowed();
  void widen(int32_t channels);
  size_t frameBytes() const {
    return static_cast<size_t>(width_) * static_cast<size_t>(height_) *
           static_cast<size_t>(channels_);
  }

  const uint8_t* borrowed_ = nullptr;  // the first frame, while borrowing
  std::vector<uint8_t> bytes_;
  int64_t frames_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t channels_ = 1;
};

// The rules of frame differences and of disposals given, checked as frames
// come (a frame that breaks one is refused and changes nothing).
class DisposalRules {
 public:
  DisposalRules(int32_t differences, bool gathered)
      : differences_(differences), gathered_(gathered) {}
  quorb_code check(const ColorFrameSettings& frame, bool clears) const;
  void take(const ColorFrameSettings& frame, bool clears);
  // Whether frames are written as differences.
  bool differences() const;
  // Whether some frame gave a disposal of its own.
  bool own() const { return own_; }

 private:
  int32_t differences_;
  bool gathered_;
  int64_t frames_ = 0;
  int32_t left_ = 0;
  int32_t top_ = 0;
  int32_t lastDisposal_ = 0;
  bool own_ = false;
  bool moved_ = false;
  bool zeroBeforeClear_ = false;
};

}  // namespace quorb
