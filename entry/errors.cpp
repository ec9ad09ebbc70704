#include "entry/errors.h"

#include "interface/host_api.h"

namespace quorb {

void raise(ErrorCode code) {
  const ErrorText& text = errorText(code);
  // The message goes as it stands, with nothing to insert into it.
  zntErrMsgIdAndTxt(text.identifier, text.message);
}

}  // namespace quorb
