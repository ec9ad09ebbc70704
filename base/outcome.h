// What a step of the encoder came to: a code of the C API and the errno
// that came with it, where the system gave one.
#pragma once

#include "quorb/quorb.h"

namespace quorb {

struct Outcome {
  quorb_code code = QUORB_OK;
  int errorNumber = 0;

  bool ok() const { return code == QUORB_OK; }
};

inline Outcome failure(quorb_code code, int errorNumber = 0) {
  return {code, errorNumber};
}

}  // namespace quorb
