// Data sub-blocks: a run of bytes cut into pieces of at most `size` bytes
// (1 to 255), each behind its length byte, every piece but the last full.
// The image data and the comment extension frame their bytes this way; the
// terminator 0x00 after the last sub-block is the block's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quorb {

// Image data is framed in sub-blocks of 254, not the format's 255: the
// files this writer has always produced, which stored files and every
// check of its bytes rely on, are framed this way.
inline constexpr size_t kImageDataSubBlock = 254;
inline constexpr size_t kCommentSubBlock = 255;

// Bytes of count bytes once framed.
constexpr size_t framedSize(size_t count, size_t size) {
  return count + (count + size - 1) / size;
}

// Frames count bytes from `from` into `to`, which has room for
// framedSize(count, size); returns the end of what it wrote.
uint8_t* frameSubBlocks(const uint8_t* from, size_t count, size_t size,
                        uint8_t* to);

// The same onto a stream, each sub-block with one fwrite, uncopied.
void writeSubBlocks(std::FILE* file, const uint8_t* from, size_t count,
                    size_t size);

}  // namespace quorb
