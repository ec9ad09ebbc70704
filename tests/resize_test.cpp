// The area filter: every input pixel weighted by the part of it an output
// pixel covers, colors by their alpha, rows and strides as given.
#include "color/resize.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorb::color {
namespace {

std::vector<std::uint8_t> resized(const std::vector<std::uint8_t>& in,
                                  std::int32_t width, std::int32_t height,
                                  std::int32_t channels, std::int32_t outWidth,
                                  std::int32_t outHeight) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(outWidth) *
                                static_cast<std::size_t>(outHeight) *
                                static_cast<std::size_t>(channels));
  const auto stride = static_cast<std::size_t>(width * channels);
  resizeArea({in.data(), stride, width, height, channels}, out.data(),
             static_cast<std::size_t>(outWidth * channels), outWidth,
             outHeight);
  return out;
}

using Bytes = std::vector<std::uint8_t>;

TEST(Resize, WeighsPixelsByTheAreaCovered) {
  struct Case {
    Bytes in;
    std::int32_t width, height, outWidth, outHeight;
    Bytes out;
  };
  const Case cases[] = {
      // 3 to 2: a half of the middle pixel in each.
      {{0, 90, 180}, 3, 1, 2, 1, {30, 150}},
      // 4 x 2 to 2 x 1: the means of 2 x 2 blocks (rounded half up).
      {{0, 1, 10, 20, 2, 2, 30, 41}, 4, 2, 2, 1, {1, 25}},
      // Growing 2 to 3: blocks, blended where one straddles both.
      {{10, 250}, 2, 1, 3, 1, {10, 130, 250}},
      // Columns alike: 1 x 3 to 1 x 2.
      {{0, 90, 180}, 1, 3, 1, 2, {30, 150}},
      // The same size: as it was.
      {{7, 8, 9, 10}, 2, 2, 2, 2, {7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resized(c.in, c.width, c.height, 1, c.outWidth, c.outHeight),
              c.out);
  }
}

TEST(Resize, WeighsColorsByAlpha) {
  // Opaque red beside transparent blue: red, half covered.
  EXPECT_EQ(resized({255, 0, 0, 255, 0, 0, 255, 0}, 2, 1, 4, 1, 1),
            (Bytes{255, 0, 0, 128}));
  // Gray and alpha alike; all transparent has no color.
  EXPECT_EQ(resized({200, 255, 0, 51, 9, 0, 9, 0}, 4, 1, 2, 2, 1),
            (Bytes{167, 153, 0, 0}));
}

TEST(Resize, ReadsAndWritesRowsByTheirStrides) {
  // 2 x 2 RGB rows of 8 bytes (2 of padding), to 1 x 1 in a row of 5.
  const Bytes in = {10, 20,  30,  50, 60, 70, 99, 99,
                    90, 100, 110, 10, 20, 30, 99, 99};
  Bytes out(5, 0);
  resizeArea({in.data(), 8, 2, 2, 3}, out.data(), 5, 1, 1);
  EXPECT_EQ(out, (Bytes{40, 50, 60, 0, 0}));
}

}  // namespace
}  // namespace quorb::color
