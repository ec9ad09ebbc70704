// A DLL linked as quorb.dll is (its own C++ runtime, the frames registered
// by entry/static_runtime_win32.cpp) whose export throws and catches inside
// itself, as the module does when an allocation fails: on the calling
// thread, through several frames, and on a thread of its own.
#include <new>
#include <stdexcept>
#include <thread>

namespace {

[[gnu::noinline]] void failAfter(int depth) {
  if (depth == 0) throw std::bad_alloc();
  failAfter(depth - 1);
}

}  // namespace

extern "C" __declspec(dllexport) int catchOwnExceptions(int depth) {
  int caught = 0;
  try {
    failAfter(depth);
  } catch (const std::bad_alloc&) {
    ++caught;
  }
  int caughtOnWorker = 0;
  std::thread worker([&caughtOnWorker] {
    try {
      throw std::runtime_error("on a worker");
    } catch (const std::exception&) {
      ++caughtOnWorker;
    }
  });
  worker.join();
  return caught + caughtOnWorker;
}
