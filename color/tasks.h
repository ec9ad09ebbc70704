// color/tasks.h: the color layer's work spread over the module's runner. A
// failed task (out of memory) leaves as the exception it would have been.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "base/task_runner.h"

namespace quorb::color {

template <class Task>
void runAll(std::int64_t count, std::int32_t threads, Task&& task) {
  const auto failure = runTasks(count, threads, task);
  if (!failure) return;
  if (*failure == TaskFailure::outOfMemory) throw std::bad_alloc();
  throw std::runtime_error("quorb color layer: a task failed");
}

// Splits 0 .. total - 1 into `parts` ranges that differ by at most one.
inline std::int64_t rangeStart(std::int64_t total, std::int64_t parts,
                               std::int64_t part) {
  return total / parts * part + std::min(part, total % parts);
}

}  // namespace quorb::color
