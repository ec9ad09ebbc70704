// The host's call boundary: calls a module's zntFunction, turns the error
// call into a result, and frees whatever host memory the call left behind,
// as a numeric host does when an extension ends in an error.
//
// Each call is its own scope: the buffers the module takes from the host
// allocator during a call are accounted to that call alone, so calls on
// several threads at once never free each other's buffers.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "interface/host_api.h"

namespace quorb::host {

using ZntFunction = void (*)(int32_t, HostArray**, int32_t, const HostArray**);

// How the host's error call leaves the module: by throwing a C++ exception
// of the host's own (a C++ host), or by longjmp back to the call boundary
// (a C host). The module must survive both.
enum class ErrorExit { throwing, longJump };

struct CallResult {
  bool ok() const { return identifier.empty(); }
  std::string identifier;     // empty when the call ended without an error
  std::string message;        // the message argument, exactly as given
  std::string shownText;      // what a host that formats it as printf shows
  size_t buffersAtError = 0;  // host buffers still held when the error came
  size_t buffersLeft = 0;     // host buffers the call left; the host freed them
};

// Thrown by zntErrMsgIdAndTxt in a throwing call, caught only by
// callFunction.
struct HostError {
  std::string identifier;
  std::string message;
  std::string shownText;
};

// One call in progress on a thread: how its error call leaves, what it
// reported, and the host buffers it holds.
struct CallFrame {
  ErrorExit exit = ErrorExit::throwing;
  std::jmp_buf jump{};  // where a longJump call's error call returns to
  bool reported = false;
  bool reporting = false;  // the error call is at work
  HostError error;
  size_t buffersAtError = 0;
  std::unordered_set<void*> held;
};

// The call in progress on this thread, or null.
CallFrame*& currentCall();

CallResult callFunction(ZntFunction function,
                        const std::vector<const HostArray*>& inputs,
                        ErrorExit exit = ErrorExit::throwing);

// The host buffers that the call in progress on this thread holds.
size_t outstandingBuffers();
// Frees every buffer the call in progress on this thread holds; returns how
// many there were.
size_t releaseOutstandingBuffers();

}  // namespace quorb::host
