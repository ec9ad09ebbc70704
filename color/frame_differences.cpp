#include "color/frame_differences.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <stdexcept>

#include "color/tasks.h"
#include "lzw/lossy_encoder.h"
#include "lzw/lzw_encoder.h"

namespace quorb::color {
namespace {

// Right and bottom exclusive; empty while right <= left.
struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;

  bool empty() const { return right <= left || bottom <= top; }
  void add(std::int32_t x, std::int32_t y) { add(Rect{x, y, x + 1, y + 1}); }
  void add(const Rect& r) {
    if (r.empty()) return;
    if (empty()) {
      *this = r;
      return;
    }
    left = std::min(left, r.left);
    top = std::min(top, r.top);
    right = std::max(right, r.right);
    bottom = std::max(bottom, r.bottom);
  }
  bool contains(std::int32_t x, std::int32_t y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
};

// maybe: the screen shows another color than would be drawn, close enough
// for the pixel alone; its block decides. hold: left as shown, even in a
// short run: its input stands still, or what would be drawn is no closer.
enum class State : std::uint8_t { draw, keep, clear, maybe, hold };

template <std::int32_t C>
bool samePixel(const std::uint8_t* a, const std::uint8_t* b) {
  for (std::int32_t c = 0; c < C; ++c)
    if (a[c] != b[c]) return false;
  return true;
}

// What one band of rows found in one pass.
struct BandResult {
  Rect found;
  std::uint64_t error = 0;
  std::int64_t opaque = 0;
  std::bitset<256> used;  // indices drawn
};

// A row's error and opaque pixels as the screen shows it.
struct RowTotals {
  std::uint64_t error = 0;
  std::int64_t opaque = 0;
};

constexpr std::int64_t kMaxBands = 64;

// Frames of fewer pixels are done on the calling thread: starting threads
// for each frame would cost more than they save.
constexpr std::size_t kThreadedPixels = std::size_t{1} << 16;

// Counts the bytes of a stream it is handed, and keeps none.
class CountingSink final : public ByteSink {
 public:
  void put(const std::uint8_t* /*bytes*/, std::size_t count) override {
    bytes += count;
  }
  std::size_t bytes = 0;
};

// The minimum code size the image data of a table of n entries has.
std::int32_t codeSizeFor(std::size_t n) {
  std::int32_t bits = 2;
  while ((std::size_t{1} << bits) < n) ++bits;
  return bits;
}

// Pixels left as shown though they differ from what would be drawn are
// decided in blocks of kBlock x kBlock, aligned with the ordered dither's
// pattern: a block keeps all such pixels or draws them all.
constexpr std::int32_t kBlock = 8;

// A frame is written lossy only where that saves at least one part in
// this many of its exact stream's bytes: a smaller saving is not worth
// what it shows.
constexpr std::size_t kLeastLossySaving = 10;

// The squared distance within which a block's mean error as shown may
// exceed its mean error drawn: this share of the tolerance of one pixel.
constexpr double kBlurredTolerance = 0.25;

// The frames in order over one screen. Each frame is one pass over bands of
// rows (two for a clip with alpha, whose first finds what must clear), the
// bands on threads; bands are fixed by the height, and what they find is
// merged in band order, so the result does not depend on the threads.
class Encoder {
 public:
  Encoder(const ClipView& clip, std::vector<RemappedFrame>& frames,
          const DifferenceSettings& settings)
      : clip_(clip),
        frames_(frames),
        settings_(settings),
        pixels_(static_cast<std::size_t>(clip.framePixels())),
        blockRows_((clip.height + kBlock - 1) / kBlock),
        bands_(std::min<std::int64_t>(blockRows_, kMaxBands)),
        bandThreads_(pixels_ >= kThreadedPixels ? settings.threads : 1),
        state_(pixels_),
        color_(settings.shown != nullptr ? *settings.shown
                                         : std::vector<Rgb>(pixels_)),
        opaque_(pixels_, settings.shown != nullptr ? 1 : 0),
        rows_(static_cast<std::size_t>(clip.height)),
        out_(frames.size()) {}

