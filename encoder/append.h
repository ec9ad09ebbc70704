// One frame appended to an existing GIF89a file, in place of its trailer.
//
// Only bytes 3 to 5 (the version, "89a") and the last byte (the trailer)
// are read, and the screen descriptor's packed byte when the frame has no
// table of its own, to know the size of the table it is drawn with. The
// frame is written with an LZW code size of 8, its own table as a local
// table, then the trailer. A write that fails puts the file back as it was,
// through a second handle on it, whatever is renamed onto its path.
#pragma once

#include "base/outcome.h"
#include "quorb/quorb.h"

namespace quorb {

Outcome appendFrame(const char* path, const quorb_frame& frame);

}  // namespace quorb
