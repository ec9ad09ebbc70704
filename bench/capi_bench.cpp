// The C API against the module for the same frames: 60 plasma frames of
// 640 x 480 with one table of 256 colors, written to a file by zntFunction
// (through our host) and by a program of the C API's (copying each frame,
// as a caller that draws over its buffer needs, and borrowing them).
// Interleaved rounds, medians; pin it (taskset) for figures.
//
//   build/capi_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "quorb/quorb.h"
#include "tests/host/gif_arguments.h"
#include "tests/host/load_module.h"

namespace {

// One byte per pixel makes 640 * 480 * 60 = 18,432,000 bytes for the clip, so pixel offsets
// computed in int below stay far under 2^31.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 60;

// The same 256 colors are held twice, because the two ways in take them differently: colormap as
// doubles from 0 to 1 for the module, table as bytes for the C API.
struct Clip {
  std::vector<uint8_t> pixels;
  std::vector<double> colormap;
  std::vector<uint8_t> table;
};

Clip plasma() {
  Clip clip;
  clip.pixels.resize(size_t{kWidth} * kHeight * kFrames);
  for (int k = 0; k < kFrames; ++k) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // Three sines add up to a value from -3 to 3, which the line below moves and scales to 0
        // to 255: v = 0 gives 127.5, cut to index 127. The k terms shift the waves, so successive
        // frames differ.
        const double v = std::sin(x / 23.0 + k / 5.0) +
                         std::sin(y / 17.0 - k / 7.0) +
                         std::sin((x + y) / 31.0 + k / 9.0);
        clip.pixels[static_cast<size_t>((k * kHeight + y) * kWidth + x)] =
            static_cast<uint8_t>((v + 3.0) / 6.0 * 255.0);
      }
    }
  }
  for (int i = 0; i < 256; ++i) {
    // Red rises, green falls, and blue goes up and down again without leaving a byte: 254 at i =
    // 127, 255 at 128 and 1 at 255.
    const int rgb[3] = {i, 255 - i, i < 128 ? 2 * i : 511 - 2 * i};
    for (int c : rgb) {
      clip.colormap.push_back(c / 255.0);
      clip.table.push_back(static_cast<uint8_t>(c));
    }
  }
  return clip;
}

// Uses the steady clock, since a change of the system's time during a run would distort the
// difference.
double seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

void throughModule(const quorb::host::LoadedModule& module, const Clip& clip,
                   const std::string& path) {
  using namespace quorb::host;
  GifArguments call(path);
  // The casts only meet the pointer type wrapArray takes; the arrays are wrapped over the clip's
  // own storage, so the clip has to outlive the call.
  call.colormap(wrapArray(ElementType::float64, {3, 256},
                          const_cast<double*>(clip.colormap.data())))
      .delay(4)
      .loops(0)
      .screen(kWidth, kHeight)
      .image(wrapArray(ElementType::uint8, {kWidth, kHeight, 1, kFrames},
                       const_cast<uint8_t*>(clip.pixels.data())));
  const CallResult result = module.call(call.inputs());
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.identifier.c_str());
    std::exit(1);
  }
}

void throughCApi(const Clip& clip, const std::string& path, unsigned flags) {
  quorb_options options;
  // Init comes before the fields are set: it fills in struct_size and the defaults of the options
  // not named here.
  quorb_options_init(&options);
  options.screen_width = kWidth;
  options.screen_height = kHeight;
  options.global_colors = clip.table.data();
  options.global_count = 256;
  options.loop = 0;
  quorb_sink sink{QUORB_SINK_IN_PLACE, path.c_str(), -1, nullptr, nullptr};
  quorb_encoder* encoder = nullptr;
  quorb_code code = quorb_encoder_new(&options, &sink, &encoder);
  // The loop ends at the first failure, so code still holds that failure when it is printed below.
  for (int k = 0; k < kFrames && code == QUORB_OK; ++k) {
    quorb_frame frame;
    quorb_frame_init(&frame);
    frame.pixels =
        clip.pixels.data() + static_cast<size_t>(kWidth * kHeight * k);
    frame.width = kWidth;
    frame.height = kHeight;
    frame.delay = 4;
    // The one difference between the two C API runs: 0 has the frame copied,
    // QUORB_FRAME_KEEP_PIXELS has it borrowed. Borrowing works here because the clip stays
    // unchanged until the encoder is freed.
    frame.flags = flags;
    code = quorb_add_frame(encoder, &frame);
  }
  // The file is finished only when all frames went in, while the encoder is freed on either path,
  // before a failure ends the program.
  if (code == QUORB_OK) code = quorb_finish(encoder);
  quorb_encoder_free(encoder);
  if (code != QUORB_OK) {
    std::fprintf(stderr, "%s\n", quorb_strerror(code));
    std::exit(1);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // For 15 values this is index 7, the middle one; for an even count it is the upper of the two
  // middle ones.
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const quorb::host::LoadedModule module(QUORB_MODULE_PATH);
  const Clip clip = plasma();
  const std::string path = "/tmp/quorb-capi-bench.gif";
  std::vector<double> moduleTimes, copied, borrowed;
  // Each round times all three ways in turn, so a slow drift of the machine falls on all of them
  // alike. They write to the same path, one after the other.
  for (int round = 0; round < rounds; ++round) {
    moduleTimes.push_back(seconds([&] { throughModule(module, clip, path); }));
    copied.push_back(seconds([&] { throughCApi(clip, path, 0); }));
    borrowed.push_back(
        seconds([&] { throughCApi(clip, path, QUORB_FRAME_KEEP_PIXELS); }));
  }
  // The module's median is the divisor below, so a ratio under 1 means the C API took less time.
  const double base = median(moduleTimes);
  std::printf("60 frames of 640 x 480, median of %d interleaved rounds\n",
              rounds);
  std::printf("  zntFunction            %8.2f ms\n", base * 1e3);
  std::printf("  C API, frames copied   %8.2f ms  %.3f of zntFunction\n",
              median(copied) * 1e3, median(copied) / base);
  std::printf("  C API, frames borrowed %8.2f ms  %.3f of zntFunction\n",
              median(borrowed) * 1e3, median(borrowed) / base);
  std::remove(path.c_str());
  return 0;
}
