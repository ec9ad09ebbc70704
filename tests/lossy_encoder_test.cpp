// The lossy LZW encoder: exact at tolerance 0 (LzwEncoder's bytes), and at
// any tolerance a stream that giflib decodes to the pixels it leaves, with
// the exact index untouched and every other pixel near what it stands for.
#include "lzw/lossy_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lzw/lzw_encoder.h"
#include "tests/support/gif_decode.h"

namespace quorb {
namespace {

using test::Bytes;

struct Frame {
  std::int32_t width, height;
  Bytes pixels;
  std::vector<std::uint8_t> palette;  // 256 x 3
};

// A gray ramp with noise, dithered among 256 grays, and an exact index (0)
// in a square: the kind of frame lossy compression is for.
Frame noisyRamp(std::int32_t width, std::int32_t height) {
  Frame f{width, height, Bytes(static_cast<std::size_t>(width * height)), {}};
  for (std::int32_t g = 0; g < 256; ++g)
    for (int c = 0; c < 3; ++c)
      f.palette.push_back(static_cast<std::uint8_t>(g));
  std::mt19937 random(11);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      const bool hole = x > 10 && x < 30 && y > 5 && y < 20;
      const auto v =
          x * 200 / width + 20 + static_cast<std::int32_t>(random() % 9);
      f.pixels[static_cast<std::size_t>(y * width + x)] =
          hole ? 0 : static_cast<std::uint8_t>(std::min(v, 255));
    }
  return f;
}

Bytes lossy(Frame& f, std::int32_t tolerance, const Bytes* keep = nullptr) {
  Bytes out;
  MemorySink sink(out);
  LossyImage image;
  image.pixels = f.pixels.data();
  image.width = f.width;
  image.height = f.height;
  image.palette = f.palette.data();
  image.colors = 256;
  image.exact = 0;
  image.keep = keep != nullptr ? keep->data() : nullptr;
  LossyEncoder().encode(image, tolerance, 8, sink);
  return out;
}

TEST(LossyEncoder, AtToleranceZeroWritesTheExactEncodersBytes) {
  for (const auto& [width, height] :
       {std::pair{1, 1}, std::pair{7, 3}, std::pair{200, 150},
        std::pair{640, 200}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    Frame f = noisyRamp(width, height);
    const Bytes given = f.pixels;
    Bytes exact;
    MemorySink sink(exact);
    LzwEncoder().encode(given.data(), width * height, 8, sink);
    EXPECT_EQ(lossy(f, 0), exact);
    EXPECT_EQ(f.pixels, given);
  }
}

TEST(LossyEncoder, DecodesToThePixelsItLeavesNearWhatTheyStoodFor) {
  if (!test::gifDecoderAvailable()) GTEST_SKIP() << "built without giflib";
  const std::int32_t width = 320, height = 120;
  std::size_t exactBytes = 0;
  for (const std::int32_t lossySetting : {0, 30, 60, 100}) {
    SCOPED_TRACE("lossy " + std::to_string(lossySetting));
    Frame f = noisyRamp(width, height);
    const Bytes given = f.pixels;
    const std::int32_t tolerance = lossyTolerance(lossySetting);
    // Pixels marked to keep (exact colors): a band of rows.
    Bytes keep(given.size(), 0);
    std::fill(keep.begin() + 60 * width, keep.begin() + 64 * width, 1);
    const Bytes stream = lossy(f, tolerance, &keep);
    if (lossySetting == 0) exactBytes = stream.size();
    if (lossySetting >= 60) {
      EXPECT_LT(stream.size(), exactBytes * 3 / 4);
    }
    ASSERT_EQ(test::decodeImageData(stream, width, height), f.pixels);
    // Each pixel within the tolerance of what it stood for and the error
    // diffused to it (at most 24 levels); over each band of 8 rows the
    // error averages out, to within two levels a pixel, though single
    // pixels are off by tens.
    const double reach = std::sqrt(tolerance / 3.0) + 24;
    std::int64_t drift = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
      ASSERT_EQ(given[i] == 0, f.pixels[i] == 0) << "pixel " << i;
      if (keep[i] != 0) {
        ASSERT_EQ(f.pixels[i], given[i]) << "pixel " << i;
      }
      const std::int32_t d = f.pixels[i] - given[i];
      ASSERT_LE(std::abs(d), reach) << "pixel " << i;
      drift += d;
      if ((i + 1) % static_cast<std::size_t>(8 * width) == 0) {
        ASSERT_LE(std::abs(drift), 2 * 8 * width) << "row " << i / width;
        drift = 0;
      }
    }
  }
}

// Pixels marked as leavable take the exact index (left as shown) where
// the color it shows is within the tolerance, and only there: a frame
// over a screen that shows it a few levels off is partly left as shown,
// over one far off, never; a kept pixel is left only where the screen
// shows its very color.
TEST(LossyEncoder, LeavesAsShownWhereTheScreenIsCloseEnough) {
  if (!test::gifDecoderAvailable()) GTEST_SKIP() << "built without giflib";
  const std::int32_t width = 160, height = 40;
  const std::int32_t tolerance = lossyTolerance(80);
  for (const std::int32_t off : {0, 3, 60}) {
    SCOPED_TRACE("screen off by " + std::to_string(off));
    Frame f = noisyRamp(width, height);
    const Bytes given = f.pixels;
    std::vector<std::uint8_t> shown(given.size() * 3);
    Bytes leave(given.size(), 1), keep(given.size(), 0);
    for (std::size_t i = 0; i < given.size(); ++i) {
      const auto v =
          static_cast<std::uint8_t>(std::clamp(given[i] + off, 0, 255));
      std::fill_n(shown.begin() + static_cast<std::ptrdiff_t>(i * 3), 3, v);
      keep[i] = i % 7 == 0 ? 1 : 0;
    }
    std::fill(leave.begin(), leave.begin() + width, 0);  // the first row
    Bytes out;
    MemorySink sink(out);
    LossyImage image;
    image.pixels = f.pixels.data();
    image.width = width;
    image.height = height;
    image.palette = f.palette.data();
    image.colors = 256;
    image.exact = 0;
    image.keep = keep.data();
    image.shown = shown.data();
    image.leave = leave.data();
    LossyEncoder().encode(image, tolerance, 8, sink);
    ASSERT_EQ(test::decodeImageData(out, width, height), f.pixels);
    std::size_t left = 0, drawn = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
      if (given[i] == 0) {
        ASSERT_EQ(f.pixels[i], 0) << "pixel " << i;
        continue;
      }
      ++drawn;
      if (f.pixels[i] != 0) continue;
      ++left;
      ASSERT_NE(leave[i], 0) << "pixel " << i;
      ASSERT_TRUE(keep[i] == 0 || off == 0) << "pixel " << i;
      ASSERT_LE(std::abs(shown[i * 3] - given[i]),
                std::sqrt(tolerance / 3.0) + 24)
          << "pixel " << i;
    }
    if (off == 60) {
      EXPECT_EQ(left, 0U);
    } else {
      EXPECT_GT(left, drawn / 8);
    }
  }
}

}  // namespace
}  // namespace quorb
