// The frames of a new animation compressed on worker threads, each into a
// buffer of its compressed size, and handed to the writer in frame order.
// The bytes are exactly those the serial writer streams: each frame is its
// own LZW stream, encoded by its own ImageData.
//
// Only a window of frames is in flight: a worker starts frame k once frame
// k - window has been written. Every worker is joined when the pipeline is
// destroyed, before the call that made it returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorb {

class FramePipeline {
 public:
  struct Frames {
    const uint8_t* pixels;  // frameCount frames of width x height
    int32_t width;
    int32_t height;
    int32_t frameCount;
    int32_t codeSize;
  };

  // Starts workers threads (at least 1, at most one per frame); throws
  // std::system_error when not even one can be started.
  FramePipeline(const Frames& frames, int32_t workers);
  ~FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // The image data block of frame k, waiting until it is encoded. Frames
  // are taken in order, each once; the bytes stay valid until the next
  // call. Rethrows what a worker threw (an allocation that failed).
  const std::vector<uint8_t>& take(int32_t k);

 private:
  struct Slot {
    std::vector<uint8_t> bytes;
    int32_t frame = -1;  // the frame whose bytes these are, once encoded
  };

  void launch(int32_t more);
  void work();

  Frames frames_;
  int32_t window_;
  std::vector<Slot> slots_;  // window_ + 1; frame k in slot k % that

  std::mutex mutex_;
  std::condition_variable encoded_;  // a slot got its frame
  std::condition_variable freed_;    // the writer moved on
  int32_t nextToEncode_ = 0;
  int32_t taken_ = 0;  // frames handed to the writer, the last still in use
  bool stopping_ = false;
  std::exception_ptr failure_;

  std::thread launcher_;              // starts the others, then works
  std::vector<std::thread> workers_;  // only the launcher adds to it
};

}  // namespace quorb