  std::vector<EncodedFrame> run() {
    if (byBands()) {
      // Each band through every frame, the bands on threads; then each
      // frame takes what its bands found, in order.
      found_.resize(frames_.size() * static_cast<std::size_t>(bands_));
      runAll(bands_, settings_.threads, [&](std::int64_t band) {
        withChannels(clip_, [&](auto channels) {
          for (std::size_t k = 0; k < frames_.size(); ++k) {
            checkCancel();
            if (k == 0 && settings_.shown != nullptr) continue;
            encode<decltype(channels)::value>(k, Rect{}, band);
          }
        });
      });
    }
    for (std::size_t k = 0; k < frames_.size(); ++k) {
      checkCancel();
      if (k == 0 && settings_.shown != nullptr) {
        rects_.emplace_back();  // shown already
        continue;
      }
      Rect cleared;
      if (k > 0 && clip_.hasAlpha()) cleared = clearFor(k);
      withChannels(clip_, [&](auto channels) {
        encode<decltype(channels)::value>(k, cleared);
      });
    }
    runAll(static_cast<std::int64_t>(frames_.size()), settings_.threads,
           [&](std::int64_t k) { crop(static_cast<std::size_t>(k)); });
    return std::move(out_);
  }

 private:
  // rowsTask(top, bottom, result) over bands of whole block rows, on
  // threads.
  template <class Task>
  std::vector<BandResult> overBands(Task&& rowsTask) {
    std::vector<BandResult> results(static_cast<std::size_t>(bands_));
    runAll(bands_, bandThreads_, [&](std::int64_t band) {
      bandRows(band, rowsTask, results[static_cast<std::size_t>(band)]);
    });
    return results;
  }

  template <class Task>
  void bandRows(std::int64_t band, Task& rowsTask, BandResult& result) {
    const auto first = rangeStart(blockRows_, bands_, band);
    const auto last = rangeStart(blockRows_, bands_, band + 1);
    for (std::int64_t b = first; b < last; ++b) {
      const auto top = static_cast<std::int32_t>(b * kBlock);
      rowsTask(top, std::min(top + kBlock, clip_.height), result);
    }
  }

  // Whether the bands can go through every frame apart: nothing one frame
  // does after its bands (clearing for transparency, lossy LZW, a free
  // index for what is left as shown) reaches into the next frame's bands.
  bool byBands() const {
    if (clip_.hasAlpha() || settings_.lossyTolerance > 0) return false;
    return !settings_.enabled || std::all_of(frames_.begin(), frames_.end(),
                                             [](const RemappedFrame& f) {
                                               return f.transparent >= 0;
                                             });
  }

  std::size_t at(std::int32_t x, std::int32_t y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(clip_.width) +
           static_cast<std::size_t>(x);
  }

  // Pixels of frame k that are transparent where the screen is opaque: the
  // frame before restores its rectangle, grown to take them in. Returns
  // that rectangle, or none.
  Rect clearFor(std::size_t k) {
    const std::uint8_t* frame = clip_.frame(static_cast<std::int64_t>(k));
    const auto results =
        overBands([&](std::int32_t top, std::int32_t bottom, BandResult& r) {
          for (std::int32_t y = top; y < bottom; ++y)
            for (std::int32_t x = 0; x < clip_.width; ++x) {
              const std::size_t i = at(x, y);
              if (opaque_[i] &&
                  !pixelAt(clip_, frame, static_cast<std::int64_t>(i)).opaque)
                r.found.add(x, y);
            }
        });
    Rect clear;
    for (const BandResult& r : results) clear.add(r.found);
    if (clear.empty()) return clear;
    if (out_[k - 1].transparent < 0)
      throw std::logic_error("a frame that restores needs a transparent index");
    rects_[k - 1].add(clear);
    out_[k - 1].disposal = 2;
    return rects_[k - 1];
  }

  // Whether the screen's color may stand for what would be drawn, by
  // this pixel alone: the same color; or, below quality 100 and where the
  // drawn color is not exact, no farther from the input than it, or
  // within the tolerance.
  State alone(const Rgb& input, const Rgb& shown, const Rgb& drawn) const {
    if (sameColor(shown, drawn)) return State::keep;
    if (settings_.exact || sameColor(drawn, input)) return State::draw;
    const std::int32_t away = squaredDistance(input, shown);
    return away <= settings_.toleranceSquared ||
                   away <= squaredDistance(input, drawn)
               ? State::maybe
               : State::draw;
  }

  // Inside the rectangle, a pixel left as shown costs the compressor a
  // break in what it matches unless it is one of a run: shorter runs are
  // drawn as remapped, as they would be without differences.
  void keepRunsOnly(State* row, std::int32_t width) const {
    std::int32_t x = 0;
    while (x < width) {
      if (row[x] != State::keep) {
        ++x;
        continue;
      }
      std::int32_t end = x;
      while (end < width && row[end] == State::keep) ++end;
      if (end - x < settings_.shortestKeptRun)
        std::fill(row + x, row + end, State::draw);
      x = end;
    }
  }

