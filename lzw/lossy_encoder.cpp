#include "lzw/lossy_encoder.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace quorb {
namespace {

// The carried error is held to this many levels a channel at most.
constexpr int32_t kCarryLimit = 24;

// Entry v of a palette of 3 bytes an entry.
const uint8_t* entry(const uint8_t* palette, uint32_t v) {
  return palette + size_t{v} * 3;
}

int32_t distance(const uint8_t* a, const std::array<int32_t, 3>& b) {
  int32_t d = 0;
  for (size_t c = 0; c < 3; ++c) {
    const int32_t e = a[c] - b[c];
    d += e * e;
  }
  return d;
}

}  // namespace

bool LossyEncoder::kept(const LossyImage& image, int64_t i) {
  const int32_t own = image.pixels[i];
  return own == image.exact || own >= image.colors ||
         (image.keep != nullptr && image.keep[i] != 0);
}

// How many pixels from i on the string of code goes on with, each taken
// as the child nearest its wanted color within the tolerance, at most
// kLookahead and not past the row.
int32_t LossyEncoder::goesOn(const LossyImage& image, uint32_t code, int64_t i,
                             int32_t x, int32_t tolerance) const {
  int32_t n = 0;
  const int64_t count = int64_t{image.width} * image.height;
  for (; n < kLookahead && i < count && x < image.width; ++n, ++i, ++x) {
    const uint32_t own = image.pixels[i];
    const bool fixed = kept(image, i);
    const uint8_t* wanted = image.wanted != nullptr ? image.wanted + i * 3
                                                    : entry(image.palette, own);
    const std::array<int32_t, 3> w = {wanted[0], wanted[1], wanted[2]};
    uint32_t next = kNone;
    int32_t best = tolerance + 1;
    for (uint32_t c = child_[code]; c != kNone; c = sibling_[c]) {
      const uint32_t v = value_[c];
      if (v == own) {
        next = c;
        break;
      }
      if (fixed || static_cast<int32_t>(v) == image.exact) continue;
      const int32_t d = distance(entry(image.palette, v), w);
      if (d < best) {
        best = d;
        next = c;
      }
    }
    if (next == kNone) break;
    code = next;
  }
  return n;
}

int32_t lossyTolerance(int32_t lossy) {
  // Quadratic in the setting: 100 allows about 20 levels a channel.
  const int32_t l = std::clamp(lossy, 0, 100);
  return l * l * 40 / 100;
}

