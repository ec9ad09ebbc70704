// quorb: a GIF from PNG frames, a Y4M stream or a video, on the command
// line. A face over the C API (quorb/quorb.h): it reads the inputs, sets
// each frame's delay, resizes where asked, and hands RGB(A) frames to the
// encoder one at a time, so memory holds a few frames, not the clip.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli/byte_reader.h"
#include "cli/failure.h"
#include "cli/gif_writer.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/png_frames.h"
#include "cli/progress.h"
#include "cli/timeline.h"
#include "cli/video_frames.h"
#include "cli/y4m_frames.h"
#include "quorb/quorb.h"

namespace quorb::cli {
namespace {

// For PNG frames without --fps: 20 a second is 5 hundredths each.
constexpr double kDefaultPngFps = 20;

// Picks the reader by the first bytes of the first input, not by its file name: PNG, then Y4M,
// then anything else in a file as video. peek leaves the bytes unread, so a Y4M source can take
// over the same reader from the start.
std::unique_ptr<FrameSource> openInputs(const Options& options) {
  const std::string& first = options.inputs.front();
  const bool several = options.inputs.size() > 1;
  if (several && std::find(options.inputs.begin(), options.inputs.end(), "-") !=
                     options.inputs.end()) {
    throw UsageError("quorb: - (standard input) must be the only input");
  }
  auto reader = ByteReader::open(first);
  unsigned char head[10] = {};
  const std::size_t got = reader->peek(head, sizeof head);
  // The PNG test needs 8 bytes and the Y4M test all 10, so the lengths are checked before the
  // signatures.
  if (got >= 8 && isPngSignature(head)) {
    if (first == "-") {
      throw Failure(kStandardInput, 0,
                    "a PNG is read from a file, not from standard input");
    }
    // PNG frames are opened again by path, so this descriptor is no longer needed.
    reader.reset();
    const bool resized = options.width > 0 || options.height > 0;
    return openPngFrames(options.inputs,
                         options.fps > 0 ? options.fps : kDefaultPngFps,
                         resized, options.threads);
  }
  const bool y4m = got == sizeof head && isY4mSignature(head);
  if (several) {
    throw UsageError("quorb: " + first +
                     ": several inputs are PNG files; a Y4M stream or a "
                     "video is the only input");
  }
  // The reader itself is handed on, because standard input could not be opened a second time.
  if (y4m)
    return openY4mFrames(std::move(reader), options.matrix, options.range,
                         options.threads);
  if (first == "-") {
    throw Failure(kStandardInput, 0,
                  got == 0 ? "empty input"
                           : "not a Y4M stream (standard input is read as "
                             "YUV4MPEG2)");
  }
  if (got == 0) throw Failure(first, 0, "empty file");
  reader.reset();
  return openVideoFrames(first, options);
}

// The output's size: the first frame's, or --width and --height, the one
// not given following the first frame's aspect.
void outputSize(const Options& options, const Picture& first,
                std::int32_t& width, std::int32_t& height) {
  width = first.width;
  height = first.height;
  if (options.width > 0 && options.height > 0) {
    width = options.width;
    height = options.height;
  } else if (options.width > 0) {
    // 1920 x 1080 with --width 480 gives 480 * 1080 / 1920 = 270 rows. A flat 1000 x 1 picture at
    // width 100 gives 0.1, which rounds to 0 and is raised to 1.
    width = options.width;
    height = static_cast<std::int32_t>(
        std::max<long long>(1, std::llround(static_cast<double>(options.width) *
                                            first.height / first.width)));
  } else if (options.height > 0) {
    height = options.height;
    width = static_cast<std::int32_t>(std::max<long long>(
        1, std::llround(static_cast<double>(options.height) * first.width /
                        first.height)));
  }
}

// Resizes into scratch and swaps the two pixel buffers, so the old storage serves as scratch for
// the next frame. A picture already of the right size is left alone. The strides of 0 stand for
// rows without padding.
void resize(Picture& picture, std::int32_t width, std::int32_t height,
            Picture& scratch) {
  if (picture.width == width && picture.height == height) return;
  scratch.pixels.resize(static_cast<std::size_t>(width) *
                        static_cast<std::size_t>(height) *
                        static_cast<std::size_t>(picture.channels));
  const quorb_code code =
      quorb_resize(picture.pixels.data(), 0, picture.width, picture.height,
                   picture.channels, scratch.pixels.data(), 0, width, height);
  // Turned back into an exception so that main reports it like any other lack of memory.
  if (code == QUORB_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
  if (code != QUORB_OK) {
    throw Failure("", 0, std::string("resizing: ") + quorb_strerror(code));
  }
  std::swap(picture.pixels, scratch.pixels);
  picture.width = width;
  picture.height = height;
}

// Works one frame behind: a frame's delay is known only when the next one starts, so pending waits
// for its successor and the last frame is written after the loop.
int run(const Options& options) {
  if (options.output == "-" && isatty(STDOUT_FILENO) != 0) {
    throw Failure(kStandardOutput, 0,
                  "is a terminal: give -o OUT.gif, or send it to a file or "
                  "a pipe");
  }
  std::unique_ptr<FrameSource> source = openInputs(options);
  const std::string inputName =
      options.inputs.size() == 1 && options.inputs.front() == "-"
          ? kStandardInput
          : options.inputs.front();
  // Built after the inputs are open, so an unusable input fails before the output is touched. If
  // anything below throws, its destructor frees the encoder.
  GifWriter writer(options);
  Progress progress(!options.quiet);
  // --fps resamples a timed input; PNG frames are placed by it already.
  const Timeline timeline(source->timed() ? options.fps : 0);

  Picture pending, incoming, scratch;
  bool havePending = false, wroteAny = false;
  std::int64_t pendingAt = 0;
  std::int32_t width = 0, height = 0;
  while (source->next(incoming)) {
    if (interruption() != 0) throw Interrupted{};
    // The first frame alone fixes the size; later frames of another size are resized to it, even
    // without --width or --height.
    if (!havePending) {
      outputSize(options, incoming, width, height);
      if (width > 65535 || height > 65535) {
        throw Failure(inputName, 1,
                      std::to_string(width) + " x " + std::to_string(height) +
                          " is larger than a GIF can be (65535 x 65535); "
                          "--width or --height makes it smaller");
      }
    }
    resize(incoming, width, height, scratch);
    const std::int64_t at = timeline.centisecond(incoming.seconds);
    // A frame whose successor starts in the same hundredth is never shown.
    if (havePending && at > pendingAt) {
      // With starts 0, 0 and 5, the second frame replaces the first unwritten, and is itself
      // written when the third arrives, with the delay from 0 to 5.
      writer.add(pending, Timeline::delay(pendingAt, at));
      wroteAny = true;
    }
    // Swapping avoids a copy and leaves incoming the old buffer to fill again.
    std::swap(pending, incoming);
    pendingAt = at;
    havePending = true;
    progress.update(source->read(), source->total(), writer.framesWritten());
  }
  if (!havePending) throw Failure(inputName, 0, "no frames");
  // The last frame lasts as long as the input says; sampled, it is dropped
  // like any other that no tick falls in (unless it is the only one).
  const std::int64_t end =
      timeline.centisecond(pending.seconds + source->lastDuration());
  // If all frames started in the same hundredth, nothing has been written yet; the last is then
  // added even with no time left, so the output has a frame.
  if (end > pendingAt || !wroteAny) {
    writer.add(pending, Timeline::delay(pendingAt, end));
  }
  // Throws on failure, so the final progress line appears only after a completed output.
  writer.finish();
  progress.update(source->read(), source->total(), writer.framesWritten(),
                  true);
  progress.done();
  return 0;
}

void printVersion() {
  std::printf("quorb %s (%s)\n", quorb_version(),
              videoInput() ? "PNG, Y4M and video input"
                           : "PNG and Y4M input; no video input");
}

}  // namespace
}  // namespace quorb::cli

int main(int argc, char** argv) {
  using namespace quorb::cli;
  Options options;
  try {
    // Parsed before the signal handlers are installed, in a try of its own, so a bad command line,
    // help and version all leave without touching any input.
    options = parseOptions(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s\n%s", error.what(), usageText());
    return 2;
  }
  if (options.help) {
    std::fputs(helpText(), stdout);
    return 0;
  }
  if (options.version) {
    printVersion();
    return 0;
  }
  catchInterrupts();
  try {
    return run(options);
  } catch (const UsageError& error) {
    // openInputs throws this too, since a bad mix of inputs shows only once the first one has been
    // looked at.
    std::fprintf(stderr, "%s\n%s", error.what(), usageText());
    return 2;
  } catch (const Interrupted&) {
  } catch (const Failure& error) {
    // After a signal a Failure is taken as its consequence: its message is dropped and control
    // falls through to the interrupted exit.
    if (interruption() == 0) {
      std::fprintf(stderr, "quorb: %s\n", error.what());
      return 1;
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "quorb: out of memory\n");
    return 1;
  }
  std::fprintf(stderr, "quorb: interrupted\n");
  // SIGINT is 2 and gives 130; SIGTERM is 15 and gives 143.
  return 128 + interruption();
}
