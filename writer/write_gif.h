// The write driver: turns one request into bytes on disk.
//
// Overwrite mode writes a whole new stream (header, screen descriptor,
// global table, comment, looping extension, then one frame segment per
// frame, then the trailer). Append mode writes one frame segment in place of
// an existing GIF89a file's last byte, then the trailer.
//
// The driver is the only part of the system that opens, positions, reads or
// closes a file. It builds the blocks of the chain once per call, and has
// everything the serial path needs (the encoder's dictionary and buffers,
// the stream's buffer) before any file is opened. It is the writer's one
// failure boundary: nothing thrown inside leaves it, and whatever it returns,
// it has closed the file and released everything it built, so the caller
// can report the error with nothing left to release.
#pragma once

#include <optional>

#include "writer/error.h"
#include "writer/write_request.h"

namespace quorb {

// Nothing on success; otherwise the error to report. A failed call leaves an
// existing file as it was, but for an overwrite that failed while writing.
// Memory that cannot be had for threads only makes the call serial; memory
// the serial path needs is outOfMemory, before the file is opened.
std::optional<WriteError> writeGif(const WriteRequest& request) noexcept;

}  // namespace quorb
