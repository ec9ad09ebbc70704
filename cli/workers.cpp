/*
 * Caps a given count at 8; otherwise counts the affinity mask's CPUs, or takes 1 if it cannot be
 * read.
 */
#include "cli/workers.h"

#include <sched.h>

#include <algorithm>

namespace quorb::cli {

std::int32_t workerCount(std::int32_t threads) {
  constexpr std::int32_t kMost = 8;
  if (threads > 0) return std::min(threads, kMost);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::clamp(CPU_COUNT(&set), 1, kMost);
}

}  // namespace quorb::cli
