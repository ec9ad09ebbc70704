#include "tests/banded_cases.h"

#include <random>

namespace quorb::test {
namespace {

std::vector<uint8_t> noise(size_t count, int levels, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, levels - 1);
  std::vector<uint8_t> pixels(count);
  for (auto& p : pixels) p = static_cast<uint8_t>(pick(random));
  return pixels;
}

std::vector<uint8_t> ramp(int32_t width, int32_t height, int levels) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) *
                              static_cast<size_t>(height));
  for (size_t i = 0; i < pixels.size(); ++i) {
    const size_t x = i % static_cast<size_t>(width);
    const size_t y = i / static_cast<size_t>(width);
    pixels[i] = static_cast<uint8_t>((x + y) * static_cast<size_t>(levels) /
                                     static_cast<size_t>(width + height));
  }
  return pixels;
}

std::vector<uint8_t> runs(size_t count, int levels) {
  std::vector<uint8_t> pixels(count);
  for (size_t i = 0; i < count; ++i) {
    pixels[i] = static_cast<uint8_t>(i / 37 * 7 % static_cast<size_t>(levels));
  }
  return pixels;
}

}  // namespace

// Runs of 256 pixels with steps 1, 3, 5, ... from 0: within a run the
// neighbours differ by its step, and the last of a run and the 0 after it
// by the run's step too, which no run has as a pair of its own.
std::vector<uint8_t> pairsOnce(size_t count) {
  std::vector<uint8_t> pixels(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t step = 2 * (i / 256) + 1;
    pixels[i] = static_cast<uint8_t>(i % 256 * step % 256);
  }
  return pixels;
}

std::vector<BandedCase> bandedCases() {
  std::vector<BandedCase> cases = {
      {"one_band", 333, 257, 8, 1, ramp(333, 257, 256)},
      {"two_bands", 401, 301, 8, 2, noise(401 * 301, 256, 1)},
      {"three_bands", 97, 61, 4, 3, runs(97 * 61, 16)},
      {"a_band_a_row", 513, 129, 8, 129, ramp(513, 129, 256)},
      {"code_size_2", 7, 1001, 2, 77, noise(7 * 1001, 4, 2)},
      {"a_band_a_pixel", 1, 50, 2, 50, noise(50, 4, 3)},
      {"single_pixel", 1, 1, 8, 1, {200}},
  };
  // Bands that end as the width grows to 10, 11 and 12 bits, and as the
  // dictionary fills: a band of n pixels of pairsOnce has defined 257 + n
  // codes when it ends.
  for (const int32_t band : {255, 767, 1791, 3839}) {
    cases.push_back({"join_at_" + std::to_string(band + 257), 1, 3 * band, 8, 3,
                     pairsOnce(static_cast<size_t>(3 * band))});
  }
  return cases;
}

}  // namespace quorb::test
