// cli/picture.h: one decoded frame on its way to the encoder, and the
// sources frames come from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorb::cli {

struct Picture {
  std::vector<std::uint8_t> pixels;  // rows of width x channels bytes
  std::int32_t width = 0, height = 0;
  std::int32_t channels = 0;  // 3 RGB, 4 RGBA
  double seconds = 0;         // when it is shown, from the input's start
};

// Frames one at a time, in the order shown. Throws Failure.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // The next frame into picture (its buffer reused); false at the end.
  virtual bool next(Picture& picture) = 0;
  // How long the last frame lasts, in seconds.
  virtual double lastDuration() const = 0;
  // Frames in all, when known (else 0); for progress.
  virtual std::int64_t total() const = 0;
  // Frames read so far.
  virtual std::int64_t read() const = 0;
  // True when frames come at a steady rate of their own choosing, which
  // --fps resamples; false when --fps sets their rate (PNG frames).
  virtual bool timed() const = 0;

 protected:
  FrameSource() = default;
};

}  // namespace quorb::cli
