// Frames on their way into the file: compressed ahead on worker threads
// while the caller goes on, written in the order they came.
//
// The caller's thread pushes frames and writes them: after each push it
// writes the frames at the head that are ready, and when the frames in
// flight pass their bound (a count and a number of bytes) it writes the
// oldest, waiting for its worker or compressing it itself, streamed, when
// no worker has begun it or its worker ran out of memory. Workers are taken
// from the process's budget as frames wait for them, and live until the
// queue stops. With none (one thread, or none to be had) every frame is
// written as it is pushed. Each frame is its own LZW stream, so the bytes
// are the same either way.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/outcome.h"
#include "lzw/lzw_encoder.h"

namespace quorb {

// One frame as the file holds it: everything but the pixels' codes.
struct FrameLayout {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t delay = 0;
  int32_t disposal = 0;  // 0 to 7
  int32_t reserved = 0;  // 0 to 7, the control's reserved bits
  int32_t transparent = -1;
  bool userInput = false;
  int32_t tableCount = 0;  // its own table's, or 0 for the global one
  std::array<uint8_t, 768> table{};
  int32_t codeSize = 2;  // the LZW minimum code size, 2 to 8

  int64_t pixelCount() const { return int64_t{width} * height; }
};

struct FrameJob {
  enum class State { queued, encoding, ready, failed };

  FrameLayout layout;
  const uint8_t* pixels = nullptr;  // width x height, row after row
  std::vector<uint8_t> owned;       // the pixels, when they are a copy
  std::vector<uint8_t> encoded;     // the image data, once ready
  State state = State::queued;
};

// Writes a frame into the file: from its encoded image data, or
// compressing its pixels as it goes when encoded is null.
class FrameWriter {
 public:
  virtual Outcome writeFrame(const FrameJob& job,
                             const std::vector<uint8_t>* encoded) = 0;

 protected:
  FrameWriter() = default;
  ~FrameWriter() = default;
  FrameWriter(const FrameWriter&) = default;
  FrameWriter& operator=(const FrameWriter&) = default;
};

class FrameQueue {
 public:
  // At most maxWorkers workers (0: every frame written as it is pushed).
  FrameQueue(int32_t maxWorkers, DictionaryChoice dictionary,
             const std::atomic<bool>& cancelled, FrameWriter& writer);
  ~FrameQueue();  // stops and joins the workers
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Whether a pushed frame may borrow the caller's pixels only for the
  // length of the call (true when frames are written as they come).
  bool writesAsPushed() const { return maxWorkers_ == 0; }

  // Writes a frame at once, compressing it as it goes; for when no frame
  // is in flight.
  Outcome writeNow(const FrameJob& job) {
    return writer_.writeFrame(job, nullptr);
  }
  // Takes the frame; writes frames as the bound and readiness allow. When
  // it throws std::bad_alloc, it has not taken the frame.
  Outcome push(std::unique_ptr<FrameJob> job);
  // Writes every frame still in flight.
  Outcome drain();
  // Drops the frames in flight and stops the workers.
  void stop();

 private:
  Outcome writeHead(bool wait);
  Outcome writeOldest();
  void startWorker();
  void work() noexcept;
  bool overBound() const;

  const int32_t maxWorkers_;
  const DictionaryChoice dictionary_;
  const std::atomic<bool>& cancelled_;
  FrameWriter& writer_;

  std::mutex mutex_;
  std::condition_variable queued_;  // a frame waits for a worker, or stop
  std::condition_variable ready_;   // a worker ended a frame
  std::deque<std::unique_ptr<FrameJob>> jobs_;  // in file order
  int64_t bytesInFlight_ = 0;
  int32_t idleWorkers_ = 0;
  bool stopping_ = false;
  bool budgetSpent_ = false;
  std::vector<std::thread> workers_;
  int32_t workersGranted_ = 0;
};

}  // namespace quorb
