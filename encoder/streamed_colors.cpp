// The streamed stage: the palette from the first `lookahead` frames, later
// frames mapped to it as they come, with a table of their own where it
// serves them badly (the table made for the last such frame, where that
// one serves them). Each frame is held until the next one comes, which
// decides its disposal (2 where the next frame turns pixels transparent);
// with frame differences, an opaque frame after an opaque one is written
// as its difference from what the screen shows, by the color layer's
// frame differences, as the gathered stage writes them: at the tolerance
// of the quality (the error the frames so far were remapped with standing
// for the clip's), exactly at quality 100 and on a table of exact colors.
// Tables have the quality's size (color::paletteSize) and keep the
// frequent flat colors exact; lossy LZW takes the drawn pixels of frames
// on tables that are not exact. A clip that ends within the lookahead is
// converted whole, as the gathered stage does.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "color/convert.h"
#include "color/frame_differences.h"
#include "color/histogram.h"
#include "encoder/color_stages.h"
#include "encoder/encoder.h"
#include "lzw/lossy_encoder.h"

namespace quorb {
namespace {

// A table and its remapper, kept while frames take the table.
struct Table {
  Table(const color::ClipPalette& palette, color::DitherChoice dither,
        const std::vector<color::HistogramBin>& bins, int32_t threads)
      : colors(palette.colors),
        transparent(palette.transparent),
        exact(palette.exact),
        remapper(palette, dither, bins, threads) {}

  color::Palette colors;  // the transparent entry last, if any
  int32_t transparent = -1;
  bool exact = false;  // the colors of the frames it was made from
  color::FrameRemapper remapper;
};

// A frame mapped to its table.
struct Mapped {
  // Packed, until the frame after it is laid (its difference reads them).
  std::vector<uint8_t> pixels;
  int32_t channels = 3;
  std::vector<uint8_t> indices;  // width x height
  std::shared_ptr<Table> table;
  std::vector<color::RemapTotals> rows;  // each row's, as remapped
  bool own = false;
  bool alpha = false;     // the frame has an alpha channel
  bool anyClear = false;  // and some pixel below the threshold
  std::vector<uint8_t> clear;
  ColorFrameSettings given;
  int32_t disposal = 0;  // as written

  int32_t transparent() const { return alpha ? table->transparent : -1; }
};

color::ClipView oneFrame(const uint8_t* pixels, int32_t width, int32_t height,
                         int32_t channels, int32_t threshold) {
  return {pixels, 1, height, width, channels, threshold};
}

// Frames of fewer pixels have their differences made on the calling
// thread, as the color layer's frame differences split them.
constexpr int64_t kThreadedPixels = int64_t{1} << 16;

// A frame's own table has at most an entry for every this many of its
// pixels (a 32 x 32 frame's 64 entries, 192 bytes, where 256 take 768).
constexpr int64_t kPixelsPerOwnEntry = 16;

// A table's error is sampled at every kSampleStep-th pixel of every
// kSampleStep-th row.
constexpr int32_t kSampleStep = 4;

// The mean squared error per channel of every step-th pixel of every
// step-th row drawn from its entry (but those of the transparent index):
// how well a table serves a frame.
double sampledError(const color::ClipView& frame, const uint8_t* indices,
                    const Table& table, int32_t step) {
  double sum = 0;
  int64_t count = 0;
  for (int32_t y = 0; y < frame.height; y += step) {
    for (int32_t x = 0; x < frame.width; x += step) {
      const int64_t i = int64_t{y} * frame.width + x;
      const uint8_t index = indices[i];
      if (index == table.transparent) continue;
      const color::Rgb rgb = color::pixelAt(frame, frame.data, i).rgb;
      sum += color::squaredDistance(rgb, table.colors[index]);
      ++count;
    }
  }
  return count > 0 ? sum / (3.0 * static_cast<double>(count)) : 0.0;
}

// The pixels of frames of any channels, opaque, as RGB into `to`.
void packRgb(const color::ClipView& frame, uint8_t* to) {
  const int64_t pixels = frame.framePixels();
  if (frame.channels == 3) {
    std::memcpy(to, frame.data, static_cast<size_t>(pixels) * 3);
    return;
  }
  for (int64_t i = 0; i < pixels; ++i, to += 3) {
    const color::Rgb rgb = color::pixelAt(frame, frame.data, i).rgb;
    std::copy(rgb.begin(), rgb.end(), to);
  }
}

class StreamedColors final : public ColorStage {
 public:
  explicit StreamedColors(Encoder& encoder)
      : encoder_(encoder),
        rules_(encoder.options().differences, false),
        differences_(encoder.options().differences != 0),
        color_(encoder.options().color),
        dither_(colorSettings(encoder, false).dither),
        quality_(std::clamp(color_.quality, 1, 100)),
        size_(color::paletteSize(quality_)),
        lossyTolerance_(lossyTolerance(color_.lossy)),
        threads_(encoder.threads()) {}

