/*
 * Builds test images in memory as color indices with a color map, from formulas and fixed-seed
 * random numbers. Each generator first sets width, height and frames, because pixelCount() sizes
 * the pixel buffer from them, then fills it frame after frame, row after row. The two public
 * functions pick the dimensions and return the workloads in a fixed order. Generators share no
 * state, so changing one leaves the others' pixels as they were.
 */
#include "bench/workloads.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace quorb::bench {
namespace {

// Red, green and blue are sines a third of a turn apart, shifted into 0 to 1: color 0 is about
// 0.5, 0.93, 0.07. t stops short of 1, so the last color doesn't repeat the first.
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
        // Four sines sum to between -4 and 4. The factor 255.999 keeps the top at 255, where 256
        // would wrap to 0; a sum of 0 gives 127.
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
  // Multiplies before dividing, as v / 1080 alone would truncate to 0: 700 at height 270 gives
  // 175.
  const auto scaled = [height](int v) { return v * height / 1080; };
  for (int f = 0; f < w.frames; ++f) {
    uint8_t* frame = w.pixels.data() + size_t(f) * w.framePixels();
    for (int y = 0; y < w.height; ++y) {
      std::fill_n(frame + size_t(y) * size_t(w.width), w.width,
                  uint8_t(y < scaled(700) ? 1 : 2));
    }
    for (int s = 0; s < 12; ++s) {
      // The center wraps at the frame width and isn't scaled: shape 4 starts at 800, which is 320
      // in a 480-pixel frame.
      const int cx = (200 + s * 150 + f * (10 + s * 3)) % w.width;
      const int cy = scaled(150 + (s * 83 + f * 7 * (s % 3)) % 800);
      const int r = scaled(40 + s * 9);
      // Shapes take colors 3 to 14, within the 16-color map; a later shape covers an earlier one.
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
      // The far corner stays below 256: for side 1024, 2046 * 128 / 1024 is 255.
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
        // Only noise files draw from the generator. The checkerboard's XOR is 0 to 3, so its
        // values reach at most 3 * 40 + 6 = 126.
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

// Index 0 white, 1 the grid, 2 the axes; curve c in 3 + 3c (its core) and
// the two shades after it (its edges, one and two pixels out).
Workload plot(int side) {
  std::vector<double> map = {1, 1, 1, 0.85, 0.85, 0.85, 0, 0, 0};
  const double hues[4][3] = {{0.12, 0.47, 0.71},
                             {1.0, 0.5, 0.05},
                             {0.17, 0.63, 0.17},
                             {0.84, 0.15, 0.16}};
  for (const auto& hue : hues) {
    for (const double mix : {1.0, 0.6, 0.3}) {
      // Blends the hue toward white: 0.12 at mix 0.6 becomes 0.472.
      for (const double c : hue) map.push_back(1 - mix * (1 - c));
    }
  }
  map.push_back(1);  // the 16th, unused
  map.push_back(1);
  map.push_back(1);
  Workload w{"plot", side, side, 1, 16, false, {}, map};
  w.pixels.assign(w.pixelCount(), 0);
  const auto at = [&](int x, int y) -> uint8_t& {
    return w.pixels[size_t(y) * size_t(side) + size_t(x)];
  };
  const int margin = side / 16, grid = side / 16;
  for (int y = margin; y < side - margin; ++y) {
    for (int x = margin; x < side - margin; ++x) {
      if ((x - margin) % grid == 0 || (y - margin) % grid == 0) at(x, y) = 1;
    }
  }
  // Drawn after the grid so that the axes, three pixels thick, replace it.
  for (int i = margin; i < side - margin; ++i) {
    for (int t = 0; t < 3; ++t) {
      at(i, side - margin - t) = 2;
      at(margin + t, i) = 2;
    }
  }
  const double span = side - 2.0 * margin;
  for (int c = 0; c < 4; ++c) {
    int last = -1;
    for (int x = margin; x < side - margin; ++x) {
      const double t = (x - margin) / span;
      const double v =
          c == 0   ? 0.5 + 0.4 * std::sin(6.283 * 3 * t)
          : c == 1 ? 0.1 + 0.8 * t * t
          : c == 2 ? 0.5 + 0.3 * std::sin(6.283 * 7 * t) * std::exp(-2 * t)
                   : 0.9 - 0.8 * t;
      // Rows count downward, so the height is subtracted: v = 0.5 at side 8192 gives row 4096.
      const int y = side - margin - int(v * span);
      // Spans the rows from the previous column's height to this one, so steep stretches have no
      // gaps.
      const int from = last < 0 ? y : std::min(last, y);
      const int to = last < 0 ? y : std::max(last, y);
      for (int yy = from - 4; yy <= to + 4; ++yy) {
        const int out = yy < from ? from - yy : yy > to ? yy - to : 0;
        // Distances 0 to 2 are core, 3 and 4 the lighter edges.
        const int shade = out <= 2 ? 0 : out - 2;
        uint8_t& p = at(x, std::clamp(yy, 0, side - 1));
        const auto index = uint8_t(3 + 3 * c + shade);
        // Paints over ground, grid and axes, or a lighter curve shade; on a tie the earlier curve
        // stays. Index 5 (shade 2) yields to 7 (shade 1).
        if (p < 3 || (p - 3) % 3 > shade) p = index;
      }
      last = y;
    }
  }
  return w;
}

}  // namespace

// The braced list is copied into the vector, so both sets of pixels exist briefly.
std::vector<Workload> makeLargeFrames() { return {gradient(4096), plot(8192)}; }

std::vector<Workload> makeWorkloads(WorkloadSize size) {
  if (size == WorkloadSize::full) {
    return {plasma(640, 480, 60), noise(640, 480, 20), cartoon(1920, 1080, 10),
            gradient(4096), small(10000)};
  }
  return {plasma(160, 120, 6), noise(160, 120, 3), cartoon(480, 270, 3),
          gradient(1024), small(30)};
}

}  // namespace quorb::bench