  // The block's pixels that differ from what would be drawn (each close
  // enough alone) are kept, all of them, where the block as a whole looks
  // as close: the mean of its error as shown, with them kept (what a
  // viewer sees, blurred), is within the blurred tolerance of the mean
  // error of the block drawn. Else they are all drawn, so a dither pattern
  // is kept or redrawn a block at a time, and a stale patch is never left
  // in streaks along the rows.
  template <std::int32_t C>
  void decideBlock(const std::uint8_t* frame, const RemappedFrame& f,
                   std::int32_t left, std::int32_t top, std::int32_t bottom) {
    const std::int32_t right = std::min(left + kBlock, clip_.width);
    const Palette& palette = *f.palette;
    bool any = false, keep = true;
    std::array<std::int32_t, 3> shownSum{}, drawnSum{};
    for (std::int32_t y = top; y < bottom; ++y)
      for (std::int32_t x = left; x < right; ++x) {
        const std::size_t i = at(x, y);
        const State s = state_[i];
        if (s == State::clear) continue;
        any = any || s == State::maybe;
        const Pixel p = readPixel<C>(frame + i * C, clip_.alphaThreshold);
        const Rgb& drawn = palette[f.indices[i]];
        const Rgb& shown = s == State::maybe ? color_[i] : drawn;
        for (std::size_t c = 0; c < 3; ++c) {
          shownSum[c] += shown[c] - p.rgb[c];
          drawnSum[c] += drawn[c] - p.rgb[c];
        }
      }
    if (!any) return;
    if (keep) {
      const auto n = static_cast<double>((right - left) * (bottom - top));
      double shownMean = 0, drawnMean = 0;
      for (std::size_t c = 0; c < 3; ++c) {
        shownMean += (shownSum[c] / n) * (shownSum[c] / n);
        drawnMean += (drawnSum[c] / n) * (drawnSum[c] / n);
      }
      keep = shownMean <=
             drawnMean + settings_.toleranceSquared * kBlurredTolerance;
    }
    for (std::int32_t y = top; y < bottom; ++y)
      for (std::int32_t x = left; x < right; ++x) {
        State& s = state_[at(x, y)];
        if (s == State::maybe) s = keep ? State::keep : State::draw;
      }
  }