  Outcome add(const quorb_color_frame& frame) override;
  Outcome finish() override;

 private:
  Outcome start();
  std::shared_ptr<Table> tableOf(const color::ClipColors& colors, int32_t clear,
                                 int32_t size) const;
  color::RemapTotals remap(const color::ClipView& frame, Table& table,
                           std::vector<uint8_t>& indices,
                           Mapped* mapped = nullptr);
  std::unique_ptr<Mapped> map(std::vector<uint8_t> pixels, int32_t channels,
                              const ColorFrameSettings& given, bool alpha,
                              bool first);
  Outcome hold(std::unique_ptr<Mapped> next);
  Outcome lay(Mapped& held, const Mapped* before);
  color::EncodedFrame follow(Mapped& held, const Mapped* before);
  void show(int32_t left, int32_t top, int32_t width, int32_t height,
            const uint8_t* indices, int32_t transparent, const Table& table);
  color::ClipView viewOf(const Mapped& m) const {
    return oneFrame(m.pixels.data(), width_, height_, m.channels,
                    color_.alpha_threshold);
  }

  Encoder& encoder_;
  DisposalRules rules_;
  // Frames past the lookahead as differences, but those that give a
  // disposal or another place, and the frames after them.
  const bool differences_;
  const quorb_color_options color_;
  const color::DitherChoice dither_;
  const int32_t quality_;
  const int32_t size_;            // of a quantized table
  const int32_t lossyTolerance_;  // 0: exact
  const int32_t threads_;
  int64_t frames_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> lastClear_;
  // Within the lookahead.
  ColorClip waiting_;
  std::vector<ColorFrameSettings> settings_;
  std::vector<bool> alpha_;
  // Past it.
  std::shared_ptr<Table> shared_;
  double worst_ = 0;
  double ownError_ = 0;             // lastOwn_'s on the frame it was made for
  std::shared_ptr<Table> lastOwn_;  // the last table made for a frame
  color::BinStore bins_;            // each frame's colors are counted in
  // The squared error of the frames remapped so far, of their opaque
  // pixels: the clip's typical error, which the tolerance follows.
  uint64_t remapError_ = 0;
  int64_t remapOpaque_ = 0;
  std::unique_ptr<Mapped> held_;
  std::unique_ptr<Mapped> drawn_;
  bool laidAny_ = false;
  std::vector<color::Rgb> shown_;  // the screen after the frame laid last
  std::vector<uint8_t> pair_;      // that frame and the next, as RGB
  color::Animation animation_;     // a clip that ended within the lookahead
};

Outcome StreamedColors::add(const quorb_color_frame& frame) {
  if (const quorb_code code = checkColorFrame(frame, encoder_.options());
      code != QUORB_OK) {
    return {code};
  }
  if (frames_ > 0 && (frame.width != width_ || frame.height != height_)) {
    return {QUORB_ERROR_FRAME_SIZE};
  }
  std::vector<uint8_t> clear = clearPixels(frame, color_.alpha_threshold);
  const bool clears = frames_ > 0 && turnsTransparent(lastClear_, clear);
  const ColorFrameSettings given = ColorFrameSettings::of(frame);
  if (const quorb_code code = rules_.check(given, clears); code != QUORB_OK) {
    return {code};
  }
  const bool alpha = frame.channels == 2 || frame.channels == 4;
  if (shared_ == nullptr) {
    waiting_.add(frame);
    settings_.push_back(given);
    alpha_.push_back(alpha);
  }
  rules_.take(given, clears);
  lastClear_ = std::move(clear);
  width_ = frame.width;
  height_ = frame.height;
  ++frames_;
  if (shared_ == nullptr) {
    // One frame more than the lookahead starts the palette, so that a clip
    // of no more frames than the lookahead is converted whole.
    if (waiting_.frames() <= color_.lookahead) return {};
    return cancellable(encoder_, [&] { return start(); });
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(width_) *
                              static_cast<size_t>(height_) *
                              static_cast<size_t>(frame.channels));
  packFrame(frame, frame.channels, pixels.data());
  return cancellable(encoder_, [&] {
    return hold(map(std::move(pixels), frame.channels, given, alpha, false));
  });
}

// The palette from the RGB of the frames waiting (every pixel, with an
// index for transparency, as an animation's table has), then each of them
// mapped to it.
Outcome StreamedColors::start() {
  const color::ClipView clip = waiting_.view(color_.alpha_threshold);
  const auto pixels = static_cast<size_t>(clip.framePixels());
  const auto channels = static_cast<size_t>(clip.channels);
  std::vector<uint8_t> rgb(pixels * 3 * static_cast<size_t>(clip.frames));
  bool anyClear = false;
  for (size_t i = 0; i < pixels * static_cast<size_t>(clip.frames); ++i) {
    const color::Pixel p =
        color::pixelAt(clip, clip.data, static_cast<int64_t>(i));
    std::copy(p.rgb.begin(), p.rgb.end(), rgb.data() + 3 * i);
    anyClear = anyClear || !p.opaque;
  }
  const color::ClipView opaque = {rgb.data(), clip.frames, clip.height,
                                  clip.width, 3,           0};
  const color::ClipColors counted =
      color::countColors(opaque, 0, opaque.frames, encoder_.threads());
  const color::ClipPalette palette =
      color::paletteFor(counted, anyClear ? 1 : -1, encoder_.threads(), size_);
  shared_ = std::make_shared<Table>(palette, dither_, counted.bins,
                                    encoder_.threads());
  std::vector<uint8_t>().swap(rgb);
  for (int64_t k = 0; k < clip.frames; ++k) {
    const uint8_t* frame = clip.frame(k);
    std::vector<uint8_t> copy(frame, frame + pixels * channels);
    const auto at = static_cast<size_t>(k);
    if (Outcome held = hold(map(std::move(copy), clip.channels, settings_[at],
                                alpha_[at], true));
        !held.ok()) {
      return held;
    }
  }
  waiting_.release();
  settings_.clear();
  alpha_.clear();
  return {};
}

std::shared_ptr<Table> StreamedColors::tableOf(const color::ClipColors& colors,
                                               int32_t clear,
                                               int32_t size) const {
  return std::make_shared<Table>(color::paletteFor(colors, clear, 1, size),
                                 dither_, colors.bins, 1);
}

// The frame remapped as remapClip remaps it. The table's look-up is
// prepared for the colors it was made from, and no further: a frame's own
// new colors are looked up among all the entries, which costs less than
// preparing cells for them where colors keep changing (the gathered stage
// prepares its table once too). For a frame mapped as it comes, whose
// rows' totals are kept: where the frame held before it took the same
// table, its rows that are the same in both are copied, as the gathered
// stage copies them.
color::RemapTotals StreamedColors::remap(const color::ClipView& frame,
                                         Table& table,
                                         std::vector<uint8_t>& indices,
                                         Mapped* mapped) {
  indices.resize(static_cast<size_t>(frame.framePixels()));
  if (mapped == nullptr) return table.remapper.remap(frame, 0, indices.data());
  const Mapped* before = held_.get();
  mapped->rows.resize(static_cast<size_t>(height_));
  if (before == nullptr || before->table.get() != &table ||
      before->channels != mapped->channels || before->rows.empty() ||
      !table.remapper.positional()) {
    return table.remapper.remap(frame, 0, indices.data(), nullptr,
                                &mapped->rows);
  }
  // The two frames as one clip, so that rows are compared.
  const size_t bytes = before->pixels.size();
  pair_.resize(2 * bytes);
  std::copy(before->pixels.begin(), before->pixels.end(), pair_.begin());
  std::copy_n(frame.data, bytes, pair_.begin() + static_cast<ptrdiff_t>(bytes));
  const color::ClipView two = {
      pair_.data(), 2, height_, width_, frame.channels, frame.alphaThreshold};
  mapped->rows = before->rows;
  return table.remapper.remap(two, 1, indices.data(), before->indices.data(),
                              &mapped->rows);
}

std::unique_ptr<Mapped> StreamedColors::map(std::vector<uint8_t> pixels,
                                            int32_t channels,
                                            const ColorFrameSettings& given,
                                            bool alpha, bool first) {
  auto m = std::make_unique<Mapped>();
  m->pixels = std::move(pixels);
  m->channels = channels;
  m->given = given;
  m->alpha = alpha;
  const color::ClipView frame = viewOf(*m);
  if (alpha) {
    m->clear.resize(static_cast<size_t>(frame.framePixels()));
    for (int64_t i = 0; i < frame.framePixels(); ++i) {
      const bool clear = !color::pixelAt(frame, frame.data, i).opaque;
      m->clear[static_cast<size_t>(i)] = clear ? 1 : 0;
      m->anyClear = m->anyClear || clear;
    }
  }
  // The frame at the pixels where a table's error is sampled.
  const auto columns = (width_ + kSampleStep - 1) / kSampleStep;
  const auto rows = (height_ + kSampleStep - 1) / kSampleStep;
  std::vector<uint8_t> sampled(static_cast<size_t>(columns) *
                               static_cast<size_t>(rows) *
                               static_cast<size_t>(channels));
  const auto bytes = static_cast<size_t>(channels);
  uint8_t* to = sampled.data();
  for (int32_t y = 0; y < height_; y += kSampleStep) {
    for (int32_t x = 0; x < width_; x += kSampleStep, to += bytes) {
      std::copy_n(frame.data + (int64_t{y} * width_ + x) * channels, bytes, to);
    }
  }
  const color::ClipView samples =
      oneFrame(sampled.data(), columns, rows, channels, color_.alpha_threshold);
  // How well a table serves the frame. Where each index follows from its
  // pixel's color alone, the sampled pixels alone are remapped; else the
  // whole frame, which then has its indices if it takes the table.
  std::vector<uint8_t> indices;
  const Table* remapped = nullptr;
  color::RemapTotals totals;
  const auto errorOf = [&](Table& table) {
    if (table.remapper.byColorAlone()) {
      std::vector<uint8_t> some(static_cast<size_t>(samples.framePixels()));
      table.remapper.remap(samples, 0, some.data());
      return sampledError(samples, some.data(), table, 1);
    }
    totals = remap(frame, table, indices);
    remapped = &table;
    return sampledError(frame, indices.data(), table, kSampleStep);
  };
  const auto take = [&](const std::shared_ptr<Table>& table) {
    if (remapped != table.get()) {
      totals = remap(frame, *table, indices, m.get());
    }
    m->indices = std::move(indices);
    m->table = table;
    remapError_ += totals.error;
    remapOpaque_ += totals.opaque;
  };
  bool own = color_.palette == QUORB_PALETTE_FRAME ||
             (m->anyClear && shared_->transparent < 0);
  if (!own) {
    const double error = errorOf(*shared_);
    if (first) {
      worst_ = std::max(worst_, error);
    } else if (color_.palette == QUORB_PALETTE_AUTO && error > 2 * worst_ + 4) {
      own = true;  // served badly: more than twice the lookahead's worst
    }
  }
  m->own = own;
  if (!own) {
    take(shared_);
    return m;
  }
  // A frame the shared table serves badly takes the table made for the
  // last such frame where that one serves it as well as the lookahead's
  // worst, or within twice its error on the frame it was made for (colors
  // that go on changing take a new table only as far as they change).
  if (color_.palette == QUORB_PALETTE_AUTO && lastOwn_ != nullptr &&
      (!m->anyClear || lastOwn_->transparent >= 0) &&
      errorOf(*lastOwn_) <= 2 * std::max(worst_, ownError_) + 4) {
    take(lastOwn_);
    return m;
  }
  // Its colors are counted only now: most frames take a table made before.
  // A local table costs its frame 3 bytes an entry: under auto, a small
  // frame's has at most an entry for every kPixelsPerOwnEntry of its
  // pixels.
  const int64_t most = int64_t{width_} * height_ / kPixelsPerOwnEntry;
  lastOwn_ = tableOf(
      color::countColors(frame, 0, 1, 1, &bins_), -1,
      color_.palette == QUORB_PALETTE_AUTO
          ? static_cast<int32_t>(std::clamp<int64_t>(most, 4, int64_t{size_}))
          : size_);
  ownError_ = errorOf(*lastOwn_);
  take(lastOwn_);
  return m;
}

// Holds next (null at the end) and lays the frame held before it, whose
// disposal next decides.
Outcome StreamedColors::hold(std::unique_ptr<Mapped> next) {
  std::unique_ptr<Mapped> held = std::move(held_);
  held_ = std::move(next);
  if (held == nullptr) return {};
  const bool clears =
      held_ != nullptr && turnsTransparent(held->clear, held_->clear);
  held->disposal = held->given.disposal;
  if (clears) {
    held->disposal = 2;
    if (held->transparent() < 0) {
      // What restores is drawn with a transparent index (a decoder may
      // restore to the background color of a frame without one).
      const color::ClipView frame = viewOf(*held);
      const color::ClipColors colors =
          color::countColors(frame, 0, 1, 1, &bins_);
      held->table = tableOf(colors, 1, size_);
      held->own = true;
      held->alpha = true;
      remap(frame, *held->table, held->indices);
    }
  } else if (differences_ && held->disposal == 0) {
    held->disposal = 1;
  }
  const Outcome laid = lay(*held, drawn_.get());
  // What the next frame's difference reads of this one: its pixels.
  std::vector<uint8_t>().swap(held->indices);
  if (!differences_) std::vector<uint8_t>().swap(held->pixels);
  drawn_ = std::move(held);
  return laid;
}

Outcome StreamedColors::lay(Mapped& held, const Mapped* before) {
  if (!laidAny_) {
    encoder_.useColorTable(shared_->colors.front().data(),
                           static_cast<int32_t>(shared_->colors.size()));
    laidAny_ = true;
  }
  const Table& table = *held.table;
  FrameLayout layout;
  layout.left = held.given.left;
  layout.top = held.given.top;
  layout.width = width_;
  layout.height = height_;
  layout.delay = held.given.delay;
  layout.disposal = held.disposal;
  layout.transparent = held.transparent();
  layout.userInput = held.given.userInput;
  if (held.own) {
    layout.tableCount = static_cast<int32_t>(table.colors.size());
    std::copy_n(table.colors.front().data(), 3 * table.colors.size(),
                layout.table.begin());
  }
  const bool difference =
      differences_ && before != nullptr && held.disposal == 1 &&
      held.given.disposal == 0 && before->disposal == 1 && !held.anyClear &&
      !before->anyClear && held.given.left == before->given.left &&
      held.given.top == before->given.top;
  if (!difference && (lossyTolerance_ == 0 || table.exact)) {
    // Drawn whole, as remapped.
    if (differences_) {
      show(0, 0, width_, height_, held.indices.data(), -1, table);
    }
    return encoder_.addLaid(layout, held.indices.data(),
                            static_cast<size_t>(width_), false);
  }
  color::EncodedFrame piece = follow(held, difference ? before : nullptr);
  // Drawn whole, through lossy LZW: transparent only where it is clear.
  if (!difference) piece.transparent = held.transparent();
  if (differences_) {
    show(piece.left, piece.top, piece.width, piece.height, piece.indices.data(),
         piece.transparent, table);
  }
  return addPiece(encoder_, layout, piece);
}

// The frame as the color layer's frame differences draw it over what the
// screen shows after `before`, the frame laid last (at the tolerance of
// the quality, the typical error that of the frames remapped so far); or,
// with none, whole. Either through lossy LZW where it is on, on a table
// that is not exact. Takes the frame's indices.
color::EncodedFrame StreamedColors::follow(Mapped& held, const Mapped* before) {
  const Table& table = *held.table;
  std::vector<color::RemappedFrame> frames;
  color::ClipView clip = viewOf(held);
  if (before != nullptr) {
    // The two frames as one clip of RGB (both are opaque), the frame
    // before taken as shown.
    const auto bytes =
        static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3;
    pair_.resize(2 * bytes);
    packRgb(viewOf(*before), pair_.data());
    packRgb(clip, pair_.data() + bytes);
    clip = {pair_.data(), 2, height_, width_, 3, 0};
    color::RemappedFrame shown;
    shown.palette = &before->table->colors;
    shown.transparent = before->table->transparent;
    shown.positional = before->table->remapper.positional();
    frames.push_back(std::move(shown));
  }
  color::RemappedFrame current;
  current.indices = std::move(held.indices);
  current.palette = &table.colors;
  current.paletteNumber = static_cast<int32_t>(frames.size());
  current.transparent = table.transparent;
  current.positional = table.remapper.positional();
  frames.push_back(std::move(current));
  color::DifferenceSettings settings;
  settings.exact = quality_ >= 100 || table.exact;
  const double typical =
      remapOpaque_ > 0
          ? static_cast<double>(remapError_) / static_cast<double>(remapOpaque_)
          : 0.0;
  settings.toleranceSquared = static_cast<int32_t>(
      std::floor((100 - quality_) * color::kTolerancePerQuality * typical));
  // A small frame on this thread: handing it to others costs more than
  // it saves.
  const int64_t pixels = int64_t{width_} * height_;
  settings.threads = pixels >= kThreadedPixels ? threads_ : 1;
  settings.lossyTolerance = table.exact ? 0 : lossyTolerance_;
  settings.shown = before != nullptr ? &shown_ : nullptr;
  return std::move(color::encodeFrames(clip, frames, settings).back());
}

// The screen after a piece of a frame on `table` is drawn (its rectangle
// and its indices, rows packed): its pixels but those of its transparent
// index.
void StreamedColors::show(int32_t left, int32_t top, int32_t width,
                          int32_t height, const uint8_t* indices,
                          int32_t transparent, const Table& table) {
  const auto row = static_cast<size_t>(width_);
  shown_.resize(row * static_cast<size_t>(height_));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* from =
        indices + static_cast<size_t>(y) * static_cast<size_t>(width);
    color::Rgb* to = shown_.data() + static_cast<size_t>(top + y) * row +
                     static_cast<size_t>(left);
    for (int32_t x = 0; x < width; ++x) {
      if (from[x] != transparent) to[x] = table.colors[from[x]];
    }
  }
}

Outcome StreamedColors::finish() {
  if (frames_ == 0) return {QUORB_ERROR_NO_FRAMES};
  return cancellable(encoder_, [&] {
    if (shared_ != nullptr) return hold(nullptr);
    // Every frame within the lookahead: the clip converted whole.
    animation_ =
        color::convertClip(waiting_.view(color_.alpha_threshold),
                           colorSettings(encoder_, rules_.differences()));
    waiting_.release();
    return layAnimation(encoder_, animation_, settings_, rules_.own());
  });
}

}  // namespace

std::unique_ptr<ColorStage> makeStreamedColors(Encoder& encoder) {
  return std::make_unique<StreamedColors>(encoder);
}

}  // namespace quorb
