// Linked into quorb.so on x86-64 Linux, where the module carries its own
// copy of the C++ library (-static-libstdc++, none of it exported), so that
// it loads on systems older than the one it was built on: glibc 2.28 and no
// libstdc++ of any version.
//
// The glibc the module is built with gives a few of the symbols that the
// C++ library uses versions that glibc 2.28 does not have. The link turns
// every reference to them into one to __wrap_NAME (--wrap=NAME), and the
// definitions here bind those to versions that every x86-64 glibc has:
// - pthread_create and pthread_join are GLIBC_2.34 since libpthread moved
//   into libc. GLIBC_2.2.5 is the same function, found in libpthread.so.0
//   before 2.34, which the module therefore names too.
// - stat and fstat are GLIBC_2.33 since they became functions of their
//   own; before, they were inline calls of __xstat and __fxstat (version
//   1 of struct stat on x86-64), which every glibc still has.
// - __libc_single_threaded (GLIBC_2.32) tells the C++ library that it may
//   skip atomic operations while the process has one thread. Here it is
//   always 0, so they are always atomic, as on a glibc that lacks it.
// tests/check_symbol_versions.sh holds the module to this.
#include <pthread.h>
#include <sys/stat.h>

// NOLINTBEGIN(bugprone-reserved-identifier, readability-identifier-naming)
extern "C" {

int quorbPthreadCreate225(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*start)(void*), void* argument);
int quorbPthreadJoin225(pthread_t thread, void** result);
__asm__(".symver quorbPthreadCreate225, pthread_create@GLIBC_2.2.5");
__asm__(".symver quorbPthreadJoin225, pthread_join@GLIBC_2.2.5");

__attribute__((visibility("hidden"))) int __wrap_pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
    void* argument) {
  return quorbPthreadCreate225(thread, attributes, start, argument);
}

__attribute__((visibility("hidden"))) int __wrap_pthread_join(pthread_t thread,
                                                              void** result) {
  return quorbPthreadJoin225(thread, result);
}

int quorbXstat225(int version, const char* path, struct stat* buffer);
int quorbFxstat225(int version, int fd, struct stat* buffer);
__asm__(".symver quorbXstat225, __xstat@GLIBC_2.2.5");
__asm__(".symver quorbFxstat225, __fxstat@GLIBC_2.2.5");

constexpr int kStatVersion = 1;  // _STAT_VER_LINUX on x86-64

__attribute__((visibility("hidden"))) int __wrap_stat(const char* path,
                                                      struct stat* buffer) {
  return quorbXstat225(kStatVersion, path, buffer);
}

__attribute__((visibility("hidden"))) int __wrap_fstat(int fd,
                                                       struct stat* buffer) {
  return quorbFxstat225(kStatVersion, fd, buffer);
}

__attribute__((visibility("hidden"))) char __wrap___libc_single_threaded = 0;

}  // extern "C"

// The C++ library's copy sets aside its emergency buffer for exceptions
// (about 70 KiB) when the module is loaded. It is given back when the module
// is unloaded, or every load and unload of the module by a host would leak
// it.
namespace __gnu_cxx {
void __freeres();
}

namespace {
__attribute__((destructor)) void releaseRuntimeBuffers() {
  __gnu_cxx::__freeres();
}
}  // namespace
// NOLINTEND(bugprone-reserved-identifier, readability-identifier-naming)
