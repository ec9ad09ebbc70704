/*
 * Keeps a window of unread bytes over a descriptor. peek and line refill it through fill, while
 * read empties it first and then reads straight into the caller's memory, so the three can be
 * mixed without losing bytes. All of them reach the descriptor through readSome.
 */
#include "cli/byte_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/failure.h"
#include "cli/interrupt.h"

namespace quorb::cli {

namespace {
constexpr std::size_t kBufferSize = std::size_t{64} << 10;
}

std::unique_ptr<ByteReader> ByteReader::open(const std::string& path) {
  if (path == "-") {
    return std::unique_ptr<ByteReader>(
        new ByteReader(STDIN_FILENO, false, kStandardInput));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure(path, 0, std::strerror(errno));
  return std::unique_ptr<ByteReader>(new ByteReader(fd, true, path));
}

ByteReader::ByteReader(int fd, bool owned, std::string name)
    : fd_(fd), owned_(owned), name_(std::move(name)), buffer_(kBufferSize) {
  struct stat info = {};
  // A pipe or a failed fstat is no error; the size just stays -1.
  if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
    fileSize_ = static_cast<std::int64_t>(info.st_size);
  }
}

ByteReader::~ByteReader() {
  if (owned_) ::close(fd_);
}

std::size_t ByteReader::readSome(std::uint8_t* out, std::size_t count) {
  for (;;) {
    const ssize_t got = ::read(fd_, out, count);
    if (got >= 0) return static_cast<std::size_t>(got);
    // EINTR without a recorded signal only means trying again.
    if (errno != EINTR) throw Failure(name_, 0, std::strerror(errno));
    if (interruption() != 0) throw Interrupted{};
  }
}

bool ByteReader::fill() {
  // Moves unread bytes to the front: with start_ 100 and end_ 160, 60 bytes move and reading goes
  // on at offset 60.
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buffer_.size()) return true;
  const std::size_t got =
      readSome(buffer_.data() + end_, buffer_.size() - end_);
  end_ += got;
  return got > 0;
}

std::size_t ByteReader::peek(unsigned char* out, std::size_t count) {
  // count must not exceed the buffer's 65536 bytes, since fill returns true on a full buffer
  // without adding anything.
  while (end_ - start_ < count && fill()) {
  }
  const std::size_t have = std::min(count, end_ - start_);
  std::memcpy(out, buffer_.data() + start_, have);
  return have;
}

bool ByteReader::line(std::string& out, std::size_t max,
                      const std::string& what, std::int64_t frame) {
  out.clear();
  for (;;) {
    const auto* begin = buffer_.data() + start_;
    const auto* stop = buffer_.data() + end_;
    const auto* newline = std::find(begin, stop, '\n');
    out.append(begin, newline);
    start_ = static_cast<std::size_t>(newline - buffer_.data());
    // Checked after each append, so input without a newline is stopped at most one buffer past
    // max.
    if (out.size() > max) throw Failure(name_, frame, what);
    if (newline != stop) {
      ++start_;
      return true;
    }
    if (!fill()) {
      if (out.empty()) return false;
      throw Failure(name_, frame, what);
    }
  }
}

std::size_t ByteReader::read(std::uint8_t* out, std::size_t count) {
  std::size_t done = std::min(count, end_ - start_);
  std::memcpy(out, buffer_.data() + start_, done);
  start_ += done;
  // read(2) may return less than asked, as on a pipe, so only 0 counts as the end.
  while (done < count) {
    const std::size_t got = readSome(out + done, count - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace quorb::cli
