#include "encoder/sink.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "encoder/output_file.h"
#include "encoder/path_sink.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorb {
namespace {

// Opened with "wb" when the first byte comes, written as it goes.
class InPlaceSink final : public Sink {
 public:
  explicit InPlaceSink(const char* path) : path_(path) {}

  std::FILE* stream(Outcome& failure) override {
    if (!opened_) {
      opened_ = true;
      errno = 0;
      if (!file_.open(path_.c_str(), "wb")) {
        openError_ = errno;
      }
    }
    if (file_.stream() == nullptr) failure = {QUORB_ERROR_OPEN, openError_};
    return file_.stream();
  }

  Outcome finish() override {
    if (file_.stream() == nullptr) return {QUORB_ERROR_OPEN, openError_};
    errno = 0;
    if (!file_.close()) return {QUORB_ERROR_WRITE, errno};
    return {};
  }

  void abort() override {
    if (file_.stream() != nullptr) file_.close();
  }

 private:
  std::string path_;
  OutputFile file_;
  bool opened_ = false;
  int openError_ = 0;
};

#if !defined(_WIN32)

// Stream buffer of the sinks that make their own streams.
constexpr size_t kStreamBuffer = size_t{1} << 16;

// Flushes and closes a stream of the sink's own; false when any output to
// it failed. The stream is gone either way.
bool closeStream(std::FILE*& file) {
  bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
  if (std::fclose(file) != 0) written = false;
  file = nullptr;
  return written;
}

// Bytes handed on by a function of the sink's own behind a stream of ours
// (fopencookie), in chunks of the stream's buffer. The first failure stays
// with its errno; what is still buffered at an abort is not handed on.
class HandingSink : public Sink {
 public:
  HandingSink() : buffer_(new char[kStreamBuffer]) {}

  Outcome open() {
    cookie_io_functions_t functions{};
    functions.write = &HandingSink::writeThrough;
    file_ = fopencookie(this, "w", functions);
    if (file_ == nullptr) return {QUORB_ERROR_OUT_OF_MEMORY, errno};
    std::setvbuf(file_, buffer_.get(), _IOFBF, kStreamBuffer);
    return {};
  }

  std::FILE* stream(Outcome& /*failure*/) override { return file_; }

  Outcome finish() override {
    if (!closeStream(file_)) return {QUORB_ERROR_WRITE, error_};
    return {};
  }

  void abort() override {
    if (file_ == nullptr) return;
    dropping_ = true;
    std::fclose(file_);
    file_ = nullptr;
  }

  int lastError() const override { return error_; }

 protected:
  // Hands size bytes on; 0, or the errno of a failure.
  virtual int handOn(const char* bytes, size_t size) = 0;

 private:
  static ssize_t writeThrough(void* cookie, const char* bytes, size_t size) {
    auto* self = static_cast<HandingSink*>(cookie);
    if (self->dropping_) return static_cast<ssize_t>(size);
    if (self->error_ != 0) return -1;
    if (const int error = self->handOn(bytes, size); error != 0) {
      self->error_ = error;
      errno = error;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  std::unique_ptr<char[]> buffer_;
  std::FILE* file_ = nullptr;
  int error_ = 0;
  bool dropping_ = false;
};

// The caller's descriptor, written through writeWatching, so that a cancel
// reaches a write blocked on a full pipe. The descriptor is never closed.
class DescriptorSink final : public HandingSink {
 public:
  DescriptorSink(int fd, const std::atomic<bool>& cancelled)
      : fd_(fd), cancelled_(cancelled) {}
  ~DescriptorSink() override { abort(); }

  Outcome open() {
    struct stat status {};
    if (fstat(fd_, &status) != 0) return {QUORB_ERROR_OPEN, errno};
    regular_ = S_ISREG(status.st_mode);
    return HandingSink::open();
  }

 private:
  int handOn(const char* bytes, size_t size) override {
    return writeWatching(fd_, regular_, bytes, size, cancelled_) ? 0 : errno;
  }

  int fd_;
  const std::atomic<bool>& cancelled_;
  bool regular_ = true;
};

// The caller's callback.
class CallbackSink final : public HandingSink {
 public:
  CallbackSink(quorb_write_fn write, void* user) : write_(write), user_(user) {}
  ~CallbackSink() override { abort(); }

 private:
  int handOn(const char* bytes, size_t size) override {
    return write_(user_, bytes, size);
  }

  quorb_write_fn write_;
  void* user_;
};

// A growing buffer, through open_memstream.
class MemoryStreamSink final : public Sink {
 public:
  ~MemoryStreamSink() override {
    abort();
    std::free(bytes_);
  }

  Outcome open() {
    file_ = open_memstream(&bytes_, &size_);
    if (file_ == nullptr) return {QUORB_ERROR_OUT_OF_MEMORY, errno};
    return {};
  }

  std::FILE* stream(Outcome& /*failure*/) override { return file_; }

  Outcome finish() override {
    if (!closeStream(file_)) return {QUORB_ERROR_OUT_OF_MEMORY, ENOMEM};
    finished_ = true;
    return {};
  }

  void abort() override {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

  bool take(void** bytes, size_t* size) override {
    if (!finished_ || bytes_ == nullptr) return false;
    *bytes = bytes_;
    *size = size_;
    bytes_ = nullptr;
    size_ = 0;
    return true;
  }

 private:
  std::FILE* file_ = nullptr;
  char* bytes_ = nullptr;
  size_t size_ = 0;
  bool finished_ = false;
};

}  // namespace

bool writeWatching(int fd, bool regular, const char* bytes, size_t size,
                   const std::atomic<bool>& cancelled) {
  // A pipe takes PIPE_BUF bytes without blocking once poll says it has
  // room; a regular file never blocks for long.
  constexpr size_t kPiece = 4096;
  constexpr int kPollMilliseconds = 20;
  while (size > 0) {
    if (cancelled.load(std::memory_order_relaxed)) {
      errno = ECANCELED;
      return false;
    }
    if (!regular) {
      pollfd watched{fd, POLLOUT, 0};
      const int ready = poll(&watched, 1, kPollMilliseconds);
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) continue;
    }
    const size_t piece = regular || size < kPiece ? size : kPiece;
    const ssize_t done = write(fd, bytes, piece);
    if (done < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

namespace {

template <class Made>
std::unique_ptr<Sink> opened(std::unique_ptr<Made> sink, Outcome& failure) {
  failure = sink->open();
  if (!failure.ok()) return nullptr;
  return sink;
}

#endif

}  // namespace

std::unique_ptr<Sink> openSink(const quorb_sink& description,
                               const std::atomic<bool>& cancelled,
                               Outcome& failure) {
  (void)cancelled;  // an in-place file, the one sink on every system, blocks
                    // as its system's files do
  switch (description.kind) {
    case QUORB_SINK_IN_PLACE:
      return std::make_unique<InPlaceSink>(description.path);
#if !defined(_WIN32)
    case QUORB_SINK_PATH:
      return openPathSink(description.path, cancelled, failure);
    case QUORB_SINK_FD:
      return opened(std::make_unique<DescriptorSink>(description.fd, cancelled),
                    failure);
    case QUORB_SINK_MEMORY:
      return opened(std::make_unique<MemoryStreamSink>(), failure);
    case QUORB_SINK_CALLBACK:
      return opened(
          std::make_unique<CallbackSink>(description.write, description.user),
          failure);
#endif
    default:
      failure = {QUORB_ERROR_SINK, 0};
      return nullptr;
  }
}

}  // namespace quorb
