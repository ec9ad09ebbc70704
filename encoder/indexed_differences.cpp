// The stage of indexed frames with frame differences: each frame checked
// against the one before, then drawn over it by the color layer's
// differencing, exactly; the frame itself kept as the screen's.
#include "encoder/indexed_differences.h"

#include <cstring>
#include <vector>

#include "blocks/block.h"
#include "color/frame_differences.h"
#include "encoder/color_stages.h"
#include "encoder/encoder.h"
#include "encoder/indices.h"

namespace quorb {
namespace {

// A table as a decoder reads it: its entries a power of two, at least 2,
// black past its count.
color::Palette drawnTable(const uint8_t* rgb, int32_t count) {
  color::Palette table(size_t{1} << bitsForCount(count), color::Rgb{0, 0, 0});
  std::memcpy(table.front().data(), rgb, 3 * static_cast<size_t>(count));
  return table;
}

class Differences final : public IndexedDifferences {
 public:
  explicit Differences(Encoder& encoder)
      : encoder_(encoder),
        threads_(encoder.threads()),
        global_(encoder.globalCount() > 0
                    ? std::make_shared<const color::Palette>(drawnTable(
                          encoder.globalColors(), encoder.globalCount()))
                    : nullptr) {}

  Outcome add(const quorb_frame& frame, const FrameLayout& given,
              size_t stride) override;

 private:
  Encoder& encoder_;
  const int32_t threads_;
  const std::shared_ptr<const color::Palette> global_;
  // The frame before: its indices, width x height, and its table.
  std::vector<uint8_t> before_;
  std::shared_ptr<const color::Palette> table_;
  int32_t left_ = 0;
  int32_t top_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

Outcome Differences::add(const quorb_frame& frame, const FrameLayout& given,
                         size_t stride) {
  const bool first = before_.empty();
  if (frame.transparent >= 0) return {QUORB_ERROR_TRANSPARENT};
  if (frame.disposal != 0) return {QUORB_ERROR_DISPOSAL};
  if (!first && (frame.width != width_ || frame.height != height_)) {
    return {QUORB_ERROR_FRAME_SIZE};
  }
  if (!first && (frame.left != left_ || frame.top != top_)) {
    return {QUORB_ERROR_RECTANGLE};
  }
  const bool own = frame.table_count > 0;
  if (!own && global_ == nullptr) return {QUORB_ERROR_TABLE};
  const std::shared_ptr<const color::Palette> table =
      own ? std::make_shared<const color::Palette>(
                drawnTable(frame.table, frame.table_count))
          : global_;
  if (!rowsBelow(frame.pixels, stride, frame.width, frame.height,
                 static_cast<int32_t>(table->size()))) {
    return {QUORB_ERROR_PIXELS};
  }
  FrameLayout layout = given;
  layout.disposal = 1;
  Outcome added;
  if (first) {
    added = encoder_.addLaid(layout, frame.pixels, stride, false);
  } else {
    const color::EncodedFrame piece = color::exactDifference(
        {before_.data(), static_cast<size_t>(width_), table_.get()},
        {frame.pixels, stride, table.get()}, width_, height_, threads_);
    added = addPiece(encoder_, layout, piece);
  }
  if (!added.ok()) return added;
  const auto row = static_cast<size_t>(frame.width);
  before_.resize(row * static_cast<size_t>(frame.height));
  for (int32_t y = 0; y < frame.height; ++y) {
    std::memcpy(before_.data() + row * static_cast<size_t>(y),
                frame.pixels + stride * static_cast<size_t>(y), row);
  }
  table_ = table;
  left_ = frame.left;
  top_ = frame.top;
  width_ = frame.width;
  height_ = frame.height;
  return added;
}

}  // namespace

std::unique_ptr<IndexedDifferences> makeIndexedDifferences(Encoder& encoder) {
  return std::make_unique<Differences>(encoder);
}

}  // namespace quorb
