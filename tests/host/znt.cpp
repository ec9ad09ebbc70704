// libznt of our host: the error call. It does not return: in a throwing call
// it throws the host's own exception, which only the call boundary
// (call.cpp) catches; in a longJump call it jumps back to the boundary.
// It keeps the message argument as it was given, and also the text that a
// host formatting it as printf would show, so that tests can hold a module
// to passing its message and nothing else.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "tests/host/call.h"

namespace quorb::host {

CallFrame*& currentCall() {
  thread_local CallFrame* call = nullptr;
  return call;
}

}  // namespace quorb::host

extern "C" void zntErrMsgIdAndTxt(const char* identifier, const char* message,
                                  ...) {
  quorb::host::CallFrame* call = quorb::host::currentCall();
  if (call != nullptr) call->reporting = true;
  char shown[1024];
  va_list values;
  va_start(values, message);
  std::vsnprintf(shown, sizeof shown, message, values);
  va_end(values);
  if (call == nullptr || call->exit == quorb::host::ErrorExit::throwing) {
    throw quorb::host::HostError{identifier, message, shown};
  }
  call->reported = true;
  call->error = {identifier, message, shown};
  call->buffersAtError = call->held.size();
  std::longjmp(call->jump, 1);
}
