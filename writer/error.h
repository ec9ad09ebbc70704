// Every error a call can end in, by the tail of its identifier
// ("ZANTRO:GIF:" + name), in the order in which the tests run. The
// identifiers and messages stand in one table, in entry/errors.cpp.
#pragma once

namespace quorb {

enum class Error {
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
  // Reported by the write driver.
  badWriteMode,
  tooFewColormapPages,
  pixelValueTooLarge,
  overwriteFailure,
  appendFailure,
  badAppendFormat,
  writeFailure,
};

inline constexpr int kErrorCount = static_cast<int>(Error::writeFailure) + 1;

}  // namespace quorb
