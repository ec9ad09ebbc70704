// cli/timeline.h: when each frame is shown, in the hundredths of a second
// GIF delays count. Without a rate, a frame keeps its own time, rounded to
// the hundredth; with --fps N, frames are sampled at N per second: a frame
// is shown from the first tick at or after its start, so one that no tick
// falls in is dropped and one that spans several ticks is held (a
// repeated frame is the same frame for longer). A frame's delay is the
// next one's hundredth less its own, so the rounding never adds up.
#pragma once

#include <cstdint>

namespace quorb::cli {

class Timeline {
 public:
  explicit Timeline(double rate) : rate_(rate) {}
  std::int64_t centisecond(double seconds) const;
  // From one hundredth to a later one, at most 65535 (a GIF's longest).
  static std::int32_t delay(std::int64_t from, std::int64_t to);

 private:
  double rate_;  // ticks per second; 0: the input's own times
};

}  // namespace quorb::cli
