// An independent reading of the files we write: giflib decodes them from
// memory, and the result is reduced to what a viewer would show.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/capture.h"

namespace quorb::test {

using Rgb = std::array<uint8_t, 3>;

struct DecodedFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool hasLocalTable = false;
  std::vector<Rgb> colors;  // the table in force: local, else global
  Bytes pixels;             // width x height indices, rows in order
  bool hasControl = false;
  int disposal = 0, delay = 0, transparent = -1;
  bool userInput = false;
};

struct DecodedGif {
  int screenWidth = 0, screenHeight = 0, background = 0, aspect = 0;
  std::vector<Rgb> globalColors;
  std::vector<DecodedFrame> frames;
  int loopCount = -1;  // -1: no looping extension
  std::optional<std::string> comment;
};

// False in builds without giflib, whose decoding functions throw.
bool gifDecoderAvailable();

// Throws std::runtime_error with giflib's reason when the bytes don't decode.
DecodedGif decodeGif(const Bytes& file);

// Wraps one image data block (minimum code size, sub-blocks, terminator) in
// the smallest GIF that carries it, with a global table of 256 entries, and
// decodes its pixels.
Bytes decodeImageData(const Bytes& block, int width, int height);

// Decodes the first image of a file row by row, without holding it, and
// tells whether it is width x height pixels, all of them 0.
bool decodeRowsAreZero(const std::string& path, int width, int height);

}  // namespace quorb::test
