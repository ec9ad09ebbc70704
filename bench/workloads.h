// The benchmark's five workloads: plasma, noise, cartoon, gradient and
// small. Full size is what the benchmark times; reduced size keeps each
// workload's character (its colors, its runs, its frame to frame change) at
// a fraction of its pixels, for tests that pin the bytes written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorb::bench {

struct Workload {
  std::string name;
  int width, height, frames, colors;
  bool filePerFrame;             // each frame its own file
  std::vector<uint8_t> pixels;   // frames of width x height, rows in order
  std::vector<double> colormap;  // 3 x colors, 0 to 1

  size_t framePixels() const { return size_t(width) * size_t(height); }
  size_t pixelCount() const { return framePixels() * size_t(frames); }
  int files() const { return filePerFrame ? frames : 1; }
  int framesPerFile() const { return filePerFrame ? 1 : frames; }
  const uint8_t* fileFrames(int file) const {
    return pixels.data() +
           size_t(file) * framePixels() * size_t(framesPerFile());
  }
};

enum class WorkloadSize { full, reduced };

std::vector<Workload> makeWorkloads(WorkloadSize size);

// One large frame each, for encoding in bands: the gradient of 4096 x 4096
// and a plot of 8192 x 8192 (a white ground, a grid, axes and four curves
// with soft edges, 16 colors).
std::vector<Workload> makeLargeFrames();

}  // namespace quorb::bench
