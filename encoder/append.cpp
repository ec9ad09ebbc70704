#include "encoder/append.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "blocks/color_table.h"
#include "blocks/graphic_control_extension.h"
#include "blocks/image_descriptor.h"
#include "encoder/encoder.h"
#include "encoder/indices.h"
#include "encoder/output_file.h"
#include "lzw/image_data.h"

namespace quorb {
namespace {

constexpr int kTrailer = 0x3B;

// The entries of the table the frame is drawn with, as far as it is known:
// its own, else the file's global table; 256 when the file declares none.
int32_t entriesInForce(const quorb_frame& frame, std::FILE* file, long length) {
  if (frame.table_count > 0)
    return int32_t{1} << bitsForCount(frame.table_count);
  constexpr long kScreenPackedByte = 10;
  if (length < 13 || std::fseek(file, kScreenPackedByte, SEEK_SET) != 0) {
    return 256;
  }
  const int packed = std::fgetc(file);
  if (packed == EOF || (packed & 0x80) == 0) return 256;
  return int32_t{2} << (packed & 7);
}

Outcome appendOpened(const quorb_frame& frame, const uint8_t* pixels,
                     ImageData& data, OutputFile& output) {
  std::FILE* file = output.stream();
  // Every positioning is checked: a pipe or a terminal cannot be positioned,
  // and reading one would wait forever.
  if (std::fseek(file, 3, SEEK_SET) != 0)
    return {QUORB_ERROR_APPEND_OPEN, errno};
  char version[4] = {};
  std::fgets(version, sizeof version, file);  // leaves zeros when nothing reads
  if (std::memcmp(version, "89a", 4) != 0) return {QUORB_ERROR_NOT_GIF89A};
  if (std::fseek(file, 0, SEEK_END) != 0)
    return {QUORB_ERROR_APPEND_OPEN, errno};
  const long length = std::ftell(file);
  if (length < 6) return {QUORB_ERROR_APPEND_OPEN};
  // A GIF89a stream ends with its trailer. A file that does not was cut
  // short, or has bytes after its trailer, where no reader would see the
  // new frame: both are left as they are.
  if (std::fseek(file, -1, SEEK_END) != 0)
    return {QUORB_ERROR_APPEND_OPEN, errno};
  if (std::fgetc(file) != kTrailer) return {QUORB_ERROR_NOT_GIF89A};
  const int64_t count = int64_t{frame.width} * frame.height;
  if (!indicesBelow(pixels, static_cast<uint64_t>(count),
                    entriesInForce(frame, file, length))) {
    return {QUORB_ERROR_PIXELS};
  }
  if (!output.keepForRestore()) return {QUORB_ERROR_APPEND_OPEN, errno};
  // The frame takes the trailer's place.
  if (std::fseek(file, -1, SEEK_END) != 0)
    return {QUORB_ERROR_APPEND_OPEN, errno};

  GraphicControlExtension control(frame.disposal + 8 * frame.reserved,
                                  frame.user_input != 0, frame.delay,
                                  frame.transparent);
  ImageDescriptor descriptor(
      frame.left, frame.top, frame.width, frame.height,
      frame.table_count > 0 ? TableFlag::present : TableFlag::absent,
      InterlaceFlag::progressive, SortFlag::unsorted, frame.table_count);
  ColorTable table;
  table.rgb = frame.table;
  table.setColorCount(frame.table_count);
  control.next = &descriptor;
  descriptor.next = &table;
  table.next = &data;
  errno = 0;
  control.write(file);
  std::fputc(kTrailer, file);
  if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    const int error = errno;
    output.restore(length, kTrailer);
    return {QUORB_ERROR_WRITE, error};
  }
  if (!output.close()) return {QUORB_ERROR_WRITE, errno};
  return {};
}

}  // namespace

Outcome appendFrame(const char* path, const quorb_frame& frame) {
  if (const quorb_code code = checkFrame(frame); code != QUORB_OK) {
    return {code};
  }
  const auto width = static_cast<size_t>(frame.width);
  const size_t stride = frame.stride != 0 ? frame.stride : width;
  std::vector<uint8_t> copy;
  const uint8_t* pixels = frame.pixels;
  if (stride != width) {
    copy.resize(width * static_cast<size_t>(frame.height));
    for (int32_t y = 0; y < frame.height; ++y) {
      std::memcpy(copy.data() + width * static_cast<size_t>(y),
                  frame.pixels + stride * static_cast<size_t>(y), width);
    }
    pixels = copy.data();
  }
  // Everything the write needs, before the file is touched.
  ImageData data(pixels, frame.width, frame.height, 8);
  data.encoder().reserve(data.pixelCount(), data.minimumCodeSize());
  OutputFile output;
  errno = 0;
  if (!output.open(path, "rb+")) return {QUORB_ERROR_APPEND_OPEN, errno};
  return appendOpened(frame, pixels, data, output);
}

}  // namespace quorb
