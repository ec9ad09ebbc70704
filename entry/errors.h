// Every error a call can end in: the argument errors that entry/ raises,
// the write errors of the driver (entry/write_error.h), and the one table of
// their identifiers and messages.
//
// Each row names the error it stands for, and the rows stand in the order
// in which the tests run: the argument errors, then the driver's. A check at
// compile time proves that row i is error i, so every error has exactly one
// row and a swapped or missing row does not build.
#pragma once

#include <array>
#include <cstddef>

#include "entry/write_error.h"

namespace quorb {

// The argument tests' errors, in the order in which the tests run.
enum class ArgumentError {
  wrongInputCount,
  badInputImageSize,
  badDatatype,
  emptyImageData,
  imageTooLarge,
  badColormapRank,
  colormapImageRankMismatch,
  badColormapSize,
  badColormapType,
  badWriteModeSize,
  badWriteModeType,
  badUserInputSize,
  badUserInputType,
  badDisposalMethodSize,
  badDisposalMethodType,
  badDelayTimeSize,
  badDelayTimeType,
  badTransparentColorSize,
  badTransparentColorType,
  badComment,
  badBackgroundColorSize,
  badBackgroundColorType,
  badAspectRatioSize,
  badAspectRatioType,
  badNumLoopsSize,
  badNumLoopsType,
  badImageLeftTopSize,
  badImageLeftTopType,
  badScreenSize,
  badScreenSizeType,
  badFilename,
};

inline constexpr int kArgumentErrorCount =
    static_cast<int>(ArgumentError::badFilename) + 1;

// Either layer's error, with its place in the table.
class ErrorCode {
 public:
  constexpr ErrorCode(ArgumentError error)  // NOLINT: implicit by design
      : index_(static_cast<std::size_t>(error)) {}
  constexpr ErrorCode(WriteError error)  // NOLINT: implicit by design
      : index_(kArgumentErrorCount + static_cast<std::size_t>(error)) {}
  constexpr std::size_t index() const { return index_; }

