#include "bench/workloads.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace quorb::bench {
namespace {

std::vector<double> rainbow(int colors) {
  std::vector<double> map;
  for (int i = 0; i < colors; ++i) {
    const double t = i / double(colors);
    map.push_back(0.5 + 0.5 * std::sin(6.283 * t));
    map.push_back(0.5 + 0.5 * std::sin(6.283 * t + 2.094));
    map.push_back(0.5 + 0.5 * std::sin(6.283 * t + 4.188));
  }
  return map;
}

Workload plasma(int width, int height, int frames) {
  Workload w{"plasma", width, height, frames, 256, false, {}, rainbow(256)};
  w.pixels.resize(w.pixelCount());
  size_t i = 0;
  for (int f = 0; f < w.frames; ++f) {
    for (int y = 0; y < w.height; ++y) {
      for (int x = 0; x < w.width; ++x) {
        const double dx = x - width / 2.0, dy = y - height / 2.0;
        const double v = std::sin(x / 16.0) + std::sin(y / 8.0 + f / 5.0) +
                         std::sin((x + y) / 16.0 + f / 7.0) +
                         std::sin(std::sqrt(dx * dx + dy * dy) / 8.0 - f / 3.0);
        w.pixels[i++] = uint8_t((v + 4.0) / 8.0 * 255.999);
      }
    }
  }
  return w;
}

Workload noise(int width, int height, int frames) {
  Workload w{"noise", width, height, frames, 256, false, {}, rainbow(256)};
  std::mt19937 random(2026);
  w.pixels.resize(w.pixelCount());
  for (auto& p : w.pixels) p = uint8_t(random() & 0xFF);
  return w;
}

// Flat sky and ground with twelve moving squares and discs; positions and
// sizes are those of a 1080-line frame, scaled to the height.
Workload cartoon(int width, int height, int frames) {
  Workload w{"cartoon", width, height, frames, 16, false, {}, rainbow(16)};
  w.pixels.resize(w.pixelCount());
  const auto scaled = [height](int v) { return v * height / 1080; };
  for (int f = 0; f < w.frames; ++f) {
    uint8_t* frame = w.pixels.data() + size_t(f) * w.framePixels();
    for (int y = 0; y < w.height; ++y) {
      std::fill_n(frame + size_t(y) * size_t(w.width), w.width,
                  uint8_t(y < scaled(700) ? 1 : 2));
    }
    for (int s = 0; s < 12; ++s) {
      const int cx = (200 + s * 150 + f * (10 + s * 3)) % w.width;
      const int cy = scaled(150 + (s * 83 + f * 7 * (s % 3)) % 800);
      const int r = scaled(40 + s * 9);
      const auto color = uint8_t(3 + s);
      for (int y = std::max(0, cy - r); y < std::min(w.height, cy + r); ++y) {
        for (int x = std::max(0, cx - r); x < std::min(w.width, cx + r); ++x) {
          const bool inside =
              s % 2 == 0 || (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
          if (inside) frame[size_t(y) * size_t(w.width) + size_t(x)] = color;
        }
      }
    }
  }
  return w;
}

// A diagonal ramp through all 256 colors, corner to corner.
Workload gradient(int side) {
  Workload w{"gradient", side, side, 1, 256, false, {}, rainbow(256)};
  w.pixels.resize(w.pixelCount());
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      w.pixels[size_t(y) * size_t(side) + size_t(x)] =
          uint8_t((x + y) * 128 / side);
    }
  }
  return w;
}

// Files of 32 x 32 pixels, by turns noise, a ramp and a checkerboard.
Workload small(int files) {
  Workload w{"small", 32, 32, files, 256, true, {}, rainbow(256)};
  std::mt19937 random(7);
  w.pixels.resize(w.pixelCount());
  for (int f = 0; f < w.frames; ++f) {
    const int kind = f % 3;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const uint8_t v = kind == 0 ? uint8_t(random() & 0xFF)
                          : kind == 1
                              ? uint8_t((x + y + f) & 0xFF)
                              : uint8_t(((x / 8) ^ (y / 8)) * 40 + f % 7);
        w.pixels[size_t(f) * 1024 + size_t(y) * 32 + size_t(x)] = v;
      }
    }
  }
  return w;
}

}  // namespace

std::vector<Workload> makeWorkloads(WorkloadSize size) {
  if (size == WorkloadSize::full) {
    return {plasma(640, 480, 60), noise(640, 480, 20), cartoon(1920, 1080, 10),
            gradient(4096), small(10000)};
  }
  return {plasma(160, 120, 6), noise(160, 120, 3), cartoon(480, 270, 3),
          gradient(1024), small(30)};
}

}  // namespace quorb::bench
