// The logical screen descriptor: screen size, the size of the global color
// table that follows, background index and pixel aspect ratio. The packed
// byte always announces a global table (flag set, color resolution 7, not
// sorted); only its size field depends on the block, through colorCount.
// hasGlobalTable and sorted are kept as given but never reach the file.
#pragma once

#include "blocks/block.h"

namespace quorb {

class LogicalScreenDescriptor final : public Block {
 public:
  LogicalScreenDescriptor(int32_t width, int32_t height,
                          int32_t backgroundIndex, int32_t aspectRatio,
                          TableFlag globalTable, SortFlag sorted,
                          int32_t colorCount);
  void write(std::FILE* file) override;

  int32_t width;
  int32_t height;
  int32_t backgroundIndex;
  int32_t aspectRatio;
  int32_t hasGlobalTable;
  int32_t sorted;
  int32_t colorCount;
  int32_t bits;  // bitsForCount(colorCount)
};

}  // namespace quorb
