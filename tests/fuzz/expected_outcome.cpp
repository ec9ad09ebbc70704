/*
 * Works out from the arguments and the target file which single error a call must report, or that
 * it must succeed. expectedError runs its checks in a fixed order and returns at the first that
 * fails, so their order is part of the answer. Shapes and types come before values, and the later
 * steps read array data relying on what the earlier ones settled. The number helpers are shared
 * with the fuzzer, which uses them to predict the bytes of a written file.
 */
#include "tests/fuzz/expected_outcome.h"

#include <cmath>
#include <cstring>

#include "tests/host/gif_arguments.h"

namespace quorb::fuzz {
namespace {

using host::ElementType;
using namespace host::argument_names;

size_t count(const HostArray* a) { return a->elementCount(); }
int32_t dim(const HostArray* a, size_t i) { return a->dims[i]; }
int rank(const HostArray* a) { return static_cast<int>(a->dims.size()); }
// Reads the data as doubles without looking at the type, so the caller must already know the array
// is float64 and longer than i.
double first(const HostArray* a, size_t i = 0) {
  return static_cast<const double*>(a->data)[i];
}

// Looks at the first two dimensions only: 1x1x3 passes, and 1x1x0 fails by its count.
bool isScalar(const HostArray* a) {
  return dim(a, 0) == 1 && dim(a, 1) == 1 && count(a) > 0;
}
// One dimension of 2 is enough, so 2x2 passes as well as 1x2 and 2x1.
bool isPair(const HostArray* a) {
  return (dim(a, 0) == 2 || dim(a, 1) == 2) && count(a) > 0;
}

struct Scalar {
  int index;
  const char* name;
  const char* sizeError;
};

}  // namespace

// Truncates toward zero and saturates: 0.999 and -0.5 give 0, 1e300 gives INT32_MAX. The range
// tests must come first, since casting a double that does not fit is undefined.
int32_t converted(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(std::trunc(value));
}

// Keeps the low byte and does not clamp: 0.5 gives 127, 2.0 gives 510 and so 254, -0.5 gives -127
// and so 129.
uint8_t componentByte(double component) {
  const double scaled = component * 255.0;
  if (std::isnan(scaled) || scaled >= 2147483648.0 || scaled <= -2147483649.0) {
    return 0;
  }
  return static_cast<uint8_t>(static_cast<int64_t>(scaled) & 0xFF);
}

// The smallest width from 1 to 8 whose table holds the colors: 0 to 2 give 1, 5 gives 3, 17 gives
// 5.
int bitsForColors(int32_t colors) {
  int bits = 1;
  while (bits < 8 && (1 << bits) < colors) ++bits;
  return bits;
}

std::optional<std::string> expectedError(
    const std::vector<const HostArray*>& in, const Target& target) {
  if (in.size() != 14) return "wrongInputCount";
  const HostArray* image = in[kImage];
  const HostArray* colormap = in[kColormap];
  const int imageRank = rank(image);
  if (imageRank == 3 || imageRank > 4) return "badInputImageSize";
  if (image->type != ElementType::uint8) return "badDatatype";
  if (count(image) == 0) return "emptyImageData";
  if (dim(image, 0) > 65535 || dim(image, 1) > 65535) return "imageTooLarge";
  // An empty colormap means none was given, so its rank and type go unchecked.
  if (count(colormap) > 0) {
    if (rank(colormap) > 3) return "badColormapRank";
    if (rank(colormap) == 3 && imageRank != 4)
      return "colormapImageRankMismatch";
    if (dim(colormap, 0) != 3 || dim(colormap, 1) > 256)
      return "badColormapSize";
    if (colormap->type != ElementType::float64) return "badColormapType";
  }
  const Scalar settings[] = {{3, "WriteMode", nullptr},
                             {4, "UserInput", nullptr},
                             {5, "DisposalMethod", nullptr},
                             {6, "DelayTime", nullptr},
                             {7, "TransparentColor", nullptr},
                             {8, nullptr, nullptr},
                             {9, "BackgroundColor", nullptr},
                             {10, "AspectRatio", nullptr},
                             {11, "NumLoops", nullptr},
                             {12, "ImageLeftTop", "badImageLeftTopSize"},
                             {13, "ScreenSize", "badScreenSize"}};
  for (const Scalar& s : settings) {
    const HostArray* a = in[static_cast<size_t>(s.index)];
    if (s.index == 8) {
      if (count(a) > 0 && a->type != ElementType::char8) return "badComment";
      continue;
    }
    const bool pair = s.index >= 12;
    if (!(pair ? isPair(a) : isScalar(a))) {
      return s.sizeError != nullptr ? s.sizeError
                                    : "bad" + std::string(s.name) + "Size";
    }
    if (a->type != ElementType::float64)
      return "bad" + std::string(s.name) + "Type";
  }
  const HostArray* filename = in[kFilename];
  if (filename->type != ElementType::char8 || count(filename) == 0 ||
      std::memchr(filename->data, 0, count(filename)) != nullptr) {
    return "badFilename";
  }

  const int32_t mode = converted(first(in[kWriteMode]));
  if (mode != 0 && mode != 1) return "badWriteMode";
  const int32_t colors = count(colormap) > 0 ? dim(colormap, 1) : 0;
  const int64_t framePixels = int64_t{dim(image, 0)} * dim(image, 1);
  const auto* pixels = static_cast<const uint8_t*>(image->data);
  auto pixelsBelow = [&](int64_t n, int entries) {
    for (int64_t i = 0; i < n; ++i) {
      if (pixels[i] >= entries) return false;
    }
    return true;
  };
  if (mode == 0) {
    const int32_t frames = imageRank == 2 ? 1 : dim(image, 3);
    if (rank(colormap) == 3 && colors > 0 && dim(colormap, 2) < frames) {
      return "tooFewColormapPages";
    }
    if (!pixelsBelow(framePixels * frames, 1 << bitsForColors(colors))) {
      return "pixelValueTooLarge";
    }
    if (!target.openable) return "overwriteFailure";
    return std::nullopt;
  }
  if (!target.exists || !target.openable || !target.seekable)
    return "appendFailure";
  const test::Bytes& bytes = target.bytes;
  // The first three bytes are not compared. The size test also keeps back() below off an empty
  // file.
  if (bytes.size() < 6 || std::memcmp(bytes.data() + 3, "89a", 3) != 0) {
    return "badAppendFormat";
  }
  if (bytes.back() != 0x3B) return "badAppendFormat";  // no trailer to replace
  int entries = 256;
  if (colors > 0) {
    entries = 1 << bitsForColors(colors);
  } else if (bytes.size() >= 13 && (bytes[10] & 0x80) != 0) {
    // Without a colormap the new frame depends on the file's global table: a byte 10 of 0x81 gives
    // 2 << 1 = 4 entries, so pixels must be below 4.
    entries = 2 << (bytes[10] & 7);
  }
  // An append is held to the first frame's pixels only.
  if (!pixelsBelow(framePixels, entries)) return "pixelValueTooLarge";
  return std::nullopt;
}

}  // namespace quorb::fuzz
