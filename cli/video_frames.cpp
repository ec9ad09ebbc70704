/*
 * Opens a video file with libavformat, picks its best video stream and hands its frames out one at
 * a time as packed RGB or RGBA pictures. The constructor does all the setup and reports trouble as
 * frame 0. After that, next() takes frames from the decoder, feeds it packets whenever it asks for
 * more, and converts each frame into the caller's own pixel buffer. The packet and both frames are
 * allocated once and reused, so their contents are unreferenced between uses.
 */
#include "cli/video_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <new>

#include "cli/failure.h"
#include "cli/workers.h"

namespace quorb::cli {

namespace {

// Chroma interpolated to every pixel (not repeated over pairs), rounded
// exactly: closer to the source's colors than libswscale's fast default.
constexpr int kScaleFlags =
    SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

// The free of a buffer that is the caller's.
void keepBuffer(void* /*opaque*/, std::uint8_t* /*data*/) {}

// av_strerror writes a generic text even for a code it does not know, so its result needs no
// check.
std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The libav free functions take the pointer's address so that they can null it; here that is the
// deleter's own copy.
struct FormatClose {
  void operator()(AVFormatContext* context) const {
    avformat_close_input(&context);
  }
};
struct CodecFree {
  void operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
  }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScaleFree {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

class VideoFrames final : public FrameSource {
 public:
  VideoFrames(const std::string& path, const Options& options)
      : path_(path), options_(options) {
    // The level holds for the whole process. It keeps libav's own messages off standard error;
    // errors reach the user through the codes turned into Failure texts below.
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    // On failure avformat_open_input frees the context itself, so format_ takes ownership only
    // after success.
    if (const int code =
            avformat_open_input(&format, path.c_str(), nullptr, nullptr);
        code < 0) {
      fail(0, "not a PNG, Y4M or video file that can be read (" +
                  errorText(code) + ")");
    }
    format_.reset(format);
    // Reads ahead for stream details the file's header may lack; the packets read are kept and
    // still come out of av_read_frame later.
    if (const int code = avformat_find_stream_info(format, nullptr); code < 0) {
      fail(0, "cannot be read as a video (" + errorText(code) + ")");
    }
    const AVCodec* codec = nullptr;
    stream_ =
        av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0) {
      fail(0, stream_ == AVERROR_DECODER_NOT_FOUND
                  ? "its video cannot be decoded (no decoder for it)"
                  : "not a PNG or Y4M file, and it has no video stream");
    }
    AVStream* stream = format->streams[stream_];
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_) fail(0, "out of memory");
    if (avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0) {
      fail(0, "its video cannot be decoded");
    }
    // Must be set before avcodec_open2. 0 lets libavcodec choose a count itself, and the value
    // does not pass through workerCount's limit of 8, as the scaler's does.
    codec_->thread_count = options.threads;
    if (const int code = avcodec_open2(codec_.get(), codec, nullptr);
        code < 0) {
      fail(0, "its video cannot be decoded (" + errorText(code) + ")");
    }
    timeBase_ = av_q2d(stream->time_base);
    const AVRational rate = av_guess_frame_rate(format, stream, nullptr);
    // The inverse of the rate: 30000/1001 gives about 0.0334 s a frame. An unknown rate comes back
    // as 0/1 and is taken as 25 frames per second, 0.04 s.
    frameSeconds_ =
        rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 25;
    // The container's own count is preferred, else duration over frame length: 10,000,000 units of
    // 1/1,000,000 s at 0.04 s a frame give 250. With neither, total_ stays 0, for not known.
    // next() never relies on it.
    if (stream->nb_frames > 0) {
      total_ = stream->nb_frames;
    } else if (format->duration > 0) {
      total_ = std::llround(static_cast<double>(format->duration) /
                            AV_TIME_BASE / frameSeconds_);
    }
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    out_.reset(av_frame_alloc());
    if (!packet_ || !frame_ || !out_) fail(0, "out of memory");
  }