  // With band 0 or more, only that band of the frame, kept for the frame
  // to take later (byBands); then the frame takes what was kept.
  template <std::int32_t C>
  void encode(std::size_t k, const Rect& cleared, std::int64_t band = -1) {
    RemappedFrame& f = frames_[k];
    const Palette& palette = *f.palette;
    const std::int32_t transparent = f.transparent;
    const auto mark = static_cast<std::uint8_t>(std::max(transparent, 0));
    const std::uint8_t* frame = clip_.frame(static_cast<std::int64_t>(k));
    const bool differences = settings_.enabled && k > 0;
    // A pixel as it was in the frame before, remapped alike, is left as
    // shown: the screen shows what that frame drew there or what it left.
    const bool steady = differences && !clip_.hasAlpha() && f.positional &&
                        frames_[k - 1].positional &&
                        frames_[k - 1].palette == f.palette;
    const std::uint8_t* before =
        k > 0 ? clip_.frame(static_cast<std::int64_t>(k - 1)) : nullptr;
    const auto rowBytes = static_cast<std::size_t>(clip_.width) * C;
    if (settings_.lossyTolerance > 0 && differences) {
      shownBefore_ = color_;
      opaqueBefore_ = opaque_;
    }
    const auto rows = [&](std::int32_t top, std::int32_t bottom,
                          BandResult& r) {
      std::array<bool, kBlock> still{};  // rows that stand still
      for (std::int32_t y = top; y < bottom; ++y) {
        const std::size_t row = at(0, y);
        still[static_cast<std::size_t>(y - top)] =
            steady &&
            std::memcmp(frame + row * C, before + row * C, rowBytes) == 0;
        if (still[static_cast<std::size_t>(y - top)]) {
          std::fill_n(state_.begin() + static_cast<std::ptrdiff_t>(row),
                      clip_.width, State::keep);
          continue;
        }
        if (y >= cleared.top && y < cleared.bottom)
          std::fill_n(opaque_.begin() +
                          static_cast<std::ptrdiff_t>(at(cleared.left, y)),
                      cleared.right - cleared.left, 0);
        for (std::int32_t x = 0; x < clip_.width; ++x) {
          const std::size_t i = row + static_cast<std::size_t>(x);
          const Pixel p = readPixel<C>(frame + i * C, clip_.alphaThreshold);
          const Rgb& drawn = palette[f.indices[i]];
          if (!p.opaque) {
            state_[i] = State::clear;
          } else if (steady && samePixel<C>(frame + i * C, before + i * C)) {
            state_[i] = State::keep;
          } else if (!differences || !opaque_[i] ||
                     (steady && settings_.byIndex)) {
            state_[i] = State::draw;
          } else if (transparent < 0) {
            state_[i] = sameColor(color_[i], drawn) ? State::keep : State::draw;
          } else if (f.refinesAbove >= 0) {
            state_[i] = f.indices[i] == transparent   ? State::hold
                        : sameColor(color_[i], drawn) ? State::keep
                        : refineDraws(p.rgb, color_[i], drawn, f.refinesAbove)
                            ? State::draw
                            : State::hold;
          } else {
            // A pixel whose input stands still stays as shown wherever it
            // may alone: it does not flicker when a table changes.
            state_[i] = alone(p.rgb, color_[i], drawn);
            if (state_[i] == State::maybe && k > 0 &&
                samePixel<C>(frame + i * C, before + i * C))
              state_[i] = State::hold;
          }
        }
      }
      if (differences && transparent >= 0)
        for (std::int32_t left = 0; left < clip_.width; left += kBlock)
          decideBlock<C>(frame, f, left, top, bottom);
      for (std::int32_t y = top; y < bottom; ++y) {
        const std::size_t row = at(0, y);
        RowTotals& totals = rows_[static_cast<std::size_t>(y)];
        if (still[static_cast<std::size_t>(y - top)]) {
          if (transparent >= 0)
            std::fill_n(f.indices.begin() + static_cast<std::ptrdiff_t>(row),
                        clip_.width, mark);
          r.error += totals.error;
          r.opaque += totals.opaque;
          continue;
        }
        keepRunsOnly(&state_[row], clip_.width);
        const RowTotals start{r.error, r.opaque};
        for (std::int32_t x = 0; x < clip_.width; ++x) {
          const std::size_t i = row + static_cast<std::size_t>(x);
          const State s = state_[i];
          if (s == State::draw) {
            color_[i] = palette[f.indices[i]];
            opaque_[i] = 1;
            r.found.add(x, y);
            r.used.set(f.indices[i]);
          } else if (transparent >= 0) {
            f.indices[i] = mark;
          }
          if (s == State::clear) continue;
          const Pixel p = readPixel<C>(frame + i * C, clip_.alphaThreshold);
          r.error +=
              static_cast<std::uint64_t>(squaredDistance(p.rgb, color_[i]));
          ++r.opaque;
        }
        totals = {r.error - start.error, r.opaque - start.opaque};
      }
    };
    const auto first =
        static_cast<std::size_t>(k) * static_cast<std::size_t>(bands_);
    if (band >= 0) {
      bandRows(band, rows, found_[first + static_cast<std::size_t>(band)]);
      return;
    }
    const std::vector<BandResult> results =
        found_.empty()
            ? overBands(rows)
            : std::vector<BandResult>(
                  found_.begin() + static_cast<std::ptrdiff_t>(first),
                  found_.begin() + static_cast<std::ptrdiff_t>(first) +
                      static_cast<std::ptrdiff_t>(bands_));
    Rect rect;
    std::bitset<256> used;
    EncodedFrame& e = out_[k];
    for (const BandResult& r : results) {
      rect.add(r.found);
      used |= r.used;
      e.squaredError += r.error;
      e.opaquePixels += r.opaque;
    }
    if (!differences) {
      rect = {0, 0, clip_.width, clip_.height};
    } else if (rect.empty()) {
      rect = {0, 0, 1, 1};  // nothing changed: one pixel, left as shown
    }
    rects_.push_back(rect);
    e.palette = f.paletteNumber;
    e.transparent = transparent;
    if (settings_.lossyTolerance > 0) withLossy<C>(k, rect, cleared);
    if (transparent < 0 && differences) leaveWithFreeIndex(k, used);
  }

