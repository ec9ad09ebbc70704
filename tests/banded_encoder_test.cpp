// The banded encoder: giflib reads its stream back to the pixels, at one
// band, two, three and many, bands of a pixel, and joins at every code
// width; the bytes do not depend on the threads; one band is the serial
// encoder's stream.
#include "lzw/banded_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lzw/lzw_encoder.h"
#include "tests/banded_cases.h"
#include "tests/support/capture.h"
#include "tests/support/file_log.h"
#include "tests/support/gif_decode.h"

namespace quorb {
namespace {

using test::BandedCase;
using test::Bytes;

Bytes banded(BandedEncoder& encoder, const Bytes& pixels, int32_t width,
             int64_t bands, int32_t codeSize, int32_t threads) {
  Bytes out;
  MemorySink sink(out);
  encoder.encodeBands(pixels.data(), static_cast<int64_t>(pixels.size()), width,
                      bands, codeSize, threads, sink);
  return out;
}

Bytes banded(const Bytes& pixels, int32_t width, int64_t bands,
             int32_t codeSize, int32_t threads) {
  BandedEncoder encoder;
  return banded(encoder, pixels, width, bands, codeSize, threads);
}

Bytes serial(const Bytes& pixels, int32_t codeSize) {
  Bytes out;
  MemorySink sink(out);
  LzwEncoder encoder;
  encoder.encode(pixels.data(), static_cast<int64_t>(pixels.size()), codeSize,
                 sink);
  return out;
}

// The sub-blocks hold 1 to 254 bytes, all but the last 254, and the
// terminator ends the block.
void expectFramed(const Bytes& block) {
  size_t at = 1;
  while (at < block.size() && block[at] != 0) {
    const size_t size = block[at];
    at += 1 + size;
    if (at < block.size() && block[at] != 0) {
      EXPECT_EQ(size, 254u) << "short sub-block inside";
    }
  }
  EXPECT_EQ(at + 1, block.size()) << "the terminator must end the block";
}

TEST(BandedEncoder, GiflibReadsEveryCase) {
  for (const BandedCase& c : test::bandedCases()) {
    SCOPED_TRACE(c.name);
    const Bytes block = banded(c.pixels, c.width, c.bands, c.codeSize, 4);
    EXPECT_EQ(block[0], c.codeSize);
    expectFramed(block);
    test::logFile(block);
    if (!test::gifDecoderAvailable()) continue;
    EXPECT_EQ(test::decodeImageData(block, c.width, c.height), c.pixels);
  }
}

// Two bands, the first of every length up to 300 pixels (the second one
// longer), at every code size: the first band ends at every width below
// 12 bits (and the width grows as it ends, for some lengths), on noise and
// on runs.
TEST(BandedEncoder, GiflibReadsJoinsAfterEveryLength) {
  for (int32_t codeSize = 2; codeSize <= 8; ++codeSize) {
    for (const int levels : {1 << codeSize, 2}) {
      std::mt19937 random(static_cast<unsigned>(codeSize * 10 + levels));
      std::uniform_int_distribution<int> pick(0, levels - 1);
      Bytes pixels(600);
      for (auto& p : pixels) p = static_cast<uint8_t>(pick(random));
      for (int64_t length = 1; length <= 300; ++length) {
        SCOPED_TRACE(testing::Message()
                     << "code size " << codeSize << ", " << levels
                     << " levels, bands of " << length);
        const Bytes part(pixels.begin(),
                         pixels.begin() + static_cast<ptrdiff_t>(300 + length));
        const Bytes block = banded(part, 1, length, codeSize, 1);
        if (!test::gifDecoderAvailable()) continue;
        ASSERT_EQ(
            test::decodeImageData(block, 1, static_cast<int>(part.size())),
            part);
      }
    }
  }
}

TEST(BandedEncoder, BytesDoNotDependOnTheThreads) {
  for (const BandedCase& c : test::bandedCases()) {
    SCOPED_TRACE(c.name);
    const Bytes one = banded(c.pixels, c.width, c.bands, c.codeSize, 1);
    for (const int32_t threads : {2, 3, 8, 64}) {
      EXPECT_EQ(banded(c.pixels, c.width, c.bands, c.codeSize, threads), one)
          << threads << " threads";
    }
  }
}

// An encoder kept from frame to frame, larger and smaller ones, more bands
// and fewer, gives each frame the bytes a new one gives it.
TEST(BandedEncoder, KeptForManyFramesGivesTheBytesOfANewOne) {
  const std::vector<BandedCase> cases = test::bandedCases();
  BandedEncoder kept;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const BandedCase& c = cases[pass == 0 ? i : cases.size() - 1 - i];
      SCOPED_TRACE(c.name);
      EXPECT_EQ(banded(kept, c.pixels, c.width, c.bands, c.codeSize, 3),
                banded(c.pixels, c.width, c.bands, c.codeSize, 3));
    }
  }
}

// A frame of one band is the serial stream.
TEST(BandedEncoder, OneBandIsTheSerialStream) {
  for (const BandedCase& c : test::bandedCases()) {
    SCOPED_TRACE(c.name);
    const Bytes whole = serial(c.pixels, c.codeSize);
    EXPECT_EQ(banded(c.pixels, c.width, 1, c.codeSize, 3), whole);
  }
}

TEST(BandedEncoder, ABandForEveryBandsPixelsAtMostOneARow) {
  const struct {
    int64_t pixelCount;
    int32_t width;
    int64_t bands;
  } cases[] = {
      {1, 1, 1},
      {2 * kBandPixels - 1, 1, 1},
      {2 * kBandPixels, 1, 2},
      {1920 * 1080, 1920, 7},
      {int64_t{4096} * 4096, 4096, kMostBands},
      {int64_t{65535} * 65535, 65535, kMostBands},
      {10 * kBandPixels, static_cast<int32_t>(kBandPixels), 10},
      {10 * kBandPixels, static_cast<int32_t>(5 * kBandPixels), 2},
      {10 * kBandPixels + 1, static_cast<int32_t>(5 * kBandPixels), 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bandCount(c.pixelCount, c.width), c.bands)
        << c.pixelCount << " pixels, " << c.width << " a row";
  }
  // encodeBanded cuts where bandCount says: here in two bands.
  std::mt19937 random(4);
  Bytes pixels(4096 * 129);
  for (auto& p : pixels) p = static_cast<uint8_t>(random() % 200);
  Bytes out;
  MemorySink sink(out);
  encodeBanded(pixels.data(), static_cast<int64_t>(pixels.size()), 4096, 8, 2,
               sink);
  EXPECT_EQ(out, banded(pixels, 4096, 2, 8, 1));
  EXPECT_NE(out, serial(pixels, 8));
}

}  // namespace
}  // namespace quorb