  // Asks the decoder first and feeds it only when it has nothing ready, since one packet may yield
  // no frame or several. read_ goes up only after convert() succeeds, so inside convert() it is
  // still the count of earlier frames.
  bool next(Picture& picture) override {
    for (;;) {
      const int received = avcodec_receive_frame(codec_.get(), frame_.get());
      if (received == 0) {
        convert(picture);
        av_frame_unref(frame_.get());
        ++read_;
        return true;
      }
      // Comes only after feed() has sent the flush and the decoder has given up the frames it held
      // back. A stream that yields no frame at all is a failure, not an empty input.
      if (received == AVERROR_EOF) {
        if (read_ == 0) fail(0, "no frame of its video could be decoded");
        return false;
      }
      // EAGAIN means that the decoder wants more input; any other code is a real error.
      if (received != AVERROR(EAGAIN)) decodeFailed(received);
      feed();
    }
  }

  double lastDuration() const override { return frameSeconds_; }
  std::int64_t total() const override { return total_; }
  std::int64_t read() const override { return read_; }
  bool timed() const override { return true; }

 private:
  [[noreturn]] void fail(std::int64_t frame, const std::string& what) const {
    throw Failure(path_, frame, what);
  }
  [[noreturn]] void decodeFailed(int code) const {
    fail(read_ + 1, "cannot be decoded (" + errorText(code) + ")");
  }

  // The next packet of the stream to the decoder; at the end, the flush.
  void feed() {
    for (;;) {
      const int code = av_read_frame(format_.get(), packet_.get());
      if (code == AVERROR_EOF) {
        // A null packet starts the flush: the decoder then returns its delayed frames, and
        // AVERROR_EOF after the last.
        avcodec_send_packet(codec_.get(), nullptr);
        return;
      }
      if (code < 0) {
        fail(read_ + 1, "cannot be read (" + errorText(code) + ")");
      }
      // Packets of other streams, such as audio, are dropped, and the loop goes on until the
      // decoder has been given something.
      if (packet_->stream_index != stream_) {
        av_packet_unref(packet_.get());
        continue;
      }
      const int sent = avcodec_send_packet(codec_.get(), packet_.get());
      // The decoder holds its own reference to the data, so the packet is released before the
      // result is looked at and no path leaves it held.
      av_packet_unref(packet_.get());
      if (sent < 0 && sent != AVERROR(EAGAIN)) decodeFailed(sent);
      return;
    }
  }

  // Format, size and colors are read from each frame, not from the stream, so a change midway is
  // followed.
  void convert(Picture& picture) {
    const AVFrame& frame = *frame_;
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const bool alpha =
        descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
    const AVPixelFormat target = alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    // Without --matrix, only a frame tagged BT.709 uses it; any other tag, or none, means BT.601.
    const bool bt709 = options_.matrix == Matrix::fromInput
                           ? frame.colorspace == AVCOL_SPC_BT709
                           : options_.matrix == Matrix::bt709;
    // These formats mean full range by themselves, even where the frame's color_range is not set.
    const bool fullByName =
        format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
        format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
        format == AV_PIX_FMT_YUVJ411P;
    const bool full = options_.range == Range::fromInput
                          ? frame.color_range == AVCOL_RANGE_JPEG || fullByName
                          : options_.range == Range::full;
    SwsContext* scaler = scalerFor(frame, target, bt709, full);
    if (scaler == nullptr) {
      fail(read_ + 1, "its pixel format cannot be converted");
    }
    picture.width = frame.width;
    picture.height = frame.height;
    picture.channels = alpha ? 4 : 3;
    // Rows are packed without padding: 1920 pixels of RGB take 5760 bytes.
    const auto stride = static_cast<std::size_t>(frame.width) *
                        static_cast<std::size_t>(picture.channels);
    const std::size_t size = stride * static_cast<std::size_t>(frame.height);
    picture.pixels.resize(size);
    // The picture's own buffer as the scaler's output, which it takes
    // counted: a count that frees nothing.
    AVFrame& out = *out_;
    av_frame_unref(&out);
    out.width = frame.width;
    out.height = frame.height;
    out.format = target;
    out.data[0] = picture.pixels.data();
    out.linesize[0] = static_cast<int>(stride);
    out.buf[0] =
        av_buffer_create(picture.pixels.data(), size, keepBuffer, nullptr, 0);
    if (out.buf[0] == nullptr) throw std::bad_alloc();
    const int scaled = sws_scale_frame(scaler, &out, &frame);
    // Done before the result is checked, so that out_ stops pointing into the picture's pixels on
    // failure too.
    av_frame_unref(&out);
    if (scaled < 0) {
      fail(read_ + 1, "cannot be converted (" + errorText(scaled) + ")");
    }
    // A frame without a timestamp is placed one frame length after the one before it.
    const std::int64_t stamp = frame.best_effort_timestamp;
    double seconds = stamp == AV_NOPTS_VALUE
                         ? lastSeconds_ + frameSeconds_
                         : static_cast<double>(stamp) * timeBase_;
    // Times count from the first frame: stamps at 1.40 s and 1.44 s become 0 and 0.04. A first
    // frame without a stamp gets frameSeconds_, which the subtraction turns into 0.
    if (read_ == 0) firstSeconds_ = seconds;
    lastSeconds_ = seconds;
    picture.seconds = seconds - firstSeconds_;
  }

