// The logical screen descriptor: screen size, the size of the global color
// table that follows, background index and pixel aspect ratio. The packed
// byte announces a global table (flag set, color resolution 7, not sorted)
// with its size field from colorCount, unless hasGlobalTable is absent (a
// file whose frames all bring their own tables). sorted is kept as given
// but never reaches the file.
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
