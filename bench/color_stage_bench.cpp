// Color frames through the C API, gathered against streamed, and the cost
// of a frame to the encoder itself, on the clips where the fixed costs show:
//
//   changing  1000 RGB frames of 32 x 32 whose colors keep changing (a field
//             whose hues turn, a spot of a new color from frame 500):
//             quorb_add_color gathered (the palette from every frame at the
//             end) against streamed (from the first frames), per frame
//   still     100 still RGB frames of 96 x 64 with the defaults: bytes of
//             the streamed file against the gathered one's
//   indexed   10,000 indexed frames of 32 x 32 through quorb_add_frame, at
//             the process's threads and at one thread, and with frame
//             differences (differences 1), per frame
//
// Every file goes to memory. Rounds interleave the runs; a run's figure is
// its median. Pin it for figures:
//
//   taskset -c 2-9 build/color_stage_bench [rounds [runs whose names hold
//   this]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quorb/quorb.h"

namespace {

struct Clip {
  int frames, height, width;
  std::vector<uint8_t> rgb;  // frames x height x width x 3

  const uint8_t* frame(int k) const {
    return rgb.data() + size_t{3} * static_cast<size_t>(k) *
                            static_cast<size_t>(height * width);
  }
};

uint8_t level(double v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0);
}

// Soft color fields whose hues turn through the clip; from half way, a
// bright spot of a color the first frames do not have. still: frame 0 over
// and over.
Clip colorField(int frames, int height, int width, bool still) {
  Clip clip{frames, height, width, {}};
  clip.rgb.reserve(size_t{3} * static_cast<size_t>(frames * height * width));
  for (int k = 0; k < frames; ++k) {
    const int shown = still ? 0 : k;
    const double turn = 2 * M_PI * shown / frames * 4;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double u = static_cast<double>(x) / width;
        const double v = static_cast<double>(y) / height;
        double rgb[3] = {0.5 + 0.5 * std::sin(5 * u + turn),
                         0.5 + 0.4 * std::cos(4 * v - 2 * u + 2 * turn),
                         0.5 + 0.5 * std::sin(3 * u * v + 3 * turn)};
        if (shown >= frames / 2 &&
            (u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5) < 0.04) {
          rgb[0] = 1.0, rgb[1] = 0.95, rgb[2] = 0.1;
        }
        for (const double c : rgb) clip.rgb.push_back(level(c));
      }
    }
  }
  return clip;
}

// A file in memory: its size, or exits on failure.
size_t written(const quorb_options& options,
               const std::function<quorb_code(quorb_encoder*)>& add) {
  const quorb_sink sink = {QUORB_SINK_MEMORY, nullptr, -1, nullptr, nullptr};
  quorb_encoder* encoder = nullptr;
  quorb_code code = quorb_encoder_new(&options, &sink, &encoder);
  if (code == QUORB_OK) code = add(encoder);
  if (code == QUORB_OK) code = quorb_finish(encoder);
  void* bytes = nullptr;
  size_t size = 0;
  if (code == QUORB_OK) code = quorb_take_memory(encoder, &bytes, &size);
  if (code != QUORB_OK) {
    std::fprintf(stderr, "%s\n", quorb_strerror(code));
    std::exit(1);
  }
  quorb_free(bytes);
  quorb_encoder_free(encoder);
  return size;
}

size_t writeColors(const Clip& clip, quorb_color_mode mode) {
  quorb_options options;
  quorb_options_init(&options);
  options.loop = 0;
  options.color.mode = mode;
  return written(options, [&](quorb_encoder* encoder) {
    for (int k = 0; k < clip.frames; ++k) {
      quorb_color_frame f;
      quorb_color_frame_init(&f);
      f.pixels = clip.frame(k);
      f.width = clip.width;
      f.height = clip.height;
      f.channels = 3;
      f.delay = 4;
      if (const quorb_code code = quorb_add_color(encoder, &f);
          code != QUORB_OK) {
        return code;
      }
    }
    return QUORB_OK;
  });
}

