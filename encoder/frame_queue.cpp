#include "encoder/frame_queue.h"

#include <chrono>
#include <new>

#include "base/task_runner.h"

namespace quorb {
namespace {

// Bytes in flight (pixels held and image data encoded): less on a 32-bit
// build, whose address space also holds the host and the input.
constexpr int64_t kInFlightBytes =
    sizeof(void*) >= 8 ? int64_t{256} << 20 : int64_t{48} << 20;

// How long a wait goes before it looks at the cancel flag again, which a
// signal handler sets without waking anyone. Timed on the system clock,
// whose waits every glibc the module loads on has.
constexpr auto kCancelPoll = std::chrono::milliseconds(5);

std::chrono::system_clock::time_point pollDeadline() {
  return std::chrono::system_clock::now() + kCancelPoll;
}

// The most bytes a frame's image data takes: a code of at most 12 bits per
// pixel, clear codes, a length byte per sub-block and the bytes around them.
int64_t encodedBound(int64_t pixelCount) {
  return pixelCount * 3 / 2 + pixelCount / 128 + 64;
}

int64_t costOf(const FrameJob& job) {
  return static_cast<int64_t>(job.owned.size()) +
         encodedBound(job.layout.pixelCount());
}

}  // namespace

FrameQueue::FrameQueue(int32_t maxWorkers, DictionaryChoice dictionary,
                       const std::atomic<bool>& cancelled, FrameWriter& writer)
    : maxWorkers_(maxWorkers < 0 ? 0 : maxWorkers),
      dictionary_(dictionary),
      cancelled_(cancelled),
      writer_(writer) {}

FrameQueue::~FrameQueue() { stop(); }

bool FrameQueue::overBound() const {
  const auto window = static_cast<size_t>(2 * workers_.size() + 2);
  return jobs_.size() > window || bytesInFlight_ > kInFlightBytes;
}

Outcome FrameQueue::push(std::unique_ptr<FrameJob> job) {
  if (maxWorkers_ == 0) return writer_.writeFrame(*job, nullptr);
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    const int64_t cost = costOf(*job);
    jobs_.push_back(std::move(job));
    bytesInFlight_ += cost;
    // A worker once a second frame waits: the caller compresses a lone
    // frame itself, sooner than a thread could be started for it.
    if (jobs_.size() >= 2 && idleWorkers_ == 0 && !budgetSpent_ &&
        static_cast<int32_t>(workers_.size()) < maxWorkers_) {
      startWorker();
    }
  }
  queued_.notify_one();
  while (true) {
    bool over = false;
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      over = overBound();
    }
    if (!over) break;
    if (Outcome written = writeOldest(); !written.ok()) return written;
  }
  return writeHead(false);
}

// Starts one more worker, with the lock held; a thread or a place in the
// budget that cannot be had ends the trying.
void FrameQueue::startWorker() {
  if (takeWorkerBudget(1) == 0) {
    budgetSpent_ = true;
    return;
  }
  try {
    workers_.reserve(workers_.size() + 1);
    workers_.emplace_back([this] { work(); });
    ++workersGranted_;
  } catch (...) {
    returnWorkerBudget(1);
    budgetSpent_ = true;
  }
}

// Writes the frames at the head that are ready (all of them, waiting for
// each, when wait is set).
Outcome FrameQueue::writeHead(bool wait) {
  while (true) {
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      if (jobs_.empty()) return {};
      const FrameJob::State state = jobs_.front()->state;
      if (!wait && state != FrameJob::State::ready) return {};
    }
    if (Outcome written = writeOldest(); !written.ok()) return written;
  }
}

Outcome FrameQueue::writeOldest() {
  std::unique_ptr<FrameJob> job;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    FrameJob& head = *jobs_.front();
    if (head.state == FrameJob::State::queued) {
      head.state = FrameJob::State::failed;  // no worker takes it now
    }
    while (head.state == FrameJob::State::encoding) {
      if (cancelled_.load(std::memory_order_relaxed)) return {QUORB_CANCELLED};
      ready_.wait_until(lock, pollDeadline());
    }
    job = std::move(jobs_.front());
    jobs_.pop_front();
    bytesInFlight_ -= costOf(*job);
  }
  if (cancelled_.load(std::memory_order_relaxed)) return {QUORB_CANCELLED};
  const bool ready = job->state == FrameJob::State::ready;
  return writer_.writeFrame(*job, ready ? &job->encoded : nullptr);
}

Outcome FrameQueue::drain() { return writeHead(true); }

void FrameQueue::stop() {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  returnWorkerBudget(workersGranted_);
  workersGranted_ = 0;
  const std::lock_guard<std::mutex> guard(mutex_);
  jobs_.clear();
  bytesInFlight_ = 0;
}

// A worker: compresses the oldest frame no one has begun, until the queue
// stops. Memory it cannot have leaves that frame to the writer.
void FrameQueue::work() noexcept {
  LzwEncoder encoder(dictionary_);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (stopping_) return;
    FrameJob* job = nullptr;
    for (const auto& waiting : jobs_) {
      if (waiting->state == FrameJob::State::queued) {
        job = waiting.get();
        break;
      }
    }
    if (job == nullptr) {
      ++idleWorkers_;
      queued_.wait(lock);
      --idleWorkers_;
      continue;
    }
    job->state = FrameJob::State::encoding;
    lock.unlock();
    bool encoded = !cancelled_.load(std::memory_order_relaxed);
    if (encoded) {
      try {
        const int64_t pixels = job->layout.pixelCount();
        encoder.reserve(pixels, job->layout.codeSize);
        job->encoded.reserve(static_cast<size_t>(encodedBound(pixels)));
        MemorySink sink(job->encoded);
        encoder.encode(job->pixels, pixels, job->layout.codeSize, sink);
      } catch (...) {
        encoded = false;
        std::vector<uint8_t>().swap(job->encoded);
      }
    }
    lock.lock();
    job->state = encoded ? FrameJob::State::ready : FrameJob::State::failed;
    ready_.notify_all();
  }
}

}  // namespace quorb
