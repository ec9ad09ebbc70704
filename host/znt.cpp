// libznt of our host: the error call and the call boundary that catches it.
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

namespace quorb::host {

CallResult callFunction(ZntFunction function,
                        const std::vector<const HostArray*>& inputs) {
  CallResult result;
  std::vector<const HostArray*> arguments = inputs;
  try {
    function(0, nullptr, static_cast<int32_t>(arguments.size()),
             arguments.empty() ? nullptr : arguments.data());
  } catch (const HostError& error) {
    result.identifier = error.identifier;
    result.message = error.message;
    result.buffersAtError = outstandingBuffers();
  }
  result.buffersLeft = releaseOutstandingBuffers();
  return result;
}

}  // namespace quorb::host
