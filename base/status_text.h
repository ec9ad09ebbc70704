// A sentence for each code of the C API.
#pragma once

#include "quorb/quorb.h"

namespace quorb {

// Never null: a code that is none of quorb's gives a sentence that says so.
const char* statusText(quorb_code code);

}  // namespace quorb
