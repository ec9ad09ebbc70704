// color/nearest_table.h: the nearest entry of a palette to any color, found
// exactly and fast. The color cube is cut into 64 x 64 x 64 cells of
// 4 x 4 x 4 colors. A cell is prepared from the entries that can be
// nearest to some color in it (those no farther from the cell than the
// nearest entry's farthest corner): the nearest of them to each of its 64
// colors is kept, so a look-up in a prepared cell is one load. Ties go to
// the lowest index, so the answer never depends on how the work was split,
// nor on which cells are prepared.
//
// Cells are prepared where the colors to look up are, and more can be
// prepared later (frames that come one at a time bring colors of their
// own); a table costs memory (64 bytes a cell) and time for the cells it
// prepares, not for the cube. Cells go in pages of 64, a page in the table
// only once a cell of it is prepared.
#pragma once

#include <cstdint>
#include <vector>

#include "color/clip.h"

namespace quorb::color {

// Cells of the cube, by (red >> 2) << 12 | (green >> 2) << 6 | blue >> 2.
inline constexpr std::int32_t kCellBits = 6;
inline constexpr std::int32_t kCellsPerAxis = 1 << kCellBits;
inline constexpr std::int32_t kCells = 1 << (3 * kCellBits);
inline constexpr std::int32_t kCellLevels = 256 / kCellsPerAxis;

inline std::size_t cellOf(const Rgb& c) {
  constexpr std::int32_t drop = 8 - kCellBits;
  return static_cast<std::size_t>((c[0] >> drop) << (2 * kCellBits) |
                                  (c[1] >> drop) << kCellBits | c[2] >> drop);
}

// A set of cells, a bit each; a word of it is a page of 64 cells.
class CellMask {
 public:
  static constexpr std::size_t kWords = kCells / 64;

  void set(std::size_t cell) {
    words_[cell / 64] |= std::uint64_t{1} << (cell % 64);
  }
  bool operator[](std::size_t cell) const {
    return ((words_[cell / 64] >> (cell % 64)) & 1) != 0;
  }
  std::size_t size() const { return kCells; }
  std::uint64_t word(std::size_t page) const { return words_[page]; }

 private:
  std::vector<std::uint64_t> words_ = std::vector<std::uint64_t>(kWords);
};

class NearestTable {
 public:
  // cells: the cells to prepare (none: all), as prepare prepares them
  // for `lookups`; a look-up in another cell measures every entry.
  NearestTable(const Palette& palette, std::int32_t threads,
               const CellMask* cells = nullptr, std::int64_t lookups = -1);

  // Prepares the cells of `cells` that are not yet prepared. With lookups,
  // about how many look-ups are to come in them (a frame's pixels), only
  // once the look-ups of the calls that did not prepare add up to what
  // preparing costs (a stream of frames of few pixels and many colors
  // prepares few of them, a still one its colors at once).
  void prepare(const CellMask& cells, std::int32_t threads,
               std::int64_t lookups = -1);

  std::uint8_t nearest(const Rgb& color) const {
    const std::size_t cell = cellOf(color);
    const std::uint32_t at =
        cells_[std::size_t{pages_[cell / kPageCells]} * kPageCells +
               cell % kPageCells];
    if (at == kUnprepared) return nearestOfAll(color);
    return nearest_[std::size_t{at} * kCellColors + colorInCell(color)];
  }

  const Palette& palette() const { return palette_; }

 private:
  static constexpr std::size_t kPageCells = 64;

  // The nearest of every entry, for a color of a cell not prepared.
  std::uint8_t nearestOfAll(const Rgb& color) const;

  static constexpr std::uint32_t kUnprepared = ~std::uint32_t{0};
  static constexpr std::size_t kCellColors =
      std::size_t{kCellLevels} * kCellLevels * kCellLevels;

  // A color's place among the 64 of its cell.
  static_assert(kCellLevels == 4, "a cell's colors by two bits a channel");
  static std::size_t colorInCell(const Rgb& c) {
    constexpr std::uint32_t low = kCellLevels - 1;
    return static_cast<std::size_t>((c[0] & low) << 4 | (c[1] & low) << 2 |
                                    (c[2] & low));
  }

  Palette palette_;
  // Per page of cells, its place in cells_ in pages; 0, a page of cells
  // not prepared, while none of its cells is.
  std::vector<std::uint32_t> pages_;
  // Per cell, its place in nearest_ in cells, or kUnprepared.
  std::vector<std::uint32_t> cells_;
  // Per prepared cell, the nearest entry to each of its colors, by
  // colorInCell.
  std::vector<std::uint8_t> nearest_;
  std::int64_t unpaid_ = 0;  // look-ups since cells were last prepared
  // The entries in order of their red level (ties in increasing index),
  // and those levels: a color of a cell not prepared measures the entries
  // from its own red outwards, as far as red alone is nearer than the best.
  std::vector<std::uint8_t> byRed_;
  std::vector<std::int32_t> reds_;
};

}  // namespace quorb::color
