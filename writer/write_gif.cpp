#include "writer/write_gif.h"

#include <algorithm>
#include <atomic>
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
#include "writer/frame_pipeline.h"
#include "writer/task_runner.h"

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

// The screen descriptor of a request, from which the global table takes its
// count and the image data its code size.
LogicalScreenDescriptor screenOf(const WriteRequest& request) {
  return {request.screenWidth, request.screenHeight, request.backgroundColor,
          request.aspectRatio, TableFlag::present,   SortFlag::unsorted,
          request.colorCount};
}

// The nine blocks of one call, as members in chain order: the stream
// segment (header to looping extension), then the frame segment (graphic
// control extension to image data). They borrow everything they point to,
// and they are destroyed in reverse order with the chain.
struct Chain {
  explicit Chain(const WriteRequest& request);
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  Header header{"GIF", "89a"};
  LogicalScreenDescriptor screen;
  ColorTable globalTable;
  CommentExtension comment;
  NetscapeLoopingExtension looping;
  GraphicControlExtension control;
  ImageDescriptor descriptor;
  ColorTable localTable;  // empty until a frame carries its own table
  ImageData imageData;
};

Chain::Chain(const WriteRequest& request)
    : screen(screenOf(request)),
      globalTable(screen.colorCount > 0
                      ? ColorTable(request.colormap, screen.colorCount)
                      : ColorTable(kTwoBlackColors, 2)),
      comment(request.comment, request.commentLength),
      looping(request.numLoops),
      control(request.disposalMethod, request.userInput != 0, request.delayTime,
              request.transparentColor),
      descriptor(request.imageLeft, request.imageTop, request.imageWidth,
                 request.imageHeight, TableFlag::absent,
                 InterlaceFlag::progressive, SortFlag::unsorted, 0),
      imageData(request.imagePixels, request.imageWidth, request.imageHeight,
                screen.bits) {
  header.next = &screen;
  screen.next = &globalTable;
  globalTable.next = &comment;
  comment.next = &looping;
  looping.next = &control;
  control.next = &descriptor;
  descriptor.next = &localTable;
  localTable.next = &imageData;
  imageData.next = nullptr;
}

// True when no pixel has a bit of outside set. Scans in chunks with one OR
// per byte, which the compiler turns into wide vector operations.
bool noBitsOutside(const uint8_t* pixels, int64_t count, uint8_t outside) {
  constexpr int64_t kChunk = 1 << 16;
  for (int64_t start = 0; start < count; start += kChunk) {
    const int64_t end = count - start < kChunk ? count : start + kChunk;
    uint8_t seen = 0;
    for (int64_t i = start; i < end; ++i) seen |= pixels[i];
    if ((seen & outside) != 0) return false;
  }
  return true;
}

// True when every pixel names one of a table's entries. A large stack is
// scanned in slices on the configured threads.
bool pixelsBelow(const uint8_t* pixels, int64_t count, int32_t entries) {
  if (entries >= 256) return true;
  const auto outside = static_cast<uint8_t>(~(entries - 1));
  constexpr int64_t kPixelsPerSlice = int64_t{1} << 22;
  const int64_t slices = std::max<int64_t>(1, count / kPixelsPerSlice);
  const int64_t slice = (count + slices - 1) / slices;
  std::atomic<bool> clean{true};
  const auto scan = [&](int64_t s) {
    const int64_t start = s * slice;
    if (!clean.load(std::memory_order_relaxed)) return;
    if (!noBitsOutside(pixels + start, std::min(slice, count - start),
                       outside)) {
      clean.store(false, std::memory_order_relaxed);
    }
  };
  // The scan allocates nothing, so it cannot fail.
  runTasks(slices, configuredThreads(), scan);
  return clean.load();
}

