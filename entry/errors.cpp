#include "entry/errors.h"

#include <array>

#include "entry/host_api.h"

namespace quorb {
namespace {

// Indexed by Error; the order of the enumeration is the order of the tests.
constexpr std::array<ErrorText, kErrorCount> kErrors = {{
    {"ZANTRO:GIF:wrongInputCount", "quorb znt file requires 14 arguments."},
    {"ZANTRO:GIF:badInputImageSize", "Image data must be 2-D or 4-D"},
    {"ZANTRO:GIF:badDatatype",
     "Image data type passed to znt file must be uint8"},
    {"ZANTRO:GIF:emptyImageData", "Image data must not be empty"},
    {"ZANTRO:GIF:imageTooLarge",
     "Image data must be at most 65535 by 65535 pixels"},
    {"ZANTRO:GIF:badColormapRank", "Colormap must be 2-D or 3-D"},
    {"ZANTRO:GIF:colormapImageRankMismatch",
     "Colormap may be 3-D only if 4-D image data is provided"},
    {"ZANTRO:GIF:badColormapSize",
     "Colormap must be empty or 3-by-n where n is less than 257"},
    {"ZANTRO:GIF:badColormapType", "Colormap must be of type double"},
    {"ZANTRO:GIF:badWriteModeSize", "WriteMode must be a scalar value"},
    {"ZANTRO:GIF:badWriteModeType", "WriteMode must be of type double"},
    {"ZANTRO:GIF:badUserInputSize", "UserInput must be a scalar value"},
    {"ZANTRO:GIF:badUserInputType", "UserInput must be of type double"},
    {"ZANTRO:GIF:badDisposalMethodSize",
     "DisposalMethod must be a scalar value"},
    {"ZANTRO:GIF:badDisposalMethodType",
     "DisposalMethod must be of type double"},
    {"ZANTRO:GIF:badDelayTimeSize", "DelayTime must be a scalar value"},
    {"ZANTRO:GIF:badDelayTimeType", "DelayTime must be of type double"},
    {"ZANTRO:GIF:badTransparentColorSize",
     "TransparentColor must be a scalar value"},
    {"ZANTRO:GIF:badTransparentColorType",
     "TransparentColor must be of type double"},
    {"ZANTRO:GIF:badComment", "Comment must either be a string or be empty"},
    {"ZANTRO:GIF:badBackgroundColorSize",
     "BackgroundColor must be a scalar value"},
    {"ZANTRO:GIF:badBackgroundColorType",
     "BackgroundColor must be of type double"},
    {"ZANTRO:GIF:badAspectRatioSize", "AspectRatio must be a scalar value"},
    {"ZANTRO:GIF:badAspectRatioType", "AspectRatio must be of type double"},
    {"ZANTRO:GIF:badNumLoopsSize", "NumLoops must be a scalar value"},
    {"ZANTRO:GIF:badNumLoopsType", "NumLoops must be of type double"},
    {"ZANTRO:GIF:badImageLeftTopSize",
     "ImageLeftTop must be a two element vector"},
    {"ZANTRO:GIF:badImageLeftTopType", "ImageLeftTop must be of type double"},
    {"ZANTRO:GIF:badScreenSize", "ScreenSize must be a two element vector"},
    {"ZANTRO:GIF:badScreenSizeType", "ScreenSize must be of type double"},
    {"ZANTRO:GIF:badFilename", "Filename must be a non-empty string."},
    {"ZANTRO:GIF:badWriteMode", "WriteMode must be 0 or 1"},
    {"ZANTRO:GIF:tooFewColormapPages",
     "Colormap must have a page for each frame"},
    {"ZANTRO:GIF:pixelValueTooLarge",
     "Image data contains a value too large for the colormap"},
    {"ZANTRO:GIF:overwriteFailure", "Couldn't open file for writing."},
    {"ZANTRO:GIF:appendFailure", "Couldn't open file for writing."},
    {"ZANTRO:GIF:badAppendFormat", "File must be GIF89a format for appending"},
    {"ZANTRO:GIF:writeFailure", "Couldn't write file."},
}};

}  // namespace

const ErrorText& errorText(Error error) {
  return kErrors[static_cast<size_t>(error)];
}

void raise(Error error) {
  const ErrorText& text = errorText(error);
  // The messages hold no conversion, so they pass as the format unchanged.
  zntErrMsgIdAndTxt(text.identifier, "%s", text.message);
}

}  // namespace quorb
