#include "encoder/path_sink.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorb {
namespace {

constexpr size_t kStreamBuffer = size_t{1} << 16;

// The process's umask, read where Linux shows it; 022 where it cannot be
// read. Setting it to learn it would change it for every other thread.
mode_t processUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 022;
  char line[256];
  mode_t mask = 022;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "Umask:", 6) == 0) {
      mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8) & 0777);
      break;
    }
  }
  std::fclose(status);
  return mask;
}

// A name no one can guess: ".quorb-" and 16 random letters and digits.
std::string randomName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char noise[16] = {};
  if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
    // Without the system's randomness, still a name O_EXCL will guard.
    const auto seed =
        static_cast<unsigned>(getpid()) ^
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(&noise));
    for (size_t i = 0; i < sizeof noise; ++i)
      noise[i] = static_cast<unsigned char>((seed >> (i % 4 * 8)) + i * 37);
  }
  std::string name = ".quorb-";
  for (unsigned char byte : noise) name += kLetters[byte % 36];
  return name + ".tmp";
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  if (folder != nullptr && folder[0] == '/') return folder;
  return "/tmp";
}

// A new file to write and read back, made in folder: unnamed where the
// system has such files (name left empty), else named. -1 and errno set
// when no file can be made there.
int makeTemporary(const std::string& folder, std::string& name) {
  name.clear();
#if defined(O_TMPFILE)
  // An unnamed file is linked into place through /proc.
  if (access("/proc/self/fd", X_OK) == 0) {
    const int fd =
        open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL &&
        errno != ENOENT) {
      return -1;
    }
  }
#endif
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string candidate = folder + "/" + randomName();
    const int fd = open(candidate.c_str(),
                        O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW,
                        S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// The descriptors of the files in the making (plus one; 0 is a free
// slot). A child made by fork inherits them with the streams' buffers,
// which it flushes when it exits: into its parent's file, at the offset the
// two share. In the child each is pointed at /dev/null first, so what the
// buffers held goes nowhere. A file made while every slot is taken goes
// without.
std::atomic<int> filesInTheMaking[256];

void leaveFilesToTheParent() {
  int null = -1;
  for (std::atomic<int>& slot : filesInTheMaking) {
    const int held = slot.load(std::memory_order_relaxed);
    if (held == 0) continue;
    if (null < 0) null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    dup3(null, held - 1, O_CLOEXEC);
    slot.store(0, std::memory_order_relaxed);
  }
  if (null >= 0) ::close(null);
}

void holdInTheMaking(int fd) {
  static const bool handled =
      pthread_atfork(nullptr, nullptr, &leaveFilesToTheParent) == 0;
  if (!handled) return;
  for (std::atomic<int>& slot : filesInTheMaking) {
    int free = 0;
    if (slot.compare_exchange_strong(free, fd + 1)) return;
  }
}

void releaseFromTheMaking(int fd) {
  for (std::atomic<int>& slot : filesInTheMaking) {
    int held = fd + 1;
    if (slot.compare_exchange_strong(held, 0)) return;
  }
}

bool writeAll(int fd, const char* bytes, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t done = pwrite(fd, bytes, size, at);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += done;
    size -= static_cast<size_t>(done);
    at += done;
  }
  return true;
}

class PathSink final : public Sink {
 public:
  explicit PathSink(const std::atomic<bool>& cancelled)
      : cancelled_(cancelled) {}
  ~PathSink() override { abort(); }

  // The new file is made in folder; it goes over target by a rename
  // (mode given), or, with targetFd set, is copied into it.
  Outcome make(const std::string& folder) {
    buffer_.reset(new char[kStreamBuffer]);
    const int fd = makeTemporary(folder, name_);
    if (fd < 0) return {QUORB_ERROR_OPEN, errno};
    creator_ = getpid();
    holdInTheMaking(fd);
    file_ = fdopen(fd, "w+b");
    if (file_ == nullptr) {
      const int error = errno;
      releaseFromTheMaking(fd);
      ::close(fd);
      dropName();
      return {QUORB_ERROR_OUT_OF_MEMORY, error};
    }
    std::setvbuf(file_, buffer_.get(), _IOFBF, kStreamBuffer);
    return {};
  }

