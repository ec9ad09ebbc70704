/*
 * Compares a frame with the one shown before it and cuts out the rectangle that has to be written.
 * differencePiece leads: findChanges marks the changed pixels and grows a box around them, one
 * pass copies the box and notes which indices its changed pixels use, and a second pass puts an
 * unused index on the unchanged ones. drawnCopy and DrawnTable::of make the copies that serve as
 * the earlier frame. Nothing is kept between calls, so the caller holds that frame.
 */
#include "encoder/differences.h"

#include <algorithm>
#include <bitset>
#include <cstring>

namespace quorb {
namespace {

// Right and bottom exclusive; empty while right <= left.
struct Box {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  bool empty() const { return right <= left; }
  void add(int32_t x, int32_t y) {
    // The first pixel replaces the zeros instead of being merged with them: (5, 7) gives {5, 7, 6,
    // 8}, where a merge would stretch the box to the corner 0, 0.
    if (empty()) {
      *this = {x, y, x + 1, y + 1};
      return;
    }
    left = std::min(left, x);
    right = std::max(right, x + 1);
    top = std::min(top, y);
    bottom = std::max(bottom, y + 1);
  }
};

// Any byte is a valid index: 255 * 3 + 2 is 767, the last byte of rgb.
bool sameColor(const DrawnTable& a, uint8_t i, const DrawnTable& b, uint8_t j) {
  return std::memcmp(&a.rgb[size_t{i} * 3], &b.rgb[size_t{j} * 3], 3) == 0;
}

// Whether each pixel changed, row after row, and the box around them.
Box findChanges(const DrawnFrame& before, const uint8_t* current, size_t stride,
                const DrawnTable& table, std::vector<uint8_t>& changed) {
  // Two frames on the one global table can be compared by index, without looking up colors. With a
  // table of its own on either side, the same index may mean another color.
  const bool byIndex = before.table.global && table.global;
  const auto width = static_cast<size_t>(before.width);
  changed.assign(width * static_cast<size_t>(before.height), 0);
  Box box;
  for (int32_t y = 0; y < before.height; ++y) {
    const uint8_t* was = before.indices.data() + width * static_cast<size_t>(y);
    const uint8_t* now = current + stride * static_cast<size_t>(y);
    uint8_t* mark = changed.data() + width * static_cast<size_t>(y);
    for (size_t x = 0; x < width; ++x) {
      const bool differs =
          byIndex ? was[x] != now[x]
                  : !sameColor(before.table, was[x], table, now[x]);
      if (!differs) continue;
      mark[x] = 1;
      box.add(static_cast<int32_t>(x), y);
    }
  }
  return box;
}

}  // namespace

// count may be at most 256, the 768 bytes of rgb; entries past it stay zero.
DrawnTable DrawnTable::of(const uint8_t* rgb, int32_t count, bool global) {
  DrawnTable table;
  table.count = count;
  table.global = global;
  std::memcpy(table.rgb.data(), rgb, 3 * static_cast<size_t>(count));
  return table;
}

// Rows are packed whatever the stride was, since findChanges steps through the earlier frame by
// its width.
DrawnFrame drawnCopy(const uint8_t* pixels, size_t stride, int32_t width,
                     int32_t height, const DrawnTable& table) {
  DrawnFrame frame;
  frame.width = width;
  frame.height = height;
  frame.table = table;
  const auto row = static_cast<size_t>(width);
  frame.indices.resize(row * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(frame.indices.data() + row * static_cast<size_t>(y),
                pixels + stride * static_cast<size_t>(y), row);
  }
  return frame;
}

// Doubles from 2: a count of 5 goes 2, 4, 8, and a count of 0 or 1 stays at 2.
int32_t tableEntries(int32_t count) {
  int32_t entries = 2;
  while (entries < count) entries *= 2;
  return entries;
}

Piece differencePiece(const DrawnFrame& before, const uint8_t* current,
                      size_t stride, const DrawnTable& table) {
  std::vector<uint8_t> changed;
  Box box = findChanges(before, current, stride, table, changed);
  // A piece needs at least one pixel. This one is unmarked and no index is in use, so the passes
  // below give it index 0 as the transparent one.
  if (box.empty()) box = {0, 0, 1, 1};
  Piece piece;
  piece.left = box.left;
  piece.top = box.top;
  piece.width = box.right - box.left;
  piece.height = box.bottom - box.top;
  const auto width = static_cast<size_t>(piece.width);
  piece.pixels.resize(width * static_cast<size_t>(piece.height));
  std::bitset<256> used;
  bool anySame = false;
  for (int32_t y = 0; y < piece.height; ++y) {
    const size_t row = static_cast<size_t>(box.top) + static_cast<size_t>(y);
    const uint8_t* from = current + stride * row + box.left;
    const uint8_t* mark =
        changed.data() + static_cast<size_t>(before.width) * row + box.left;
    std::memcpy(piece.pixels.data() + width * static_cast<size_t>(y), from,
                width);
    for (size_t x = 0; x < width; ++x) {
      if (mark[x] != 0) {
        // Indices of unchanged pixels do not count as used, because the second pass overwrites
        // them.
        used.set(from[x]);
      } else {
        anySame = true;
      }
    }
  }
  if (!anySame) return piece;
  const int32_t entries = tableEntries(table.count);
  // The search runs over the padded table: 5 colors make 8 entries, so 5 is free even when all the
  // colors are used. With every entry taken, the piece stays opaque and its unchanged pixels are
  // drawn again.
  int32_t free = 0;
  while (free < entries && used[static_cast<size_t>(free)]) ++free;
  if (free == entries) return piece;
  piece.transparent = free;
  for (int32_t y = 0; y < piece.height; ++y) {
    const size_t row = static_cast<size_t>(box.top) + static_cast<size_t>(y);
    const uint8_t* mark =
        changed.data() + static_cast<size_t>(before.width) * row + box.left;
    uint8_t* out = piece.pixels.data() + width * static_cast<size_t>(y);
    for (size_t x = 0; x < width; ++x) {
      if (mark[x] == 0) out[x] = static_cast<uint8_t>(free);
    }
  }
  return piece;
}

}  // namespace quorb
