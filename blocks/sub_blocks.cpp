/*
 * Cuts a run of bytes into pieces, each behind its length byte, once into memory and once onto a
 * stream, with the same loop in both.
 */
#include "blocks/sub_blocks.h"

#include <algorithm>
#include <cstring>

#include "blocks/block.h"

namespace quorb {

uint8_t* frameSubBlocks(const uint8_t* from, size_t count, size_t size,
                        uint8_t* to) {
  for (size_t done = 0; done < count; done += size) {
    // 600 bytes at size 254 give lengths 254, 254 and 92; a count of 0 writes nothing.
    const size_t length = std::min(size, count - done);
    *to++ = static_cast<uint8_t>(length);
    std::memcpy(to, from + done, length);
    to += length;
  }
  return to;
}

void writeSubBlocks(std::FILE* file, const uint8_t* from, size_t count,
                    size_t size) {
  for (size_t done = 0; done < count; done += size) {
    const size_t length = std::min(size, count - done);
    putByte(file, static_cast<int32_t>(length));
    std::fwrite(from + done, 1, length, file);
  }
}

}  // namespace quorb
