#include "writer/write_gif.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "blocks/color_table.h"
#include "blocks/comment_extension.h"
#include "blocks/graphic_control_extension.h"
#include "blocks/header.h"
#include "blocks/image_descriptor.h"
#include "blocks/logical_screen_descriptor.h"
#include "blocks/netscape_looping_extension.h"
#include "lzw/image_data.h"

namespace quorb {
namespace {

// The two entries that a screen descriptor announces for a colormap without
// colors; written as black so that the file carries what it announces.
constexpr double kTwoBlackColors[6] = {};

constexpr int kTrailer = 0x3B;

int64_t framePixelCount(const WriteRequest& request) {
  return int64_t{request.imageWidth} * int64_t{request.imageHeight};
}

// A new file gives frames 2 on their own colormap page as a local table.
bool hasPagePerFrame(const WriteRequest& request) {
  return request.colormapRank > 2 && request.colorCount > 0;
}

// The nine blocks of one call, linked in chain order: the stream segment
// (header to looping extension), then the frame segment (graphic control
// extension to image data). They borrow everything they point to.
struct Chain {
  explicit Chain(const WriteRequest& request);
  ~Chain();
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  std::unique_ptr<Header> header;
  std::unique_ptr<LogicalScreenDescriptor> screen;
  std::unique_ptr<ColorTable> globalTable;
  std::unique_ptr<CommentExtension> comment;
  std::unique_ptr<NetscapeLoopingExtension> looping;
  std::unique_ptr<GraphicControlExtension> control;
  std::unique_ptr<ImageDescriptor> descriptor;
  std::unique_ptr<ColorTable> localTable;
  std::unique_ptr<ImageData> imageData;
};

Chain::Chain(const WriteRequest& request) {
  header = std::make_unique<Header>("GIF", "89a");
  screen = std::make_unique<LogicalScreenDescriptor>(
      request.screenWidth, request.screenHeight, request.backgroundColor,
      request.aspectRatio, 1, 0, request.colorCount);
  header->next = screen.get();
  globalTable =
      screen->colorCount > 0
          ? std::make_unique<ColorTable>(request.colormap, screen->colorCount)
          : std::make_unique<ColorTable>(kTwoBlackColors, 2);
  screen->next = globalTable.get();
  comment = std::make_unique<CommentExtension>(request.comment,
                                               request.commentLength);
  globalTable->next = comment.get();
  looping = std::make_unique<NetscapeLoopingExtension>(request.numLoops);
  comment->next = looping.get();
  control = std::make_unique<GraphicControlExtension>(
      request.disposalMethod, request.userInput != 0, request.delayTime,
      request.transparentColor);
  looping->next = control.get();
  descriptor = std::make_unique<ImageDescriptor>(
      request.imageLeft, request.imageTop, request.imageWidth,
      request.imageHeight, 0, 0, 0, 0);
  control->next = descriptor.get();
  localTable = std::make_unique<ColorTable>();
  descriptor->next = localTable.get();
  imageData =
      std::make_unique<ImageData>(request.imagePixels, request.imageWidth,
                                  request.imageHeight, screen->bits);
  localTable->next = imageData.get();
  imageData->next = nullptr;
}

Chain::~Chain() {
  header.reset();
  screen.reset();
  globalTable.reset();
  comment.reset();
  looping.reset();
  control.reset();
  descriptor.reset();
  localTable.reset();
  imageData.reset();
}

// True when every pixel names one of a table's entries. Scans in chunks with
// one OR per byte, which the compiler turns into wide vector operations.
bool pixelsBelow(const uint8_t* pixels, int64_t count, int32_t entries) {
  if (entries >= 256) return true;
  const auto outside = static_cast<uint8_t>(~(entries - 1));
  constexpr int64_t kChunk = 1 << 16;
  for (int64_t start = 0; start < count; start += kChunk) {
    const int64_t end = count - start < kChunk ? count : start + kChunk;
    uint8_t seen = 0;
    for (int64_t i = start; i < end; ++i) seen |= pixels[i];
    if ((seen & outside) != 0) return false;
  }
  return true;
}

// The tests that need the built chain, before any file is opened.
std::optional<Error> checkRequest(const WriteRequest& request,
                                  const Chain& chain) {
  if (request.writeMode != 0 && request.writeMode != 1) {
    return Error::badWriteMode;
  }
  if (request.writeMode == 1) return std::nullopt;
  if (hasPagePerFrame(request) &&
      request.colormapPageCount < request.frameCount) {
    return Error::tooFewColormapPages;
  }
  // Every frame is drawn with a table of the screen descriptor's size.
  const int32_t entries = int32_t{1} << chain.screen->bits;
  if (!pixelsBelow(request.imagePixels,
                   framePixelCount(request) * request.frameCount, entries)) {
    return Error::pixelValueTooLarge;
  }
  return std::nullopt;
}

// Trailer, then close. False when any output of the stream failed.
bool endStream(std::FILE* file) {
  std::fputc(kTrailer, file);
  bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
  if (std::fclose(file) != 0) written = false;
  return written;
}

std::optional<Error> writeNewFile(const WriteRequest& request, Chain& chain) {
  std::FILE* file = std::fopen(request.filename, "wb");
  if (file == nullptr) return Error::overwriteFailure;
  // The whole chain: frame 1, drawn with the global table.
  chain.header->write(file);
  const int64_t framePixels = framePixelCount(request);
  for (int32_t k = 1; k < request.frameCount; ++k) {
    chain.imageData->pixels = request.imagePixels + k * framePixels;
    if (hasPagePerFrame(request)) {
      chain.descriptor->hasLocalTable = 1;
      chain.descriptor->setColorCount(request.colorCount);
      chain.localTable->colors =
          request.colormap + int64_t{3} * request.colorCount * k;
      chain.localTable->setColorCount(request.colorCount);
    }
    chain.control->write(file);
  }
  if (!endStream(file)) return Error::writeFailure;
  return std::nullopt;
}

// The number of entries of the table an appended frame is drawn with, as
// far as it is known: its own local table, else the file's global table.
// 256 when the file declares no global table (nothing to check against).
int32_t entriesInForce(const WriteRequest& request, std::FILE* file,
                       long length) {
  if (request.colorCount > 0)
    return int32_t{1} << bitsForCount(request.colorCount);
  constexpr long kScreenPackedByte = 10;
  if (length < 13 || std::fseek(file, kScreenPackedByte, SEEK_SET) != 0) {
    return 256;
  }
  const int packed = std::fgetc(file);
  if (packed == EOF || (packed & 0x80) == 0) return 256;
  return int32_t{2} << (packed & 7);
}

// Puts an append target back as it was: its old length, its old last byte.
void restoreAppendTarget(const char* filename, long length, int lastByte) {
  std::error_code ignored;
  std::filesystem::resize_file(filename, static_cast<uintmax_t>(length),
                               ignored);
  if (std::FILE* file = std::fopen(filename, "rb+")) {
    if (std::fseek(file, length - 1, SEEK_SET) == 0) {
      std::fputc(lastByte, file);
    }
    std::fclose(file);
  }
}

std::optional<Error> appendFrame(const WriteRequest& request, Chain& chain) {
  std::FILE* file = std::fopen(request.filename, "rb+");
  if (file == nullptr) return Error::appendFailure;
  auto fail = [file](Error error) {
    std::fclose(file);
    return error;
  };
  // Every positioning is checked: a pipe or a terminal cannot be positioned,
  // and reading one would wait forever.
  if (std::fseek(file, 3, SEEK_SET) != 0) return fail(Error::appendFailure);
  char version[4] = {};
  std::fgets(version, sizeof version, file);  // leaves zeros when nothing reads
  if (std::memcmp(version, "89a", 4) != 0) {
    return fail(Error::badAppendFormat);
  }
  if (std::fseek(file, 0, SEEK_END) != 0) return fail(Error::appendFailure);
  const long length = std::ftell(file);
  if (length < 6) return fail(Error::appendFailure);
  if (!pixelsBelow(request.imagePixels, framePixelCount(request),
                   entriesInForce(request, file, length))) {
    return fail(Error::pixelValueTooLarge);
  }
  // The frame starts at the last byte (the trailer of a file we wrote).
  if (std::fseek(file, -1, SEEK_END) != 0) return fail(Error::appendFailure);
  const int lastByte = std::fgetc(file);
  if (lastByte == EOF || std::fseek(file, -1, SEEK_END) != 0) {
    return fail(Error::appendFailure);
  }

  chain.imageData->codeSize = 8;
  chain.localTable->colors = request.colormap;
  chain.localTable->setColorCount(request.colorCount);
  chain.descriptor->setColorCount(request.colorCount);
  chain.descriptor->hasLocalTable = request.colorCount > 0 ? 1 : 0;
  chain.control->write(file);
  if (!endStream(file)) {
    restoreAppendTarget(request.filename, length, lastByte);
    return Error::writeFailure;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> writeGif(const WriteRequest& request) {
  Chain chain(request);
  if (std::optional<Error> error = checkRequest(request, chain)) return error;
  return request.writeMode == 0 ? writeNewFile(request, chain)
                                : appendFrame(request, chain);
}

}  // namespace quorb
