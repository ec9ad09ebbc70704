#include "writer/frame_pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "lzw/image_data.h"

namespace quorb {
namespace {

// Frames in flight: twice the workers, so that none waits for the writer
// while it writes one frame, within a bound on the pixels they hold.
constexpr int64_t kInFlightPixels = int64_t{1} << 28;

}  // namespace

FramePipeline::FramePipeline(const Frames& frames, int32_t workers)
    : frames_(frames) {
  const int64_t framePixels = int64_t{frames.width} * int64_t{frames.height};
  const int64_t byMemory = std::max<int64_t>(1, kInFlightPixels / framePixels);
  workers = std::max(1, std::min(workers, frames.frameCount));
  workers = static_cast<int32_t>(std::min<int64_t>(workers, byMemory));
  window_ = static_cast<int32_t>(std::max<int64_t>(
      workers, std::min<int64_t>(2 * int64_t{workers}, byMemory)));
  // One more slot than frames in flight: the one the writer is writing.
  slots_.resize(static_cast<size_t>(window_) + 1);
  // Starting a thread takes a while; the first one starts the others and
  // then works too, so that the caller goes on at once.
  launcher_ = std::thread([this, workers] {
    launch(workers - 1);
    work();
  });
}

FramePipeline::~FramePipeline() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  freed_.notify_all();
  launcher_.join();
  // The launcher has added its last worker.
  for (std::thread& worker : workers_) worker.join();
}

void FramePipeline::launch(int32_t more) {
  workers_.reserve(static_cast<size_t>(more));
  for (int32_t i = 0; i < more; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      return;  // fewer workers: the frames are still all encoded
    }
  }
}

const std::vector<uint8_t>& FramePipeline::take(int32_t k) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Frame k - 1 is written: its slot is free for a frame further on.
  taken_ = k;
  freed_.notify_all();
  Slot& slot = slots_[static_cast<size_t>(k) % slots_.size()];
  encoded_.wait(lock, [&] { return slot.frame == k || failure_ != nullptr; });
  if (failure_ != nullptr) std::rethrow_exception(failure_);
  return slot.bytes;
}

void FramePipeline::work() {
  const int64_t framePixels = int64_t{frames_.width} * int64_t{frames_.height};
  try {
    ImageData encoder(frames_.pixels, frames_.width, frames_.height,
                      frames_.codeSize);
    std::vector<uint8_t> bytes;
    while (true) {
      int32_t k = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Frame k may start once the writer has taken frame k - window_.
        freed_.wait(lock, [&] {
          return stopping_ || nextToEncode_ >= frames_.frameCount ||
                 nextToEncode_ < taken_ + window_;
        });
        if (stopping_ || nextToEncode_ >= frames_.frameCount) return;
        k = nextToEncode_++;
      }
      encoder.setPixels(frames_.pixels + framePixels * k);
      encoder.encode(bytes);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = slots_[static_cast<size_t>(k) % slots_.size()];
        slot.bytes.swap(bytes);
        slot.frame = k;
      }
      encoded_.notify_all();
    }
  } catch (...) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (failure_ == nullptr) failure_ = std::current_exception();
    }
    encoded_.notify_all();
  }
}

}  // namespace quorb
