/*
 * Color frames are checked, then gathered into one unbroken run of pixels with a common channel
 * count. ColorClip points at the caller's memory while frames lie there back to back, and copies
 * everything into its own buffer at the first that does not. DisposalRules keeps a separate record
 * of positions and disposals: check tests a frame against those before it, and take then records
 * it, so check has to come first.
 */
#include "encoder/color_clip.h"

#include <cstring>

namespace quorb {
namespace {

constexpr int32_t kMaxSide = 65535;

bool within(int value, int low, int high) {
  return value >= low && value <= high;
}

bool hasAlpha(int32_t channels) { return channels == 2 || channels == 4; }

// One pixel of `from` channels as `to` channels.
void widenPixel(const uint8_t* in, int32_t from, uint8_t* out, int32_t to) {
  const bool gray = from < 3;
  const uint8_t alpha = hasAlpha(from) ? in[from - 1] : uint8_t{255};
  if (to < 3) {
    out[0] = in[0];
  } else {
    out[0] = in[0];
    out[1] = gray ? in[0] : in[1];
    out[2] = gray ? in[0] : in[2];
  }
  if (hasAlpha(to)) out[to - 1] = alpha;
}

}  // namespace

ColorFrameSettings ColorFrameSettings::of(const quorb_color_frame& frame) {
  return {frame.left, frame.top, frame.delay, frame.disposal,
          frame.user_input != 0};
}

quorb_code checkColorFrame(const quorb_color_frame& f,
                           const quorb_options& options) {
  // Comes first: the other fields can be relied on only if the caller's struct has the same
  // layout.
  if (f.struct_size != sizeof(quorb_color_frame)) {
    return QUORB_ERROR_STRUCT_SIZE;
  }
  if (f.pixels == nullptr) return QUORB_ERROR_NULL;
  if (!within(f.left, 0, kMaxSide) || !within(f.top, 0, kMaxSide) ||
      !within(f.width, 1, kMaxSide) || !within(f.height, 1, kMaxSide)) {
    return QUORB_ERROR_RECTANGLE;
  }
  if (!within(f.channels, 1, 4)) return QUORB_ERROR_CHANNELS;
  // A stride of 0 means rows without gaps. Width and channels are already known to be positive
  // here, so the casts cannot wrap.
  if (f.stride != 0 && f.stride < static_cast<size_t>(f.width) *
                                      static_cast<size_t>(f.channels)) {
    return QUORB_ERROR_STRIDE;
  }
  if (!within(f.delay, 0, 65535)) return QUORB_ERROR_DELAY;
  if (!within(f.disposal, 0, 7)) return QUORB_ERROR_DISPOSAL;
  // A negative screen_width turns this test off.
  if (options.screen_width >= 0 &&
      (f.width > options.screen_width || f.height > options.screen_height)) {
    return QUORB_ERROR_FRAME_SIZE;
  }
  return QUORB_OK;
}

// The smallest layout that loses nothing of either: gray with alpha (2) and RGB (3) need 4, while
// 1 and 2 need only 2.
int32_t commonChannels(int32_t a, int32_t b) {
  const bool color = a >= 3 || b >= 3;
  const bool alpha = hasAlpha(a) || hasAlpha(b);
  return (color ? 3 : 1) + (alpha ? 1 : 0);
}

// out receives rows without gaps, whatever the input stride, and must hold width x height x
// channels bytes.
void packFrame(const quorb_color_frame& f, int32_t channels, uint8_t* out) {
  const auto given = static_cast<size_t>(f.channels);
  const auto wanted = static_cast<size_t>(channels);
  const auto width = static_cast<size_t>(f.width);
  const size_t row = width * given;
  const size_t stride = f.stride != 0 ? f.stride : row;
  for (int32_t y = 0; y < f.height; ++y) {
    const uint8_t* in = f.pixels + stride * static_cast<size_t>(y);
    uint8_t* to = out + width * wanted * static_cast<size_t>(y);
    if (channels == f.channels) {
      std::memcpy(to, in, row);
      continue;
    }
    for (size_t x = 0; x < width; ++x) {
      widenPixel(in + x * given, f.channels, to + x * wanted, channels);
    }
  }
}

// One byte per pixel, 1 where alpha is below the threshold: at 128, an alpha of 127 is clear and
// 128 is not. An empty result stands for a frame without alpha, and turnsTransparent reads it as
// opaque throughout.
std::vector<uint8_t> clearPixels(const quorb_color_frame& f,
                                 int32_t alphaThreshold) {
  std::vector<uint8_t> clear;
  if (!hasAlpha(f.channels)) return clear;
  const auto width = static_cast<size_t>(f.width);
  const auto channels = static_cast<size_t>(f.channels);
  const size_t stride = f.stride != 0 ? f.stride : width * channels;
  clear.resize(width * static_cast<size_t>(f.height));
  for (int32_t y = 0; y < f.height; ++y) {
    const uint8_t* in = f.pixels + stride * static_cast<size_t>(y);
    uint8_t* out = clear.data() + width * static_cast<size_t>(y);
    for (size_t x = 0; x < width; ++x) {
      out[x] = in[x * channels + channels - 1] < alphaThreshold ? 1 : 0;
    }
  }
  return clear;
}

// True once a pixel is clear in next but was not in before. Unless before is empty, it must cover
// as many pixels as next.
bool turnsTransparent(const std::vector<uint8_t>& before,
                      const std::vector<uint8_t>& next) {
  if (next.empty()) return false;
  for (size_t i = 0; i < next.size(); ++i) {
    if (next[i] != 0 && (before.empty() || before[i] == 0)) return true;
  }
  return false;
}

void ColorClip::add(const quorb_color_frame& frame) {
  // The first frame fixes the size, and later ones must match it. The channels are set before
  // borrows compares them.
  if (frames_ == 0) {
    width_ = frame.width;
    height_ = frame.height;
    channels_ = frame.channels;
  }
  if (borrows(frame)) {
    if (frames_ == 0) borrowed_ = frame.pixels;
    ++frames_;
    return;
  }
  // From here on borrowed_ is null with frames present, so borrows refuses every later frame until
  // release. The copy must precede widen, which converts only bytes_.
  copyBorrowed();
  const int32_t channels = commonChannels(channels_, frame.channels);
  if (channels != channels_) widen(channels);
  const size_t size = frameBytes();
  bytes_.resize(bytes_.size() + size);
  packFrame(frame, channels_, bytes_.data() + bytes_.size() - size);
  ++frames_;
}

// A borrowed frame is kept as a pointer, so its pixels must stay valid for as long as the clip
// uses them. Each must start where the one before ended: with 100 x 50 RGB frames, the third lies
// 30000 bytes after the first.
bool ColorClip::borrows(const quorb_color_frame& frame) const {
  if ((frame.flags & QUORB_FRAME_KEEP_PIXELS) == 0) return false;
  if (frame.channels != channels_) return false;
  const size_t row =
      static_cast<size_t>(frame.width) * static_cast<size_t>(frame.channels);
  if (frame.stride != 0 && frame.stride != row) return false;
  if (frames_ == 0) return true;
  return borrowed_ != nullptr &&
         frame.pixels ==
             borrowed_ + frameBytes() * static_cast<size_t>(frames_);
}

// Relies on frames_ counting just the borrowed frames, so it runs before the new frame is counted.
void ColorClip::copyBorrowed() {
  if (borrowed_ == nullptr) return;
  bytes_.assign(borrowed_,
                borrowed_ + frameBytes() * static_cast<size_t>(frames_));
  borrowed_ = nullptr;
}

// Builds a second buffer, as wider pixels written in place would overrun those not yet read.
// channels_ changes last because the loop still reads the old layout.
void ColorClip::widen(int32_t channels) {
  const auto from = static_cast<size_t>(channels_);
  const auto to = static_cast<size_t>(channels);
  const size_t pixels = bytes_.size() / from;
  std::vector<uint8_t> wide(pixels * to);
  for (size_t i = 0; i < pixels; ++i) {
    widenPixel(bytes_.data() + i * from, channels_, wide.data() + i * to,
               channels);
  }
  bytes_ = std::move(wide);
  channels_ = channels;
}

// The view points into the clip's storage or the caller's, so a later add or release can leave it
// dangling.
color::ClipView ColorClip::view(int32_t alphaThreshold) const {
  const uint8_t* data = borrowed_ != nullptr ? borrowed_ : bytes_.data();
  return {data, frames_, height_, width_, channels_, alphaThreshold};
}

void ColorClip::release() {
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<uint8_t>().swap(bytes_);
  borrowed_ = nullptr;
  frames_ = 0;
}

quorb_code DisposalRules::check(const ColorFrameSettings& frame,
                                bool clears) const {
  // Positions are compared with the first frame's, not the previous one's.
  const bool moved = frames_ > 0 && (frame.left != left_ || frame.top != top_);
  if (differences_ == 1 && frame.disposal != 0) return QUORB_ERROR_DISPOSAL;
  if (differences_ == 1 && moved) return QUORB_ERROR_RECTANGLE;
  if (clears && lastDisposal_ != 0 && lastDisposal_ != 2) {
    return QUORB_ERROR_DISPOSAL;
  }
  if (!gathered_) return QUORB_OK;
  // A clip whose frames give disposals is written with them: a frame before
  // one that clears must then give 2 itself.
  const bool own = own_ || frame.disposal != 0;
  // zeroBeforeClear_ remembers an earlier frame of disposal 0 before one that clears. That passes
  // while no frame gives a disposal: with 0, then 0 that clears, then 1, the third frame is the
  // one refused.
  if (own && ((clears && lastDisposal_ == 0) || zeroBeforeClear_)) {
    return QUORB_ERROR_DISPOSAL;
  }
  return QUORB_OK;
}

void DisposalRules::take(const ColorFrameSettings& frame, bool clears) {
  if (frames_ == 0) {
    left_ = frame.left;
    top_ = frame.top;
  } else if (frame.left != left_ || frame.top != top_) {
    moved_ = true;
  }
  // Needs the previous frame's disposal, so it must run before lastDisposal_ is overwritten below.
  if (clears && lastDisposal_ == 0) zeroBeforeClear_ = true;
  if (frame.disposal != 0) own_ = true;
  lastDisposal_ = frame.disposal;
  ++frames_;
}

// 1 forces differences on, and -1 leaves it to the frames: a disposal of their own or a changed
// position rules them out. The answer under -1 can thus turn from true to false as frames are
// taken.
bool DisposalRules::differences() const {
  if (differences_ == 1) return true;
  return differences_ == -1 && !own_ && !moved_;
}

}  // namespace quorb
