// Frames for the banded encoder's tests (lzw/banded_encoder.h), shared by
// the test of its bytes and giflib's reading (banded_encoder_test.cpp) and
// the files other decoders read (banded_files.cpp): one band, two, three,
// many, bands of one pixel, and joins at every code width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorb::test {

struct BandedCase {
  std::string name;
  int32_t width, height, codeSize;
  int64_t bands;
  std::vector<uint8_t> pixels;  // width x height
};

std::vector<BandedCase> bandedCases();

// count pixels (at most 65536) of 256 levels in which no two neighbours
// come twice: each pixel after the first sends one code and defines one
// string, so a band of n pixels defines n - 1.
std::vector<uint8_t> pairsOnce(size_t count);

}  // namespace quorb::test
