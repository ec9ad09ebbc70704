// The table-based image data of one frame, as a block of the chain: the
// frame's color indices through the block's LZW encoder, onto the stream.
//
// The pixels are borrowed. The encoder is the block's own, so a call that
// writes many frames allocates its dictionary and buffers once; reserving
// them (encoder().reserve) before the file is opened makes writing the block
// allocate nothing. Every write starts from scratch: the bytes depend only
// on the pixels, width, height and codeSize at that moment.
//
// Preconditions, which the module checks before any frame is written:
// width x height is at least 1, pixels holds that many bytes, codeSize is at
// most 8, and every pixel is below 2^(minimum code size).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "blocks/block.h"
#include "lzw/lzw_encoder.h"

namespace quorb {

class ImageData final : public Block {
 public:
  ImageData(const uint8_t* pixels, int32_t width, int32_t height,
            int32_t codeSize);

  // Minimum code size (codeSize, or 2 when codeSize is below 2), the data
  // sub-blocks, the terminator; then the rest of the chain.
  void write(std::FILE* file) override;

  void setPixels(const uint8_t* pixels) { pixels_ = pixels; }
  void setFrame(const uint8_t* pixels, int32_t width, int32_t height) {
    pixels_ = pixels;
    width_ = width;
    height_ = height;
  }
  void setCodeSize(int32_t codeSize) { codeSize_ = codeSize; }
  int32_t minimumCodeSize() const { return codeSize_ > 1 ? codeSize_ : 2; }
  int64_t pixelCount() const { return int64_t{width_} * int64_t{height_}; }

  LzwEncoder& encoder() { return encoder_; }

 private:
  const uint8_t* pixels_;
  int32_t width_;
  int32_t height_;
  int32_t codeSize_;
  LzwEncoder encoder_;
};

// Image data encoded earlier (by an LzwEncoder into memory), written as it
// stands: a frame compressed on another thread takes its place in the chain
// this way.
class EncodedImageData final : public Block {
 public:
  void write(std::FILE* file) override;

  const std::vector<uint8_t>* bytes = nullptr;  // borrowed
};

}  // namespace quorb
