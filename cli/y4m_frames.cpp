/*
 * Parses a YUV4MPEG2 header, then reads each frame's FRAME line and planes into one reused buffer
 * and has a YuvToRgb turn them into packed RGB. The header fixes size, rate and chroma layout for
 * the whole stream, so the constructor sizes the buffer and builds the converter once. Frames are
 * read strictly in order, and their times come from the frame count and the header's rate.
 */
#include "cli/y4m_frames.h"

#include <cstring>
#include <sstream>

#include "cli/byte_reader.h"
#include "cli/failure.h"
#include "cli/workers.h"
#include "cli/yuv_to_rgb.h"

namespace quorb::cli {

namespace {

// The space belongs to the signature. sizeof also counts the terminating zero, so sizeof - 1 is
// the 10 bytes compared and skipped.
constexpr char kSignature[] = "YUV4MPEG2 ";
constexpr std::size_t kLineLimit = 4096;

struct Header {
  std::int32_t width = 0, height = 0;
  std::int64_t rateNum = 0, rateDen = 0;
  YuvLayout layout;
};

// strtol stops at the first character it cannot use, so '640x' leaves end on the x and is refused.
// A number too large for long comes back as the largest long, which the upper limit catches.
std::int32_t side(const std::string& value, const std::string& name,
                  const std::string& file) {
  char* end = nullptr;
  const long parsed = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || parsed < 1 || parsed > 65535) {
    throw Failure(file, 0,
                  "bad Y4M header: " + name + " '" + value +
                      "' is not a size of 1 to 65535");
  }
  return static_cast<std::int32_t>(parsed);
}

// Expects a line that starts with kSignature, which it skips without comparing. Fields may come in
// any order, and a repeated one replaces the earlier value.
Header parseHeader(const std::string& line, const std::string& file,
                   Matrix matrix, Range range) {
  std::istringstream fields(line.substr(sizeof kSignature - 1));
  Header header;
  // What a header without a C field means.
  std::string colorspace = "420jpeg";
  bool bt709 = false, fullRange = false;
  std::string field;
  while (fields >> field) {
    const std::string value = field.substr(1);
    switch (field[0]) {
      case 'W':
        header.width = side(value, "width", file);
        break;
      case 'H':
        header.height = side(value, "height", file);
        break;
      case 'F': {
        long long num = 0, den = 0;
        char colon = 0;
        std::istringstream rate(value);
        // eof() holds only if the second number ran to the end of the text, so '25:1' passes and
        // '25:1x' does not.
        if (!(rate >> num >> colon >> den) || colon != ':' || num <= 0 ||
            den <= 0 || !rate.eof()) {
          throw Failure(file, 0,
                        "bad Y4M header: frame rate '" + value +
                            "' is not N:D of two whole numbers above 0");
        }
        header.rateNum = num;
        header.rateDen = den;
        break;
      }
      case 'C':
        colorspace = value;
        break;
      // The X is already cut off, so XCOLORRANGE=FULL arrives as COLORRANGE=FULL. Other X tags are
      // passed over, while an unknown field letter is a failure.
      case 'X':
        if (value == "COLORRANGE=FULL") fullRange = true;
        if (value == "COLORRANGE=LIMITED") fullRange = false;
        if (value == "COLORMATRIX=BT709") bt709 = true;
        if (value == "COLORMATRIX=BT601") bt709 = false;
        break;
      case 'I':
      case 'A':
        break;
      default:
        throw Failure(file, 0, "bad Y4M header: unknown field '" + field + "'");
    }
  }
  // 0 can stand for a missing field, because side() and the rate check refuse a 0 that was written
  // out.
  if (header.width == 0 || header.height == 0) {
    throw Failure(file, 0, "bad Y4M header: no width (W) or height (H)");
  }
  if (header.rateNum == 0) {
    throw Failure(file, 0, "bad Y4M header: no frame rate (F)");
  }
  YuvLayout& layout = header.layout;
  layout.width = header.width;
  layout.height = header.height;
  layout.bt709 = matrix == Matrix::fromInput ? bt709 : matrix == Matrix::bt709;
  layout.fullRange =
      range == Range::fromInput ? fullRange : range == Range::full;
  // The 4:2:0 names set only where the chroma sits and keep the layout's default subsampling of 2.
  // C444 and Cmono leave the positions alone, since YuvToRgb uses them for 4:2:0 only.
  if (colorspace == "420jpeg" || colorspace == "420") {
    layout.cbX = layout.cbY = layout.crX = layout.crY = 0.5;
  } else if (colorspace == "420mpeg2") {
    layout.cbX = layout.crX = 0;
    layout.cbY = layout.crY = 0.5;
  } else if (colorspace == "420paldv") {
    layout.cbX = layout.crX = 0;
    layout.crY = 0;
    layout.cbY = 1;
  } else if (colorspace == "444") {
    layout.subsampling = 1;
  } else if (colorspace == "mono") {
    layout.subsampling = 0;
  } else {
    throw Failure(file, 0,
                  "Y4M colorspace C" + colorspace +
                      " is not read (C420jpeg, C420mpeg2, C420paldv, C420, "
                      "C444 and Cmono are: 8 bits)");
  }
  return header;
}

class Y4mFrames final : public FrameSource {
 public:
  Y4mFrames(std::unique_ptr<ByteReader> reader, Matrix matrix, Range range,
            std::int32_t threads)
      : reader_(std::move(reader)) {
    std::string line;
    if (!reader_->line(line, kLineLimit, "bad Y4M header (no end of line)",
                       0)) {
      throw Failure(reader_->name(), 0, "empty input");
    }
    // Counts the header's newline too, so that total() can take the whole header off the file
    // size.
    headerBytes_ = static_cast<std::int64_t>(line.size()) + 1;
    header_ = parseHeader(line, reader_->name(), matrix, range);
    const auto width = static_cast<std::size_t>(header_.width);
    const auto height = static_cast<std::size_t>(header_.height);
    lumaBytes_ = width * height;
    const std::int32_t sub = header_.layout.subsampling;
    // Halves are rounded up, so odd sizes keep their last column and row: 5 x 3 luma has 3 x 2
    // chroma, and a frame takes 15 + 2 * 6 = 27 bytes.
    chromaBytes_ = sub == 2   ? ((width + 1) / 2) * ((height + 1) / 2)
                   : sub == 1 ? lumaBytes_
                              : 0;
    planes_.resize(lumaBytes_ + 2 * chromaBytes_);
    converter_ =
        std::make_unique<YuvToRgb>(header_.layout, workerCount(threads));
  }

