// The signature and version that open every new GIF stream: "GIF" "89a".
// Both strings are borrowed; exactly three characters are taken from each,
// with no terminator needed.
#pragma once

#include "blocks/block.h"

namespace quorb {

class Header final : public Block {
 public:
  Header(const char* signature, const char* version);
  void write(std::FILE* file) override;

  const char* signature;
  const char* version;
};

}  // namespace quorb
