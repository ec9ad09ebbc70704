/*
 * Owns one stdio stream and, on request, a duplicate descriptor of the same file for undoing an
 * append. A successful open() comes first, then keepForRestore() while the stream is open, and
 * then either close() or restore() ends the stream. The duplicate stays open until the destructor.
 */
#include "encoder/output_file.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorb {
namespace {

// The encoder hands the stream whole chunks, which pass the buffer by.
constexpr size_t kBufferSize = size_t{1} << 12;

// The flag of a mode that keeps the handle from child processes.
#if defined(__GLIBC__)
constexpr char kCloseOnExec[] = "e";
#elif defined(_WIN32)
constexpr char kCloseOnExec[] = "N";
#else
constexpr char kCloseOnExec[] = "";
#endif

}  // namespace

OutputFile::OutputFile() : buffer_(new char[kBufferSize]) {}

OutputFile::~OutputFile() {
  // Closing flushes through buffer_, which is still alive here because members are destroyed after
  // this body.
  if (file_ != nullptr) std::fclose(file_);
#if defined(_WIN32)
  if (kept_ >= 0) _close(kept_);
#else
  if (kept_ >= 0) ::close(kept_);
#endif
}

bool OutputFile::open(const char* name, const char* mode) {
  char fullMode[8] = {};
  std::snprintf(fullMode, sizeof fullMode, "%s%s", mode, kCloseOnExec);
  file_ = std::fopen(name, fullMode);
  if (file_ == nullptr) return false;
  std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
  return true;
}

bool OutputFile::close() {
  // ferror catches an earlier failed write that a clean last flush would hide.
  bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  if (std::fclose(file_) != 0) written = false;
  file_ = nullptr;
  return written;
}

bool OutputFile::keepForRestore() {
#if defined(_WIN32)
  kept_ = _dup(_fileno(file_));
#else
  kept_ = fcntl(fileno(file_), F_DUPFD_CLOEXEC, 0);
#endif
  return kept_ >= 0;
}

void OutputFile::restore(long length, int trailer) {
  // Closed before the cut, because fclose may still flush buffered bytes into the file.
  std::fclose(file_);
  file_ = nullptr;
  const auto byte = static_cast<unsigned char>(trailer);
#if defined(_WIN32)
  _chsize_s(kept_, length);
  if (_lseeki64(kept_, length - 1, SEEK_SET) == length - 1) {
    _write(kept_, &byte, 1);
  }
#else
  if (ftruncate(kept_, static_cast<off_t>(length)) == 0) {
    // With length 100 the byte lands at offset 99, so the size stays 100.
    pwrite(kept_, &byte, 1, static_cast<off_t>(length - 1));
  }
#endif
}

}  // namespace quorb
