// Threads for the work of one call: the one way the module runs anything off
// the calling thread.
//
// runTasks runs task(i) for every i from 0 to count - 1, each once, on at
// most `threads` threads, the calling thread among them. Indices are taken
// in increasing order. Every thread it starts is joined before it returns,
// and nothing a task throws leaves it: the first failure comes back as a
// value, and the tasks not yet started are skipped.
//
// Threads are a help, never a need: a thread that cannot be started (none
// to be had, no memory, the process's budget spent) leaves its share to the
// others, and with none started the calling thread runs every task, one
// after the other. So a task may wait for work that another task has begun,
// never for a task that has not started.
//
// All calls in a process share one budget of workers, the CPUs it may use
// (its affinity mask), so that calls on many host threads at once do not
// start more threads than there are CPUs.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

namespace quorb {

enum class TaskFailure {
  outOfMemory,  // a task ran out of memory
  unexpected,   // a task threw something else
};

// The threads a call may use: QUORB_THREADS from the environment when it is
// a positive integer, else the CPUs this process may run on. 1 is serial.
int32_t configuredThreads();

// Workers of the process's budget for threads that outlive one run (an
// encoder's): up to wanted, fewer or none when the budget is spent; each
// one granted is given back with returnWorkerBudget.
int32_t takeWorkerBudget(int32_t wanted);
void returnWorkerBudget(int32_t count);

namespace detail {

// A task borrowed for the length of one run: the object and how to call it.
struct TaskRef {
  void* object;
  void (*call)(void* object, int64_t index);
};

std::optional<TaskFailure> runTaskRef(int64_t count, int32_t threads,
                                      TaskRef task);

}  // namespace detail

template <class Task>
std::optional<TaskFailure> runTasks(int64_t count, int32_t threads,
                                    Task&& task) {
  using Object = std::remove_reference_t<Task>;
  return detail::runTaskRef(count, threads,
                            {const_cast<void*>(static_cast<const void*>(&task)),
                             [](void* object, int64_t index) {
                               (*static_cast<Object*>(object))(index);
                             }});
}

}  // namespace quorb
