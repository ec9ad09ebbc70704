/*
 * Decodes GIF files with giflib and copies the result into plain structs that outlive the
 * library's handle. decodeGif feeds giflib from memory through a read callback, slurps the whole
 * file, then collects frames, colors and extensions before closing. decodeImageData builds a file
 * around a bare data block and sends it down the same path. decodeRowsAreZero goes another way: it
 * walks the records of a file on disk and holds one row at a time.
 */
#include "tests/support/gif_decode.h"

#include <gif_lib.h>

#include <cstring>
#include <stdexcept>

namespace quorb::test {
namespace {

struct Reader {
  const Bytes* bytes;
  size_t offset;
};

// giflib's read callback. Near the end it returns fewer bytes than asked for, and 0 once nothing
// is left, which is how giflib learns that a file is cut short.
int readFromMemory(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  const size_t left = reader->bytes->size() - reader->offset;
  const size_t n = std::min(left, static_cast<size_t>(length));
  std::memcpy(out, reader->bytes->data() + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

std::vector<Rgb> colorsOf(const ColorMapObject* map) {
  std::vector<Rgb> colors;
  if (map == nullptr) return colors;
  for (int i = 0; i < map->ColorCount; ++i) {
    const GifColorType& c = map->Colors[i];
    colors.push_back({c.Red, c.Green, c.Blue});
  }
  return colors;
}

// Adds to gif instead of replacing, as decodeGif calls it once per image and once more for the
// blocks after the last image.
void readExtensions(const ExtensionBlock* blocks, int count, DecodedGif& gif) {
  for (int i = 0; i < count; ++i) {
    const ExtensionBlock& block = blocks[i];
    const auto* data = reinterpret_cast<const char*>(block.Bytes);
    if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
        std::memcmp(data, "NETSCAPE2.0", 11) == 0 && i + 1 < count &&
        blocks[i + 1].ByteCount >= 3) {
      // The block after the name holds an id byte, then the count with its low byte first: 01 2C
      // 01 gives 0x2C + 256 = 300.
      const GifByteType* loop = blocks[i + 1].Bytes;
      gif.loopCount = loop[1] | (loop[2] << 8);
    } else if (block.Function == COMMENT_EXT_FUNC_CODE) {
      // giflib splits a comment longer than 255 bytes into a first block and continuation blocks,
      // joined again here. The outer loop then passes over those, since their code matches neither
      // branch.
      std::string text(data, static_cast<size_t>(block.ByteCount));
      for (int j = i + 1;
           j < count && blocks[j].Function == CONTINUE_EXT_FUNC_CODE; ++j) {
        text.append(reinterpret_cast<const char*>(blocks[j].Bytes),
                    static_cast<size_t>(blocks[j].ByteCount));
      }
      // A second comment in the file is appended to the first.
      gif.comment = gif.comment.value_or("") + text;
    }
  }
}

}  // namespace

bool gifDecoderAvailable() { return true; }

DecodedGif decodeGif(const Bytes& file) {
  // giflib keeps a pointer to this local, so the handle must be closed before the function
  // returns.
  Reader reader{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, readFromMemory, &error);
  if (gif == nullptr) throw std::runtime_error(GifErrorString(error));
  if (DGifSlurp(gif) != GIF_OK) {
    // The reason is copied before the close, which frees gif.
    const std::string reason = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    throw std::runtime_error(reason);
  }
  DecodedGif result;
  result.screenWidth = gif->SWidth;
  result.screenHeight = gif->SHeight;
  result.background = gif->SBackGroundColor;
  result.aspect = gif->AspectByte;
  result.globalColors = colorsOf(gif->SColorMap);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    DecodedFrame frame;
    frame.left = image.ImageDesc.Left;
    frame.top = image.ImageDesc.Top;
    frame.width = image.ImageDesc.Width;
    frame.height = image.ImageDesc.Height;
    frame.hasLocalTable = image.ImageDesc.ColorMap != nullptr;
    frame.colors = frame.hasLocalTable ? colorsOf(image.ImageDesc.ColorMap)
                                       : result.globalColors;
    const size_t count =
        static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    frame.pixels.assign(image.RasterBits, image.RasterBits + count);
    GraphicsControlBlock control;
    // Fails when the image has no graphics control block; the frame then keeps its defaults, with
    // hasControl false and transparent -1.
    if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK) {
      frame.hasControl = true;
      frame.disposal = control.DisposalMode;
      frame.delay = control.DelayTime;
      frame.transparent = control.TransparentColor;
      frame.userInput = control.UserInputFlag;
    }
    readExtensions(image.ExtensionBlocks, image.ExtensionBlockCount, result);
    result.frames.push_back(std::move(frame));
  }
  // Blocks after the last image belong to the file, not to a frame. Reading them last keeps
  // comments in file order.
  readExtensions(gif->ExtensionBlocks, gif->ExtensionBlockCount, result);
  DGifCloseFile(gif, &error);
  return result;
}

Bytes decodeImageData(const Bytes& block, int width, int height) {
  Bytes file = hex("47 49 46 38 39 61");
  // GIF stores 16-bit numbers low byte first: 300 becomes 2C 01.
  auto u16 = [&file](int v) {
    file.push_back(static_cast<uint8_t>(v & 0xFF));
    file.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  };
  u16(width);
  u16(height);
  // In 0xF7 the top bit announces a global table and the low three bits, 7, give its size: 2^(7+1)
  // = 256 entries of 3 bytes, the 768 added next.
  file.insert(file.end(), {0xF7, 0x00, 0x00});
  file.resize(file.size() + 768);  // 256 black entries
  file.push_back(0x2C);
  u16(0);
  u16(0);
  u16(width);
  u16(height);
  file.push_back(0x00);
  file.insert(file.end(), block.begin(), block.end());
  file.push_back(0x3B);
  DecodedGif gif = decodeGif(file);
  if (gif.frames.size() != 1) throw std::runtime_error("expected one frame");
  return gif.frames[0].pixels;
}

bool decodeRowsAreZero(const std::string& path, int width, int height) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return false;
  // Stays false until an image of the right size is found, so each early break reports failure.
  bool zero = false;
  GifRecordType record;
  while (DGifGetRecordType(gif, &record) == GIF_OK &&
         record != TERMINATE_RECORD_TYPE) {
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) break;
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) break;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK)
      break;
    if (gif->Image.Width != width || gif->Image.Height != height) break;
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    zero = true;
    // Stops after the first row that holds a nonzero index.
    for (int y = 0; y < height && zero; ++y) {
      if (DGifGetLine(gif, line.data(), width) != GIF_OK) {
        zero = false;
        break;
      }
      for (GifPixelType p : line) zero = zero && p == 0;
    }
    break;
  }
  DGifCloseFile(gif, &error);
  return zero;
}

}  // namespace quorb::test
