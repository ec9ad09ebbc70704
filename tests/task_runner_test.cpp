#include "base/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

namespace quorb {
namespace {

TEST(TaskRunner, RunsEveryTaskOnceAtAnyThreadCount) {
  for (const int32_t threads : {1, 2, 8, 100}) {
    for (const int64_t count : {0, 1, 7, 1000}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << count);
      std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
      const auto task = [&](int64_t i) { ++runs[static_cast<size_t>(i)]; };
      EXPECT_FALSE(runTasks(count, threads, task));
      for (const std::atomic<int>& run : runs) EXPECT_EQ(run.load(), 1);
    }
  }
}

// A failure is a value, and the tasks not yet begun are skipped.
TEST(TaskRunner, HandsBackTheFirstFailure) {
  struct Case {
    void (*fail)();
    TaskFailure expected;
  };
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, TaskFailure::outOfMemory},
      {[] { throw std::runtime_error("x"); }, TaskFailure::unexpected},
      {[] { throw 7; }, TaskFailure::unexpected},
  };
  for (const Case& c : cases) {
    for (const int32_t threads : {1, 4}) {
      const auto task = [&](int64_t i) {
        if (i == 3) c.fail();
      };
      // 2^40 tasks would not end in a test's time: returning shows that the
      // rest were skipped.
      EXPECT_EQ(runTasks(int64_t{1} << 40, threads, task), c.expected);
    }
  }
}

// The serial order that a lone thread keeps: a task may wait for work begun
// before it.
TEST(TaskRunner, TakesIndicesInIncreasingOrder) {
  std::vector<int64_t> order;
  const auto task = [&](int64_t i) { order.push_back(i); };
  ASSERT_FALSE(runTasks(5, 1, task));
  EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace quorb
