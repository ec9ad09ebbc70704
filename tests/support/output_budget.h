// Output that stops after a given number of bytes: the process's file size
// limit (RLIMIT_FSIZE) lowered for the length of some work, with SIGXFSZ
// ignored, so that writes past the budget fail with EFBIG as on a full disk.
#pragma once

#include <sys/resource.h>

#include <functional>

namespace quorb::test {

void withOutputBudget(rlim_t budget, const std::function<void()>& work);

}  // namespace quorb::test