  // The scaler for frames of this size, format and colors; made anew when
  // they change, with the program's threads.
  SwsContext* scalerFor(const AVFrame& frame, AVPixelFormat target, bool bt709,
                        bool full) {
    const ScaleKey key{frame.width, frame.height, frame.format,
                       target,      bt709,        full};
    // key_ keeps its old value when a later setup fails and leaves scale_ empty, so both have to
    // be checked.
    if (scale_ && key == key_) return scale_.get();
    scale_.reset(sws_alloc_context());
    SwsContext* context = scale_.get();
    if (context == nullptr) throw std::bad_alloc();
    // Source and destination sizes are equal, so only the pixel format and colors change. The
    // options must be in place before sws_init_context; setting them one by one is what lets the
    // thread count be given.
    av_opt_set_int(context, "srcw", frame.width, 0);
    av_opt_set_int(context, "srch", frame.height, 0);
    av_opt_set_int(context, "src_format", frame.format, 0);
    av_opt_set_int(context, "dstw", frame.width, 0);
    av_opt_set_int(context, "dsth", frame.height, 0);
    av_opt_set_int(context, "dst_format", target, 0);
    av_opt_set_int(context, "sws_flags", kScaleFlags, 0);
    av_opt_set_int(context, "threads", workerCount(options_.threads), 0);
    if (sws_init_context(context, nullptr, nullptr) < 0) {
      scale_.reset();
      return nullptr;
    }
    const int* coefficients =
        sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // The output is full-range RGB; brightness 0 and contrast and saturation of 1 << 16, which is
    // 1.0, leave the picture unadjusted.
    sws_setColorspaceDetails(context, coefficients, full ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                             1 << 16);
    key_ = key;
    return context;
  }

  // Holds what a scaler is fixed to when it is set up. A further per-frame property used in
  // scalerFor() must be added here and to the comparison, or a scaler made for other frames would
  // be reused.
  struct ScaleKey {
    int width = 0, height = 0, format = -1;
    AVPixelFormat target = AV_PIX_FMT_NONE;
    bool bt709 = false, full = false;
    bool operator==(const ScaleKey& other) const {
      return width == other.width && height == other.height &&
             format == other.format && target == other.target &&
             bt709 == other.bt709 && full == other.full;
    }
  };

  std::string path_;
  // A reference, not a copy: the Options given to openVideoFrames must outlive the frame source.
  const Options& options_;
  std::unique_ptr<AVFormatContext, FormatClose> format_;
  std::unique_ptr<AVCodecContext, CodecFree> codec_;
  std::unique_ptr<AVPacket, PacketFree> packet_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
  std::unique_ptr<SwsContext, ScaleFree> scale_;
  ScaleKey key_;
  std::unique_ptr<AVFrame, FrameFree> out_;
  int stream_ = -1;
  // Seconds per timestamp unit, and the length of one frame in seconds.
  double timeBase_ = 0, frameSeconds_ = 0;
  double firstSeconds_ = 0, lastSeconds_ = 0;
  std::int64_t total_ = 0, read_ = 0;
};

}  // namespace

bool videoInput() { return true; }

std::unique_ptr<FrameSource> openVideoFrames(const std::string& path,
                                             const Options& options) {
  return std::make_unique<VideoFrames>(path, options);
}

}  // namespace quorb::cli
