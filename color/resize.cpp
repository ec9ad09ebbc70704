/*
 * Two passes share one weighting scheme: tapsFor turns an axis's input and output sizes into runs
 * of input pixels with weights, and resizeArea applies them along the rows into a float buffer,
 * then down that buffer's columns. Colors stay multiplied by alpha through both passes and are
 * divided by the summed alpha only as the bytes are written, so rounding to 8 bits happens once.
 */
#include "color/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quorb::color {

namespace {

// The input pixels one axis's output pixels cover, and their weights. In
// units where input pixel i spans [i * out, (i + 1) * out), output pixel j
// spans [j * in, (j + 1) * in): the overlaps are whole numbers, the weights
// (overlap / in) sum to 1 exactly but for float rounding.
struct Taps {
  std::vector<std::int32_t> first;  // per output pixel
  std::vector<std::int32_t> count;
  // Runs differ in length, so all weights lie end to end and each output pixel keeps the place
  // where its own begin.
  std::vector<std::size_t> offset;  // into weights
  std::vector<float> weights;
};

Taps tapsFor(std::int32_t in, std::int32_t out) {
  Taps taps;
  const auto outs = static_cast<std::size_t>(out);
  taps.first.resize(outs);
  taps.count.resize(outs);
  taps.offset.resize(outs);
  // 64 bits, because a position is the product of two 32-bit sizes.
  const std::int64_t n = in, m = out;
  for (std::int64_t j = 0; j < m; ++j) {
    const std::int64_t lo = j * n, hi = (j + 1) * n;
    // hi is exclusive, hence hi - 1. From 5 pixels to 2, output 0 spans [0, 5) and takes inputs 0
    // to 2 with weights 0.4, 0.4 and 0.2; output 1 spans [5, 10) and takes inputs 2 to 4 with 0.2,
    // 0.4 and 0.4. Input 2 is shared.
    const std::int64_t first = lo / m, last = (hi - 1) / m;
    const auto index = static_cast<std::size_t>(j);
    taps.first[index] = static_cast<std::int32_t>(first);
    taps.count[index] = static_cast<std::int32_t>(last - first + 1);
    taps.offset[index] = taps.weights.size();
    for (std::int64_t i = first; i <= last; ++i) {
      const std::int64_t overlap =
          std::min(hi, (i + 1) * m) - std::max(lo, i * m);
      taps.weights.push_back(static_cast<float>(static_cast<double>(overlap) /
                                                static_cast<double>(n)));
    }
  }
  return taps;
}

}  // namespace

void resizeArea(const ImageView& in, std::uint8_t* out, std::size_t out_stride,
                std::int32_t out_width, std::int32_t out_height) {
  const auto channels = static_cast<std::size_t>(in.channels);
  const bool alpha = in.channels == 2 || in.channels == 4;
  const std::size_t colors = alpha ? channels - 1 : channels;
  const auto in_height = static_cast<std::size_t>(in.height);
  const auto width = static_cast<std::size_t>(out_width);
  const std::size_t row = width * channels;
  // The copy also keeps the color bytes of pixels with alpha 0, which the filter below would write
  // as 0.
  if (in.width == out_width && in.height == out_height) {
    for (std::size_t y = 0; y < in_height; ++y) {
      std::memcpy(out + y * out_stride, in.pixels + y * in.stride, row);
    }
    return;
  }

  // Rows: every input row to out_width pixels, colors weighted by alpha.
  const Taps across = tapsFor(in.width, out_width);
  std::vector<float> rows(in_height * row);
  for (std::size_t y = 0; y < in_height; ++y) {
    const std::uint8_t* source = in.pixels + y * in.stride;
    float* target = rows.data() + y * row;
    for (std::size_t x = 0; x < width; ++x) {
      float sums[4] = {0, 0, 0, 0};
      const float* weights = across.weights.data() + across.offset[x];
      const std::uint8_t* pixel =
          source + static_cast<std::size_t>(across.first[x]) * channels;
      for (std::int32_t t = 0; t < across.count[x]; ++t, pixel += channels) {
        const float w = weights[t];
        // With alpha, the weight itself is scaled, and the same scaled weights are summed as the
        // alpha result. An opaque 200 and a fully transparent pixel at 0.5 each give a color sum
        // of 25500 and an alpha of 127.5; their quotient is 200 again, not 100.
        const float a = alpha ? w * static_cast<float>(pixel[colors]) : w;
        for (std::size_t c = 0; c < colors; ++c) {
          sums[c] += a * static_cast<float>(pixel[c]);
        }
        if (alpha) sums[colors] += a;
      }
      std::copy(sums, sums + channels, target + x * channels);
    }
  }

  // Columns: each output row the weighted sum of the rows it covers.
  const Taps down = tapsFor(in.height, out_height);
  std::vector<float> sum(row);
  for (std::size_t y = 0; y < static_cast<std::size_t>(out_height); ++y) {
    // The buffer is reused for every output row, so the last row's sums must go first.
    std::fill(sum.begin(), sum.end(), 0.0F);
    const float* weights = down.weights.data() + down.offset[y];
    for (std::int32_t t = 0; t < down.count[y]; ++t) {
      const float w = weights[t];
      const float* source =
          rows.data() + (static_cast<std::size_t>(down.first[y]) +
                         static_cast<std::size_t>(t)) *
                            row;
      for (std::size_t i = 0; i < row; ++i) sum[i] += w * source[i];
    }
    std::uint8_t* target = out + y * out_stride;
    const auto toByte = [](float v) {
      // Rounds to nearest; the clamp catches sums that float rounding carries past the byte range.
      return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    for (std::size_t x = 0; x < width; ++x) {
      const float* pixel = sum.data() + x * channels;
      std::uint8_t* result = target + x * channels;
      if (!alpha) {
        for (std::size_t c = 0; c < channels; ++c) result[c] = toByte(pixel[c]);
        continue;
      }
      const float a = pixel[colors];
      for (std::size_t c = 0; c < colors; ++c) {
        // Where no alpha was gathered there is no color to recover, and the test avoids dividing
        // by zero.
        result[c] = a > 0 ? toByte(pixel[c] / a) : 0;
      }
      result[colors] = toByte(a);
    }
  }
}

}  // namespace quorb::color