//   offset size content
//     0     1   LZW minimum code size, 2 to 8
//     1     n   data sub-blocks of packed codes
//     1+n   1   0x00, block terminator
void LossyEncoder::encode(const LossyImage& image, int32_t tolerance,
                          int32_t minimumCodeSize, ByteSink& sink) {
  assert(minimumCodeSize >= 2 && minimumCodeSize <= 8);
  const int64_t count = int64_t{image.width} * image.height;
  assert(count >= 1 && image.pixels != nullptr);
  buffers_.reserve(count);
  PackedOutput output(buffers_, sink);
  output.putByte(static_cast<uint8_t>(minimumCodeSize));
  const int32_t startWidth = minimumCodeSize + 1;
  CodePacker packer(output, startWidth);
  const uint32_t clearCode = uint32_t{1} << minimumCodeSize;
  const uint32_t endCode = clearCode + 1;
  const uint32_t firstFree = clearCode + 2;
  uint32_t nextFree = firstFree;
  uint32_t nextEvent = uint32_t{1} << startWidth;
  const auto reset = [&] {
    std::fill(child_.begin(), child_.end(), kNone);
    nextFree = firstFree;
    nextEvent = uint32_t{1} << startWidth;
  };
  reset();

  uint8_t* pixels = image.pixels;
  const auto fixedIndex = [&](uint32_t v) {
    return static_cast<int32_t>(v) == image.exact ||
           static_cast<int32_t>(v) >= image.colors;
  };
  // The wanted color of pixel i, with the error carried along its row.
  std::array<int32_t, 3> carry{};
  const auto wantedAt = [&](int64_t i) {
    const uint8_t* w = image.wanted != nullptr
                           ? image.wanted + i * 3
                           : entry(image.palette, pixels[i]);
    return std::array<int32_t, 3>{std::clamp(w[0] + carry[0], 0, 255),
                                  std::clamp(w[1] + carry[1], 0, 255),
                                  std::clamp(w[2] + carry[2], 0, 255)};
  };
  // The carry is held to what one pixel may be off, and to kCarryLimit
  // (more lets the wanted colors drift from the input, and fewer strings
  // are found).
  const int32_t limit = std::min<int32_t>(
      kCarryLimit, static_cast<int32_t>(
                       std::ceil(std::sqrt(static_cast<double>(tolerance)))) +
                       1);
  const auto carryOn = [&](const std::array<int32_t, 3>& w, uint32_t v) {
    const uint8_t* c = entry(image.palette, v);
    for (size_t ch = 0; ch < 3; ++ch)
      carry[ch] = std::clamp(w[ch] - c[ch], -limit, limit);
  };

  packer.put(clearCode);
  uint32_t prefix = pixels[0];
  if (!kept(image, 0)) carryOn(wantedAt(0), prefix);
  int32_t x = 1;
  for (int64_t i = 1; i < count; ++i, ++x) {
    if (x == image.width) {
      x = 0;
      carry = {};
    }
    const uint32_t own = pixels[i];
    assert(own < clearCode);
    const bool fixed = kept(image, i);
    const std::array<int32_t, 3> w =
        fixed ? std::array<int32_t, 3>{} : wantedAt(i);
    // The child of prefix that takes this pixel: its own index (the only
    // one for a fixed pixel), or another color within the tolerance;
    // among several, the one whose string goes on the farthest (looking
    // kLookahead pixels ahead), then the nearest, then its own.
    uint32_t taken = kNone;
    int32_t best = 0, farthest = -1;
    for (uint32_t c = child_[prefix]; c != kNone; c = sibling_[c]) {
      const uint32_t v = value_[c];
      if (fixed) {
        if (v != own) continue;
        taken = c;
        break;
      }
      if (v != own && fixedIndex(v)) continue;
      const int32_t d = distance(entry(image.palette, v), w);
      if (v != own && d > tolerance) continue;
      const int32_t reach =
          child_[c] == kNone ? 0 : goesOn(image, c, i + 1, x + 1, tolerance);
      if (reach > farthest ||
          (reach == farthest && (d < best || (d == best && v == own)))) {
        taken = c;
        best = d;
        farthest = reach;
      }
    }
    if (taken != kNone) {
      const uint32_t v = value_[taken];
      pixels[i] = static_cast<uint8_t>(v);
      if (!fixed) carryOn(w, v);
      prefix = taken;
      continue;
    }
    packer.put(prefix);
    if (!fixed) carryOn(w, own);
    if (nextFree >= nextEvent) {
      if (nextFree == kCodes) {
        packer.put(clearCode);
        packer.setWidth(startWidth);
        reset();
        prefix = own;
        continue;
      }
      packer.setWidth(packer.width() + 1);
      nextEvent = packer.width() < 12 ? uint32_t{1} << packer.width() : kCodes;
    }
    value_[nextFree] = static_cast<uint8_t>(own);
    sibling_[nextFree] = child_[prefix];
    child_[nextFree] = kNone;
    child_[prefix] = static_cast<uint16_t>(nextFree);
    ++nextFree;
    prefix = own;
  }
  packer.put(prefix);
  if (nextFree >= nextEvent && nextFree != kCodes) {
    packer.setWidth(packer.width() + 1);
  }
  packer.put(endCode);
  packer.finish();
  output.putByte(0x00);
  output.flush();
}

}  // namespace quorb
