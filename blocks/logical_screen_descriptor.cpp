#include "blocks/logical_screen_descriptor.h"

namespace quorb {

LogicalScreenDescriptor::LogicalScreenDescriptor(
    int32_t width, int32_t height, int32_t backgroundIndex, int32_t aspectRatio,
    TableFlag globalTable, SortFlag sorted, int32_t colorCount)
    : width(width),
      height(height),
      backgroundIndex(backgroundIndex),
      aspectRatio(aspectRatio),
      hasGlobalTable(static_cast<int32_t>(globalTable)),
      sorted(static_cast<int32_t>(sorted)),
      colorCount(colorCount),
      bits(bitsForCount(colorCount)) {}

// offset size content
//   0     2   width, little-endian
//   2     2   height, little-endian
//   4     1   packed: global table (bit 7), color resolution 7 (bits 6-4),
//             sorted 0 (bit 3), table size bits - 1 (bits 2-0; 0 with no
//             global table)
//   5     1   background color index
//   6     1   pixel aspect ratio
void LogicalScreenDescriptor::write(std::FILE* file) {
  putU16(file, width);
  putU16(file, height);
  putByte(file, hasGlobalTable != 0 ? 0xF0 | (bits - 1) : 0x70);
  putByte(file, backgroundIndex);
  putByte(file, aspectRatio);
  writeNext(file);
}

}  // namespace quorb
