#include "color/frame_differences.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "color/tasks.h"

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

enum class State : std::uint8_t { draw, keep, clear };

struct Screen {
  std::vector<Rgb> color;
  std::vector<std::uint8_t> opaque;
};

constexpr std::int64_t kMaxBands = 32;

class Encoder {
 public:
  Encoder(const ClipView& clip, std::vector<RemappedFrame>& frames,
          const DifferenceSettings& settings)
      : clip_(clip),
        frames_(frames),
        settings_(settings),
        pixels_(static_cast<std::size_t>(clip.framePixels())),
        bands_(std::min<std::int64_t>(clip.height, kMaxBands)),
        state_(pixels_),
        out_(frames.size()) {
    screen_.color.resize(pixels_);
    screen_.opaque.assign(pixels_, 0);
  }

  std::vector<EncodedFrame> run() {
    for (std::size_t k = 0; k < frames_.size(); ++k) {
      if (k > 0 && clip_.hasAlpha()) clearFor(k);
      classify(k);
      draw(k);
    }
    for (std::size_t k = 0; k < frames_.size(); ++k) crop(k);
    return std::move(out_);
  }

 private:
  template <class RowTask>
  void overBands(RowTask&& rowTask) {
    runAll(bands_, settings_.threads, [&](std::int64_t band) {
      const auto top =
          static_cast<std::int32_t>(rangeStart(clip_.height, bands_, band));
      const auto bottom =
          static_cast<std::int32_t>(rangeStart(clip_.height, bands_, band + 1));
      for (std::int32_t y = top; y < bottom; ++y) rowTask(band, y);
    });
  }

  std::size_t at(std::int32_t x, std::int32_t y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(clip_.width) +
           static_cast<std::size_t>(x);
  }

  // Pixels of frame k that are transparent where the screen is opaque: the
  // frame before restores its rectangle, grown to take them in.
  void clearFor(std::size_t k) {
    std::vector<Rect> found(static_cast<std::size_t>(bands_));
    const std::uint8_t* frame = clip_.frame(static_cast<std::int64_t>(k));
    overBands([&](std::int64_t band, std::int32_t y) {
      for (std::int32_t x = 0; x < clip_.width; ++x) {
        const std::size_t i = at(x, y);
        if (screen_.opaque[i] &&
            !pixelAt(clip_, frame, static_cast<std::int64_t>(i)).opaque)
          found[static_cast<std::size_t>(band)].add(x, y);
      }
    });
    Rect clear;
    for (const Rect& r : found) clear.add(r);
    if (clear.empty()) return;
    Rect& before = rects_[k - 1];
    if (frames_[k - 1].transparent < 0 && out_[k - 1].transparent < 0)
      throw std::logic_error("a frame that restores needs a transparent index");
    before.add(clear);
    out_[k - 1].disposal = 2;
    for (std::int32_t y = before.top; y < before.bottom; ++y)
      for (std::int32_t x = before.left; x < before.right; ++x)
        screen_.opaque[at(x, y)] = 0;
  }

  bool keepable(const Rgb& input, const Rgb& shown, const Rgb& drawn) const {
    if (shown == drawn) return true;
    if (settings_.exact) return false;
    const std::int32_t away = squaredDistance(input, shown);
    return away <= settings_.toleranceSquared ||
           away <= squaredDistance(input, drawn);
  }

  void classify(std::size_t k) {
    const RemappedFrame& f = frames_[k];
    const Palette& palette = *f.palette;
    const std::uint8_t* frame = clip_.frame(static_cast<std::int64_t>(k));
    const bool differences = settings_.enabled && k > 0;
    std::vector<Rect> drawn(static_cast<std::size_t>(bands_));
    overBands([&](std::int64_t band, std::int32_t y) {
      for (std::int32_t x = 0; x < clip_.width; ++x) {
        const std::size_t i = at(x, y);
        const Pixel p = pixelAt(clip_, frame, static_cast<std::int64_t>(i));
        if (!p.opaque) {
          state_[i] = State::clear;
        } else if (differences && screen_.opaque[i] &&
                   keepable(p.rgb, screen_.color[i], palette[f.indices[i]])) {
          state_[i] = State::keep;
        } else {
          state_[i] = State::draw;
          drawn[static_cast<std::size_t>(band)].add(x, y);
        }
      }
    });
    Rect rect;
    if (differences) {
      for (const Rect& r : drawn) rect.add(r);
      if (rect.empty()) rect = {0, 0, 1, 1};  // nothing changed: one pixel
    } else {
      rect = {0, 0, clip_.width, clip_.height};
    }
    rects_.push_back(rect);
    if (differences) keepRunsOnly(rect);
    out_[k].transparent = f.transparent;
    if (f.transparent < 0 && differences) out_[k].transparent = freeIndex(k);
  }

