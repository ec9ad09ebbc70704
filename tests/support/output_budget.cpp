/*
 * Saves the process's limit and signal action, runs the callback under changed ones, then restores
 * both in reverse order.
 */
#include "tests/support/output_budget.h"

#include <signal.h>

namespace quorb::test {

void withOutputBudget(rlim_t budget, const std::function<void()>& work) {
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit limited = old;
  // Only the soft limit drops: an unprivileged process could not raise a lowered hard limit again.
  limited.rlim_cur = budget;
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  setrlimit(RLIMIT_FSIZE, &limited);
  work();
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
}

}  // namespace quorb::test
