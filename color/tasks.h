// color/tasks.h: the color layer's work spread over the module's runner. A
// failed task (out of memory) leaves as the exception it would have been.
//
// Work can be cancelled: a CancelScope names the flag (an encoder's, set
// from any thread or a signal handler) for the work its thread does, and
// runAll hands it on to the tasks it runs. runAll looks at it before each
// task, long loops between their steps (checkCancel); once it is set, the
// work leaves by throwing Cancelled, and the tasks not begun are skipped.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>

#include "base/task_runner.h"

namespace quorb::color {

struct Cancelled final : std::exception {
  const char* what() const noexcept override {
    return "quorb color layer: cancelled";
  }
};

namespace detail {
// The flag of the work on this thread; none: it cannot be cancelled.
inline thread_local const std::atomic<bool>* cancelFlag = nullptr;
}  // namespace detail

class CancelScope {
 public:
  // flag: the work's (none: the flag of the work around it stays).
  explicit CancelScope(const std::atomic<bool>* flag)
      : before_(detail::cancelFlag) {
    if (flag != nullptr) detail::cancelFlag = flag;
  }
  ~CancelScope() { detail::cancelFlag = before_; }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const std::atomic<bool>* before_;
};

inline bool cancelled() {
  const std::atomic<bool>* flag = detail::cancelFlag;
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

inline void checkCancel() {
  if (cancelled()) throw Cancelled();
}

template <class Task>
void runAll(std::int64_t count, std::int32_t threads, Task&& task) {
  const std::atomic<bool>* flag = detail::cancelFlag;
  const auto failure = runTasks(count, threads, [&](std::int64_t i) {
    const CancelScope scope(flag);
    checkCancel();
    task(i);
  });
  if (!failure) return;
  checkCancel();
  if (*failure == TaskFailure::outOfMemory) throw std::bad_alloc();
  throw std::runtime_error("quorb color layer: a task failed");
}

// Splits 0 .. total - 1 into `parts` ranges that differ by at most one.
inline std::int64_t rangeStart(std::int64_t total, std::int64_t parts,
                               std::int64_t part) {
  return total / parts * part + std::min(part, total % parts);
}

}  // namespace quorb::color
