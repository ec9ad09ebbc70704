// The host's call boundary: calls zntFunction, catches the error call's
// exception, and frees what the call left behind.
#include "host/call.h"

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
    result.shownText = error.shownText;
    result.buffersAtError = outstandingBuffers();
  }
  result.buffersLeft = releaseOutstandingBuffers();
  return result;
}

}  // namespace quorb::host
