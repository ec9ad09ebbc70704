// zntFunction: the module's one entry point. Tests the 14 arguments, extracts
// them into a request, hands it to the write driver, and reports the first
// error. Everything the call holds is released before the error call, which
// does not return.
#include "entry/errors.h"
#include "entry/validate.h"
#include "entry/write_call.h"
#include "interface/host_api.h"

extern "C" QUORB_EXPORT void zntFunction(int32_t /*outputCount*/,
                                         HostArray* /*outputs*/[],
                                         int32_t inputCount,
                                         const HostArray* inputs[]) {
  if (auto error = quorb::checkArguments(inputCount, inputs)) {
    quorb::raise(*error);
  }
  quorb::RequestBuffers buffers;
  quorb::WriteRequest request;
  std::optional<quorb::ErrorCode> error;
  if (auto argumentError = quorb::extractRequest(inputs, request, buffers)) {
    error = *argumentError;
  } else if (auto writeError = quorb::writeRequest(request)) {
    error = *writeError;
  }
  buffers.release();
  if (error) quorb::raise(*error);
}
