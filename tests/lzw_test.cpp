// The image data block: exact bytes for small hand-checked images, the code
// widths and clear codes of long streams, the sub-block framing, and a round
// trip through giflib's decoder.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "lzw/image_data.h"
#include "lzw/lzw_encoder.h"
#include "tests/support/capture.h"
#include "tests/support/file_log.h"
#include "tests/support/gif_decode.h"

namespace quorb {
namespace {

using test::Bytes;
using test::capture;
using test::toHex;

Bytes imageData(const Bytes& pixels, int32_t width, int32_t height,
                int32_t codeSize) {
  ImageData block(pixels.data(), width, height, codeSize);
  return capture([&](std::FILE* f) { block.write(f); });
}

Bytes imageData(const Bytes& pixels, int32_t codeSize) {
  return imageData(pixels, static_cast<int32_t>(pixels.size()), 1, codeSize);
}

// The sizes of the data sub-blocks of a block, checking the framing as it
// goes: every sub-block holds 1 to 254 bytes and all but the last hold 254,
// and the terminator ends the block.
std::vector<int> subBlockSizes(const Bytes& block) {
  std::vector<int> sizes;
  size_t at = 1;
  while (at < block.size() && block[at] != 0) {
    if (!sizes.empty()) {
      EXPECT_EQ(sizes.back(), 254) << "short sub-block inside";
    }
    sizes.push_back(block[at]);
    EXPECT_LE(block[at], 254);
    at += 1u + block[at];
  }
  EXPECT_EQ(at + 1, block.size()) << "terminator must end the block";
  return sizes;
}

// The packed bytes of a block, without its sub-block framing.
Bytes packedData(const Bytes& block) {
  Bytes data;
  size_t at = 1;
  while (at < block.size() && block[at] != 0) {
    data.insert(data.end(), block.begin() + static_cast<long>(at) + 1,
                block.begin() + static_cast<long>(at) + 1 + block[at]);
    at += 1u + block[at];
  }
  return data;
}

Bytes randomPixels(size_t count, int levels, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, levels - 1);
  Bytes pixels(count);
  for (auto& p : pixels) p = static_cast<uint8_t>(pick(random));
  return pixels;
}

TEST(ImageData, SmallImagesByteForByte) {
  const struct {
    const char* name;
    Bytes pixels;
    int32_t codeSize;
    const char* block;
  } cases[] = {
      {"width increase at the end", {0, 1, 0, 1}, 1, "02 02 44 5C 00"},
      {"probing", {0, 1, 16, 0, 16, 0}, 8, "08 08 00 01 04 80 00 80 60 40 00"},
      {"single pixel, code size 2", {3}, 2, "02 02 5C 01 00"},
      {"single pixel, code size 1", {0}, 1, "02 02 44 01 00"},
      {"single pixel, code size 8", {5}, 8, "08 04 00 0B 04 04 00"},
      {"code size 0 gives 2", {0, 1, 2, 3, 0, 1}, 0, "02 03 44 34 56 00"},
      {"code size 1 gives 2", {0, 1, 2, 3, 0, 1}, 1, "02 03 44 34 56 00"},
      {"negative code size gives 2",
       {0, 1, 2, 3, 0, 1},
       -3,
       "02 03 44 34 56 00"},
      {"code size 2", {0, 1, 2, 3, 0, 1}, 2, "02 03 44 34 56 00"},
      {"widens after three codes",
       {0, 1, 0, 1, 0, 1, 0, 1},
       1,
       "02 03 44 8C 51 00"},
      {"key 0 found again", {0, 0, 0, 1, 0, 0, 0}, 1, "02 03 84 63 50 00"},
      {"runs of 0",
       {0, 0, 0, 0, 0, 0, 0, 0},
       8,
       "08 07 00 01 08 1C 28 30 20 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toHex(imageData(c.pixels, c.codeSize)), c.block);
  }
}

TEST(ImageData, OnlyThePixelCountMatters) {
  const Bytes pixels = {0, 1, 2, 3, 3, 2, 1, 0};
  EXPECT_EQ(imageData(pixels, 8, 1, 2), imageData(pixels, 2, 4, 2));
  EXPECT_EQ(imageData(pixels, 8, 1, 2), imageData(pixels, 1, 8, 2));
}

TEST(ImageData, WritingTwiceWritesTheSameBytesTwice) {
  const Bytes pixels = randomPixels(30000, 256, 7);
  ImageData block(pixels.data(), 300, 100, 8);
  const Bytes once = capture([&](std::FILE* f) { block.write(f); });
  const Bytes twice = capture([&](std::FILE* f) {
    block.write(f);
    block.write(f);
  });
  EXPECT_EQ(test::concat({once, once}), twice);
}

// Reads the codes of a stream at the widths the GIF format fixes for
// minimum code size 8: 9 bits from each clear code, 10 from the 256th code
// after it, 11 from the 768th, 12 from the 1792nd. A wrong width anywhere
// would shift every later code, so the clear codes would not be found.
TEST(ImageData, LongStreamWidthsAndClearCodes) {
  for (unsigned seed : {1u, 2u}) {
    const Bytes pixels = randomPixels(20000, 256, seed);
    const Bytes block = imageData(pixels, 8);
    subBlockSizes(block);
    const Bytes data = packedData(block);
    size_t bit = 0;
    auto read = [&](int width) {
      uint32_t code = 0;
      for (int i = 0; i < width; ++i, ++bit) {
        code |= static_cast<uint32_t>((data[bit / 8] >> (bit % 8)) & 1) << i;
      }
      return code;
    };
    std::vector<uint32_t> codes;
    size_t sinceClear = 0;
    while (true) {
      const int width = sinceClear < 256    ? 9
                        : sinceClear < 768  ? 10
                        : sinceClear < 1792 ? 11
                                            : 12;
      ASSERT_LE(bit + static_cast<size_t>(width), data.size() * 8);
      const uint32_t code = read(width);
      codes.push_back(code);
      sinceClear = code == 256 ? 1 : sinceClear + 1;
      if (code == 257) break;
    }
    ASSERT_GT(codes.size(), 7681u);
    for (size_t i = 0; i < codes.size(); ++i) {
      const bool clear = i % 3840 == 0;
      EXPECT_EQ(codes[i] == 256, clear) << "code " << i;
    }
    EXPECT_EQ(codes.back(), 257u);
    EXPECT_LT(bit, data.size() * 8 + 8);  // at most 7 bits of padding
    for (size_t b = bit; b < data.size() * 8; ++b) {
      EXPECT_EQ((data[b / 8] >> (b % 8)) & 1, 0) << "padding bit " << b;
    }
  }
}

// Grows images pixel by pixel and collects the packed lengths they reach
// from 255 to 508 bytes: each must end in a sub-block of length - 254, and
// 508 must be two full sub-blocks with no empty one after them. Code widths
// depend only on the code count, so a single code size skips some lengths
// whatever the pixels; together the code sizes reach every length.
TEST(ImageData, SubBlockFraming) {
  std::set<size_t> reached;
  for (int codeSize = 2; codeSize <= 8; ++codeSize) {
    const Bytes pixels = randomPixels(3000, 1 << codeSize, 11);
    for (size_t n = 1; n <= pixels.size(); ++n) {
      const Bytes part(pixels.begin(), pixels.begin() + static_cast<long>(n));
      const Bytes block = imageData(part, codeSize);
      const size_t packed = packedData(block).size();
      if (packed > 508) break;
      if (packed <= 254) continue;
      reached.insert(packed);
      const std::vector<int> sizes = subBlockSizes(block);
      ASSERT_EQ(sizes.size(), 2u) << "packed " << packed;
      EXPECT_EQ(sizes[1], static_cast<int>(packed - 254));
      if (packed == 508) {
        EXPECT_EQ(block.size(), 1u + 2u * 255u + 1u);
      }
    }
  }
  EXPECT_EQ(reached.size(), 254u);
}

TEST(ImageData, GiflibDecodesEveryImageBack) {
  for (int codeSize = 1; codeSize <= 8; ++codeSize) {
    const size_t levels = size_t{1} << codeSize;
    struct Image {
      const char* name;
      Bytes pixels;
      int width, height;
    };
    Bytes ramp(640 * 480), runs(300000);
    for (size_t i = 0; i < ramp.size(); ++i) {
      ramp[i] = static_cast<uint8_t>((i % 640 + i / 640 / 3) % levels);
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      runs[i] = static_cast<uint8_t>((i / 97) * 31 % levels);
    }
    const Image images[] = {
        {"random", randomPixels(250000, static_cast<int>(levels), 5u), 500,
         500},
        {"ramp", ramp, 640, 480},
        {"runs", runs, 1000, 300},
        {"constant", Bytes(65535, static_cast<uint8_t>(levels - 1)), 65535, 1},
    };
    for (const Image& image : images) {
      SCOPED_TRACE(std::string(image.name) + " at code size " +
                   std::to_string(codeSize));
      const Bytes block =
          imageData(image.pixels, image.width, image.height, codeSize);
      test::logFile(block);
      if (!test::gifDecoderAvailable()) continue;
      EXPECT_EQ(test::decodeImageData(block, image.width, image.height),
                image.pixels);
    }
  }
}

TEST(ImageData, GiflibDecodesStreamsEndingOnASubBlockBoundary) {
  const Bytes pixels = randomPixels(6000, 256, 3);
  int found = 0;
  for (size_t n = 1; n <= pixels.size(); ++n) {
    const Bytes part(pixels.begin(), pixels.begin() + static_cast<long>(n));
    const Bytes block = imageData(part, 8);
    if (packedData(block).size() % 254 != 0) continue;
    ++found;
    SCOPED_TRACE(n);
    const std::vector<int> sizes = subBlockSizes(block);
    EXPECT_EQ(sizes.back(), 254);
    test::logFile(block);
    if (!test::gifDecoderAvailable()) continue;
    EXPECT_EQ(test::decodeImageData(block, static_cast<int>(n), 1), part);
  }
  EXPECT_GE(found, 3);
}

// The two dictionaries are exact, so they give the same bytes: across code
// sizes, lengths short and long (several clears), runs and noise. One
// encoder per dictionary is reused for every case, so a table left dirty by
// one stream would show in the next.
TEST(LzwEncoder, EveryDictionaryGivesTheSameBytes) {
  LzwEncoder direct(DictionaryChoice::direct);
  LzwEncoder hash(DictionaryChoice::hash);
  LzwEncoder automatic;
  const auto encode = [](LzwEncoder& encoder, const Bytes& pixels,
                         int32_t codeSize) {
    Bytes out;
    MemorySink sink(out);
    encoder.reserve(static_cast<int64_t>(pixels.size()), codeSize);
    encoder.encode(pixels.data(), static_cast<int64_t>(pixels.size()), codeSize,
                   sink);
    return out;
  };
  for (int32_t codeSize = 2; codeSize <= 8; ++codeSize) {
    const int levels = 1 << codeSize;
    for (const size_t length :
         {size_t{1}, size_t{2}, size_t{300}, size_t{5000}, size_t{70000}}) {
      // Noise, long runs, and a diagonal ramp through every level (rows of
      // 331), whose strings run long in every pixel value's row of a direct
      // table.
      for (const int shown : {levels, 2, 0}) {
        SCOPED_TRACE(testing::Message()
                     << "code size " << codeSize << ", " << length
                     << " pixels of "
                     << (shown == 0 ? std::string("a ramp")
                                    : std::to_string(shown) + " levels"));
        Bytes pixels = randomPixels(length, shown == 0 ? 2 : shown, 5);
        if (shown == 0) {
          for (size_t i = 0; i < length; ++i) {
            pixels[i] = static_cast<uint8_t>((i % 331 + i / 331) *
                                             static_cast<size_t>(levels) / 600 %
                                             static_cast<size_t>(levels));
          }
        }
        const Bytes expected = encode(direct, pixels, codeSize);
        EXPECT_EQ(encode(hash, pixels, codeSize), expected);
        EXPECT_EQ(encode(automatic, pixels, codeSize), expected);
        EXPECT_EQ(encode(direct, pixels, codeSize), expected);
      }
    }
  }
}

}  // namespace
}  // namespace quorb
