#include "entry/write_call.h"

#include <array>
#include <cstdint>
#include <memory>

#include "quorb/quorb.h"

namespace quorb {
namespace {

// The module's errors for the encoder's codes: the ones a request can end
// in, and writeFailure for any other.
struct CodeRow {
  quorb_code code;
  WriteError error;
};
constexpr CodeRow kCodeRows[] = {
    {QUORB_ERROR_PIXELS, WriteError::pixelValueTooLarge},
    {QUORB_ERROR_OUT_OF_MEMORY, WriteError::outOfMemory},
    {QUORB_ERROR_OPEN, WriteError::overwriteFailure},
    {QUORB_ERROR_APPEND_OPEN, WriteError::appendFailure},
    {QUORB_ERROR_NOT_GIF89A, WriteError::badAppendFormat},
    {QUORB_ERROR_WRITE, WriteError::writeFailure},
};

std::optional<WriteError> errorOf(quorb_code code) {
  if (code == QUORB_OK) return std::nullopt;
  for (const CodeRow& row : kCodeRows) {
    if (row.code == code) return row.error;
  }
  return WriteError::writeFailure;
}

using Table = std::array<uint8_t, 768>;

// One component as a table byte: times 255, truncated toward zero, low 8
// bits. Not a number, or a product outside the 32-bit range, gives 0.
uint8_t componentByte(double component) {
  const double scaled = component * 255.0;
  const bool inRange = scaled > -2147483649.0 && scaled < 2147483648.0;
  const auto truncated = static_cast<int32_t>(inRange ? scaled : 0.0);
  return static_cast<uint8_t>(static_cast<uint32_t>(truncated) & 0xFFu);
}

// Page k of the colormap as table bytes.
void pageBytes(const WriteRequest& request, int32_t k, Table& table) {
  const auto components = 3 * static_cast<size_t>(request.colorCount);
  const double* page = request.colormap + components * static_cast<size_t>(k);
  for (size_t i = 0; i < components; ++i) table[i] = componentByte(page[i]);
}

// The file keeps these fields in 8 and 16 bits.
int low8(int32_t value) {
  return static_cast<int>(static_cast<uint32_t>(value) & 0xFFu);
}
int low16(int32_t value) {
  return static_cast<int>(static_cast<uint32_t>(value) & 0xFFFFu);
}

// The settings every frame of a request shares. The control's packed
// byte keeps disposal x 4 in 8 bits: three bits of disposal, and above them
// the three reserved bits.
quorb_frame frameOf(const WriteRequest& request) {
  quorb_frame frame;
  quorb_frame_init(&frame);
  frame.width = request.imageWidth;
  frame.height = request.imageHeight;
  frame.left = low16(request.imageLeft);
  frame.top = low16(request.imageTop);
  frame.delay = low16(request.delayTime);
  const auto disposal = static_cast<uint32_t>(request.disposalMethod);
  frame.disposal = static_cast<int>(disposal & 7u);
  frame.reserved = static_cast<int>((disposal >> 3) & 7u);
  frame.transparent =
      request.transparentColor >= 0 ? low8(request.transparentColor) : -1;
  frame.user_input = request.userInput != 0 ? 1 : 0;
  frame.flags = QUORB_FRAME_KEEP_PIXELS;
  return frame;
}

bool hasPagePerFrame(const WriteRequest& request) {
  return request.colormapRank > 2 && request.colorCount > 0;
}

int64_t framePixelCount(const WriteRequest& request) {
  return int64_t{request.imageWidth} * int64_t{request.imageHeight};
}

// The smallest power of two, from 2, that holds count entries.
int entriesFor(int32_t count) {
  int entries = 2;
  while (entries < count) entries *= 2;
  return entries;
}

std::optional<WriteError> append(const WriteRequest& request) {
  quorb_frame frame = frameOf(request);
  frame.pixels = request.imagePixels;
  Table table{};
  if (request.colorCount > 0) {
    pageBytes(request, 0, table);
    frame.table = table.data();
    frame.table_count = request.colorCount;
  }
  return errorOf(quorb_append(request.filename, &frame, nullptr));
}

struct EncoderFree {
  void operator()(quorb_encoder* encoder) const { quorb_encoder_free(encoder); }
};

std::optional<WriteError> overwrite(const WriteRequest& request) {
  if (hasPagePerFrame(request) &&
      request.colormapPageCount < request.frameCount) {
    return WriteError::tooFewColormapPages;
  }
  // Every frame is drawn with a table of the screen descriptor's size; no
  // file is touched until all of them are known to be.
  const int entries = entriesFor(request.colorCount);
  const auto pixels =
      static_cast<uint64_t>(framePixelCount(request) * request.frameCount);
  if (auto error =
          errorOf(quorb_check_indices(request.imagePixels, pixels, entries))) {
    return error;
  }
  quorb_options options;
  quorb_options_init(&options);
  options.screen_width = low16(request.screenWidth);
  options.screen_height = low16(request.screenHeight);
  // A colormap without colors: the two entries the screen descriptor then
  // announces, written as black so that the file carries what it announces.
  Table global{};
  pageBytes(request, 0, global);
  options.global_colors = global.data();
  options.global_count = request.colorCount > 0 ? request.colorCount : 2;
  options.background = low8(request.backgroundColor);
  options.aspect = low8(request.aspectRatio);
  options.loop = request.numLoops >= 0 ? low16(request.numLoops) : -1;
  options.comment = request.comment;
  options.comment_length = static_cast<size_t>(request.commentLength);
  options.differences = 0;
  options.bands = 0;
  quorb_sink sink{};
  sink.kind = QUORB_SINK_IN_PLACE;
  sink.path = request.filename;
  quorb_encoder* made = nullptr;
  if (auto error = errorOf(quorb_encoder_new(&options, &sink, &made))) {
    return error;
  }
  const std::unique_ptr<quorb_encoder, EncoderFree> encoder(made);
  quorb_frame frame = frameOf(request);
  Table local{};
  for (int32_t k = 0; k < request.frameCount; ++k) {
    frame.pixels = request.imagePixels + framePixelCount(request) * k;
    if (k > 0 && hasPagePerFrame(request)) {
      pageBytes(request, k, local);
      frame.table = local.data();
      frame.table_count = request.colorCount;
    }
    if (auto error = errorOf(quorb_add_frame(encoder.get(), &frame))) {
      return error;
    }
  }
  return errorOf(quorb_finish(encoder.get()));
}

}  // namespace

std::optional<WriteError> writeRequest(const WriteRequest& request) noexcept {
  if (request.writeMode != 0 && request.writeMode != 1) {
    return WriteError::badWriteMode;
  }
  try {
    return request.writeMode == 0 ? overwrite(request) : append(request);
  } catch (...) {
    // Only the tables above are made here, and they are on the stack; the
    // encoder's own calls throw nothing.
    return WriteError::writeFailure;
  }
}

}  // namespace quorb
