// The lossy LZW encoder: a frame's color indices to table-based image data,
// as LzwEncoder writes it, but free to take a pixel for another color close
// to it where that extends the string being matched, so that strings grow
// longer and codes fewer. Its stream is an ordinary GIF LZW stream (the
// same codes, widths and clear rule): every decoder reads it, and what it
// decodes to is what encode() leaves in the pixels.
//
// While it extends a string, the encoder looks at the strings that go on
// from it (the dictionary is a tree: a code's children are listed) and
// takes the one whose last pixel's color is nearest to the wanted color,
// if it is within the tolerance; the difference is carried on to the next
// pixel of the row, so that the error averages out along it rather than
// adding up. A pixel whose index is the exact one (a transparent index) is
// never changed, and no other pixel takes it; an index beyond the palette
// and a pixel marked to keep are kept too.
//
// Not used by the module, whose image data is exact. Allocates its tables
// once per encoder (about 20 KiB); encoding allocates what the packer's
// buffers need.
#pragma once

#include <array>
#include <cstdint>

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
  int32_t exact = -1;  // the index never changed nor taken, or -1
  // Per pixel, nonzero where it is never changed (an exact color); null:
  // none.
  const uint8_t* keep = nullptr;
};

class LossyEncoder {
 public:
  // tolerance: the squared distance in levels (over the three channels)
  // within which a pixel may take another color; 0 encodes exactly, as
  // LzwEncoder does. Preconditions as for LzwEncoder::encode: at least one
  // pixel, minimumCodeSize 2 to 8, every pixel below 2^minimumCodeSize.
  void encode(const LossyImage& image, int32_t tolerance,
              int32_t minimumCodeSize, ByteSink& sink);

 private:
  static constexpr uint32_t kCodes = 4096;
  static constexpr int32_t kLookahead = 8;

  int32_t goesOn(const LossyImage& image, uint32_t code, int64_t i, int32_t x,
                 int32_t tolerance) const;
  static bool kept(const LossyImage& image, int64_t i);
  static constexpr uint16_t kNone = 0;  // no code: codes below 4 are pixels

  // The tree of strings: each code's last pixel, first child, next sibling.
  std::array<uint8_t, kCodes> value_{};
  std::array<uint16_t, kCodes> child_{};
  std::array<uint16_t, kCodes> sibling_{};
  PackerBuffers buffers_;
};

// The squared distance for a lossy setting of 0 (exact) to 100.
int32_t lossyTolerance(int32_t lossy);

}  // namespace quorb