  std::FILE* stream(Outcome& /*failure*/) override { return file_; }

  Outcome finish() override {
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) {
      const int error = errno;
      abort();
      return {QUORB_ERROR_WRITE, error};
    }
    const Outcome placed = targetFd >= 0 ? copyInto() : renameOver();
    abort();  // whatever is left of the temporary file
    return placed;
  }

  void abort() override {
    if (file_ != nullptr) {
      releaseFromTheMaking(fileno(file_));
      std::fclose(file_);
    }
    file_ = nullptr;
    dropName();
    if (targetFd >= 0) ::close(targetFd);
    targetFd = -1;
  }

  std::string target;
  mode_t mode = 0;
  int targetFd = -1;
  bool targetRegular = true;
  off_t targetSize = 0;

  int descriptor() const { return fileno(file_); }
  const std::string& name() const { return name_; }

 private:
  // Only the process that made the named file removes it.
  void dropName() {
    if (!name_.empty() && getpid() == creator_) unlink(name_.c_str());
    name_.clear();
  }

  Outcome renameOver() {
    const int fd = fileno(file_);
    if (fchmod(fd, mode) != 0) return {QUORB_ERROR_OPEN, errno};
    std::string placed = name_;
    if (placed.empty()) {
      // Linked under a random name of its own, then renamed over the target.
      char self[64];
      std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
      const std::string folder = folderOf(target);
      for (int attempt = 0;; ++attempt) {
        placed = folder + "/" + randomName();
        if (linkat(AT_FDCWD, self, AT_FDCWD, placed.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
          break;
        }
        if (errno != EEXIST || attempt == 64) return {QUORB_ERROR_OPEN, errno};
      }
      name_ = placed;
    }
    if (rename(placed.c_str(), target.c_str()) != 0) {
      return {QUORB_ERROR_OPEN, errno};
    }
    name_.clear();  // it is the target now
    return {};
  }

  // The space the copy needs, before the target is touched: what it has
  // not got already, reserved without changing its size where the file
  // system can, else allocated (and cut back on a failure).
  Outcome reserve(off_t size) {
    if (!targetRegular || size <= targetSize) return {};
#if defined(__linux__)
    if (fallocate(targetFd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return {};
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
      return {QUORB_ERROR_WRITE, errno};
    }
#endif
    const int error = posix_fallocate(targetFd, targetSize, size - targetSize);
    if (error == 0) return {};
    if (ftruncate(targetFd, targetSize) != 0) {
      // Nothing more can be done; the old bytes are there, the size not.
    }
    if (error == EOPNOTSUPP || error == EINVAL) return {};  // cannot tell
    return {QUORB_ERROR_WRITE, error};
  }

  Outcome copyInto() {
    const int from = fileno(file_);
    const off_t size = lseek(from, 0, SEEK_END);
    if (size < 0) return {QUORB_ERROR_WRITE, errno};
    if (const Outcome reserved = reserve(size); !reserved.ok()) return reserved;
    char* chunk = buffer_.get();
    for (off_t at = 0; at < size;) {
      const ssize_t got = pread(from, chunk, kStreamBuffer, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return {QUORB_ERROR_WRITE, got < 0 ? errno : EIO};
      const bool written =
          targetRegular
              ? writeAll(targetFd, chunk, static_cast<size_t>(got), at)
              : writeWatching(targetFd, false, chunk, static_cast<size_t>(got),
                              cancelled_);
      if (!written) {
        return {QUORB_ERROR_WRITE, errno};
      }
      at += got;
    }
    if (targetRegular && ftruncate(targetFd, size) != 0) {
      return {QUORB_ERROR_WRITE, errno};
    }
    const int fd = targetFd;
    targetFd = -1;
    if (::close(fd) != 0 && errno != EINTR) return {QUORB_ERROR_WRITE, errno};
    return {};
  }

  const std::atomic<bool>& cancelled_;
  std::unique_ptr<char[]> buffer_;
  std::FILE* file_ = nullptr;
  std::string name_;  // empty for an unnamed file, or once it is in place
  pid_t creator_ = 0;
};

// The target as a rename sees it: the path with its links resolved, the
// last one too, so that a link to a file gets the file replaced.
std::string resolvedTarget(const std::string& path, bool exists) {
  if (exists) {
    char* full = realpath(path.c_str(), nullptr);
    if (full != nullptr) {
      std::string resolved = full;
      std::free(full);
      return resolved;
    }
  }
  return path;
}

std::unique_ptr<Sink> inPlace(std::unique_ptr<PathSink> sink,
                              const std::string& path, bool regular, off_t size,
                              bool madeBeside, Outcome& failure) {
  sink->targetFd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (sink->targetFd < 0) {
    failure = {QUORB_ERROR_OPEN, errno};
    return nullptr;
  }
  sink->targetRegular = regular;
  sink->targetSize = size;
  if (!madeBeside) {
    const int fd = sink->targetFd;
    sink->targetFd = -1;
    failure = sink->make(temporaryFolder());
    sink->targetFd = fd;
    if (!failure.ok()) return nullptr;
  }
  return sink;
}

}  // namespace

std::unique_ptr<Sink> openPathSink(const char* text,
                                   const std::atomic<bool>& cancelled,
                                   Outcome& failure) {
  const std::string path = text;
  auto sink = std::make_unique<PathSink>(cancelled);
  // As open(path, O_CREAT | O_WRONLY) would answer.
  if (path.empty()) {
    failure = {QUORB_ERROR_OPEN, ENOENT};
    return nullptr;
  }
  struct stat existing {};
  bool exists = stat(path.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) {
    failure = {QUORB_ERROR_OPEN, errno};
    return nullptr;
  }
  if (exists && S_ISDIR(existing.st_mode)) {
    failure = {QUORB_ERROR_OPEN, EISDIR};
    return nullptr;
  }
  if (path.back() == '/') {  // a folder's name, for a file that is none
    failure = {QUORB_ERROR_OPEN, exists ? ENOTDIR : EISDIR};
    return nullptr;
  }
  sink->target = resolvedTarget(path, exists);
  const std::string folder = folderOf(sink->target);
  if (!exists) {
    struct stat folderStat {};
    if (stat(folder.c_str(), &folderStat) != 0) {
      failure = {QUORB_ERROR_OPEN, errno};
      return nullptr;
    }
    if (!S_ISDIR(folderStat.st_mode)) {
      failure = {QUORB_ERROR_OPEN, ENOTDIR};
      return nullptr;
    }
    sink->mode = 0666 & ~processUmask();
    failure = sink->make(folder);
    if (!failure.ok()) return nullptr;
    return sink;
  }
  if (!S_ISREG(existing.st_mode)) {
    return inPlace(std::move(sink), path, false, 0, false, failure);
  }
  // The file must be one this writer may write, as open() asks.
  const int probe = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (probe < 0) {
    failure = {QUORB_ERROR_OPEN, errno};
    return nullptr;
  }
  ::close(probe);
  const bool sameOwner = existing.st_uid == geteuid();
  if (!sink->make(folder).ok()) {
    return inPlace(std::move(sink), path, true, existing.st_size, false,
                   failure);
  }
  bool renames = existing.st_nlink <= 1 && sameOwner;
  if (renames) {
    struct stat made {};
    if (fstat(sink->descriptor(), &made) != 0) renames = false;
    if (renames && made.st_gid != existing.st_gid &&
        fchown(sink->descriptor(), static_cast<uid_t>(-1), existing.st_gid) !=
            0) {
      renames = false;
    }
  }
  if (!renames) {
    return inPlace(std::move(sink), path, true, existing.st_size, true,
                   failure);
  }
  sink->mode = existing.st_mode & 07777;
  return sink;
}

}  // namespace quorb

#endif
