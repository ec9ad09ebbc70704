#include "cli/timeline.h"

#include <algorithm>
#include <cmath>

namespace quorb::cli {

std::int64_t Timeline::centisecond(double seconds) const {
  if (rate_ <= 0) return std::llround(seconds * 100);
  // Times that are a tick apart but for rounding land on that tick.
  const double tick = std::ceil(seconds * rate_ - 1e-6);
  return std::llround(tick * 100 / rate_);
}

std::int32_t Timeline::delay(std::int64_t from, std::int64_t to) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(to - from, 1, 65535));
}

}  // namespace quorb::cli
