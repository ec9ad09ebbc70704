/*
 * Writes a frame's image data, encoded now or beforehand, then has writeNext() continue the chain.
 */
#include "lzw/image_data.h"

namespace quorb {

ImageData::ImageData(const uint8_t* pixels, int32_t width, int32_t height,
                     int32_t codeSize)
    : pixels_(pixels), width_(width), height_(height), codeSize_(codeSize) {}

void ImageData::write(std::FILE* file) {
  FileSink sink(file);
  encoder_.encode(pixels_, pixelCount(), minimumCodeSize(), sink);
  writeNext(file);
}

void EncodedImageData::write(std::FILE* file) {
  // With a null pointer nothing is written here, yet the chain goes on.
  if (bytes != nullptr) std::fwrite(bytes->data(), 1, bytes->size(), file);
  writeNext(file);
}

}  // namespace quorb
