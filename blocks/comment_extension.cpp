#include "blocks/comment_extension.h"

#include "blocks/sub_blocks.h"

namespace quorb {

CommentExtension::CommentExtension(const char* text, int32_t length)
    : text(text), length(length) {}

// 0x21 0xFE, then for every 255 bytes of text a sub-block FF + 255 bytes, a
// last sub-block r + r bytes for the remainder r when it is not 0, then the
// terminator 0x00. Each sub-block goes from the caller's buffer with one
// fwrite, uncopied.
void CommentExtension::write(std::FILE* file) {
  if (length > 0) {
    putByte(file, kExtensionIntroducer);
    putByte(file, 0xFE);
    writeSubBlocks(file, reinterpret_cast<const uint8_t*>(text),
                   static_cast<size_t>(length), kCommentSubBlock);
    putByte(file, 0x00);
  }
  writeNext(file);
}

}  // namespace quorb
