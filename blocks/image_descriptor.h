// The image descriptor that opens each frame's image: separator, position
// and size on the logical screen, and a packed byte with the local-table,
// interlace and sort flags and the size of the local table. The size field
// follows colorCount also when no local table is announced.
#pragma once

#include "blocks/block.h"

namespace quorb {

class ImageDescriptor final : public Block {
 public:
  ImageDescriptor(int32_t left, int32_t top, int32_t width, int32_t height,
                  TableFlag localTable, InterlaceFlag interlacing,
                  SortFlag sorting, int32_t colorCount);

  // Sets colorCount and bits together; hasLocalTable is the caller's to set.
  void setColorCount(int32_t n);

  void write(std::FILE* file) override;

  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  int32_t hasLocalTable;  // 0 or 1
  int32_t interlaced;     // 0 or 1
  int32_t sorted;         // 0 or 1
  int32_t colorCount;
  int32_t bits;  // bitsForCount(colorCount)
};

}  // namespace quorb
