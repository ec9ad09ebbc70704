// Video input for a build without libavformat and libavcodec.
#include "cli/failure.h"
#include "cli/video_frames.h"

namespace quorb::cli {

bool videoInput() { return false; }

std::unique_ptr<FrameSource> openVideoFrames(const std::string& path,
                                             const Options& /*options*/) {
  throw Failure(path, 0,
                "not a PNG or Y4M file (this quorb was built without video "
                "input)");
}

}  // namespace quorb::cli
