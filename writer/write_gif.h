// The write driver: turns one request into bytes on disk.
//
// Overwrite mode writes a whole new stream (header, screen descriptor,
// global table, comment, looping extension, then one frame segment per
// frame, then the trailer). Append mode writes one frame segment in place of
// an existing GIF89a file's last byte, then the trailer.
//
// The driver is the only part of the system that opens, positions, reads or
// closes a file. It builds the nine blocks of the chain once per call, before
// any file is opened, and releases everything it built before it returns, so
// the caller can report a returned error with nothing left to release.
#pragma once

#include <optional>

#include "writer/error.h"
#include "writer/write_request.h"

namespace quorb {

// Nothing on success; otherwise the error to report. A failed call leaves an
// existing file as it was, but for an overwrite that failed while writing.
std::optional<WriteError> writeGif(const WriteRequest& request);

}  // namespace quorb
