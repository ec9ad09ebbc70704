// One GIF89a stream in the making: the file's settings, a sink, and frames
// added one at a time, then finished or aborted.
//
// The encoder writes the blocks of the file through one chain: the stream
// segment (header, screen descriptor, global table, comment, looping
// extension) before the first frame, then a frame segment (graphic control
// extension, image descriptor, local table, image data) per frame, then the
// trailer. Frames are checked when they are added, before anything of
// theirs is written; a frame refused leaves the encoder as it was. Any
// other failure is kept: the output is dropped and every later call
// returns it.
//
// One thread at a time uses an encoder; cancel() alone may come from any
// thread or a signal handler, and only sets a flag that every wait and
// every frame looks at.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "blocks/color_table.h"
#include "blocks/comment_extension.h"
#include "blocks/graphic_control_extension.h"
#include "blocks/header.h"
#include "blocks/image_descriptor.h"
#include "blocks/logical_screen_descriptor.h"
#include "blocks/netscape_looping_extension.h"
#include "encoder/frame_queue.h"
#include "encoder/sink.h"
#include "lzw/banded_encoder.h"
#include "lzw/image_data.h"
#include "quorb/quorb.h"

namespace quorb {

class Encoder;
class ColorStage;
class IndexedDifferences;
using ColorStageMaker = std::unique_ptr<ColorStage> (*)(Encoder& encoder,
                                                        Outcome& made);
using IndexedDifferencesMaker =
    std::unique_ptr<IndexedDifferences> (*)(Encoder& encoder);

// What the color layer brings an encoder, where it is linked in: the stage
// of color frames, and the frame differences of indexed ones (none: the
// frames, or differences 1 for indexed ones, are refused).
struct ColorLayer {
  ColorStageMaker colorStage = nullptr;
  IndexedDifferencesMaker indexedDifferences = nullptr;
};

// Options checked: the code of the first field out of range, or QUORB_OK.
quorb_code checkOptions(const quorb_options& options);
quorb_code checkFrame(const quorb_frame& frame);

class Encoder final : private FrameWriter {
 public:
  // A new encoder on an opened sink; options already checked.
  Encoder(const quorb_options& options, std::unique_ptr<Sink> sink,
          const ColorLayer& layer, const std::atomic<bool>& cancelled);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  Outcome addFrame(const quorb_frame& frame);
  Outcome addColor(const quorb_color_frame& frame);
  Outcome finish();
  void abort();
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
  const std::atomic<bool>& cancelFlag() const { return cancelled_; }

  Outcome status() const;
  uint64_t framesWritten() const {
    return framesWritten_.load(std::memory_order_relaxed);
  }
  uint64_t bytesWritten() const {
    return bytesWritten_.load(std::memory_order_relaxed);
  }
  // The bytes the smallest color settings reach, where max_bytes is not.
  uint64_t smallestBytes() const {
    return smallestBytes_.load(std::memory_order_relaxed);
  }
  void setSmallestBytes(uint64_t bytes) {
    smallestBytes_.store(bytes, std::memory_order_relaxed);
  }
  bool takeMemory(void** bytes, size_t* size) const {
    return sink_ != nullptr && sink_->take(bytes, size);
  }
  bool ended() const { return ended_; }

  // An indexed frame laid out, its pixels width x height bytes, row after
  // row: checked, then queued (copied unless borrowed). The way in for
  // frames that the color stage makes, too.
  Outcome addLaid(const FrameLayout& layout, const uint8_t* pixels,
                  size_t stride, bool borrowed);

  const quorb_options& options() const { return options_; }
  int32_t globalCount() const { return globalCount_; }
  const uint8_t* globalColors() const { return globalColors_.data(); }
  // The screen, once the first frame has given it.
  int32_t screenWidth() const { return screen_.width; }
  int32_t screenHeight() const { return screen_.height; }

  // Records a failure: the first one stays, the output is dropped.
  Outcome fail(Outcome outcome);

  // The global table of a file of color frames, from its first palette;
  // before any frame is added.
  void useColorTable(const uint8_t* rgb, int32_t count);
  // The threads this encoder may use.
  int32_t threads() const;

 private:
  Outcome writeFrame(const FrameJob& job,
                     const std::vector<uint8_t>* encoded) override;
  Outcome checked(Outcome outcome);
  bool banded(const FrameLayout& layout) const;
  Outcome writeBanded(const FrameJob& job);
  Outcome addDifference(const quorb_frame& frame, const FrameLayout& layout,
                        size_t stride);

  quorb_options options_;
  std::vector<uint8_t> globalColors_;
  int32_t globalCount_ = 0;
  std::vector<char> comment_;
  std::unique_ptr<Sink> sink_;

  // The chain, in file order.
  Header header_{"GIF", "89a"};
  LogicalScreenDescriptor screen_;
  ColorTable globalTable_;
  CommentExtension commentBlock_;
  NetscapeLoopingExtension looping_;
  GraphicControlExtension control_;
  ImageDescriptor descriptor_;
  ColorTable localTable_;
  ImageData imageData_;
  EncodedImageData encodedData_;

  const std::atomic<bool>& cancelled_;  // the caller's, set from anywhere
  std::unique_ptr<FrameQueue> queue_;
  std::unique_ptr<BandedEncoder> banded_;  // kept: its tables are large
  ColorLayer layer_;
  std::unique_ptr<ColorStage> color_;
  std::unique_ptr<IndexedDifferences> differences_;  // differences 1
  Outcome failure_;
  std::atomic<int> failureCode_{QUORB_OK};
  std::atomic<uint64_t> framesWritten_{0};
  std::atomic<uint64_t> bytesWritten_{0};
  std::atomic<uint64_t> smallestBytes_{0};
  int64_t framesAdded_ = 0;
  bool sawColor_ = false;
  bool sawIndexed_ = false;
  bool ended_ = false;
};

}  // namespace quorb
