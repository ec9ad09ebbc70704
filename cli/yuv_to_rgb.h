// cli/yuv_to_rgb.h: 8-bit Y'CbCr planes to RGB, BT.601 or BT.709, limited
// (Y' 16 to 235, C 16 to 240) or full range (0 to 255), with 4:2:0 chroma
// interpolated (bilinear) from where its samples sit. A frame's rows are
// converted in bands on threads of their own, the same bytes at any count.
#pragma once

#include <cstdint>
#include <vector>

namespace quorb::cli {

struct YuvLayout {
  std::int32_t width = 0, height = 0;
  bool bt709 = false;
  bool fullRange = false;
  // Chroma planes: 1 for 4:4:4, 2 for 4:2:0 (each side halved, rounded
  // up); 0 for gray alone.
  std::int32_t subsampling = 2;
  // Where chroma sample 0 sits, in luma pixels from luma pixel 0's centre,
  // for Cb and Cr (4:2:0 only).
  double cbX = 0.5, cbY = 0.5, crX = 0.5, crY = 0.5;
};

class YuvToRgb {
 public:
  // threads: bands converted at once (at least 1; bands keep 32 rows or
  // more).
  YuvToRgb(const YuvLayout& layout, std::int32_t threads);
  // y, cb, cr: planes of their own width, rows packed; rgb: width x height
  // x 3.
  void convert(const std::uint8_t* y, const std::uint8_t* cb,
               const std::uint8_t* cr, std::uint8_t* rgb);

 private:
  // Bilinear taps of one axis, weights in quarters: every siting read
  // (0, 1/2 or 1 luma pixel from the chroma sample's) falls on a quarter.
  struct Taps {
    std::vector<std::int32_t> first;  // per luma pixel, into the chroma
    std::vector<std::int32_t> second;
    std::vector<std::int32_t> weight;  // of second, 0 to 4
  };
  static Taps tapsFor(std::int32_t lumaSize, std::int32_t chromaSize,
                      double offset);
  // A band's rows of chroma, and the chroma rows' vertical blend.
  struct Rows {
    std::vector<std::int32_t> cb, cr, scratch;
  };
  // One luma row's chroma in 1/16 levels (0 to 4080).
  void chromaRow(const std::uint8_t* plane, const Taps& across,
                 const Taps& down, std::int32_t row, std::int32_t* scratch,
                 std::int32_t* out) const;
  void convertRows(const std::uint8_t* y, const std::uint8_t* cb,
                   const std::uint8_t* cr, std::uint8_t* rgb,
                   std::int32_t first, std::int32_t end, Rows& rows) const;

  YuvLayout layout_;
  std::int32_t chromaWidth_ = 0, chromaHeight_ = 0;
  Taps cbAcross_, cbDown_, crAcross_, crDown_;
  std::vector<Rows> bands_;
  // Each term of R, G and B, x 2^16: by luma level, and by chroma in 1/16
  // levels.
  std::vector<std::int32_t> luma_, crToR_, crToG_, cbToG_, cbToB_;
};

}  // namespace quorb::cli
