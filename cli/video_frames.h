// cli/video_frames.h: a video file's first video stream as RGB (or RGBA,
// where it has alpha) frames at their own timestamps, decoded by
// libavformat and libavcodec and converted by libswscale (BT.601 where the
// stream names no matrix; --matrix and --range override it). Built when
// the build finds those libraries (QUORB_VIDEO); without them, opening a
// video fails saying so.
#pragma once

#include <memory>
#include <string>

#include "cli/options.h"
#include "cli/picture.h"

namespace quorb::cli {

// Whether this program reads video files.
bool videoInput();

// Throws Failure when the file cannot be read as a video.
std::unique_ptr<FrameSource> openVideoFrames(const std::string& path,
                                             const Options& options);

}  // namespace quorb::cli
