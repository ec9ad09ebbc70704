/*
 * Turns the call's argument array into a WriteRequest in two passes. The first, checkArguments,
 * allocates nothing and stops at the first test that fails; the second, extractRequest, reads
 * data, dimensions and elements without repeating those tests, so it must run only after the first
 * has passed. Pixels and colormap stay in the host's arrays and the request merely points at them,
 * while filename and comment are copied into RequestBuffers. The request is therefore usable only
 * while both the inputs and the unreleased buffers exist.
 */
#include "entry/validate.h"

#include <cstring>

#include "interface/arguments.h"

namespace quorb {
namespace {

constexpr int32_t kMaxSide = 65535;  // the file's 16-bit fields
constexpr int32_t kMaxColors = 256;
// Leaves room for the terminating null: 2147483646 + 1 is 2147483647, the largest size that the
// int32_t casts in extractRequest can hold.
constexpr uint64_t kMaxTextLength = 2147483646;  // below 2^31 - 1

enum class Shape {
  scalar,  // 1 by 1 (later dimensions not looked at), double
  pair,    // 2 in the first or second dimension, double
  text,    // empty, or characters
};

// One row of the table that checkSetting works through. A text setting has one error for both
// faults, so its row repeats it and only sizeError is returned.
struct SettingCheck {
  Argument argument;
  Shape shape;
  ArgumentError sizeError;
  ArgumentError typeError;
};

// The settings after Image data and Colormap, in the order of their tests.
constexpr SettingCheck kSettingChecks[] = {
    {kWriteMode, Shape::scalar, ArgumentError::badWriteModeSize,
     ArgumentError::badWriteModeType},
    {kUserInput, Shape::scalar, ArgumentError::badUserInputSize,
     ArgumentError::badUserInputType},
    {kDisposalMethod, Shape::scalar, ArgumentError::badDisposalMethodSize,
     ArgumentError::badDisposalMethodType},
    {kDelayTime, Shape::scalar, ArgumentError::badDelayTimeSize,
     ArgumentError::badDelayTimeType},
    {kTransparentColor, Shape::scalar, ArgumentError::badTransparentColorSize,
     ArgumentError::badTransparentColorType},
    {kComment, Shape::text, ArgumentError::badComment,
     ArgumentError::badComment},
    {kBackgroundColor, Shape::scalar, ArgumentError::badBackgroundColorSize,
     ArgumentError::badBackgroundColorType},
    {kAspectRatio, Shape::scalar, ArgumentError::badAspectRatioSize,
     ArgumentError::badAspectRatioType},
    {kNumLoops, Shape::scalar, ArgumentError::badNumLoopsSize,
     ArgumentError::badNumLoopsType},
    {kImageLeftTop, Shape::pair, ArgumentError::badImageLeftTopSize,
     ArgumentError::badImageLeftTopType},
    {kScreenSize, Shape::pair, ArgumentError::badScreenSize,
     ArgumentError::badScreenSizeType},
};

// In 64 bits: on a 32-bit host, rows times columns may not fit size_t.
uint64_t characterCount(const HostArray* array) {
  // For example, 65536 by 65536 is 2^32, which would wrap to 0 in a 32-bit size_t and pass the
  // length limit.
  return znIsEmpty(array) ? 0 : uint64_t{znGetM(array)} * znGetN(array);
}

std::optional<ArgumentError> checkSetting(const SettingCheck& check,
                                          const HostArray* array) {
  const int32_t* dims = znGetDimensions_700(array);
  switch (check.shape) {
    case Shape::scalar:
      // The emptiness test is needed beside the two dimensions: a 1 by 1 by 0 array has both right
      // but holds no element to read.
      if (dims[0] != 1 || dims[1] != 1 || znIsEmpty(array)) {
        return check.sizeError;
      }
      break;
    case Shape::pair:
      // A non-empty array with a 2 in either place has at least two elements, which is what lets
      // extractRequest read elements 0 and 1.
      if ((dims[0] != 2 && dims[1] != 2) || znIsEmpty(array)) {
        return check.sizeError;
      }
      break;
    case Shape::text:
      // Empty text passes whatever its type, so extractRequest must not assume that an empty
      // comment is a character array.
      if (znIsEmpty(array)) return std::nullopt;
      if (!znIsChar(array) || characterCount(array) > kMaxTextLength) {
        return check.sizeError;
      }
      return std::nullopt;
  }
  if (!znIsDouble(array)) return check.typeError;
  return std::nullopt;
}

std::optional<ArgumentError> checkImageData(const HostArray* image) {
  const int32_t rank = znGetNumberOfDimensions_700(image);
  // Leaves ranks 2 and 4, the two that extractRequest tells apart when it counts frames.
  if (rank == 3 || rank > 4) return ArgumentError::badInputImageSize;
  if (!znIsUint8(image)) return ArgumentError::badDatatype;
  if (znIsEmpty(image)) return ArgumentError::emptyImageData;
  const int32_t* dims = znGetDimensions_700(image);
  if (dims[0] > kMaxSide || dims[1] > kMaxSide)
    return ArgumentError::imageTooLarge;
  return std::nullopt;
}

// An empty colormap passes whatever its shape.
std::optional<ArgumentError> checkColormap(const HostArray* colormap,
                                           int32_t imageRank) {
  if (znIsEmpty(colormap)) return std::nullopt;
  const int32_t rank = znGetNumberOfDimensions_700(colormap);
  const int32_t* dims = znGetDimensions_700(colormap);
  if (rank > 3) return ArgumentError::badColormapRank;
  // Pages of a 3-D colormap belong to frames, so a 2-D image, being a single frame, may not bring
  // one.
  if (rank == 3 && imageRank != 4)
    return ArgumentError::colormapImageRankMismatch;
  if (dims[0] != 3 || dims[1] > kMaxColors)
    return ArgumentError::badColormapSize;
  if (!znIsDouble(colormap)) return ArgumentError::badColormapType;
  return std::nullopt;
}

std::optional<ArgumentError> checkFilename(const HostArray* filename) {
  if (!znIsChar(filename) || znIsEmpty(filename) ||
      characterCount(filename) > kMaxTextLength) {
    return ArgumentError::badFilename;
  }
  return std::nullopt;
}

// Reads one element of a double array, counted in storage order. The caller must know that the
// array is double and long enough, as checkSetting establishes.
int32_t firstAsInt(const HostArray* array, size_t element = 0) {
  return toInt32(znGetPr(array)[element]);
}

}  // namespace

// Drops the fraction and clamps: 2.9 gives 2, -2.9 gives -2, 1e10 gives INT32_MAX. The limits are
// tested first because casting an out-of-range double to an integer is undefined.
int32_t toInt32(double value) {
  // Only NaN differs from itself; it would slip past both comparisons below and reach the cast.
  if (value != value) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

std::optional<ArgumentError> checkArguments(int32_t inputCount,
                                            const HostArray* const inputs[]) {
  // Must come first, since every later test indexes inputs by argument position.
  if (inputCount != kArgumentCount) return ArgumentError::wrongInputCount;
  const HostArray* image = inputs[kImageData];
  if (auto error = checkImageData(image)) return error;
  if (auto error = checkColormap(inputs[kColormap],
                                 znGetNumberOfDimensions_700(image))) {
    return error;
  }
  for (const SettingCheck& check : kSettingChecks) {
    if (auto error = checkSetting(check, inputs[check.argument])) return error;
  }
  return checkFilename(inputs[kFilename]);
}

// Ends the life of the strings that request.filename and request.comment point at, so it must
// follow the write. Clearing the pointers keeps a second call from freeing the same block again.
void RequestBuffers::release() {
  znFree(filename);
  filename = nullptr;
  znFree(comment);
  comment = nullptr;
}

std::optional<ArgumentError> extractRequest(const HostArray* const inputs[],
                                            WriteRequest& request,
                                            RequestBuffers& buffers) {
  const HostArray* image = inputs[kImageData];
  const int32_t* imageDims = znGetDimensions_700(image);
  request.imageWidth = imageDims[0];
  request.imageHeight = imageDims[1];
  request.imagePixels = static_cast<const uint8_t*>(znGetData(image));
  // A 2-D image has only two dimensions to read, so dims[3] is touched for rank 4 alone.
  request.frameCount =
      znGetNumberOfDimensions_700(image) == 2 ? 1 : imageDims[3];

  const HostArray* colormap = inputs[kColormap];
  request.colormapRank = znGetNumberOfDimensions_700(colormap);
  // With an empty colormap the pointer and both counts keep the values the request came with; only
  // the rank is set.
  if (!znIsEmpty(colormap)) {
    const int32_t* dims = znGetDimensions_700(colormap);
    request.colormap = znGetPr(colormap);
    request.colorCount = dims[1];
    request.colormapPageCount = request.colormapRank == 3 ? dims[2] : 1;
  }

  const HostArray* filename = inputs[kFilename];
  const auto nameLength = static_cast<size_t>(characterCount(filename));
  buffers.filename = static_cast<char*>(znCalloc(nameLength + 1, 1));
  znGetString_700(filename, buffers.filename,
                  static_cast<int32_t>(nameLength + 1));
  // A null inside the name would cut it short for code that reads C strings: "a", null, "b" has
  // length 3 and would name the file "a". The search stops before the terminator. On this return
  // the buffer stays with buffers, for the caller to release.
  if (std::memchr(buffers.filename, '\0', nameLength) != nullptr) {
    return ArgumentError::badFilename;
  }
  request.filename = buffers.filename;

  request.writeMode = firstAsInt(inputs[kWriteMode]);
  request.userInput = firstAsInt(inputs[kUserInput]);
  request.disposalMethod = firstAsInt(inputs[kDisposalMethod]);
  request.delayTime = firstAsInt(inputs[kDelayTime]);
  request.transparentColor = firstAsInt(inputs[kTransparentColor]);

  const HostArray* comment = inputs[kComment];
  const auto commentLength = static_cast<size_t>(characterCount(comment));
  // Allocated even for length 0, giving a one-byte buffer that holds just the terminator.
  buffers.comment = static_cast<char*>(znCalloc(commentLength + 1, 1));
  if (commentLength > 0) {
    znGetString_700(comment, buffers.comment,
                    static_cast<int32_t>(commentLength + 1));
  }
  request.comment = buffers.comment;
  request.commentLength = static_cast<int32_t>(commentLength);

  request.backgroundColor = firstAsInt(inputs[kBackgroundColor]);
  request.aspectRatio = firstAsInt(inputs[kAspectRatio]);
  request.numLoops = firstAsInt(inputs[kNumLoops]);
  // Elements are taken in storage order, so 1 by 2 and 2 by 1 arrays give the same left and top.
  request.imageLeft = firstAsInt(inputs[kImageLeftTop], 0);
  request.imageTop = firstAsInt(inputs[kImageLeftTop], 1);
  request.screenWidth = firstAsInt(inputs[kScreenSize], 0);
  request.screenHeight = firstAsInt(inputs[kScreenSize], 1);
  return std::nullopt;
}

}  // namespace quorb
