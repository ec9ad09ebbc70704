#include "writer/write_gif.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "blocks/color_table.h"
#include "blocks/comment_extension.h"
#include "blocks/graphic_control_extension.h"
#include "blocks/header.h"
#include "blocks/image_descriptor.h"
#include "blocks/logical_screen_descriptor.h"
#include "blocks/netscape_looping_extension.h"
#include "lzw/image_data.h"
#include "writer/frame_pipeline.h"
#include "writer/output_file.h"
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

// QUORB_LZW_DICTIONARY, a diagnostic: "direct" or "hash" forces the
// encoder's dictionary, which changes its speed and never its bytes.
DictionaryChoice configuredDictionary() {
  const char* text = std::getenv("QUORB_LZW_DICTIONARY");
  if (text == nullptr) return DictionaryChoice::automatic;
  if (std::strcmp(text, "direct") == 0) return DictionaryChoice::direct;
  if (std::strcmp(text, "hash") == 0) return DictionaryChoice::hash;
  return DictionaryChoice::automatic;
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
  // In imageData's place for a frame compressed ahead on another thread.
  EncodedImageData encodedImageData;

  // The frame segment ends in imageData, or in encoded when it is set.
  void useEncoded(const std::vector<uint8_t>* encoded) {
    encodedImageData.bytes = encoded;
    localTable.next = encoded != nullptr
                          ? static_cast<Block*>(&encodedImageData)
                          : static_cast<Block*>(&imageData);
  }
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
bool endStream(OutputFile& file) {
  std::fputc(kTrailer, file.stream());
  return file.close();
}

bool streamIsWell(std::FILE* file) { return std::ferror(file) == 0; }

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

// The frames of a new file through the chain: frame 1 with everything
// before it, drawn with the global table, the others as frame segments.
class NewFileFrames final : public FrameWriter {
 public:
  NewFileFrames(const WriteRequest& request, Chain& chain, std::FILE* file)
      : request_(request), chain_(chain), file_(file) {}

  bool writeFrame(int32_t k, const std::vector<uint8_t>* encoded) override {
    chain_.useEncoded(encoded);
    if (k == 0) {
      chain_.header.write(file_);
    } else {
      prepareFrame(request_, chain_, k);
      chain_.control.write(file_);
    }
    return streamIsWell(file_);
  }

 private:
  const WriteRequest& request_;
  Chain& chain_;
  std::FILE* file_;
};

std::optional<WriteError> writeNewFile(const WriteRequest& request,
                                       Chain& chain, OutputFile& file) {
  if (!file.open(request.filename, "wb")) return WriteError::overwriteFailure;
  NewFileFrames frames(request, chain, file.stream());
  const PipelineResult result = writeFrames(
      {request.imagePixels, framePixelCount(request), request.frameCount,
       chain.imageData.minimumCodeSize(), configuredDictionary()},
      configuredThreads(), frames);
  chain.useEncoded(nullptr);
  if (result.failure == TaskFailure::outOfMemory) {
    return WriteError::outOfMemory;
  }
  if (result.failure || !result.complete) return WriteError::writeFailure;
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

std::optional<WriteError> appendFrame(const WriteRequest& request, Chain& chain,
                                      OutputFile& output) {
  if (!output.open(request.filename, "rb+")) return WriteError::appendFailure;
  std::FILE* file = output.stream();
  // Every positioning is checked: a pipe or a terminal cannot be positioned,
  // and reading one would wait forever.
  if (std::fseek(file, 3, SEEK_SET) != 0) return WriteError::appendFailure;
  char version[4] = {};
  std::fgets(version, sizeof version, file);  // leaves zeros when nothing reads
  if (std::memcmp(version, "89a", 4) != 0) return WriteError::badAppendFormat;
  if (std::fseek(file, 0, SEEK_END) != 0) return WriteError::appendFailure;
  const long length = std::ftell(file);
  if (length < 6) return WriteError::appendFailure;
  // A GIF89a stream ends with its trailer. A file that does not was cut
  // short, or has bytes after its trailer, where no reader would see the
  // new frame: both are left as they are.
  if (std::fseek(file, -1, SEEK_END) != 0) return WriteError::appendFailure;
  if (std::fgetc(file) != kTrailer) return WriteError::badAppendFormat;
  if (!pixelsBelow(request.imagePixels, framePixelCount(request),
                   entriesInForce(request, file, length))) {
    return WriteError::pixelValueTooLarge;
  }
  // A failed write puts the file back through this handle, whatever is
  // renamed onto its path meanwhile.
  if (!output.keepForRestore()) return WriteError::appendFailure;
  // The frame takes the trailer's place.
  if (std::fseek(file, -1, SEEK_END) != 0) return WriteError::appendFailure;

  chain.localTable.colors = request.colormap;
  chain.localTable.setColorCount(request.colorCount);
  chain.descriptor.setColorCount(request.colorCount);
  chain.descriptor.hasLocalTable = request.colorCount > 0 ? 1 : 0;
  chain.control.write(file);
  std::fputc(kTrailer, file);
  if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    output.restore(length, kTrailer);
    return WriteError::writeFailure;
  }
  if (!output.close()) return WriteError::writeFailure;
  return std::nullopt;
}

std::optional<WriteError> writeOrThrow(const WriteRequest& request) {
  Chain chain(request);
  if (std::optional<WriteError> error = checkRequest(request, chain))
    return error;
  // Everything the serial path needs, before the file is touched.
  if (request.writeMode == 1) chain.imageData.setCodeSize(8);
  chain.imageData.encoder().setDictionary(configuredDictionary());
  chain.imageData.encoder().reserve(chain.imageData.pixelCount(),
                                    chain.imageData.minimumCodeSize());
  OutputFile file;
  return request.writeMode == 0 ? writeNewFile(request, chain, file)
                                : appendFrame(request, chain, file);
}

}  // namespace

// The one boundary of the writer: nothing thrown inside a call leaves it.
// Memory that cannot be had is an error of its own; anything else that is
// thrown (which nothing here does on purpose) is a write that failed.
std::optional<WriteError> writeGif(const WriteRequest& request) noexcept {
  try {
    return writeOrThrow(request);
  } catch (const std::bad_alloc&) {
    return WriteError::outOfMemory;
  } catch (const std::length_error&) {
    return WriteError::outOfMemory;
  } catch (...) {
    return WriteError::writeFailure;
  }
}

}  // namespace quorb
