// cli/interrupt.h: Ctrl-C and SIGTERM. The handler cancels the encoder in
// progress (quorb_cancel is safe there) and raises a flag that the readers
// check when a read is interrupted and main checks between frames; the
// program then leaves no output and exits with 128 + the signal's number.
#pragma once

struct quorb_encoder;

namespace quorb::cli {

// Installs the handlers (without SA_RESTART, so that a blocked read
// returns). Until then, and after, signals do as they would.
void catchInterrupts();
// The encoder to cancel on a signal; nullptr for none.
void cancelOnInterrupt(quorb_encoder* encoder);
// The signal that came (0 for none).
int interruption();

// Thrown where a read was interrupted by a signal that asks to stop.
struct Interrupted {};

}  // namespace quorb::cli