  // The frame's rectangle through the lossy encoder: the pixels it takes
  // for others are drawn so, and the screen, the frame's error and its
  // rows' totals follow them; a drawn pixel may be left as shown where
  // the screen shows a color close enough. The index for transparency and
  // the pixels drawn exactly (flat colors) and those whose input stands
  // still into the next frame stay as they are, but may be
  // left as shown where the screen shows their very color. Where the lossy
  // stream saves less than a kLeastLossySaving-th of the exact one's bytes,
  // the frame stays exact: lossy never makes a frame larger.
  template <std::int32_t C>
  void withLossy(std::size_t k, const Rect& rect, const Rect& cleared) {
    RemappedFrame& f = frames_[k];
    const Palette& palette = *f.palette;
    const std::uint8_t* frame = clip_.frame(static_cast<std::int64_t>(k));
    const std::int32_t width = rect.right - rect.left;
    const std::int32_t height = rect.bottom - rect.top;
    const auto size =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::uint8_t* next =
        k + 1 < frames_.size() ? clip_.frame(static_cast<std::int64_t>(k + 1))
                               : nullptr;
    const bool leaving =
        f.transparent >= 0 && k > 0 && settings_.enabled && !settings_.exact;
    std::vector<std::uint8_t> pixels(size), wanted(size * 3), keep(size),
        shown(leaving ? size * 3 : 0), leave(leaving ? size : 0);
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        const std::size_t i = at(rect.left + x, rect.top + y);
        const std::size_t o =
            static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(x);
        pixels[o] = f.indices[i];
        const Pixel p = readPixel<C>(frame + i * C, clip_.alphaThreshold);
        std::memcpy(wanted.data() + o * 3, p.rgb.data(), 3);
        // An exact pixel (a flat color) stays exact.
        // So does one that stands still into the next frame: its error
        // would stay on the screen, seen for longer than a moving one's.
        keep[o] = p.opaque && (sameColor(palette[f.indices[i]], p.rgb) ||
                               (next != nullptr &&
                                samePixel<C>(frame + i * C, next + i * C)))
                      ? 1
                      : 0;
        if (leaving) {
          std::memcpy(shown.data() + o * 3, shownBefore_[i].data(), 3);
          leave[o] = p.opaque && opaqueBefore_[i] &&
                             !cleared.contains(rect.left + x, rect.top + y)
                         ? 1
                         : 0;
        }
      }
    LossyImage image;
    image.pixels = pixels.data();
    image.wanted = wanted.data();
    image.width = width;
    image.height = height;
    image.palette = palette.front().data();
    image.colors = static_cast<std::int32_t>(palette.size());
    image.exact = f.transparent;
    image.keep = keep.data();
    if (leaving) {
      image.shown = shown.data();
      image.leave = leave.data();
    }
    const std::int32_t codeSize = codeSizeFor(palette.size());
    CountingSink sink;
    LossyEncoder().encode(image, settings_.lossyTolerance, codeSize, sink);
    {
      std::vector<std::uint8_t> given(size);
      for (std::int32_t y = 0; y < height; ++y)
        std::copy_n(
            f.indices.begin() +
                static_cast<std::ptrdiff_t>(at(rect.left, rect.top + y)),
            width, given.begin() + static_cast<std::ptrdiff_t>(y) * width);
      CountingSink exact;
      LzwEncoder().encode(given.data(), static_cast<std::int64_t>(size),
                          codeSize, exact);
      if (sink.bytes > exact.bytes - exact.bytes / kLeastLossySaving) return;
    }
    EncodedFrame& e = out_[k];
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        const std::size_t i = at(rect.left + x, rect.top + y);
        const std::uint8_t taken = pixels[static_cast<std::size_t>(y) *
                                              static_cast<std::size_t>(width) +
                                          static_cast<std::size_t>(x)];
        if (taken == f.indices[i]) continue;
        const Pixel p = readPixel<C>(frame + i * C, clip_.alphaThreshold);
        const auto before = static_cast<std::int64_t>(
            squaredDistance(p.rgb, palette[f.indices[i]]));
        const Rgb& now = static_cast<std::int32_t>(taken) == f.transparent
                             ? shownBefore_[i]
                             : palette[taken];
        const auto change = static_cast<std::uint64_t>(
            static_cast<std::int64_t>(squaredDistance(p.rgb, now)) - before);
        f.indices[i] = taken;
        color_[i] = now;
        e.squaredError += change;  // modulo 2^64: the sum stays exact
        rows_[static_cast<std::size_t>(rect.top) + static_cast<std::size_t>(y)]
            .error += change;
      }
  }

