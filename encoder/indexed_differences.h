// Indexed frames as frame differences (options.differences 1): the first
// frame whole, each later one as the rectangle that changed from the frame
// before, its unchanged pixels transparent where the table leaves an index
// unused, every frame keeping what it drew (disposal 1), so the frames a
// decoder shows are exactly the frames given. A pixel changed where its
// index changed (two frames on the global table) or its color did. The
// color layer's differencing makes the pieces (color/frame_differences.h),
// so the stage is the color layer's, handed to the encoders it is linked
// into.
#pragma once

#include <cstddef>
#include <memory>

#include "base/outcome.h"
#include "encoder/frame_queue.h"
#include "quorb/quorb.h"

namespace quorb {

class Encoder;

class IndexedDifferences {
 public:
  virtual ~IndexedDifferences() = default;
  IndexedDifferences(const IndexedDifferences&) = delete;
  IndexedDifferences& operator=(const IndexedDifferences&) = delete;

  // A frame checked (then refused with the code of the field that cannot
  // be followed, changing nothing), laid out as its piece, and handed to
  // the encoder; layout holds the frame's own settings, its pixels' rows
  // are stride apart.
  virtual Outcome add(const quorb_frame& frame, const FrameLayout& layout,
                      size_t stride) = 0;

 protected:
  IndexedDifferences() = default;
};

std::unique_ptr<IndexedDifferences> makeIndexedDifferences(Encoder& encoder);

}  // namespace quorb
