// The host's call boundary: calls a module's zntFunction, turns the error
// call into a result, and frees whatever host memory the call left behind,
// as a numeric host does when an extension ends in an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interface/host_api.h"

namespace quorb::host {

using ZntFunction = void (*)(int32_t, HostArray**, int32_t, const HostArray**);

struct CallResult {
  bool ok() const { return identifier.empty(); }
  std::string identifier;     // empty when the call ended without an error
  std::string message;        // the message argument, exactly as given
  std::string shownText;      // what a host that formats it as printf shows
  size_t buffersAtError = 0;  // host buffers still held when the error came
  size_t buffersLeft = 0;     // host buffers the call left; the host freed them
};

// Thrown by zntErrMsgIdAndTxt, caught only by callFunction.
struct HostError {
  std::string identifier;
  std::string message;
  std::string shownText;
};

CallResult callFunction(ZntFunction function,
                        const std::vector<const HostArray*>& inputs);

// The host allocator's account of what the current call holds.
size_t outstandingBuffers();
// Frees every buffer still held; returns how many there were.
size_t releaseOutstandingBuffers();

}  // namespace quorb::host
