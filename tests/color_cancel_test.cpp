// A cancel reaches into the color layer: quorb_cancel from another thread
// while quorb_finish converts a gathered clip, or while quorb_add_color maps
// the frames of a streamed one, ends the call with QUORB_CANCELLED before the
// conversion goes on to the frames after it.
//
// Where the cancel comes is known by the state of the conversion, not by a
// clock: every allocation of the program passes through the operator new
// below, and the color layer makes one of a frame's size (its indices) for
// each frame it remaps. The n-th of them hands the cancel to another thread
// and waits until it is made; the frames remapped after that are counted.
// Its own program, since it replaces the allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "quorb/quorb.h"

namespace {

// A frame's pixels: a size that nothing else the encoder allocates has.
constexpr int kWidth = 61;
constexpr int kHeight = 47;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight;

std::atomic<int64_t> frameAllocations{0};
std::atomic<int64_t> cancelAt{0};  // the allocation that cancels; 0: none
std::atomic<bool> cancelWanted{false};
std::atomic<bool> cancelMade{false};

void counted(size_t size) {
  if (size != kFrameBytes) return;
  const int64_t n = frameAllocations.fetch_add(1) + 1;
  if (n != cancelAt.load()) return;
  cancelWanted = true;
  while (!cancelMade.load()) std::this_thread::yield();
}

}  // namespace

// GCC takes free() in a replacement operator delete for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size) {
  counted(size);
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t& /*tag*/) noexcept {
  counted(size);
  return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t /*size*/) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t& /*tag*/) noexcept {
  std::free(memory);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// Frames whose colors keep changing, so that the clip is quantized.
std::vector<uint8_t> clip(int frames) {
  std::vector<uint8_t> rgb;
  for (int k = 0; k < frames; ++k)
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 4 + k),
                               static_cast<uint8_t>(y * 5 + 3 * k),
                               static_cast<uint8_t>(k * 12)});
  return rgb;
}

quorb_code addFrame(quorb_encoder* encoder, const std::vector<uint8_t>& rgb,
                    int k) {
  quorb_color_frame f;
  quorb_color_frame_init(&f);
  f.pixels = rgb.data() + 3 * kFrameBytes * static_cast<size_t>(k);
  f.width = kWidth;
  f.height = kHeight;
  f.channels = 3;
  return quorb_add_color(encoder, &f);
}

TEST(ColorCancel, EndsTheConversionWhereItIs) {
  constexpr int kFrames = 20;
  const std::vector<uint8_t> rgb = clip(kFrames);
  struct Case {
    const char* name;
    quorb_color_mode mode;
  };
  // Gathered: quorb_finish converts the clip. Streamed, with a lookahead of
  // all frames but the last: its add makes the palette and maps each frame.
  const Case cases[] = {{"a gathered clip's finish", QUORB_COLOR_GATHERED},
                        {"a streamed clip's add", QUORB_COLOR_STREAMED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorb_options options;
    quorb_options_init(&options);
    options.threads = 1;  // frames remapped one after the other
    options.color.mode = c.mode;
    options.color.lookahead = kFrames - 1;
    const quorb_sink sink = {QUORB_SINK_MEMORY, nullptr, -1, nullptr, nullptr};
    quorb_encoder* encoder = nullptr;
    ASSERT_EQ(quorb_encoder_new(&options, &sink, &encoder), QUORB_OK);
    const bool gathered = c.mode == QUORB_COLOR_GATHERED;
    const int held = gathered ? kFrames : kFrames - 1;
    for (int k = 0; k < held; ++k)
      ASSERT_EQ(addFrame(encoder, rgb, k), QUORB_OK);

    cancelMade = false;
    cancelWanted = false;
    std::thread canceller([&] {
      while (!cancelWanted.load()) std::this_thread::yield();
      quorb_cancel(encoder);
      cancelMade = true;
    });
    frameAllocations = 0;
    cancelAt = 3;  // the third frame's indices
    const quorb_code code =
        gathered ? quorb_finish(encoder) : addFrame(encoder, rgb, held);
    const int64_t made = frameAllocations.load();
    cancelAt = 0;
    cancelWanted = true;  // a canceller never asked leaves
    canceller.join();

    EXPECT_EQ(code, QUORB_CANCELLED) << quorb_strerror(code);
    // The frame whose indices gave the cancel is about the last one
    // remapped (a conversion that ran on would remap all 20).
    EXPECT_GE(made, 3);
    EXPECT_LE(made, 4) << "frames' indices made after the cancel";
    EXPECT_EQ(quorb_status(encoder, nullptr), QUORB_CANCELLED);
    EXPECT_EQ(quorb_finish(encoder), QUORB_CANCELLED);
    void* bytes = nullptr;
    size_t size = 0;
    EXPECT_NE(quorb_take_memory(encoder, &bytes, &size), QUORB_OK);
    quorb_encoder_free(encoder);
  }
}

}  // namespace
