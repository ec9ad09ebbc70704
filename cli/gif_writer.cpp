/*
 * Maps the program's options onto the settings and sink of the C API and feeds one encoder. The
 * constructor opens the output and registers the encoder for cancelling, add passes frames, and
 * finish must come after the last one. A failed code from any of these goes to fail, which turns
 * it into an exception.
 */
#include "cli/gif_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/failure.h"
#include "cli/interrupt.h"

namespace quorb::cli {

GifWriter::GifWriter(const Options& options)
    : name_(options.output == "-" ? kStandardOutput : options.output) {
  quorb_options settings;
  quorb_options_init(&settings);
  settings.loop = options.loop;
  settings.threads = options.threads;
  quorb_color_options& color = settings.color;
  color.quality = options.quality;
  color.dither = options.dither;
  color.palette = options.palette;
  // A byte budget is met by encoding the whole clip over: it gathers.
  color.mode = options.gather || options.maxBytes > 0 ? QUORB_COLOR_GATHERED
                                                      : QUORB_COLOR_STREAMED;
  color.lookahead = options.lookahead;
  color.lossy = options.lossy;
  color.max_bytes = options.maxBytes;
  quorb_sink sink = {};
  if (options.output == "-") {
    sink.kind = QUORB_SINK_FD;
    sink.fd = STDOUT_FILENO;
  } else {
    sink.kind = QUORB_SINK_PATH;
    sink.path = options.output.c_str();
  }
  // Cleared so that a failure that sets no errno does not show an older, unrelated one.
  errno = 0;
  const quorb_code code = quorb_encoder_new(&settings, &sink, &encoder_);
  // A sink that cannot be opened leaves its reason in errno.
  if (code != QUORB_OK) fail(code, errno);
  cancelOnInterrupt(encoder_);
}

GifWriter::~GifWriter() {
  // Unregistered before the free, so a later signal does not find a pointer to a deleted encoder.
  cancelOnInterrupt(nullptr);
  quorb_encoder_free(encoder_);
}

void GifWriter::fail(quorb_code code, int error) const {
  if (code == QUORB_CANCELLED && interruption() != 0) throw Interrupted{};
  // While the constructor runs encoder_ is still null and the errno passed in stands; afterwards
  // the encoder's own number replaces it.
  if (encoder_ != nullptr) quorb_status(encoder_, &error);
  std::string text = quorb_strerror(code);
  if (error != 0) text += std::string(" (") + std::strerror(error) + ")";
  throw Failure(name_, 0, text);
}

void GifWriter::add(const Picture& picture, std::int32_t delay) {
  quorb_color_frame frame;
  quorb_color_frame_init(&frame);
  frame.pixels = picture.pixels.data();
  frame.width = picture.width;
  frame.height = picture.height;
  frame.channels = picture.channels;
  frame.delay = delay;
  const quorb_code code = quorb_add_color(encoder_, &frame);
  if (code != QUORB_OK) fail(code);
  ++added_;
}

void GifWriter::finish() {
  const quorb_code code = quorb_finish(encoder_);
  if (code != QUORB_OK) fail(code);
}

std::uint64_t GifWriter::framesWritten() const {
  std::uint64_t frames = 0, bytes = 0;
  quorb_progress(encoder_, &frames, &bytes);
  return frames;
}

std::uint64_t GifWriter::bytesWritten() const {
  std::uint64_t frames = 0, bytes = 0;
  quorb_progress(encoder_, &frames, &bytes);
  return bytes;
}

}  // namespace quorb::cli