// Indexed frames of a block that moves over stripes of a table of 16.
size_t writeIndexed(int frames, int side, int threads, int differences = -1) {
  std::vector<uint8_t> table;
  for (int i = 0; i < 16; ++i) {
    table.insert(table.end(), {static_cast<uint8_t>(i * 16),
                               static_cast<uint8_t>(255 - i * 16),
                               static_cast<uint8_t>(i * 7)});
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(side * side));
  quorb_options options;
  quorb_options_init(&options);
  options.global_colors = table.data();
  options.global_count = 16;
  options.threads = threads;
  options.differences = differences;
  return written(options, [&](quorb_encoder* encoder) {
    for (int k = 0; k < frames; ++k) {
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
          const bool block = (x - k) % side < 6 && y > 4 && y < 10;
          pixels[static_cast<size_t>(y * side + x)] =
              static_cast<uint8_t>(block ? 15 : (x / 3 + y / 2) % 15);
        }
      }
      quorb_frame f;
      quorb_frame_init(&f);
      f.pixels = pixels.data();
      f.width = side;
      f.height = side;
      f.delay = 4;
      if (const quorb_code code = quorb_add_frame(encoder, &f);
          code != QUORB_OK) {
        return code;
      }
    }
    return QUORB_OK;
  });
}

struct Run {
  Run(std::string n, int f, std::function<size_t()> w)
      : name(std::move(n)), frames(f), write(std::move(w)) {}

  std::string name;
  int frames;
  std::function<size_t()> write;
  std::vector<double> seconds;
  size_t bytes = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const Clip changing = colorField(1000, 32, 32, false);
  const Clip still = colorField(100, 64, 96, true);
  std::vector<Run> runs = {
      {"changing, gathered", changing.frames,
       [&] { return writeColors(changing, QUORB_COLOR_GATHERED); }},
      {"changing, streamed", changing.frames,
       [&] { return writeColors(changing, QUORB_COLOR_STREAMED); }},
      {"still, gathered", still.frames,
       [&] { return writeColors(still, QUORB_COLOR_GATHERED); }},
      {"still, streamed", still.frames,
       [&] { return writeColors(still, QUORB_COLOR_STREAMED); }},
      {"indexed 32 x 32", 10000, [] { return writeIndexed(10000, 32, 0); }},
      {"indexed 32 x 32, 1 thread", 10000,
       [] { return writeIndexed(10000, 32, 1); }},
      {"indexed 32 x 32, differences", 10000,
       [] { return writeIndexed(10000, 32, 0, 1); }},
  };
  if (argc > 2) {
    const std::string only = argv[2];
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [&](const Run& run) {
                                return run.name.find(only) == std::string::npos;
                              }),
               runs.end());
  }
  for (Run& run : runs) run.bytes = run.write();  // warm, and the bytes
  for (int round = 0; round < rounds; ++round) {
    for (Run& run : runs) {
      const auto start = std::chrono::steady_clock::now();
      run.write();
      run.seconds.push_back(std::chrono::duration<double>(
                                std::chrono::steady_clock::now() - start)
                                .count());
    }
  }
  std::printf("%-28s %8s %10s %12s\n", "", "frames", "bytes", "ms / frame");
  std::vector<double> perFrame;
  for (const Run& run : runs) {
    perFrame.push_back(median(run.seconds) * 1e3 / run.frames);
    std::printf("%-28s %8d %10zu %12.4f\n", run.name.c_str(), run.frames,
                run.bytes, perFrame.back());
  }
  if (runs.size() < 4) return 0;
  std::printf(
      "\nstreamed / gathered: time %.2f (changing), bytes %.2f "
      "(changing), bytes %.2f (still)\n",
      perFrame[1] / perFrame[0],
      static_cast<double>(runs[1].bytes) / static_cast<double>(runs[0].bytes),
      static_cast<double>(runs[3].bytes) / static_cast<double>(runs[2].bytes));
  return 0;
}