  // A frame with no index kept for transparency (a table of 256 exact
  // colors, an indexed frame) leaves the pixels of its rectangle as shown
  // with the lowest index it draws nowhere, where it leaves any and has an
  // index to spare; else it draws them as they are shown anyway.
  void leaveWithFreeIndex(std::size_t k, const std::bitset<256>& used) {
    const Rect& rect = rects_[k];
    bool any = false;
    for (std::int32_t y = rect.top; y < rect.bottom && !any; ++y)
      for (std::int32_t x = rect.left; x < rect.right && !any; ++x)
        any = state_[at(x, y)] == State::keep;
    if (!any) return;
    const auto size = static_cast<std::int32_t>(frames_[k].palette->size());
    std::int32_t free = 0;
    while (free < size && used[static_cast<std::size_t>(free)]) ++free;
    if (free == size) return;
    for (std::int32_t y = rect.top; y < rect.bottom; ++y)
      for (std::int32_t x = rect.left; x < rect.right; ++x)
        if (state_[at(x, y)] == State::keep)
          frames_[k].indices[at(x, y)] = static_cast<std::uint8_t>(free);
    out_[k].transparent = free;
  }

  // The rectangle's rows moved to the front of the frame's own array.
  void crop(std::size_t k) {
    const Rect& r = rects_[k];
    EncodedFrame& e = out_[k];
    e.left = r.left;
    e.top = r.top;
    e.width = r.right - r.left;
    e.height = r.bottom - r.top;
    std::vector<std::uint8_t>& pixels = frames_[k].indices;
    for (std::int32_t y = 0; y < e.height; ++y)
      std::copy_n(
          pixels.begin() + static_cast<std::ptrdiff_t>(at(r.left, r.top + y)),
          e.width, pixels.begin() + static_cast<std::ptrdiff_t>(y) * e.width);
    pixels.resize(static_cast<std::size_t>(e.width) *
                  static_cast<std::size_t>(e.height));
    e.indices = std::move(pixels);
  }

  const ClipView& clip_;
  std::vector<RemappedFrame>& frames_;
  const DifferenceSettings& settings_;
  std::size_t pixels_;
  std::int64_t blockRows_;
  std::int64_t bands_;
  std::int32_t bandThreads_;
  std::vector<State> state_;
  std::vector<Rgb> color_;            // what the screen shows
  std::vector<std::uint8_t> opaque_;  // and whether it shows anything
  std::vector<RowTotals> rows_;       // as the last frame left each row
  std::vector<Rect> rects_;
  std::vector<EncodedFrame> out_;
  std::vector<BandResult> found_;  // by frame, then band (byBands)
  // The screen before the frame, for the lossy encoder.
  std::vector<Rgb> shownBefore_;
  std::vector<std::uint8_t> opaqueBefore_;
};

}  // namespace

std::vector<EncodedFrame> encodeFrames(const ClipView& clip,
                                       std::vector<RemappedFrame>& frames,
                                       const DifferenceSettings& settings) {
  return Encoder(clip, frames, settings).run();
}

EncodedFrame exactDifference(const ExactFrame& before,
                             const ExactFrame& current, std::int32_t width,
                             std::int32_t height, std::int32_t threads) {
  const auto row = static_cast<std::size_t>(width);
  const std::size_t size = row * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> levels(2 * size);
  std::vector<RemappedFrame> frames(2);
  const ExactFrame* given[2] = {&before, &current};
  for (std::size_t k = 0; k < 2; ++k) {
    for (std::int32_t y = 0; y < height; ++y)
      std::memcpy(
          levels.data() + k * size + row * static_cast<std::size_t>(y),
          given[k]->indices + given[k]->stride * static_cast<std::size_t>(y),
          row);
    frames[k].indices.assign(
        levels.begin() + static_cast<std::ptrdiff_t>(k * size),
        levels.begin() + static_cast<std::ptrdiff_t>((k + 1) * size));
    frames[k].palette = given[k]->table;
    frames[k].paletteNumber = static_cast<std::int32_t>(k);
  }
  const ClipView clip = {levels.data(), 2, height, width, 1, 0};
  DifferenceSettings settings;
  settings.exact = true;
  settings.shortestKeptRun = 1;
  settings.byIndex = true;
  // Threads for the bands of a large frame; a small one is done here.
  settings.threads = size >= kThreadedPixels ? threads : 1;
  return std::move(encodeFrames(clip, frames, settings)[1]);
}

}  // namespace quorb::color
