// The errors the write driver raises, by the tail of their identifiers
// ("ZANTRO:GIF:" + name): the tests that need the built chain, then the
// file errors. Their identifiers and messages stand beside the argument
// errors' in the one table of entry/errors.h.
#pragma once

namespace quorb {

enum class WriteError {
  badWriteMode,
  tooFewColormapPages,
  pixelValueTooLarge,
  outOfMemory,
  overwriteFailure,
  appendFailure,
  badAppendFormat,
  writeFailure,
};

inline constexpr int kWriteErrorCount =
    static_cast<int>(WriteError::writeFailure) + 1;

}  // namespace quorb
