/*
 * Replaces the program's malloc family with wrappers that keep a running total of heap bytes and
 * its highest value, from which the peak of one piece of work is read.
 */
#include "bench/heap_peak.h"

#include <malloc.h>

#include <atomic>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void __libc_free(void* memory);
}

namespace {
std::atomic<long long> inUse{0};
std::atomic<long long> peak{0};

void count(long long delta) {
  const long long now = inUse.fetch_add(delta) + delta;
  long long seen = peak.load();
  // A failed exchange reloads seen, so the loop ends once another thread has stored a peak at
  // least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

long long sizeOf(void* memory) {
  return memory == nullptr ? 0
                           : static_cast<long long>(malloc_usable_size(memory));
}
}  // namespace

extern "C" {
void* malloc(size_t size) {
  void* memory = __libc_malloc(size);
  count(sizeOf(memory));
  return memory;
}
void* calloc(size_t n, size_t size) {
  void* memory = __libc_calloc(n, size);
  count(sizeOf(memory));
  return memory;
}
void* realloc(void* old, size_t size) {
  const long long before = sizeOf(old);
  void* memory = __libc_realloc(old, size);
  // A failed realloc leaves the old block in place, so the total must not change.
  if (memory != nullptr || size == 0) count(sizeOf(memory) - before);
  return memory;
}
void free(void* memory) {
  // The size has to be read before the block is released.
  count(-sizeOf(memory));
  __libc_free(memory);
}
}

namespace quorb::bench {

long long peakHeapDuring(const std::function<void()>& work) {
  const long long base = inUse.load();
  // The counters are shared by the whole process, so measurements must not overlap.
  peak.store(base);
  work();
  return peak.load() - base;
}

}  // namespace quorb::bench
