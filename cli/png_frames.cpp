/*
 * Decodes a list of PNG files into frames, several at once, and hands them on in list order. The
 * constructor opens each file for its size and alpha alone, which settles one pixel format for the
 * clip; next then starts decodes, each of which opens its file again, and queues their futures.
 * Frames are taken from the front of that queue, so their order does not depend on which decode
 * finishes first. A Failure thrown in a decode travels through its future and comes out of next.
 */
#include "cli/png_frames.h"

#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>

#include "cli/failure.h"
#include "cli/workers.h"

namespace quorb::cli {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P',  'N',  'G',
                                         '\r', '\n', 0x1a, '\n'};
// Chunks above this are refused rather than allocated (an image's IDAT is
// read in pieces and is not held to it).
constexpr std::size_t kChunkLimit = std::size_t{64} << 20;

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// One file opened for libspng; throws Failure.
class PngFile {
 public:
  PngFile(const std::string& path, std::int64_t frame)
      : path_(path), frame_(frame) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) throw Failure(path, 0, std::strerror(errno));
    unsigned char head[8] = {};
    if (std::fread(head, 1, 8, file_.get()) != 8 || !isPngSignature(head)) {
      // fopen can succeed on something that cannot be read, such as a directory on Linux; ferror
      // tells that from a file that is merely short or of another kind.
      if (std::ferror(file_.get())) fail(std::strerror(errno));
      fail("not a PNG file");
    }
    // libspng checks the signature itself, so it must read from the first byte again.
    std::rewind(file_.get());
    ctx_.reset(spng_ctx_new(0));
    if (!ctx_) fail("out of memory");
    spng_set_chunk_limits(ctx_.get(), kChunkLimit, kChunkLimit);
    check(spng_set_png_file(ctx_.get(), file_.get()));
    check(spng_get_ihdr(ctx_.get(), &header_));
    spng_trns trns{};
    // A missing tRNS chunk comes back as SPNG_ECHUNKAVAIL, which is an ordinary answer here and
    // not a corrupt file.
    const int transparency = spng_get_trns(ctx_.get(), &trns);
    if (transparency != 0 && transparency != SPNG_ECHUNKAVAIL) {
      check(transparency);
    }
    alpha_ = transparency == 0 ||
             header_.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
             header_.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  }

  std::int32_t width() const {
    return static_cast<std::int32_t>(header_.width);
  }
  std::int32_t height() const {
    return static_cast<std::int32_t>(header_.height);
  }
  bool alpha() const { return alpha_; }

  // channels is the clip's, not this file's, so an opaque file may be decoded to RGBA: 100 x 50
  // pixels then take 20000 bytes.
  void decode(std::int32_t channels, std::vector<std::uint8_t>& out) {
    const int format = channels == 4 ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    std::size_t size = 0;
    check(spng_decoded_image_size(ctx_.get(), format, &size));
    out.resize(size);
    check(spng_decode_image(ctx_.get(), out.data(), size, format,
                            channels == 4 ? SPNG_DECODE_TRNS : 0));
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw Failure(path_, frame_, what);
  }

 private:
  void check(int code) const {
    if (code == 0) return;
    if (code == SPNG_IO_EOF || code == SPNG_IO_ERROR) {
      if (std::ferror(file_.get())) fail(std::strerror(errno));
      fail("truncated PNG (the file ends early)");
    }
    fail(std::string("corrupt PNG (") + spng_strerror(code) + ")");
  }

  std::string path_;
  std::int64_t frame_;
  // Declared before ctx_ so that it is destroyed after it: the context holds this FILE and does
  // not close it.
  std::unique_ptr<std::FILE, FileClose> file_;
  std::unique_ptr<spng_ctx, SpngFree> ctx_;
  spng_ihdr header_{};
  bool alpha_ = false;
};

// A frame decoded ahead, on a thread of its own.
struct Decoded {
  std::vector<std::uint8_t> pixels;
  std::int32_t width = 0, height = 0;
};

std::string sizeText(std::int32_t width, std::int32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

class PngFrames final : public FrameSource {
 public:
  PngFrames(std::vector<std::string> files, double fps, bool sizesMayDiffer,
            std::int32_t threads)
      : files_(std::move(files)), fps_(fps), sizesMayDiffer_(sizesMayDiffer) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      // Closed at the end of each turn, so a long list does not use up file descriptors.
      const PngFile png(files_[i], static_cast<std::int64_t>(i) + 1);
      if (i == 0) {
        width_ = png.width();
        height_ = png.height();
      } else if (!sizesMayDiffer &&
                 (png.width() != width_ || png.height() != height_)) {
        png.fail(sizeText(png.width(), png.height()) + ", not " +
                 sizeText(width_, height_) +
                 " as the first frame (--width or --height resizes every "
                 "frame to one size)");
      }
      if (png.alpha()) channels_ = 4;
    }
    ahead_ = workerCount(threads);
  }

  bool next(Picture& picture) override {
    while (static_cast<std::int32_t>(decoding_.size()) < ahead_ &&
           started_ < files_.size()) {
      // index is copied when the task is made, as started_ moves on at once. With ahead_ at 4 and
      // six files, the first call starts 0 to 3 and returns 0; the second starts 4 and returns 1.
      decoding_.push_back(
          std::async(std::launch::async,
                     [this, index = started_] { return decode(index); }));
      ++started_;
    }
    if (decoding_.empty()) return false;
    Decoded decoded = decoding_.front().get();
    decoding_.pop_front();
    std::swap(picture.pixels, decoded.pixels);
    picture.width = decoded.width;
    picture.height = decoded.height;
    picture.channels = channels_;
    // Computed from the count rather than summed, so rounding errors do not build up: at 20 fps
    // the fourth frame is shown at 0.15 s.
    picture.seconds = static_cast<double>(read_) / fps_;
    ++read_;
    return true;
  }

  double lastDuration() const override { return 1 / fps_; }
  std::int64_t total() const override {
    return static_cast<std::int64_t>(files_.size());
  }
  std::int64_t read() const override { return read_; }
  bool timed() const override { return false; }

 private:
  // Runs on several threads at once without a lock. It may read only what the constructor has
  // settled, as next changes decoding_, started_ and read_ meanwhile.
  Decoded decode(std::size_t index) const {
    PngFile png(files_[index], static_cast<std::int64_t>(index) + 1);
    if (!sizesMayDiffer_ &&
        (png.width() != width_ || png.height() != height_)) {
      png.fail(sizeText(png.width(), png.height()) + ", not " +
               sizeText(width_, height_) + " as the first frame");
    }
    Decoded decoded;
    png.decode(channels_, decoded.pixels);
    decoded.width = png.width();
    decoded.height = png.height();
    return decoded;
  }

  std::vector<std::string> files_;
  double fps_;
  bool sizesMayDiffer_;
  std::int32_t width_ = 0, height_ = 0, channels_ = 3;
  std::int32_t ahead_ = 1;  // frames decoded at once
  // Destroying a future from std::async waits for its task. Being declared after files_, this
  // queue is destroyed first, so tasks still running keep their paths.
  std::deque<std::future<Decoded>> decoding_;
  std::size_t started_ = 0;
  std::int64_t read_ = 0;
};

}  // namespace

bool isPngSignature(const unsigned char* bytes) {
  return std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
}

std::unique_ptr<FrameSource> openPngFrames(std::vector<std::string> files,
                                           double fps, bool sizesMayDiffer,
                                           std::int32_t threads) {
  return std::make_unique<PngFrames>(std::move(files), fps, sizesMayDiffer,
                                     threads);
}

}  // namespace quorb::cli
