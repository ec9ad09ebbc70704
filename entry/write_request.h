// One write, as the entry point extracted it from the host's arguments.
// Numbers are already 32-bit integers (truncated toward zero). The pixels and
// the colormap are borrowed from the host's arrays; filename and comment are
// buffers that the entry point owns and releases after the write.
#pragma once

#include <cstdint>

namespace quorb {

struct WriteRequest {
  // Color indices of all frames: frame k (from 0) starts k x width x height
  // bytes on, rows of imageWidth bytes one after the other.
  const uint8_t* imagePixels = nullptr;
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  int32_t frameCount = 1;

  // Red, green, blue per color, colorCount colors per page, page after page.
  const double* colormap = nullptr;
  int32_t colorCount = 0;  // 0 to 256; 0 for an empty colormap
  int32_t colormapRank = 2;
  int32_t colormapPageCount = 1;  // third dimension of a 3-D colormap

  const char* filename = nullptr;  // zero-terminated

  int32_t writeMode = 0;  // 0 overwrite, 1 append
  int32_t userInput = 0;
  int32_t disposalMethod = 0;
  int32_t delayTime = 0;
  int32_t transparentColor = -1;  // negative for none

  const char* comment = nullptr;  // commentLength bytes, then a zero byte
  int32_t commentLength = 0;

  int32_t backgroundColor = 0;
  int32_t aspectRatio = 0;
  int32_t numLoops = -1;  // negative for no looping extension
  int32_t imageLeft = 0;
  int32_t imageTop = 0;
  int32_t screenWidth = 0;
  int32_t screenHeight = 0;
};

}  // namespace quorb
