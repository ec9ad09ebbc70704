// color/resize.h: an image of 8-bit channels to another size by an area
// filter. Each output pixel is the mean of the input area it covers, every
// input pixel weighted by how much of it lies inside (a box of the output
// pixel's size, exact at fractional edges). Shrinking thus averages every
// input pixel into the result, with none skipped and no ringing: the
// right filter for a photo or a screen recording made smaller. Growing
// gives pixel mixing: each input pixel a sharp block, blended only where an
// output pixel straddles two.
//
// With alpha (2 or 4 channels) the colors are weighted by their alpha, so a
// transparent pixel's color does not bleed into its neighbours.
// Separable: rows first, into a float buffer of height x out_width, then
// columns. Allocates that buffer; throws std::bad_alloc when it cannot.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorb::color {

struct ImageView {
  const std::uint8_t* pixels;
  std::size_t stride;  // bytes from one row to the next
  std::int32_t width, height, channels;
};

// out holds out_height rows of out_stride bytes, out_width x channels each.
void resizeArea(const ImageView& in, std::uint8_t* out, std::size_t out_stride,
                std::int32_t out_width, std::int32_t out_height);

}  // namespace quorb::color
