// The identifier and message of every error, and the one way to report one.
#pragma once

#include "writer/error.h"

namespace quorb {

struct ErrorText {
  const char* identifier;
  const char* message;
};

const ErrorText& errorText(Error error);

// Reports the error through the host's error call, which does not return.
// Release everything the call holds before calling it.
[[noreturn]] void raise(Error error);

}  // namespace quorb
