// cli/progress.h: a one-line progress bar on standard error, redrawn at
// most ten times a second: frames read and written, frames per second, and
// the time left when the number of frames is known. Shown only when
// standard error is a terminal and not --quiet; otherwise it prints
// nothing.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorb::cli {

class Progress {
 public:
  explicit Progress(bool wanted);
  ~Progress();  // clears the line if it is still drawn
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // total: frames to read, 0 when not known.
  void update(std::int64_t read, std::int64_t total, std::uint64_t written,
              bool force = false);
  // The line left as it stands, and a newline (when shown).
  void done();
  // Clears the line, so that a message can take it.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  bool drawn_ = false;
  Clock::time_point start_, last_;
};

}  // namespace quorb::cli
