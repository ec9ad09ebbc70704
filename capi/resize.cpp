// quorb_resize: the color layer's area filter behind the C API. Its own
// file, linked into libquorb and not into the module, which has no color
// layer.
#include "color/resize.h"

#include <new>

#include "quorb/quorb.h"

extern "C" {

quorb_code quorb_resize(const uint8_t* pixels, size_t stride, int width,
                        int height, int channels, uint8_t* out,
                        size_t out_stride, int out_width, int out_height) {
  if (pixels == nullptr || out == nullptr) return QUORB_ERROR_NULL;
  const auto sized = [](int side) { return side >= 1 && side <= 65535; };
  if (!sized(width) || !sized(height) || !sized(out_width) ||
      !sized(out_height)) {
    return QUORB_ERROR_RECTANGLE;
  }
  if (channels < 1 || channels > 4) return QUORB_ERROR_CHANNELS;
  const auto bytes = static_cast<size_t>(channels);
  const size_t row = static_cast<size_t>(width) * bytes;
  const size_t out_row = static_cast<size_t>(out_width) * bytes;
  if (stride == 0) stride = row;
  if (out_stride == 0) out_stride = out_row;
  if (stride < row || out_stride < out_row) return QUORB_ERROR_STRIDE;
  try {
    quorb::color::resizeArea({pixels, stride, width, height, channels}, out,
                             out_stride, out_width, out_height);
  } catch (const std::bad_alloc&) {
    return QUORB_ERROR_OUT_OF_MEMORY;
  }
  return QUORB_OK;
}

}  // extern "C"
