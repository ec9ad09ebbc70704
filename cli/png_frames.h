// cli/png_frames.h: PNG files as frames, read by libspng, in the order
// given and at a rate the caller sets.
//
// Every file's header is read when the source is made, so that a missing
// file, one that is not a PNG, or one of another size fails before any
// frame is encoded. The frames are RGBA when any file has alpha (an alpha
// channel or a tRNS chunk), else RGB: 8 and 16 bits, gray, gray and alpha,
// RGB, RGBA and palette images alike (16-bit samples keep their high byte).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/picture.h"

namespace quorb::cli {

// sizesMayDiffer: frames of another size than the first are let through
// (they are to be resized); otherwise they fail. Up to workerCount(threads)
// frames are decoded at once, each on a thread of its own, ahead of the one
// handed on.
std::unique_ptr<FrameSource> openPngFrames(std::vector<std::string> files,
                                           double fps, bool sizesMayDiffer,
                                           std::int32_t threads);

// True when bytes (at least 8) start as a PNG file does.
bool isPngSignature(const unsigned char* bytes);

}  // namespace quorb::cli
