// A comment extension: the comment bytes, split into data sub-blocks of 255.
// The bytes are borrowed and written as they are (zero bytes included); no
// terminator is looked for. A length of 0 or less writes nothing.
#pragma once

#include "blocks/block.h"

namespace quorb {

class CommentExtension final : public Block {
 public:
  CommentExtension(const char* text, int32_t length);
  void write(std::FILE* file) override;

  const char* text;
  int32_t length;
};

}  // namespace quorb
