/*
 * Passes writing along the chain until next is null, and finds color-table bits by doubling.
 */
#include "blocks/block.h"

namespace quorb {

void Block::write(std::FILE*) {}

void Block::writeNext(std::FILE* file) {
  if (next != nullptr) next->write(file);
}

int32_t bitsForCount(int32_t n) {
  int32_t bits = 1;
  while ((int32_t{1} << bits) < n && bits < 8) ++bits;
  return bits;
}

}  // namespace quorb
