// libznt of our host: the error call. It does not return; it throws the
// host's own exception, which only the call boundary (call.cpp) catches.
// It keeps the message argument as it was given, and also the text that a
// host formatting it as printf would show, so that tests can hold a module
// to passing its message and nothing else.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/call.h"

extern "C" void zntErrMsgIdAndTxt(const char* identifier, const char* message,
                                  ...) {
  char shown[1024];
  va_list values;
  va_start(values, message);
  std::vsnprintf(shown, sizeof shown, message, values);
  va_end(values);
  throw quorb::host::HostError{identifier, message, shown};
}
