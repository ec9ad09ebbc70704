#include "base/task_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace quorb {
namespace {

constexpr int32_t kMaxThreads = 1024;

// The CPUs this process may run on: its affinity mask where the platform
// gives one, else the hardware's threads.
int32_t usableCpus() {
#if defined(__linux__)
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int count = CPU_COUNT(&cpus);
    if (count > 0) return std::min(count, kMaxThreads);
  }
#endif
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0
             ? 1
             : static_cast<int32_t>(std::min<unsigned>(hardware, kMaxThreads));
}

// Worker threads running in this process, over every call. Constant-
// initialized: nothing runs when the module loads.
std::atomic<int32_t> workersRunning{0};

// Up to wanted workers from the budget; returns how many were granted.
int32_t takeWorkers(int32_t wanted, int32_t budget) {
  int32_t running = workersRunning.load(std::memory_order_relaxed);
  while (true) {
    const int32_t granted = std::clamp(budget - running, 0, wanted);
    if (granted == 0) return 0;
    if (workersRunning.compare_exchange_weak(running, running + granted,
                                             std::memory_order_relaxed)) {
      return granted;
    }
  }
}

void returnWorkers(int32_t count) {
  workersRunning.fetch_sub(count, std::memory_order_relaxed);
}

struct Run {
  Run(int64_t taskCount, detail::TaskRef taskRef)
      : count(taskCount), task(taskRef) {}

  int64_t count;
  detail::TaskRef task;
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::optional<TaskFailure> failure;

  void fail(TaskFailure what) {
    const std::lock_guard<std::mutex> guard(lock);
    if (!failure) failure = what;
    failed.store(true, std::memory_order_relaxed);
  }

  // Takes tasks until there are none left or one has failed; lets nothing
  // out, since it is a thread's whole body.
  void work() noexcept {
    while (!failed.load(std::memory_order_relaxed)) {
      const int64_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      try {
        task.call(task.object, index);
      } catch (const std::bad_alloc&) {
        fail(TaskFailure::outOfMemory);
      } catch (...) {
        fail(TaskFailure::unexpected);
      }
    }
  }
};

}  // namespace

int32_t configuredThreads() {
  if (const char* text = std::getenv("QUORB_THREADS")) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value >= 1) {
      return static_cast<int32_t>(std::min<long>(value, kMaxThreads));
    }
  }
  return usableCpus();
}

int32_t takeWorkerBudget(int32_t wanted) {
  const int32_t budget = std::max(configuredThreads(), usableCpus()) - 1;
  return wanted > 0 ? takeWorkers(wanted, budget) : 0;
}

void returnWorkerBudget(int32_t count) { returnWorkers(count); }

namespace detail {

std::optional<TaskFailure> runTaskRef(int64_t count, int32_t threads,
                                      TaskRef task) {
  Run run(count, task);
  const int64_t helpersWanted =
      std::min<int64_t>(std::clamp(threads, 1, kMaxThreads), count) - 1;
  // A process given QUORB_THREADS may run that many; else its CPUs (asked
  // of the system only where helpers are wanted: serial work makes no call).
  const int32_t granted =
      helpersWanted > 0
          ? takeWorkers(static_cast<int32_t>(helpersWanted),
                        std::max(configuredThreads(), usableCpus()) - 1)
          : 0;
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(static_cast<size_t>(granted));
    for (int32_t i = 0; i < granted; ++i) {
      helpers.emplace_back([&run] { run.work(); });
    }
  } catch (...) {  // fewer threads, down to none: the rest run here
  }
  returnWorkers(granted - static_cast<int32_t>(helpers.size()));
  run.work();
  for (std::thread& helper : helpers) helper.join();
  returnWorkers(static_cast<int32_t>(helpers.size()));
  return run.failure;
}

}  // namespace detail
}  // namespace quorb
