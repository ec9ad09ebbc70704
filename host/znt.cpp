// libznt of our host: the error call. It does not return; it throws the
// host's own exception, which only the call boundary (call.cpp) catches.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/call.h"

extern "C" void zntErrMsgIdAndTxt(const char* identifier, const char* message,
                                  ...) {
  char text[1024];
  va_list values;
  va_start(values, message);
  std::vsnprintf(text, sizeof text, message, values);
  va_end(values);
  throw quorb::host::HostError{identifier, text};
}
