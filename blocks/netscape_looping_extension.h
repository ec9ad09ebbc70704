// The "NETSCAPE2.0" application extension that carries an animation's loop
// count (0 loops forever). A negative loop count writes nothing.
#pragma once

#include "blocks/block.h"

namespace quorb {

class NetscapeLoopingExtension final : public Block {
 public:
  explicit NetscapeLoopingExtension(int32_t loopCount);
  void write(std::FILE* file) override;

  int32_t loopCount;
};

}  // namespace quorb
