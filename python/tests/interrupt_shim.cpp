// Preloaded into a test's interpreter (LD_PRELOAD): sends the process
// SIGINT from inside one step of the making of a file, the one that
// QUORB_INTERRUPT_AT names, then waits half a second, so that a
// KeyboardInterrupt raised before the step has ended would be seen, and
// goes on with the step:
//   "header": the file's first bytes ("GIF"), before it is put in place;
//   "rename": the rename that puts the new file over the old one;
//   "copy":   the first write of the copy into the old file.
// Once per process; with the variable unset, every call goes straight on.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool reached(const char* step) {
  static bool sent = false;
  const char* at = std::getenv("QUORB_INTERRUPT_AT");
  if (sent || at == nullptr || std::strcmp(at, step) != 0) return false;
  sent = true;
  return true;
}

void interrupt() {
  kill(getpid(), SIGINT);
  timespec half{0, 500000000};
  nanosleep(&half, nullptr);
}

template <class Function>
Function following(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

}  // namespace

extern "C" {

size_t fwrite(const void* data, size_t size, size_t count, FILE* file) {
  static const auto next =
      following<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
  if (size * count == 3 && std::memcmp(data, "GIF", 3) == 0 &&
      reached("header")) {
    interrupt();
  }
  return next(data, size, count, file);
}

int rename(const char* from, const char* to) {
  static const auto next =
      following<int (*)(const char*, const char*)>("rename");
  if (reached("rename")) interrupt();
  return next(from, to);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  static const auto next = following<Pwrite>("pwrite");
  if (reached("copy")) interrupt();
  return next(fd, data, size, at);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at) {
  static const auto next =
      following<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (reached("copy")) interrupt();
  return next(fd, data, size, at);
}

}  // extern "C"
