// The module's write: one request, checked and extracted from the 14
// arguments, written through quorb's encoder.
//
// Overwrite mode checks the colormap's pages and every pixel of every frame
// against the table each is drawn with, then makes an encoder that writes
// the file in place (opened with "wb" when its first frame is written, as
// the module always has), and adds the frames: frame 1 drawn with the
// global table (the colormap's first page), frames 2 on with their own page
// when the colormap has one per frame. Every setting is passed as the low
// bits the file keeps of it. Append mode appends one frame with the first
// page as its table.
//
// Nothing thrown leaves it; what it returns is the error to report, with
// everything it made released.
#pragma once

#include <optional>

#include "entry/write_error.h"
#include "entry/write_request.h"

namespace quorb {

std::optional<WriteError> writeRequest(const WriteRequest& request) noexcept;

}  // namespace quorb
