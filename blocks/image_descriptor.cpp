#include "blocks/image_descriptor.h"

namespace quorb {

ImageDescriptor::ImageDescriptor(int32_t left, int32_t top, int32_t width,
                                 int32_t height, TableFlag localTable,
                                 InterlaceFlag interlacing, SortFlag sorting,
                                 int32_t colorCount)
    : left(left),
      top(top),
      width(width),
      height(height),
      hasLocalTable(static_cast<int32_t>(localTable)),
      interlaced(static_cast<int32_t>(interlacing)),
      sorted(static_cast<int32_t>(sorting)),
      colorCount(colorCount),
      bits(bitsForCount(colorCount)) {}

void ImageDescriptor::setColorCount(int32_t n) {
  colorCount = n;
  bits = bitsForCount(n);
}

// offset size content
//   0     1   0x2C, image separator
//   1     2   left, little-endian
//   3     2   top
//   5     2   width
//   7     2   height
//   9     1   packed: local table (bit 7), interlaced (6), sorted (5),
//             reserved 0 (4-3), local table size bits - 1 (2-0)
// The flags are placed as given, unmasked; the sum is taken in unsigned
// arithmetic and the stream keeps its low 8 bits.
void ImageDescriptor::write(std::FILE* file) {
  putByte(file, 0x2C);
  putU16(file, left);
  putU16(file, top);
  putU16(file, width);
  putU16(file, height);
  const uint32_t packed = static_cast<uint32_t>(hasLocalTable) * 128u +
                          static_cast<uint32_t>(interlaced) * 64u +
                          static_cast<uint32_t>(sorted) * 32u +
                          static_cast<uint32_t>(bits - 1);
  putByte(file, static_cast<int32_t>(packed & 0xFFu));
  writeNext(file);
}

}  // namespace quorb
