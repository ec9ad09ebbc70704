#include "cli/yuv_to_rgb.h"

#include <algorithm>
#include <cmath>

namespace quorb::cli {

namespace {

constexpr double kOne = 65536.0;

std::int32_t fixed(double value) {
  return static_cast<std::int32_t>(std::lround(value * kOne));
}

std::uint8_t toByte(std::int64_t value) {
  // value: x 2^16 x 256 (chroma carries its interpolation's 256).
  const std::int64_t rounded = (value + (std::int64_t{1} << 23)) >> 24;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(rounded, 0, 255));
}

}  // namespace

YuvToRgb::YuvToRgb(const YuvLayout& layout) : layout_(layout) {
  const double kr = layout.bt709 ? 0.2126 : 0.299;
  const double kb = layout.bt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  // Y' in 0 to 1 is (Y - offset) / yRange; Cb, Cr in -0.5 to 0.5 are
  // (C - 128) / cRange; R = Y' + 2 (1 - kr) Cr, B = Y' + 2 (1 - kb) Cb,
  // G = Y' - (2 kr (1 - kr) Cr + 2 kb (1 - kb) Cb) / kg; then x 255.
  const double yRange = layout.fullRange ? 255 : 219;
  const double cRange = layout.fullRange ? 255 : 224;
  yOffset_ = layout.fullRange ? 0 : 16;
  yScale_ = fixed(255 / yRange);
  crToR_ = fixed(255 * 2 * (1 - kr) / cRange);
  cbToB_ = fixed(255 * 2 * (1 - kb) / cRange);
  crToG_ = fixed(-255 * 2 * kr * (1 - kr) / kg / cRange);
  cbToG_ = fixed(-255 * 2 * kb * (1 - kb) / kg / cRange);
  if (layout.subsampling == 2) {
    chromaWidth_ = (layout.width + 1) / 2;
    chromaHeight_ = (layout.height + 1) / 2;
    cbAcross_ = tapsFor(layout.width, chromaWidth_, layout.cbX);
    cbDown_ = tapsFor(layout.height, chromaHeight_, layout.cbY);
    crAcross_ = tapsFor(layout.width, chromaWidth_, layout.crX);
    crDown_ = tapsFor(layout.height, chromaHeight_, layout.crY);
    scratch_.resize(static_cast<std::size_t>(chromaWidth_));
  } else {
    chromaWidth_ = layout.width;
    chromaHeight_ = layout.height;
  }
  cbRow_.resize(static_cast<std::size_t>(layout.width));
  crRow_.resize(static_cast<std::size_t>(layout.width));
}

YuvToRgb::Taps YuvToRgb::tapsFor(std::int32_t lumaSize, std::int32_t chromaSize,
                                 double offset) {
  Taps taps;
  const auto size = static_cast<std::size_t>(lumaSize);
  taps.first.resize(size);
  taps.second.resize(size);
  taps.weight.resize(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Chroma sample j sits at luma position 2 j + offset.
    const double at = (static_cast<double>(i) - offset) / 2;
    const double below = std::floor(at);
    const auto first = static_cast<std::int32_t>(below);
    const auto weight =
        static_cast<std::int32_t>(std::lround((at - below) * 256));
    taps.first[i] = std::clamp(first, 0, chromaSize - 1);
    taps.second[i] = std::clamp(first + 1, 0, chromaSize - 1);
    taps.weight[i] = weight;
  }
  return taps;
}

// One luma row's chroma, interpolated down then across, x 256 x 256.
void YuvToRgb::chromaRow(const std::uint8_t* plane, const Taps& across,
                         const Taps& down, std::int32_t row,
                         std::int32_t* out) {
  const auto r = static_cast<std::size_t>(row);
  const auto width = static_cast<std::size_t>(chromaWidth_);
  const std::uint8_t* top =
      plane + static_cast<std::size_t>(down.first[r]) * width;
  const std::uint8_t* bottom =
      plane + static_cast<std::size_t>(down.second[r]) * width;
  const std::int32_t w = down.weight[r];
  for (std::size_t x = 0; x < width; ++x) {
    scratch_[x] = (top[x] - 128) * (256 - w) + (bottom[x] - 128) * w;
  }
  for (std::size_t x = 0; x < static_cast<std::size_t>(layout_.width); ++x) {
    const std::int32_t v = across.weight[x];
    out[x] = scratch_[static_cast<std::size_t>(across.first[x])] * (256 - v) +
             scratch_[static_cast<std::size_t>(across.second[x])] * v;
  }
}

void YuvToRgb::convert(const std::uint8_t* y, const std::uint8_t* cb,
                       const std::uint8_t* cr, std::uint8_t* rgb) {
  const auto width = static_cast<std::size_t>(layout_.width);
  for (std::int32_t row = 0; row < layout_.height; ++row) {
    const std::uint8_t* luma = y + static_cast<std::size_t>(row) * width;
    if (layout_.subsampling == 2) {
      chromaRow(cb, cbAcross_, cbDown_, row, cbRow_.data());
      chromaRow(cr, crAcross_, crDown_, row, crRow_.data());
    } else if (layout_.subsampling == 1) {
      const std::size_t at = static_cast<std::size_t>(row) * width;
      for (std::size_t x = 0; x < width; ++x) {
        cbRow_[x] = (cb[at + x] - 128) * 65536;
        crRow_[x] = (cr[at + x] - 128) * 65536;
      }
    } else {
      std::fill(cbRow_.begin(), cbRow_.end(), 0);
      std::fill(crRow_.begin(), crRow_.end(), 0);
    }
    std::uint8_t* out = rgb + static_cast<std::size_t>(row) * width * 3;
    for (std::size_t x = 0; x < width; ++x) {
      // Luma x 2^16 x 256; chroma x 2^16 (256 x 256) times its factor,
      // which is x 2^16: divided by 2^8 to match.
      const std::int64_t l = std::int64_t{yScale_} * (luma[x] - yOffset_) * 256;
      const std::int64_t u = cbRow_[x], v = crRow_[x];
      out[3 * x] = toByte(l + ((crToR_ * v) >> 8));
      out[3 * x + 1] = toByte(l + ((crToG_ * v + cbToG_ * u) >> 8));
      out[3 * x + 2] = toByte(l + ((cbToB_ * u) >> 8));
    }
  }
}

}  // namespace quorb::cli
