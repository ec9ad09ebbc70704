// libzn of our host: inspection of arrays, string copies, and an allocator
// that keeps account of what it gave to each call, so that the call boundary
// can free what that call left behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "tests/host/call.h"
#include "tests/host/host_array.h"

namespace quorb::host {
namespace {

// Buffers taken outside any call (a host program's own use).
struct Unscoped {
  std::mutex lock;
  std::unordered_set<void*> held;
};

Unscoped& unscoped() {
  static Unscoped instance;
  return instance;
}

}  // namespace

size_t outstandingBuffers() {
  const CallFrame* call = currentCall();
  return call == nullptr ? 0 : call->held.size();
}

size_t releaseOutstandingBuffers() {
  CallFrame* call = currentCall();
  if (call == nullptr) return 0;
  const size_t count = call->held.size();
  for (void* memory : call->held) std::free(memory);
  call->held.clear();
  return count;
}

}  // namespace quorb::host

using quorb::host::ElementType;

extern "C" {

const int32_t* znGetDimensions_700(const HostArray* array) {
  return array->dims.data();
}

int32_t znGetNumberOfDimensions_700(const HostArray* array) {
  return static_cast<int32_t>(array->dims.size());
}

bool znIsUint8(const HostArray* array) {
  return array->type == ElementType::uint8;
}

bool znIsDouble(const HostArray* array) {
  return array->type == ElementType::float64;
}

bool znIsEmpty(const HostArray* array) { return array->elementCount() == 0; }

bool znIsChar(const HostArray* array) {
  return array->type == ElementType::char8;
}

void* znGetData(const HostArray* array) { return array->data; }

double* znGetPr(const HostArray* array) {
  return static_cast<double*>(array->data);
}

size_t znGetM(const HostArray* array) {
  return array->dims[0] > 0 ? static_cast<size_t>(array->dims[0]) : 0;
}

size_t znGetN(const HostArray* array) {
  const uint64_t m = znGetM(array);
  const uint64_t n =
      m == 0 ? (array->elementCount() == 0 ? 0 : 1) : array->elementCount() / m;
  return n > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(n);
}

int32_t znGetString_700(const HostArray* array, char* buffer, int32_t length) {
  if (length <= 0) return 1;
  const size_t room = static_cast<size_t>(length) - 1;
  if (array->type != ElementType::char8) {
    buffer[0] = '\0';
    return 1;
  }
  const uint64_t count = array->elementCount();
  const size_t copied = count < room ? static_cast<size_t>(count) : room;
  if (copied > 0) std::memcpy(buffer, array->data, copied);
  buffer[copied] = '\0';
  return copied == count ? 0 : 1;
}

void* znCalloc(size_t count, size_t size) {
  void* memory = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (memory == nullptr) {
    zntErrMsgIdAndTxt("ZANTRO:host:outOfMemory", "Out of memory.");
  }
  if (quorb::host::CallFrame* call = quorb::host::currentCall()) {
    // The account is the host's memory too: when it cannot grow, the host
    // reports it as it does for the buffer itself.
    bool accounted = true;
    try {
      call->held.insert(memory);
    } catch (const std::bad_alloc&) {
      accounted = false;
    }
    if (!accounted) {
      std::free(memory);
      zntErrMsgIdAndTxt("ZANTRO:host:outOfMemory", "Out of memory.");
    }
  } else {
    auto& a = quorb::host::unscoped();
    const std::lock_guard<std::mutex> guard(a.lock);
    a.held.insert(memory);
  }
  return memory;
}

void znFree(void* memory) {
  if (memory == nullptr) return;
  if (quorb::host::CallFrame* call = quorb::host::currentCall()) {
    if (call->held.erase(memory) == 1) std::free(memory);
    return;
  }
  auto& a = quorb::host::unscoped();
  const std::lock_guard<std::mutex> guard(a.lock);
  if (a.held.erase(memory) == 1) std::free(memory);
}

}  // extern "C"
