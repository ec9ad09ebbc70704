// Whether a run of color indices all name entries of a table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorb {

// True when each of count indices is below entries (1 to 256). A large run
// is scanned in slices on the process's worker threads.
bool indicesBelow(const uint8_t* pixels, uint64_t count, int32_t entries);

// The same for the rows of a rectangle, `stride` bytes apart.
bool rowsBelow(const uint8_t* pixels, size_t stride, int32_t width,
               int32_t height, int32_t entries);

}  // namespace quorb
