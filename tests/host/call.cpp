// The host's call boundary: calls zntFunction in a scope of its own, leaves
// it through the error call by either exit, and frees what the call left
// behind.
#include "tests/host/call.h"

#include <cstdlib>
#include <utility>

namespace quorb::host {
namespace {

void invoke(ZntFunction function, std::vector<const HostArray*>& arguments) {
  function(0, nullptr, static_cast<int32_t>(arguments.size()),
           arguments.empty() ? nullptr : arguments.data());
}

// Its own function, so that nothing of the caller's lives in registers
// across the setjmp; the error call's longjmp lands here.
void invokeJumping(ZntFunction function,
                   std::vector<const HostArray*>& arguments, CallFrame& frame) {
  if (setjmp(frame.jump) == 0) invoke(function, arguments);
}

}  // namespace

CallResult callFunction(ZntFunction function,
                        const std::vector<const HostArray*>& inputs,
                        ErrorExit exit) {
  std::vector<const HostArray*> arguments = inputs;
  CallFrame frame;
  frame.exit = exit;
  CallFrame* const outer = std::exchange(currentCall(), &frame);
  if (exit == ErrorExit::longJump) {
    invokeJumping(function, arguments, frame);
  } else {
    try {
      invoke(function, arguments);
    } catch (const HostError& error) {
      frame.reported = true;
      frame.error = error;
      frame.buffersAtError = frame.held.size();
    }
  }
  currentCall() = outer;
  CallResult result;
  if (frame.reported) {
    result.identifier = frame.error.identifier;
    result.message = frame.error.message;
    result.shownText = frame.error.shownText;
    result.buffersAtError = frame.buffersAtError;
  }
  result.buffersLeft = frame.held.size();
  for (void* memory : frame.held) std::free(memory);
  return result;
}

}  // namespace quorb::host