  // Inside the rectangle, a pixel left as shown costs the compressor a
  // break in what it matches unless it is one of a run: shorter runs are
  // drawn as remapped, as they would be without differences.
  void keepRunsOnly(const Rect& rect) {
    const auto width = static_cast<std::int32_t>(rect.right - rect.left);
    if (width <= 0) return;
    runAll(bands_, settings_.threads, [&](std::int64_t band) {
      const auto top = std::max(rect.top, static_cast<std::int32_t>(rangeStart(
                                              clip_.height, bands_, band)));
      const auto bottom =
          std::min(rect.bottom, static_cast<std::int32_t>(rangeStart(
                                    clip_.height, bands_, band + 1)));
      for (std::int32_t y = top; y < bottom; ++y) {
        State* row = &state_[at(rect.left, y)];
        std::int32_t x = 0;
        while (x < width) {
          if (row[x] != State::keep) {
            ++x;
            continue;
          }
          std::int32_t end = x;
          while (end < width && row[end] == State::keep) ++end;
          if (end - x < kShortestKeptRun)
            std::fill(row + x, row + end, State::draw);
          x = end;
        }
      }
    });
  }

  // An index that no pixel the frame draws uses, to leave the others
  // transparent with; -1 when the frame draws every one.
  std::int32_t freeIndex(std::size_t k) const {
    std::array<bool, 256> used{};
    const Rect& rect = rects_[k];
    const std::vector<std::uint8_t>& indices = frames_[k].indices;
    for (std::int32_t y = rect.top; y < rect.bottom; ++y)
      for (std::int32_t x = rect.left; x < rect.right; ++x)
        if (state_[at(x, y)] == State::draw) used[indices[at(x, y)]] = true;
    const auto size = static_cast<std::int32_t>(frames_[k].palette->size());
    for (std::int32_t e = 0; e < size; ++e)
      if (!used[static_cast<std::size_t>(e)]) return e;
    return -1;
  }

  void draw(std::size_t k) {
    RemappedFrame& f = frames_[k];
    const Palette& palette = *f.palette;
    const std::int32_t transparent = out_[k].transparent;
    const Rect rect = rects_[k];
    const std::uint8_t* frame = clip_.frame(static_cast<std::int64_t>(k));
    std::vector<std::uint64_t> errors(static_cast<std::size_t>(bands_));
    std::vector<std::int64_t> opaque(static_cast<std::size_t>(bands_));
    overBands([&](std::int64_t band, std::int32_t y) {
      const auto b = static_cast<std::size_t>(band);
      for (std::int32_t x = 0; x < clip_.width; ++x) {
        const std::size_t i = at(x, y);
        const State s = state_[i];
        const bool inside = rect.contains(x, y);
        if (s == State::draw ||
            (s == State::keep && inside && transparent < 0)) {
          screen_.color[i] = palette[f.indices[i]];
          screen_.opaque[i] = 1;
        } else if (transparent >= 0) {
          f.indices[i] = static_cast<std::uint8_t>(transparent);
        }
        if (s == State::clear) continue;
        const Pixel p = pixelAt(clip_, frame, static_cast<std::int64_t>(i));
        errors[b] += static_cast<std::uint64_t>(
            squaredDistance(p.rgb, screen_.color[i]));
        ++opaque[b];
      }
    });
    EncodedFrame& e = out_[k];
    e.palette = f.paletteNumber;
    for (std::size_t b = 0; b < errors.size(); ++b) {
      e.squaredError += errors[b];
      e.opaquePixels += opaque[b];
    }
  }

  void crop(std::size_t k) {
    const Rect& r = rects_[k];
    EncodedFrame& e = out_[k];
    e.left = r.left;
    e.top = r.top;
    e.width = r.right - r.left;
    e.height = r.bottom - r.top;
    e.indices.resize(static_cast<std::size_t>(e.width) *
                     static_cast<std::size_t>(e.height));
    const std::vector<std::uint8_t>& full = frames_[k].indices;
    for (std::int32_t y = 0; y < e.height; ++y)
      std::copy_n(
          full.begin() + static_cast<std::ptrdiff_t>(at(r.left, r.top + y)),
          e.width,
          e.indices.begin() + static_cast<std::ptrdiff_t>(y) * e.width);
    frames_[k].indices = {};
  }

  const ClipView& clip_;
  std::vector<RemappedFrame>& frames_;
  const DifferenceSettings& settings_;
  std::size_t pixels_;
  std::int64_t bands_;
  std::vector<State> state_;
  Screen screen_;
  std::vector<Rect> rects_;
  std::vector<EncodedFrame> out_;
};

}  // namespace

std::vector<EncodedFrame> encodeFrames(const ClipView& clip,
                                       std::vector<RemappedFrame>& frames,
                                       const DifferenceSettings& settings) {
  return Encoder(clip, frames, settings).run();
}

}  // namespace quorb::color
