/*
 * Converts planes to RGB in fixed point, with tables built once in the constructor, so that a
 * pixel costs lookups, sums and a shift. Chroma is first brought to one value per luma pixel, a
 * row at a time, then added to the luma term. convert() splits the rows into bands that share the
 * read-only tables and write separate output rows, each with its own Rows buffers. Those buffers
 * belong to the object, so two convert() calls on one object must not run at the same time.
 */
#include "cli/yuv_to_rgb.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <system_error>

namespace quorb::cli {

namespace {

// Two blends with weights that sum to 4 scale a level by 16, so the highest index used is 255 * 16
// = 4080.
constexpr std::int32_t kChromaSteps = 16 * 256;  // 1/16 levels

// Entry i is the term for level i / steps, less the offset, times per, in 1/65536 units. For
// limited-range luma, entry 16 is 0 and entry 235 is (235 - 16) * 255 / 219 = 255, stored as
// 16711680.
std::vector<std::int32_t> table(std::size_t size, double per, double offset,
                                double steps) {
  std::vector<std::int32_t> out(size);
  for (std::size_t i = 0; i < size; ++i) {
    const double level = static_cast<double>(i) / steps - offset;
    out[i] = static_cast<std::int32_t>(std::lround(level * per * 65536.0));
  }
  return out;
}

// Adding half a unit before the shift rounds to the nearest level. The clamp is needed, as sums
// can leave the range: limited-range luma 255 alone gives about 278.
std::uint8_t toByte(std::int32_t value) {
  return static_cast<std::uint8_t>(std::clamp((value + 32768) >> 16, 0, 255));
}

}  // namespace

YuvToRgb::YuvToRgb(const YuvLayout& layout, std::int32_t threads)
    : layout_(layout) {
  const double kr = layout.bt709 ? 0.2126 : 0.299;
  const double kb = layout.bt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  // Y' in 0 to 1 is (Y - offset) / yRange; Cb, Cr in -0.5 to 0.5 are
  // (C - 128) / cRange; R = Y' + 2 (1 - kr) Cr, B = Y' + 2 (1 - kb) Cb,
  // G = Y' - (2 kr (1 - kr) Cr + 2 kb (1 - kb) Cb) / kg; then x 255.
  const double yRange = layout.fullRange ? 255 : 219;
  const double cRange = layout.fullRange ? 255 : 224;
  luma_ = table(256, 255 / yRange, layout.fullRange ? 0 : 16, 1);
  const auto steps = static_cast<std::size_t>(kChromaSteps);
  crToR_ = table(steps, 255 * 2 * (1 - kr) / cRange, 128, 16);
  cbToB_ = table(steps, 255 * 2 * (1 - kb) / cRange, 128, 16);
  crToG_ = table(steps, -255 * 2 * kr * (1 - kr) / kg / cRange, 128, 16);
  cbToG_ = table(steps, -255 * 2 * kb * (1 - kb) / kg / cRange, 128, 16);
  // Other layouts leave the taps empty, as convertRows() uses them only when subsampling is 2.
  if (layout.subsampling == 2) {
    chromaWidth_ = (layout.width + 1) / 2;
    chromaHeight_ = (layout.height + 1) / 2;
    cbAcross_ = tapsFor(layout.width, chromaWidth_, layout.cbX);
    cbDown_ = tapsFor(layout.height, chromaHeight_, layout.cbY);
    crAcross_ = tapsFor(layout.width, chromaWidth_, layout.crX);
    crDown_ = tapsFor(layout.height, chromaHeight_, layout.crY);
  } else {
    chromaWidth_ = layout.width;
    chromaHeight_ = layout.height;
  }
  constexpr std::int32_t kBandRows = 32;
  // With 8 threads, 1080 rows make 8 bands and 100 rows make 3; 20 rows divide to 0, which the
  // clamp lifts to 1, so there is always a band 0.
  const std::int32_t bands =
      std::clamp(std::min(threads, layout.height / kBandRows), 1, 64);
  bands_.resize(static_cast<std::size_t>(bands));
  for (Rows& rows : bands_) {
    rows.cb.resize(static_cast<std::size_t>(layout.width));
    rows.cr.resize(static_cast<std::size_t>(layout.width));
    rows.scratch.resize(static_cast<std::size_t>(chromaWidth_));
  }
}

// With offset 0.5, pixel 1 is at 0.25: samples 0 and 1, weight 1 of 4 on the second. Pixel 0 is at
// -0.25: both taps clamp to sample 0, so its weight of 3 changes nothing and the edge sample is
// repeated.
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
    // floor, not a plain cast: a cast would round -0.25 up to 0 and make the weight negative.
    const double below = std::floor(at);
    const auto first = static_cast<std::int32_t>(below);
    taps.first[i] = std::clamp(first, 0, chromaSize - 1);
    taps.second[i] = std::clamp(first + 1, 0, chromaSize - 1);
    taps.weight[i] = static_cast<std::int32_t>(std::lround((at - below) * 4));
  }
  return taps;
}

