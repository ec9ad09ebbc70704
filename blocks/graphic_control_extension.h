// The graphic control extension that heads every frame: disposal method,
// user input flag, delay time (hundredths of a second) and transparent color.
// A negative transparent index given to the constructor means none.
#pragma once

#include "blocks/block.h"

namespace quorb {

class GraphicControlExtension final : public Block {
 public:
  GraphicControlExtension(int32_t disposalMethod, bool userInput,
                          int32_t delayTime, int32_t transparentIndex);
  void write(std::FILE* file) override;

  int32_t disposalMethod;  // not masked to its three bits
  bool userInput;
  bool hasTransparency;  // the index given was 0 or more
  int32_t delayTime;
  int32_t transparentIndex;  // 0 when hasTransparency is false
};

}  // namespace quorb
