#include "writer/frame_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>

#include "lzw/lzw_encoder.h"

namespace quorb {
namespace {

// Encoded frames in flight, in bytes: less on a 32-bit build, whose address
// space also holds the host and the input.
constexpr int64_t kInFlightBytes =
    sizeof(void*) >= 8 ? int64_t{256} << 20 : int64_t{48} << 20;

// The most bytes a frame's image data takes: a code of at most 12 bits per
// pixel, clear codes, a length byte per sub-block and the bytes around them.
int64_t encodedBound(int64_t pixelCount) {
  return pixelCount * 3 / 2 + pixelCount / 128 + 64;
}

struct Slot {
  enum class State { empty, encoding, ready, failed };
  std::vector<uint8_t> bytes;
  int32_t frame = -1;
  State state = State::empty;
};

class Pipeline {
 public:
  Pipeline(const PipelineFrames& frames, int32_t window, FrameWriter& writer)
      : frames_(frames), writer_(writer), window_(window) {}

  void prepare() { slots_.resize(static_cast<size_t>(window_)); }

  void run(int64_t task) {
    if (task == 0) {
      write();
    } else {
      work();
    }
  }

  bool complete() const { return written_ == frames_.frameCount; }

 private:
  Slot& slotOf(int32_t k) { return slots_[static_cast<size_t>(k % window_)]; }

  void write() {
    try {
      for (int32_t k = 0; k < frames_.frameCount; ++k) {
        if (!writeOne(k)) break;
      }
    } catch (...) {
      stop();
      throw;
    }
    stop();
  }

  // Frame k: its worker's bytes, or compressed here.
  bool writeOne(int32_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (k == 0 || nextFrame_ <= k) {  // no worker has begun it
      nextFrame_ = std::max(nextFrame_, k + 1);
      lock.unlock();
      if (!writer_.writeFrame(k, nullptr)) return false;
    } else {
      Slot& slot = slotOf(k);
      encoded_.wait(lock, [&] {
        return slot.frame == k && (slot.state == Slot::State::ready ||
                                   slot.state == Slot::State::failed);
      });
      const bool ready = slot.state == Slot::State::ready;
      lock.unlock();
      if (!writer_.writeFrame(k, ready ? &slot.bytes : nullptr)) return false;
    }
    lock.lock();
    written_ = k + 1;
    freed_.notify_all();
    return true;
  }

  void stop() {
    const std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    freed_.notify_all();
  }

  // Takes frame k once its slot is free; false when there is none to take.
  bool claim(int32_t& k) {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] {
      return stopping_ || nextFrame_ >= frames_.frameCount ||
             nextFrame_ < written_ + window_;
    });
    if (stopping_ || nextFrame_ >= frames_.frameCount) return false;
    k = nextFrame_++;
    Slot& slot = slotOf(k);
    slot.frame = k;
    slot.state = Slot::State::encoding;
    return true;
  }

  bool anyLeft() {
    const std::lock_guard<std::mutex> guard(mutex_);
    return !stopping_ && nextFrame_ < frames_.frameCount;
  }

  // A worker: encodes frames into their slots until none is left. Memory it
  // cannot have ends it; its frame goes to the writer, which waits for no
  // frame that is not ready or given back.
  void work() {
    if (!anyLeft()) return;
    LzwEncoder encoder(frames_.dictionary);
    try {
      encoder.reserve(frames_.pixelCount, frames_.minimumCodeSize);
    } catch (const std::bad_alloc&) {
      return;
    }
    int32_t k = 0;
    while (claim(k)) {
      Slot& slot = slotOf(k);
      // The slot's last frame is written; its buffer is this worker's now.
      std::vector<uint8_t> bytes;
      bytes.swap(slot.bytes);
      bool encoded = true;
      try {
        bytes.clear();
        bytes.reserve(static_cast<size_t>(encodedBound(frames_.pixelCount)));
        MemorySink sink(bytes);
        encoder.encode(frames_.pixels + frames_.pixelCount * k,
                       frames_.pixelCount, frames_.minimumCodeSize, sink);
      } catch (...) {  // a claimed frame always ends, ready or to the writer
        encoded = false;
        std::vector<uint8_t>().swap(bytes);
      }
      {
        const std::lock_guard<std::mutex> guard(mutex_);
        slot.bytes.swap(bytes);
        slot.state = encoded ? Slot::State::ready : Slot::State::failed;
      }
      encoded_.notify_all();
      if (!encoded) return;
    }
  }

  const PipelineFrames frames_;
  FrameWriter& writer_;
  const int32_t window_;
  std::vector<Slot> slots_;  // frame k in slot k % window_

  std::mutex mutex_;
  std::condition_variable encoded_;  // a slot got its frame
  std::condition_variable freed_;    // a frame was written, or the end
  int32_t nextFrame_ = 1;            // the first not yet begun; the writer
                                     // begins frame 0 itself
  int32_t written_ = 0;              // frames written
  bool stopping_ = false;
};

}  // namespace

PipelineResult writeFrames(const PipelineFrames& frames, int32_t threads,
                           FrameWriter& writer) {
  const int64_t byMemory = kInFlightBytes / encodedBound(frames.pixelCount);
  const int64_t workers = std::clamp<int64_t>(
      std::min<int64_t>(
          {int64_t{threads} - 1, int64_t{frames.frameCount} - 1, byMemory}),
      0, 1024);
  // Twice the workers, so that none waits for the writer while it writes a
  // frame, within the bound on memory.
  const auto window = static_cast<int32_t>(
      std::max<int64_t>(1, std::min(2 * workers, std::max(workers, byMemory))));
  Pipeline pipeline(frames, window, writer);
  if (workers > 0) {
    try {
      pipeline.prepare();
    } catch (const std::bad_alloc&) {
      return writeFrames(frames, 1, writer);
    }
  }
  PipelineResult result;
  const auto task = [&pipeline](int64_t i) { pipeline.run(i); };
  result.failure =
      runTasks(workers + 1, static_cast<int32_t>(workers + 1), task);
  result.complete = pipeline.complete();
  return result;
}

}  // namespace quorb