 private:
  std::size_t index_;
};

struct ErrorText {
  ErrorCode code;
  const char* identifier;
  const char* message;  // passed to the host as it stands: no '%' in it
};

inline constexpr std::size_t kErrorCount =
    kArgumentErrorCount + kWriteErrorCount;

// clang-format off
inline constexpr std::array<ErrorText, kErrorCount> kErrorTable = {{
    {ArgumentError::wrongInputCount, "ZANTRO:GIF:wrongInputCount",
     "quorb znt file requires 14 arguments."},
    {ArgumentError::badInputImageSize, "ZANTRO:GIF:badInputImageSize",
     "Image data must be 2-D or 4-D"},
    {ArgumentError::badDatatype, "ZANTRO:GIF:badDatatype",
     "Image data type passed to znt file must be uint8"},
    {ArgumentError::emptyImageData, "ZANTRO:GIF:emptyImageData",
     "Image data must not be empty"},
    {ArgumentError::imageTooLarge, "ZANTRO:GIF:imageTooLarge",
     "Image data must be at most 65535 by 65535 pixels"},
    {ArgumentError::badColormapRank, "ZANTRO:GIF:badColormapRank",
     "Colormap must be 2-D or 3-D"},
    {ArgumentError::colormapImageRankMismatch,
     "ZANTRO:GIF:colormapImageRankMismatch",
     "Colormap may be 3-D only if 4-D image data is provided"},
    {ArgumentError::badColormapSize, "ZANTRO:GIF:badColormapSize",
     "Colormap must be empty or 3-by-n where n is less than 257"},
    {ArgumentError::badColormapType, "ZANTRO:GIF:badColormapType",
     "Colormap must be of type double"},
    {ArgumentError::badWriteModeSize, "ZANTRO:GIF:badWriteModeSize",
     "WriteMode must be a scalar value"},
    {ArgumentError::badWriteModeType, "ZANTRO:GIF:badWriteModeType",
     "WriteMode must be of type double"},
    {ArgumentError::badUserInputSize, "ZANTRO:GIF:badUserInputSize",
     "UserInput must be a scalar value"},
    {ArgumentError::badUserInputType, "ZANTRO:GIF:badUserInputType",
     "UserInput must be of type double"},
    {ArgumentError::badDisposalMethodSize, "ZANTRO:GIF:badDisposalMethodSize",
     "DisposalMethod must be a scalar value"},
    {ArgumentError::badDisposalMethodType, "ZANTRO:GIF:badDisposalMethodType",
     "DisposalMethod must be of type double"},
    {ArgumentError::badDelayTimeSize, "ZANTRO:GIF:badDelayTimeSize",
     "DelayTime must be a scalar value"},
    {ArgumentError::badDelayTimeType, "ZANTRO:GIF:badDelayTimeType",
     "DelayTime must be of type double"},
    {ArgumentError::badTransparentColorSize,
     "ZANTRO:GIF:badTransparentColorSize",
     "TransparentColor must be a scalar value"},
    {ArgumentError::badTransparentColorType,
     "ZANTRO:GIF:badTransparentColorType",
     "TransparentColor must be of type double"},
    {ArgumentError::badComment, "ZANTRO:GIF:badComment",
     "Comment must either be a string or be empty"},
    {ArgumentError::badBackgroundColorSize,
     "ZANTRO:GIF:badBackgroundColorSize",
     "BackgroundColor must be a scalar value"},
    {ArgumentError::badBackgroundColorType,
     "ZANTRO:GIF:badBackgroundColorType",
     "BackgroundColor must be of type double"},
    {ArgumentError::badAspectRatioSize, "ZANTRO:GIF:badAspectRatioSize",
     "AspectRatio must be a scalar value"},
    {ArgumentError::badAspectRatioType, "ZANTRO:GIF:badAspectRatioType",
     "AspectRatio must be of type double"},
    {ArgumentError::badNumLoopsSize, "ZANTRO:GIF:badNumLoopsSize",
     "NumLoops must be a scalar value"},
    {ArgumentError::badNumLoopsType, "ZANTRO:GIF:badNumLoopsType",
     "NumLoops must be of type double"},
    {ArgumentError::badImageLeftTopSize, "ZANTRO:GIF:badImageLeftTopSize",
     "ImageLeftTop must be a two element vector"},
    {ArgumentError::badImageLeftTopType, "ZANTRO:GIF:badImageLeftTopType",
     "ImageLeftTop must be of type double"},
    {ArgumentError::badScreenSize, "ZANTRO:GIF:badScreenSize",
     "ScreenSize must be a two element vector"},
    {ArgumentError::badScreenSizeType, "ZANTRO:GIF:badScreenSizeType",
     "ScreenSize must be of type double"},
    {ArgumentError::badFilename, "ZANTRO:GIF:badFilename",
     "Filename must be a non-empty string."},
    {WriteError::badWriteMode, "ZANTRO:GIF:badWriteMode",
     "WriteMode must be 0 or 1"},
    {WriteError::tooFewColormapPages, "ZANTRO:GIF:tooFewColormapPages",
     "Colormap must have a page for each frame"},
    {WriteError::pixelValueTooLarge, "ZANTRO:GIF:pixelValueTooLarge",
     "Image data contains a value too large for the colormap"},
    {WriteError::outOfMemory, "ZANTRO:GIF:outOfMemory", "Out of memory"},
    {WriteError::overwriteFailure, "ZANTRO:GIF:overwriteFailure",
     "Couldn't open file for writing."},
    {WriteError::appendFailure, "ZANTRO:GIF:appendFailure",
     "Couldn't open file for writing."},
    {WriteError::badAppendFormat, "ZANTRO:GIF:badAppendFormat",
     "File must be GIF89a format for appending"},
    {WriteError::writeFailure, "ZANTRO:GIF:writeFailure",
     "Couldn't write file."},
}};
// clang-format on

constexpr bool rowsStandInErrorOrder() {
  for (std::size_t i = 0; i < kErrorTable.size(); ++i) {
    if (kErrorTable[i].code.index() != i) return false;
  }
  return true;
}
static_assert(rowsStandInErrorOrder(),
              "row i of the error table must name error i");

constexpr const ErrorText& errorText(ErrorCode code) {
  return kErrorTable[code.index()];
}

// Reports the error through the host's error call, which does not return.
// Release everything the call holds before calling it.
[[noreturn]] void raise(ErrorCode code);

}  // namespace quorb
