#include "encoder/indices.h"

#include <algorithm>
#include <atomic>

#include "base/task_runner.h"

namespace quorb {
namespace {

// True when no pixel of the slice is at or above entries. For a power of
// two, one OR per byte (no bit of outside may be set), which the compiler
// turns into wide vector operations; else the largest index.
bool sliceBelow(const uint8_t* pixels, int64_t count, int32_t entries) {
  constexpr int64_t kChunk = 1 << 16;
  const bool powerOfTwo = (entries & (entries - 1)) == 0;
  const auto outside = static_cast<uint8_t>(~(entries - 1));
  for (int64_t start = 0; start < count; start += kChunk) {
    const int64_t end = count - start < kChunk ? count : start + kChunk;
    uint8_t seen = 0;
    if (powerOfTwo) {
      for (int64_t i = start; i < end; ++i) seen |= pixels[i];
      if ((seen & outside) != 0) return false;
    } else {
      for (int64_t i = start; i < end; ++i) seen = std::max(seen, pixels[i]);
      if (seen >= entries) return false;
    }
  }
  return true;
}

}  // namespace

bool indicesBelow(const uint8_t* pixels, uint64_t total, int32_t entries) {
  if (entries >= 256) return true;
  const auto count = static_cast<int64_t>(total);
  constexpr int64_t kPixelsPerSlice = int64_t{1} << 22;
  const int64_t slices = std::max<int64_t>(1, count / kPixelsPerSlice);
  const int64_t slice = (count + slices - 1) / slices;
  if (slices == 1) return sliceBelow(pixels, count, entries);
  std::atomic<bool> clean{true};
  const auto scan = [&](int64_t s) {
    const int64_t start = s * slice;
    if (!clean.load(std::memory_order_relaxed)) return;
    if (!sliceBelow(pixels + start, std::min(slice, count - start), entries)) {
      clean.store(false, std::memory_order_relaxed);
    }
  };
  // The scan allocates nothing, so it cannot fail.
  runTasks(slices, configuredThreads(), scan);
  return clean.load();
}

bool rowsBelow(const uint8_t* pixels, size_t stride, int32_t width,
               int32_t height, int32_t entries) {
  const auto row = static_cast<size_t>(width);
  if (stride == row) {
    return indicesBelow(pixels, uint64_t{row} * static_cast<uint64_t>(height),
                        entries);
  }
  for (int32_t y = 0; y < height; ++y) {
    if (!indicesBelow(pixels + stride * static_cast<size_t>(y), row, entries)) {
      return false;
    }
  }
  return true;
}

}  // namespace quorb
