#include "blocks/comment_extension.h"

namespace quorb {

CommentExtension::CommentExtension(const char* text, int32_t length)
    : text(text), length(length) {}

// 0x21 0xFE, then for every 255 bytes of text a sub-block FF + 255 bytes, a
// last sub-block r + r bytes for the remainder r when it is not 0, then the
// terminator 0x00. Each sub-block goes from the caller's buffer with one
// fwrite, uncopied.
void CommentExtension::write(std::FILE* file) {
  if (length > 0) {
    constexpr int32_t kSubBlock = 255;
    putByte(file, kExtensionIntroducer);
    putByte(file, 0xFE);
    const char* run = text;
    for (int32_t left = length; left > 0; left -= kSubBlock) {
      const int32_t size = left < kSubBlock ? left : kSubBlock;
      putByte(file, size);
      std::fwrite(run, 1, static_cast<size_t>(size), file);
      run += size;
    }
    putByte(file, 0x00);
  }
  writeNext(file);
}

}  // namespace quorb