// The tests that need the built chain, before any file is opened.
std::optional<WriteError> checkRequest(const WriteRequest& request,
                                       const Chain& chain) {
  if (request.writeMode != 0 && request.writeMode != 1) {
    return WriteError::badWriteMode;
  }
  if (request.writeMode == 1) return std::nullopt;
  if (hasPagePerFrame(request) &&
      request.colormapPageCount < request.frameCount) {
    return WriteError::tooFewColormapPages;
  }
  // Every frame is drawn with a table of the screen descriptor's size.
  const int32_t entries = int32_t{1} << chain.screen.bits;
  if (!pixelsBelow(request.imagePixels,
                   framePixelCount(request) * request.frameCount, entries)) {
    return WriteError::pixelValueTooLarge;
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

// Frame k of a new file (k from 1): its pixels, and its own table when the
// colormap has a page per frame.
void prepareFrame(const WriteRequest& request, Chain& chain, int32_t k) {
  chain.imageData.setPixels(request.imagePixels + k * framePixelCount(request));
  if (hasPagePerFrame(request)) {
    chain.descriptor.hasLocalTable = 1;
    chain.descriptor.setColorCount(request.colorCount);
    chain.localTable.colors =
        request.colormap + int64_t{3} * request.colorCount * k;
    chain.localTable.setColorCount(request.colorCount);
  }
}

// Worker threads for frames 2 on of a new file, or none: a single frame,
// one configured thread, or frames too large to hold compressed in memory
// are written serially, streamed as they are compressed. Frame 1 is
// compressed and streamed by the calling thread while the workers start,
// so that writing begins at once.
std::unique_ptr<FramePipeline> framePipeline(const WriteRequest& request,
                                             const Chain& chain) {
  constexpr int64_t kMaxBufferedFramePixels = int64_t{1} << 26;
  if (request.frameCount < 2 ||
      framePixelCount(request) > kMaxBufferedFramePixels) {
    return nullptr;
  }
  const int32_t threads = configuredThreads();
  if (threads < 2) return nullptr;
  try {
    return std::make_unique<FramePipeline>(
        FramePipeline::Frames{request.imagePixels + framePixelCount(request),
                              request.imageWidth, request.imageHeight,
                              request.frameCount - 1, chain.screen.bits},
        threads);
  } catch (const std::system_error&) {  // no threads to be had
    return nullptr;
  }
}

std::optional<WriteError> writeNewFile(const WriteRequest& request,
                                       Chain& chain) {
  std::FILE* file = std::fopen(request.filename, "wb");
  if (file == nullptr) return WriteError::overwriteFailure;
  std::unique_ptr<FramePipeline> pipeline = framePipeline(request, chain);
  const auto takeEncoded = [&](int32_t k) {
    if (pipeline != nullptr) chain.imageData.useEncoded(&pipeline->take(k - 1));
  };
  // The whole chain: frame 1, drawn with the global table.
  chain.header.write(file);
  for (int32_t k = 1; k < request.frameCount; ++k) {
    prepareFrame(request, chain, k);
    takeEncoded(k);
    chain.control.write(file);
  }
  chain.imageData.useEncoded(nullptr);
  pipeline.reset();
  if (!endStream(file)) return WriteError::writeFailure;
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

// Puts an append target back as it was: its old length, its trailer.
void restoreAppendTarget(const char* filename, long length) {
  std::error_code ignored;
  std::filesystem::resize_file(filename, static_cast<uintmax_t>(length),
                               ignored);
  if (std::FILE* file = std::fopen(filename, "rb+")) {
    if (std::fseek(file, length - 1, SEEK_SET) == 0) {
      std::fputc(kTrailer, file);
    }
    std::fclose(file);
  }
}

std::optional<WriteError> appendFrame(const WriteRequest& request,
                                      Chain& chain) {
  std::FILE* file = std::fopen(request.filename, "rb+");
  if (file == nullptr) return WriteError::appendFailure;
  auto fail = [file](WriteError error) {
    std::fclose(file);
    return error;
  };
  // Every positioning is checked: a pipe or a terminal cannot be positioned,
  // and reading one would wait forever.
  if (std::fseek(file, 3, SEEK_SET) != 0)
    return fail(WriteError::appendFailure);
  char version[4] = {};
  std::fgets(version, sizeof version, file);  // leaves zeros when nothing reads
  if (std::memcmp(version, "89a", 4) != 0) {
    return fail(WriteError::badAppendFormat);
  }
  if (std::fseek(file, 0, SEEK_END) != 0)
    return fail(WriteError::appendFailure);
  const long length = std::ftell(file);
  if (length < 6) return fail(WriteError::appendFailure);
  // A GIF89a stream ends with its trailer. A file that does not was cut
  // short, or has bytes after its trailer, where no reader would see the
  // new frame: both are left as they are.
  if (std::fseek(file, -1, SEEK_END) != 0)
    return fail(WriteError::appendFailure);
  if (std::fgetc(file) != kTrailer) return fail(WriteError::badAppendFormat);
  if (!pixelsBelow(request.imagePixels, framePixelCount(request),
                   entriesInForce(request, file, length))) {
    return fail(WriteError::pixelValueTooLarge);
  }
  // The frame takes the trailer's place.
  if (std::fseek(file, -1, SEEK_END) != 0)
    return fail(WriteError::appendFailure);

  chain.imageData.setCodeSize(8);
  chain.localTable.colors = request.colormap;
  chain.localTable.setColorCount(request.colorCount);
  chain.descriptor.setColorCount(request.colorCount);
  chain.descriptor.hasLocalTable = request.colorCount > 0 ? 1 : 0;
  chain.control.write(file);
  if (!endStream(file)) {
    restoreAppendTarget(request.filename, length);
    return WriteError::writeFailure;
  }
  return std::nullopt;
}

}  // namespace

std::optional<WriteError> writeGif(const WriteRequest& request) {
  Chain chain(request);
  if (std::optional<WriteError> error = checkRequest(request, chain))
    return error;
  return request.writeMode == 0 ? writeNewFile(request, chain)
                                : appendFrame(request, chain);
}

}  // namespace quorb
