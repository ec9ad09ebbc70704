/*
 * Keeps one status line on standard error and redraws it in place. update limits how often that
 * happens, and drawn_ records whether a line is on the screen, so that done, which keeps the line,
 * and clear, which erases it, do nothing when there is none. Where standard error is not a
 * terminal, nothing is drawn.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace quorb::cli {

Progress::Progress(bool wanted)
    : shown_(wanted && isatty(STDERR_FILENO) != 0),
      start_(Clock::now()),
      last_(start_) {}

// Erases a line still showing when an exception unwinds, so that a message printed afterwards does
// not start in the middle of it.
Progress::~Progress() { clear(); }

void Progress::update(std::int64_t read, std::int64_t total,
                      std::uint64_t written, bool force) {
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  if (!force && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(read) / seconds : 0;
  char line[160];
  int length = 0;
  if (total > 0) {
    const std::int64_t shown = read < total ? read : total;
    constexpr int kBar = 24;
    // 30 frames of 120 fill 24 x 30 / 120 = 6 of the 24 places.
    const auto filled = static_cast<int>(kBar * static_cast<double>(shown) /
                                         static_cast<double>(total));
    char bar[kBar + 1];
    for (int i = 0; i < kBar; ++i) bar[i] = i < filled ? '#' : '-';
    bar[kBar] = '\0';
    length = std::snprintf(line, sizeof line, "[%s] %lld/%lld read", bar,
                           static_cast<long long>(read),
                           static_cast<long long>(total));
  } else {
    length = std::snprintf(line, sizeof line, "%lld read",
                           static_cast<long long>(read));
  }
  length += std::snprintf(line + length, sizeof line - std::size_t(length),
                          ", %llu written, %.1f fps",
                          static_cast<unsigned long long>(written), rate);
  if (total > 0 && rate > 0 && read < total) {
    // 50 of 120 frames read at 12.5 per second leave 70 / 12.5 = 5.6 seconds, rounded up and shown
    // as 0:06.
    const auto left = static_cast<long long>(
        std::ceil(static_cast<double>(total - read) / rate));
    std::snprintf(line + length, sizeof line - std::size_t(length),
                  ", %lld:%02lld left", left / 60, left % 60);
  }
  // The escape after the text erases to the end of the row, or the tail of a longer earlier line
  // would stay visible.
  std::fprintf(stderr, "\r%s\033[K", line);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::done() {
  if (!drawn_) return;
  std::fputc('\n', stderr);
  drawn_ = false;
}

void Progress::clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace quorb::cli