// Blends two chroma rows into scratch (0 to 1020), then neighbouring columns of that into out (0
// to 4080). Nothing is rounded in between: a flat 128 becomes 512, then 2048, exactly 128 * 16.
void YuvToRgb::chromaRow(const std::uint8_t* plane, const Taps& across,
                         const Taps& down, std::int32_t row,
                         std::int32_t* scratch, std::int32_t* out) const {
  const auto r = static_cast<std::size_t>(row);
  const auto width = static_cast<std::size_t>(chromaWidth_);
  const std::uint8_t* top =
      plane + static_cast<std::size_t>(down.first[r]) * width;
  const std::uint8_t* bottom =
      plane + static_cast<std::size_t>(down.second[r]) * width;
  const std::int32_t w = down.weight[r];
  for (std::size_t x = 0; x < width; ++x) {
    scratch[x] = top[x] * (4 - w) + bottom[x] * w;
  }
  const std::int32_t* first = across.first.data();
  const std::int32_t* second = across.second.data();
  const std::int32_t* weight = across.weight.data();
  const auto lumaWidth = static_cast<std::size_t>(layout_.width);
  for (std::size_t x = 0; x < lumaWidth; ++x) {
    const std::int32_t v = weight[x];
    out[x] = scratch[static_cast<std::size_t>(first[x])] * (4 - v) +
             scratch[static_cast<std::size_t>(second[x])] * v;
  }
}

// Converts rows first up to, not including, end. The pointers are to whole planes, not to the
// band, because a band's edge rows may blend a chroma row that the next band reads too.
void YuvToRgb::convertRows(const std::uint8_t* y, const std::uint8_t* cb,
                           const std::uint8_t* cr, std::uint8_t* rgb,
                           std::int32_t first, std::int32_t end,
                           Rows& rows) const {
  const auto width = static_cast<std::size_t>(layout_.width);
  const std::int32_t* luma = luma_.data();
  const std::int32_t* crToR = crToR_.data();
  const std::int32_t* crToG = crToG_.data();
  const std::int32_t* cbToG = cbToG_.data();
  const std::int32_t* cbToB = cbToB_.data();
  std::int32_t* cbs = rows.cb.data();
  std::int32_t* crs = rows.cr.data();
  for (std::int32_t row = first; row < end; ++row) {
    const std::uint8_t* lumaRow = y + static_cast<std::size_t>(row) * width;
    if (layout_.subsampling == 2) {
      chromaRow(cb, cbAcross_, cbDown_, row, rows.scratch.data(), cbs);
      chromaRow(cr, crAcross_, crDown_, row, rows.scratch.data(), crs);
    } else if (layout_.subsampling == 1) {
      const std::size_t at = static_cast<std::size_t>(row) * width;
      for (std::size_t x = 0; x < width; ++x) {
        // Scaled by 16 to match chromaRow()'s output, so one set of tables serves every layout.
        cbs[x] = cb[at + x] * 16;
        crs[x] = cr[at + x] * 16;
      }
    } else {
      // Neutral chroma: at index 2048 the chroma terms are all 0, so red, green and blue come out
      // equal.
      std::fill(rows.cb.begin(), rows.cb.end(), 128 * 16);
      std::fill(rows.cr.begin(), rows.cr.end(), 128 * 16);
    }
    std::uint8_t* out = rgb + static_cast<std::size_t>(row) * width * 3;
    for (std::size_t x = 0; x < width; ++x) {
      // Every load before the stores, which may alias anything.
      const std::int32_t l = luma[lumaRow[x]];
      const auto u = static_cast<std::size_t>(cbs[x]);
      const auto v = static_cast<std::size_t>(crs[x]);
      // The terms are added at full precision and rounded once, in toByte().
      const std::uint8_t red = toByte(l + crToR[v]);
      const std::uint8_t green = toByte(l + crToG[v] + cbToG[u]);
      const std::uint8_t blue = toByte(l + cbToB[u]);
      out[3 * x] = red;
      out[3 * x + 1] = green;
      out[3 * x + 2] = blue;
    }
  }
}

void YuvToRgb::convert(const std::uint8_t* y, const std::uint8_t* cb,
                       const std::uint8_t* cr, std::uint8_t* rgb) {
  const auto bands = static_cast<std::int32_t>(bands_.size());
  // Each band ends where the next starts, so no row is missed or done twice: 100 rows in 3 bands
  // start at 0, 33 and 66. The product is taken in 64 bits so that it cannot overflow.
  const auto bandStart = [&](std::int32_t band) {
    return static_cast<std::int32_t>(std::int64_t{layout_.height} * band /
                                     bands);
  };
  // Bands 1 on, each on a thread of its own (or here, where none can be
  // started); band 0 here.
  std::vector<std::future<void>> others;
  for (std::int32_t band = 1; band < bands; ++band) {
    Rows& rows = bands_[static_cast<std::size_t>(band)];
    const std::int32_t first = bandStart(band), end = bandStart(band + 1);
    try {
      // The pointers and row limits are copied, since the loop's variables are gone before the
      // thread ends; rows refers to an element of bands_, which must not be resized meanwhile.
      others.push_back(std::async(std::launch::async, [=, &rows] {
        convertRows(y, cb, cr, rgb, first, end, rows);
      }));
    } catch (const std::system_error&) {
      convertRows(y, cb, cr, rgb, first, end, rows);
    }
  }
  convertRows(y, cb, cr, rgb, 0, bandStart(1), bands_.front());
  // Waits for every band and passes on an exception from it, so the planes and rgb are free for
  // the caller's reuse once convert() returns.
  for (std::future<void>& other : others) other.get();
}

}  // namespace quorb::cli
