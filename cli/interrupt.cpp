#include "cli/interrupt.h"

#include <atomic>
#include <csignal>

#include "quorb/quorb.h"

namespace quorb::cli {

namespace {

std::atomic<quorb_encoder*> toCancel{nullptr};
volatile std::sig_atomic_t caught = 0;

extern "C" void onSignal(int signal) {
  caught = signal;
  if (quorb_encoder* encoder = toCancel.load()) quorb_cancel(encoder);
}

}  // namespace

void catchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A reader that goes away is a write error (EPIPE), said as one.
  std::signal(SIGPIPE, SIG_IGN);
}

void cancelOnInterrupt(quorb_encoder* encoder) { toCancel.store(encoder); }

int interruption() { return caught; }

}  // namespace quorb::cli
