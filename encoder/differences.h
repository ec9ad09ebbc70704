// Frame differences of indexed frames: a frame drawn over the one before
// it as the rectangle that changed, with the pixels inside it that did not
// change made transparent where the table leaves an index unused. Every
// frame keeps what it drew (disposal 1), so the frames a decoder shows are
// exactly the frames given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorb {

// A table as a decoder reads it: 256 entries, black past its count.
struct DrawnTable {
  std::array<uint8_t, 768> rgb{};
  int32_t count = 0;
  bool global = true;  // the file's global table

  static DrawnTable of(const uint8_t* rgb, int32_t count, bool global);
};

// One frame as the screen shows it: width x height indices at left, top,
// and its table.
struct DrawnFrame {
  std::vector<uint8_t> indices;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  DrawnTable table;
};

// The part of a frame that is written.
struct Piece {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width x height
  int32_t transparent = -1;
};

// The piece that draws `current` (its rows `stride` apart) over `before`,
// both of before's size. A pixel changed where its index changed, or, when
// either frame has a table of its own, where its color did. Nothing
// changed: the first pixel, drawn again.
Piece differencePiece(const DrawnFrame& before, const uint8_t* current,
                      size_t stride, const DrawnTable& table);

// A copy of a frame, its rows `stride` apart.
DrawnFrame drawnCopy(const uint8_t* pixels, size_t stride, int32_t width,
                     int32_t height, const DrawnTable& table);

// The entries of a table of count colors: a power of two, at least 2.
int32_t tableEntries(int32_t count);

}  // namespace quorb
