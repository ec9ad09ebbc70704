// color/clip.h: the RGB(A) frames the color layer reads, borrowed from the
// caller, and the small color values every part of the layer shares.
//
// A clip is frames x height x width pixels of 1 to 4 channels, one byte
// each, pixels in rows, rows in frames, with no padding: 1 is gray, 2 gray
// and alpha, 3 RGB, 4 RGBA. A pixel whose alpha is below the clip's
// threshold is transparent; every other pixel is opaque, whatever its alpha.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace quorb::color {

using Rgb = std::array<std::uint8_t, 3>;
using Palette = std::vector<Rgb>;

struct ClipView {
  const std::uint8_t* data = nullptr;  // borrowed
  std::int64_t frames = 0;
  std::int32_t height = 0, width = 0;
  std::int32_t channels = 3;        // 1 to 4
  std::int32_t alphaThreshold = 0;  // alpha below it is transparent

  std::int64_t framePixels() const {
    return static_cast<std::int64_t>(height) * width;
  }
  const std::uint8_t* frame(std::int64_t k) const {
    return data + k * framePixels() * channels;
  }
  bool hasAlpha() const { return channels == 2 || channels == 4; }
};

// The color and opacity of pixel i of a frame that starts at `frame`.
struct Pixel {
  Rgb rgb;
  bool opaque;
};

// The pixel at p of a clip of C channels.
template <std::int32_t C>
inline Pixel readPixel(const std::uint8_t* p, std::int32_t alphaThreshold) {
  if constexpr (C == 1) return {{p[0], p[0], p[0]}, true};
  if constexpr (C == 2) return {{p[0], p[0], p[0]}, p[1] >= alphaThreshold};
  if constexpr (C == 3) return {{p[0], p[1], p[2]}, true};
  if constexpr (C == 4) return {{p[0], p[1], p[2]}, p[3] >= alphaThreshold};
}

inline Pixel pixelAt(const ClipView& clip, const std::uint8_t* frame,
                     std::int64_t i) {
  const std::uint8_t* p = frame + i * clip.channels;
  switch (clip.channels) {
    case 1:
      return readPixel<1>(p, clip.alphaThreshold);
    case 2:
      return readPixel<2>(p, clip.alphaThreshold);
    case 3:
      return readPixel<3>(p, clip.alphaThreshold);
    default:
      return readPixel<4>(p, clip.alphaThreshold);
  }
}

// Calls body(std::integral_constant<std::int32_t, C>{}) for the clip's
// channel count, so that a loop over pixels reads them without a switch.
template <class Body>
inline void withChannels(const ClipView& clip, Body&& body) {
  switch (clip.channels) {
    case 1:
      return body(std::integral_constant<std::int32_t, 1>{});
    case 2:
      return body(std::integral_constant<std::int32_t, 2>{});
    case 3:
      return body(std::integral_constant<std::int32_t, 3>{});
    default:
      return body(std::integral_constant<std::int32_t, 4>{});
  }
}

// Whether two colors are one: three compares in registers, where
// std::array's == calls memcmp, which no hot loop can afford.
inline bool sameColor(const Rgb& a, const Rgb& b) {
  return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2])) == 0;
}

inline std::int32_t squaredDistance(const Rgb& a, const Rgb& b) {
  const std::int32_t dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return dr * dr + dg * dg + db * db;
}

}  // namespace quorb::color