  bool next(Picture& picture) override {
    std::string line;
    const std::int64_t frame = read_ + 1;
    if (!reader_->line(line, kLineLimit, "cut short in its FRAME line",
                       frame)) {
      return false;
    }
    // FRAME may stand alone or be followed by a space and fields, which are not used; FRAMES is
    // refused.
    if (line.compare(0, 5, "FRAME") != 0 ||
        (line.size() > 5 && line[5] != ' ')) {
      throw Failure(reader_->name(), frame,
                    "bad Y4M frame: it starts with '" + line.substr(0, 16) +
                        "', not FRAME");
    }
    const std::size_t got = reader_->read(planes_.data(), planes_.size());
    // A short read means the stream ended inside the frame, which is a failure, unlike an end
    // before a FRAME line.
    if (got != planes_.size()) {
      throw Failure(reader_->name(), frame,
                    "cut short: " + std::to_string(got) + " of its " +
                        std::to_string(planes_.size()) + " bytes");
    }
    picture.width = header_.width;
    picture.height = header_.height;
    picture.channels = 3;
    picture.pixels.resize(lumaBytes_ * 3);
    // The planes lie back to back in the stream's order, Y, Cb, Cr. For mono, chromaBytes_ is 0
    // and both chroma pointers mark the buffer's end; the converter does not read them.
    const std::uint8_t* cb = planes_.data() + lumaBytes_;
    converter_->convert(planes_.data(), cb, cb + chromaBytes_,
                        picture.pixels.data());
    // Worked out from the frame's index and not summed up, so rounding does not build up: at
    // 30000:1001, frame index 30 is at 1.001 s.
    picture.seconds = static_cast<double>(read_) *
                      static_cast<double>(header_.rateDen) /
                      static_cast<double>(header_.rateNum);
    ++read_;
    return true;
  }

  double lastDuration() const override {
    return static_cast<double>(header_.rateDen) /
           static_cast<double>(header_.rateNum);
  }
  std::int64_t total() const override {
    if (reader_->fileSize() < 0) return 0;
    // The 6 is FRAME and its newline, so a 640 x 480 frame in 4:2:0 counts as 460806 bytes. Fields
    // on FRAME lines make frames longer than this, so the total is an estimate; a negative file
    // size gives 0, for not known.
    const auto frameBytes = static_cast<std::int64_t>(planes_.size()) + 6;
    return (reader_->fileSize() - headerBytes_) / frameBytes;
  }
  std::int64_t read() const override { return read_; }
  bool timed() const override { return true; }

 private:
  std::unique_ptr<ByteReader> reader_;
  Header header_;
  std::int64_t headerBytes_ = 0;
  std::size_t lumaBytes_ = 0, chromaBytes_ = 0;
  std::vector<std::uint8_t> planes_;
  std::unique_ptr<YuvToRgb> converter_;
  std::int64_t read_ = 0;
};

}  // namespace

bool isY4mSignature(const unsigned char* bytes) {
  return std::memcmp(bytes, kSignature, sizeof kSignature - 1) == 0;
}

std::unique_ptr<FrameSource> openY4mFrames(std::unique_ptr<ByteReader> reader,
                                           Matrix matrix, Range range,
                                           std::int32_t threads) {
  return std::make_unique<Y4mFrames>(std::move(reader), matrix, range, threads);
}

}  // namespace quorb::cli
