// The module against memory that runs out: every allocation the process
// makes during a call passes through the definitions below, and for every n
// the n-th one made inside the call (on any thread) fails, as does starting
// a thread. Every call must come back to the host, by either exit of the
// error call: written with the bytes of a clean call, or reporting
// outOfMemory (or the open error, when fopen itself ran out) with the file
// as it was; with no descriptor, thread or host buffer left behind. An
// allocation that fails on one of the module's workers wanted memory for
// parallel work only: that call must end written, with the same bytes.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/capture.h"
#include "tests/support/module_call.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// The allocation that fails, counted from 1 over every thread; 0 when no
// trap is set.
std::atomic<int64_t> failingAt{0};
std::atomic<int64_t> made{0};
// The thread that calls the module. On it, only allocations inside the call
// count, and not those of the host's error call; on every other thread (the
// module's workers), all do.
thread_local bool callingThread = false;
// Where the trap went off: on a worker, memory that only parallel work
// wanted, which must never fail the call.
std::atomic<bool> failedOnWorker{false};

bool failsNow() {
  if (failingAt.load(std::memory_order_relaxed) == 0) return false;
  if (callingThread) {
    const quorb::host::CallFrame* call = quorb::host::currentCall();
    if (call == nullptr || call->reporting) return false;
  }
  const bool fails =
      made.fetch_add(1) + 1 == failingAt.load(std::memory_order_relaxed);
  if (fails && !callingThread) failedOnWorker = true;
  return fails;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  if (failsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (failsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* memory, size_t size) {
  if (failsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(memory, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  if (failsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** memory, size_t alignment, size_t size) {
  if (failsNow()) return ENOMEM;
  *memory = __libc_memalign(alignment, size);
  return *memory == nullptr ? ENOMEM : 0;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                   void* (*start)(void*), void* argument) {
  using Create =
      int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto create =
      reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (failsNow()) return EAGAIN;
  return create(thread, attributes, start, argument);
}

}  // extern "C"

namespace quorb::test {
namespace {

using host::charArray;
using host::doubleArray;
using host::ErrorExit;
using host::scalar;

size_t entriesOf(const char* folder) {
  size_t count = 0;
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// The threads of this process, once those that were joined have left: a
// joined thread's entry can outlive its join by a moment.
size_t threadsSettledTo(size_t expected) {
  for (int i = 0; i < 2000; ++i) {
    const size_t count = entriesOf("/proc/self/task");
    if (count <= expected) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return entriesOf("/proc/self/task");
}

struct Case {
  const char* name;
  const char* threads;
  bool append;
  void (*arguments)(GifCall&);
};

void animation(GifCall& call) {
  std::vector<Bytes> frames;
  for (int k = 0; k < 6; ++k) {
    Bytes frame(40 * 30);
    for (size_t i = 0; i < frame.size(); ++i)
      frame[i] =
          static_cast<uint8_t>((i * static_cast<size_t>(k + 3) + i / 7) % 16);
    frames.push_back(frame);
  }
  call[kImage] = frameStack(40, 30, frames);
  std::vector<double> map;
  for (int i = 0; i < 3 * 16 * 6; ++i) map.push_back((i % 11) / 10.0);
  call[kColormap] = doubleArray({3, 16, 6}, map);
  call[kComment] = charArray(std::string(300, 'c'));
  call[kLoops] = scalar(0);
}

void singleFrame(GifCall& call) {
  Bytes frame(300 * 200);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<uint8_t>(i * 7 % 251);
  call[kImage] = host::uint8Array({300, 200}, frame);
  call[kColormap] = doubleArray({3, 256}, std::vector<double>(768, 0.5));
}

void appended(GifCall& call) {
  call[kWriteMode] = scalar(1);
  call[kImage] = host::uint8Array({20, 10}, Bytes(200, 1));
  call[kColormap] = doubleArray({3, 2}, {0, 0, 0, 1, 1, 1});
}

void everyAllocationFails(const Case& c, ErrorExit exit) {
  const ThreadsSetting threads(c.threads);
  callingThread = true;
  TempDir dir;
  const std::string file = dir.path("a.gif");
  // The file as it was before each call: a GIF to append to, or one that an
  // overwrite that fails before it opens the file must leave alone.
  GifCall before(file);
  ASSERT_TRUE(before.run().ok());
  const Bytes old = readFile(file);
  GifCall call(file);
  c.arguments(call);
  ASSERT_TRUE(call.run(exit).ok());
  const Bytes clean = readFile(file);

  const size_t descriptors = entriesOf("/proc/self/fd");
  const size_t threadsBefore = threadsSettledTo(3);  // ".", "..", this one
  // With threads the count varies from run to run: the trap walks on until
  // it passes the most any run has made.
  int64_t most = 0;
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    writeFile(file, old);
    bool escaped = false;
    host::CallResult result;
    made = 0;
    failedOnWorker = false;
    failingAt = n;
    try {
      result = call.run(exit);
    } catch (...) {
      escaped = true;
    }
    failingAt = 0;
    ASSERT_FALSE(escaped) << "an exception left zntFunction";
    if (failedOnWorker) {
      EXPECT_TRUE(result.ok())
          << "a worker's memory failed the call: " << result.identifier;
    }
    if (result.ok()) {
      EXPECT_EQ(readFile(file), clean);
    } else {
      const std::string& id = result.identifier;
      const bool opening = id == "ZANTRO:GIF:overwriteFailure" ||
                           id == "ZANTRO:GIF:appendFailure";
      EXPECT_TRUE(id == "ZANTRO:GIF:outOfMemory" || opening ||
                  id == "ZANTRO:host:outOfMemory")
          << id;
      EXPECT_EQ(readFile(file), old);
      if (id != "ZANTRO:host:outOfMemory") {
        EXPECT_EQ(result.buffersAtError, 0u);
      }
    }
    EXPECT_EQ(entriesOf("/proc/self/fd"), descriptors) << "a descriptor left";
    EXPECT_EQ(threadsSettledTo(threadsBefore), threadsBefore)
        << "a thread left";
    most = std::max(most, made.load());
    if (n > most) break;  // no run made n: all were tried
  }
}

class AllocationFaults : public testing::TestWithParam<Case> {};

TEST_P(AllocationFaults, EveryAllocationFailingEndsInTheHost) {
  for (const ErrorExit exit : {ErrorExit::throwing, ErrorExit::longJump}) {
    SCOPED_TRACE(exit == ErrorExit::throwing ? "error call throws"
                                             : "error call jumps");
    everyAllocationFails(GetParam(), exit);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, AllocationFaults,
    testing::Values(Case{"AnimationSerial", "1", false, animation},
                    Case{"AnimationOnEightThreads", "8", false, animation},
                    Case{"SingleFrame", "8", false, singleFrame},
                    Case{"Append", "8", true, appended}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace quorb::test
