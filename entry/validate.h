// The argument tests of one call of zntFunction, in the order in which they
// run, and the extraction of the arguments into a write request.
#pragma once

#include <cstdint>
#include <optional>

#include "entry/errors.h"
#include "entry/write_request.h"
#include "interface/host_api.h"

namespace quorb {

// The first failing test of the 14 arguments, or nothing when all pass.
// Reads nothing of inputs when inputCount is not 14.
std::optional<ArgumentError> checkArguments(int32_t inputCount,
                                            const HostArray* const inputs[]);

// The host buffers a request holds: filename and comment.
struct RequestBuffers {
  char* filename = nullptr;
  char* comment = nullptr;
  void release();  // znFree of both, in that order
};

// Fills request from arguments that passed checkArguments. The buffers it
// takes go to buffers, also when it returns an error (a Filename whose
// characters hold a zero, which would silently name a shorter path).
std::optional<ArgumentError> extractRequest(const HostArray* const inputs[],
                                            WriteRequest& request,
                                            RequestBuffers& buffers);

// A host number as a 32-bit integer: truncated toward zero; not a number
// gives 0, and values beyond the range the nearer of INT32_MIN and INT32_MAX.
int32_t toInt32(double value);

}  // namespace quorb
