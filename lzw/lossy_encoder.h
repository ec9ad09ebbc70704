// The lossy LZW encoder: a frame's color indices to table-based image data,
// as LzwEncoder writes it, but free to take a pixel for another color close
// to it where that makes the string being matched longer, so that codes are
// fewer. Its stream is an ordinary GIF LZW stream (the same codes, widths
// and clear rule): every decoder reads it, and what it decodes to is what
// encode() leaves in the pixels.
//
// At the start of each string the encoder searches the dictionary (a tree:
// a code's children are listed) for the longest string that matches the
// pixels from there within the tolerance: each pixel may be its own index
// or any color near what it stands for, nearest first, up to a budget of
// strings tried. The distance weighs green most and blue least, as the eye
// does. What a pixel taken for another color is off by is diffused to the
// pixels after it, to the right and into the next row (Floyd and
// Steinberg's shares), so that the error averages out over an area rather
// than adding up, and is held to kCarryLimit levels a channel. A pixel
// whose index is the exact one (a transparent index) is never changed;
// another pixel takes it only where the image says what it shows there
// (`shown`, the screen left as it is) and that is close enough. An index
// beyond the palette and a pixel marked to keep are kept too.
//
// Not used by the module, whose image data is exact. Allocates its tables
// once per encoder (about 20 KiB); encoding allocates two rows of errors,
// the search's stacks and what the packer's buffers need.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "lzw/byte_sink.h"
#include "lzw/code_packer.h"

namespace quorb {

struct LossyImage {
  uint8_t* pixels = nullptr;  // width x height indices, changed in place
  // The color each pixel stands for, 3 bytes each (the input before it was
  // remapped); null: the palette's color of its index.
  const uint8_t* wanted = nullptr;
  int32_t width = 0, height = 0;
  const uint8_t* palette = nullptr;  // colors x 3 bytes
  int32_t colors = 0;
  int32_t exact = -1;  // the index never changed, or -1
  // Per pixel, nonzero where it is never changed (an exact color); null:
  // none.
  const uint8_t* keep = nullptr;
  // Per pixel, 3 bytes: the color the exact index shows there, for the
  // pixels marked in `leave` (nonzero), which may take the exact index
  // where that color is within the tolerance. Null: no pixel takes it.
  const uint8_t* shown = nullptr;
  const uint8_t* leave = nullptr;
};

class LossyEncoder {
 public:
  // tolerance: the squared distance in levels (over the three channels,
  // weighted) within which a pixel may take another color; 0 encodes
  // exactly, as LzwEncoder does. Preconditions as for LzwEncoder::encode:
  // at least one pixel, minimumCodeSize 2 to 8, every pixel below
  // 2^minimumCodeSize.
  void encode(const LossyImage& image, int32_t tolerance,
              int32_t minimumCodeSize, ByteSink& sink);

  static constexpr uint32_t kCodes = 4096;
  static constexpr uint16_t kNone = 0;  // no code: codes below 4 are pixels

  // The tree of strings: each code's last pixel, first child, next
  // sibling. Public for the search (lossy_encoder.cpp).
  struct Tree {
    std::array<uint8_t, kCodes> value{};
    std::array<uint16_t, kCodes> child{};
    std::array<uint16_t, kCodes> sibling{};
  };

 private:
  Tree tree_;
  PackerBuffers buffers_;
};

// The squared distance for a lossy setting of 0 (exact) to 100.
int32_t lossyTolerance(int32_t lossy);

}  // namespace quorb
