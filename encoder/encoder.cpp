/*
 * Checks options and frames and writes them to a sink as one GIF stream. Indexed frames enter by
 * addFrame and color frames by addColor, which passes them to a color stage; an encoder that has
 * accepted one kind refuses the other. addLaid takes laid-out frames, checks their pixels and has
 * them written at once, in bands or through the frame queue, and writeFrame fills one set of
 * linked blocks anew for each. The first failure is kept, and stops the queue and the sink.
 * finish() comes after the last frame, since it drains the queue and then writes the trailer.
 */
#include "encoder/encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/task_runner.h"
#include "encoder/color_stage.h"
#include "encoder/indexed_differences.h"
#include "encoder/indices.h"
#include "lzw/banded_encoder.h"

namespace quorb {
namespace {

constexpr int kTrailer = 0x3B;
constexpr int32_t kMaxSide = 65535;
// One below the largest int32_t: the constructor casts the comment's length to that type.
constexpr size_t kMaxComment = 2147483646;

bool within(int value, int low, int high) {
  return value >= low && value <= high;
}

// QUORB_LZW_DICTIONARY, a diagnostic: "direct" or "hash" forces the
// encoder's dictionary, which changes its speed and never its bytes.
DictionaryChoice configuredDictionary() {
  // A value other than the two names is ignored, not refused.
  const char* text = std::getenv("QUORB_LZW_DICTIONARY");
  if (text == nullptr) return DictionaryChoice::automatic;
  if (std::strcmp(text, "direct") == 0) return DictionaryChoice::direct;
  if (std::strcmp(text, "hash") == 0) return DictionaryChoice::hash;
  return DictionaryChoice::automatic;
}

// The option can lower the configured count but not raise it: with 4 configured, 8 gives 4, 2
// gives 2 and 0 gives 4.
int32_t threadsFor(const quorb_options& options) {
  const int32_t configured = configuredThreads();
  return options.threads > 0 ? std::min(options.threads, configured)
                             : configured;
}

// A default screen goes in as -1 x -1; addLaid puts the first frame's size there before anything
// is written.
LogicalScreenDescriptor screenOf(const quorb_options& options) {
  const bool global = options.global_count > 0;
  return {options.screen_width,
          options.screen_height,
          options.background,
          options.aspect,
          global ? TableFlag::present : TableFlag::absent,
          SortFlag::unsorted,
          global ? options.global_count : 0};
}

}  // namespace

// Gives the code of the first check that fails. The struct size comes first, because the other
// fields can be read rightly only if the caller's struct has the same layout.
quorb_code checkOptions(const quorb_options& o) {
  if (o.struct_size != sizeof(quorb_options)) return QUORB_ERROR_STRUCT_SIZE;
  // The default is the pair: -1 with a height of 100 fails the range check below.
  const bool defaultScreen = o.screen_width == -1 && o.screen_height == -1;
  if (!defaultScreen && (!within(o.screen_width, 0, kMaxSide) ||
                         !within(o.screen_height, 0, kMaxSide))) {
    return QUORB_ERROR_SCREEN;
  }
  if (!within(o.global_count, 0, 256) ||
      (o.global_count > 0 && o.global_colors == nullptr)) {
    return QUORB_ERROR_GLOBAL_TABLE;
  }
  if (!within(o.background, 0, 255)) return QUORB_ERROR_BACKGROUND;
  if (!within(o.aspect, 0, 255)) return QUORB_ERROR_ASPECT;
  if (!within(o.loop, -1, 65535)) return QUORB_ERROR_LOOP;
  if ((o.comment_length > 0 && o.comment == nullptr) ||
      o.comment_length > kMaxComment) {
    return QUORB_ERROR_COMMENT;
  }
  if (o.threads < 0) return QUORB_ERROR_THREADS;
  if (!within(o.differences, -1, 1) || !within(o.bands, -1, 1)) {
    return QUORB_ERROR_OPTION;
  }
  // A byte budget is met by converting the whole clip at the end, which the gathered stage does,
  // so max_bytes is refused together with streaming.
  const quorb_color_options& c = o.color;
  if (!within(c.quality, 1, 100) || !within(static_cast<int>(c.dither), 0, 3) ||
      !within(static_cast<int>(c.palette), 0, 2) ||
      !within(static_cast<int>(c.mode), 0, 1) ||
      !within(c.lookahead, 1, 4096) || !within(c.alpha_threshold, 0, 256) ||
      !within(c.lossy, 0, 100) ||
      (c.max_bytes > 0 && c.mode == QUORB_COLOR_STREAMED)) {
    return QUORB_ERROR_COLOR_SETTING;
  }
  return QUORB_OK;
}

// Looks at the fields alone. The pixel values are checked in addLaid, once it is known which table
// the frame uses.
quorb_code checkFrame(const quorb_frame& f) {
  if (f.struct_size != sizeof(quorb_frame)) return QUORB_ERROR_STRUCT_SIZE;
  if (f.pixels == nullptr) return QUORB_ERROR_NULL;
  if (!within(f.left, 0, kMaxSide) || !within(f.top, 0, kMaxSide) ||
      !within(f.width, 1, kMaxSide) || !within(f.height, 1, kMaxSide)) {
    return QUORB_ERROR_RECTANGLE;
  }
  // A stride of 0 stands for packed rows; otherwise it must cover the width, or rows would
  // overlap.
  if (f.stride != 0 && f.stride < static_cast<size_t>(f.width)) {
    return QUORB_ERROR_STRIDE;
  }
  if (!within(f.table_count, 0, 256) ||
      (f.table_count > 0 && f.table == nullptr)) {
    return QUORB_ERROR_TABLE;
  }
  if (!within(f.delay, 0, 65535)) return QUORB_ERROR_DELAY;
  if (!within(f.disposal, 0, 7) || !within(f.reserved, 0, 7)) {
    return QUORB_ERROR_DISPOSAL;
  }
  if (!within(f.transparent, -1, 255)) return QUORB_ERROR_TRANSPARENT;
  return QUORB_OK;
}

Encoder::Encoder(const quorb_options& options, std::unique_ptr<Sink> sink,
                 const ColorLayer& layer, const std::atomic<bool>& cancelled)
    : options_(options),
      globalColors_(
          options.global_colors,
          options.global_colors + ptrdiff_t{3} * options.global_count),
      globalCount_(options.global_count),
      comment_(options.comment, options.comment + options.comment_length),
      sink_(std::move(sink)),
      screen_(screenOf(options)),
      commentBlock_(comment_.data(), static_cast<int32_t>(comment_.size())),
      looping_(options.loop),
      control_(0, false, 0, -1),
      descriptor_(0, 0, 0, 0, TableFlag::absent, InterlaceFlag::progressive,
                  SortFlag::unsorted, 0),
      imageData_(nullptr, 0, 0, 2),
      cancelled_(cancelled),
      layer_(layer) {
  // options_ was copied with the caller's pointers. They are turned to the encoder's own copies,
  // so the caller's arrays need not outlive this constructor.
  options_.global_colors = globalColors_.data();
  options_.comment = comment_.data();
  if (globalCount_ > 0) {
    globalTable_.rgb = globalColors_.data();
    globalTable_.setColorCount(globalCount_);
  }
  // The blocks are linked in the order of the file. Writing from header_ gives the start of the
  // stream and the first frame; writing from control_ gives a later frame alone.
  header_.next = &screen_;
  screen_.next = &globalTable_;
  globalTable_.next = &commentBlock_;
  commentBlock_.next = &looping_;
  looping_.next = &control_;
  control_.next = &descriptor_;
  descriptor_.next = &localTable_;
  localTable_.next = &imageData_;
  imageData_.next = nullptr;
  encodedData_.next = nullptr;
  imageData_.encoder().setDictionary(configuredDictionary());
  FrameWriter& writer = *this;
  // One thread is taken off for the caller's own, so a count of 1 asks the queue for no workers.
  queue_ = std::make_unique<FrameQueue>(
      threadsFor(options) - 1, configuredDictionary(), cancelled_, writer);
}

// After finish() this leaves the sink as it is, since ended_ is set; an encoder dropped earlier
// aborts it.
Encoder::~Encoder() { abort(); }

Outcome Encoder::status() const {
  // The code is read before failure_, and fail() stores it after failure_, so a thread that sees a
  // code here also finds the outcome filled in.
  const auto code = static_cast<quorb_code>(failureCode_.load());
  if (code == QUORB_OK) return {};
  return failure_;
}

Outcome Encoder::fail(Outcome outcome) {
  // A write that a cancel broke off (a pipe no one reads) is the cancel.
  if (cancelled() && outcome.code == QUORB_ERROR_WRITE) {
    outcome = {QUORB_CANCELLED, 0};
  }
  // Later failures, often only the result of the first, do not replace it; the caller gets the
  // first one back.
  if (failure_.ok()) {
    failure_ = outcome;
    failureCode_.store(outcome.code);
  }
  // The queue writes through this encoder into the sink, so it is stopped before the sink is
  // aborted.
  if (queue_ != nullptr) queue_->stop();
  if (sink_ != nullptr) sink_->abort();
  ended_ = true;
  return failure_;
}

// A failure of a step that may not be refused without ending the encoder.
Outcome Encoder::checked(Outcome outcome) {
  if (outcome.ok()) return outcome;
  return fail(outcome);
}

// A frame refused for its fields or its kind returns without fail(), so the encoder stays usable
// for the next one.
Outcome Encoder::addFrame(const quorb_frame& frame) {
  if (const quorb_code code = checkFrame(frame); code != QUORB_OK) {
    return {code};
  }
  if (sawColor_) return {QUORB_ERROR_FRAME_KIND};
  FrameLayout layout;
  layout.left = frame.left;
  layout.top = frame.top;
  layout.width = frame.width;
  layout.height = frame.height;
  layout.delay = frame.delay;
  layout.disposal = frame.disposal;
  layout.reserved = frame.reserved;
  layout.transparent = frame.transparent;
  layout.userInput = frame.user_input != 0;
  layout.tableCount = frame.table_count;
  // The table is copied into the layout, so the caller's need not last until a queued frame is
  // written.
  if (frame.table_count > 0) {
    std::memcpy(layout.table.data(), frame.table,
                3 * static_cast<size_t>(frame.table_count));
  }
  const size_t stride =
      frame.stride != 0 ? frame.stride : static_cast<size_t>(frame.width);
  // Only 1 asks for differences here; with the default of -1, indexed frames are written as given.
  if (options_.differences == 1) return addDifference(frame, layout, stride);
  const Outcome added = addLaid(layout, frame.pixels, stride,
                                (frame.flags & QUORB_FRAME_KEEP_PIXELS) != 0);
  if (added.ok()) sawIndexed_ = true;
  return added;
}

// Frame differences of indexed frames, by the color layer where it is
// linked in.
Outcome Encoder::addDifference(const quorb_frame& frame,
                               const FrameLayout& layout, size_t stride) {
  if (layer_.indexedDifferences == nullptr) return {QUORB_ERROR_OPTION};
  // Made at the first frame that needs it and kept for those that follow.
  if (differences_ == nullptr) differences_ = layer_.indexedDifferences(*this);
  const Outcome added = differences_->add(frame, layout, stride);
  if (added.ok()) sawIndexed_ = true;
  return added;
}

// The count stands in the options, the screen descriptor and the table block, and all three must
// agree. The pointers are set again because assign may move the bytes. Call it before the first
// frame is written, as the header and this table go out with that frame.
void Encoder::useColorTable(const uint8_t* rgb, int32_t count) {
  globalColors_.assign(rgb, rgb + 3 * static_cast<size_t>(count));
  globalCount_ = count;
  options_.global_colors = globalColors_.data();
  options_.global_count = count;
  screen_.hasGlobalTable = static_cast<int32_t>(TableFlag::present);
  screen_.colorCount = count;
  screen_.bits = bitsForCount(count);
  globalTable_.rgb = globalColors_.data();
  globalTable_.setColorCount(count);
}

int32_t Encoder::threads() const { return threadsFor(options_); }

// A missing table or a pixel out of range is refused with the encoder unchanged. From the reserve
// on, a failure ends the encoder.
Outcome Encoder::addLaid(const FrameLayout& given, const uint8_t* pixels,
                         size_t stride, bool borrowed) {
  FrameLayout layout = given;
  const int32_t count =
      layout.tableCount > 0 ? layout.tableCount : globalCount_;
  if (count == 0) return {QUORB_ERROR_TABLE};
  const int32_t bits = bitsForCount(count);
  // GIF's LZW codes start from a size of at least 2, so a two-color table also gets 2, while its
  // pixels are still held below 1 << 1 = 2.
  layout.codeSize = bits > 1 ? bits : 2;
  const int32_t entries = int32_t{1} << bits;
  const auto width = static_cast<size_t>(layout.width);
  // The limit is the padded table and not the count: with 3 bits, index 7 passes even if only 5
  // colors were given. The transparent index of a difference piece may lie there.
  if (!rowsBelow(pixels, stride, layout.width, layout.height, entries)) {
    return {QUORB_ERROR_PIXELS};
  }
  const bool contiguous = stride == width;
  if (framesAdded_ == 0 && options_.screen_width == -1) {
    screen_.width = layout.width;
    screen_.height = layout.height;
  }
  // What writing this frame needs, before anything of it is written: the
  // serial encoder's dictionary and buffers.
  try {
    imageData_.encoder().reserve(layout.pixelCount(), layout.codeSize);
  } catch (const std::bad_alloc&) {
    return fail({QUORB_ERROR_OUT_OF_MEMORY, ENOMEM});
  }
  ++framesAdded_;
  FrameJob here;
  here.layout = layout;
  here.pixels = pixels;
  // Bands are cut from one run of pixels, so rows with gaps between them go through the queue,
  // where they are packed first.
  if (contiguous && banded(layout)) {
    if (Outcome written = writeBanded(here);
        written.code != QUORB_ERROR_OUT_OF_MEMORY) {
      return checked(written);
    }
  }
  // With a queue that writes as it is pushed, packed pixels are read before this call returns, so
  // they need no copy.
  if (queue_->writesAsPushed() && contiguous) {
    return checked(queue_->writeNow(here));
  }
  try {
    auto job = std::make_unique<FrameJob>();
    job->layout = layout;
    // Borrowed pixels are used in place only if packed. Otherwise the rows are closed up: with a
    // width of 3 and a stride of 4, rows at 0, 4 and 8 land at 0, 3 and 6.
    if (contiguous && borrowed) {
      job->pixels = pixels;
    } else {
      job->owned.resize(static_cast<size_t>(layout.pixelCount()));
      for (int32_t y = 0; y < layout.height; ++y) {
        std::memcpy(job->owned.data() + width * static_cast<size_t>(y),
                    pixels + stride * static_cast<size_t>(y), width);
      }
      job->pixels = job->owned.data();
    }
    return checked(queue_->push(std::move(job)));
  } catch (const std::bad_alloc&) {
    // No memory to hold the frame: the frames before it, then this one,
    // written here and now.
    if (!contiguous) return fail({QUORB_ERROR_OUT_OF_MEMORY, ENOMEM});
    if (Outcome drained = queue_->drain(); !drained.ok()) return fail(drained);
    return checked(queue_->writeNow(here));
  }
}

// options.bands: 1 bands every frame that has more than one band; -1
// (the default) the color layer's frames of at least kBandedColorPixels,
// whose bytes are ours to choose and which are too few in flight to keep
// every core busy; 0 none.
bool Encoder::banded(const FrameLayout& layout) const {
  // 4,194,304 pixels: a 2048 x 2048 frame just reaches it, one of 1920 x 1080 does not.
  constexpr int64_t kBandedColorPixels = int64_t{1} << 22;
  if (options_.bands == 0) return false;
  // color_ is null for an encoder of indexed frames, so those are banded only when the option asks
  // for it.
  if (options_.bands == -1 &&
      (color_ == nullptr || layout.pixelCount() < kBandedColorPixels)) {
    return false;
  }
  return bandCount(layout.pixelCount(), layout.width) > 1;
}

// The frames before it, then this one compressed in bands on the workers.
// Out of memory for the bands: the caller writes it the usual way.
Outcome Encoder::writeBanded(const FrameJob& job) {
  // Compressed into memory first, so that running out of it leaves the queue and the file
  // untouched.
  std::vector<uint8_t> bytes;
  try {
    if (banded_ == nullptr) banded_ = std::make_unique<BandedEncoder>();
    MemorySink sink(bytes);
    banded_->encode(job.pixels, job.layout.pixelCount(), job.layout.width,
                    job.layout.codeSize, threadsFor(options_), sink);
  } catch (const std::bad_alloc&) {
    return {QUORB_ERROR_OUT_OF_MEMORY, ENOMEM};
  }
  // The frames still queued come earlier in the file, so they are written out before this one.
  if (Outcome drained = queue_->drain(); !drained.ok()) return drained;
  return writeFrame(job, &bytes);
}

Outcome Encoder::addColor(const quorb_color_frame& frame) {
  if (sawIndexed_) return {QUORB_ERROR_FRAME_KIND};
  if (layer_.colorStage == nullptr) return {QUORB_ERROR_FRAME_KIND};
  // The stage is made at the first color frame. If that fails, the frame is refused and the
  // encoder is not ended.
  if (color_ == nullptr) {
    Outcome made;
    color_ = layer_.colorStage(*this, made);
    if (!made.ok()) return made;
  }
  const Outcome added = color_->add(frame);
  // Set only once a frame was accepted, so a refused one does not settle which kind the encoder
  // takes.
  if (added.ok()) sawColor_ = true;
  return added;
}

// frame 0: the stream segment, then the frame; later ones: the frame.
Outcome Encoder::writeFrame(const FrameJob& job,
                            const std::vector<uint8_t>* encoded) {
  Outcome opened;
  std::FILE* file = sink_->stream(opened);
  if (file == nullptr) return opened;
  const FrameLayout& f = job.layout;
  // Disposal fills the low three bits and reserved the three above: disposal 2 with reserved 1
  // gives 10. checkFrame holds both to 0 to 7, so they cannot run into each other.
  control_.disposalMethod = f.disposal + 8 * f.reserved;
  control_.userInput = f.userInput;
  control_.hasTransparency = f.transparent >= 0;
  // The field is written even without transparency, and -1 does not fit its byte, so 0 stands in
  // with the flag off.
  control_.transparentIndex = f.transparent >= 0 ? f.transparent : 0;
  control_.delayTime = f.delay;
  descriptor_.left = f.left;
  descriptor_.top = f.top;
  descriptor_.width = f.width;
  descriptor_.height = f.height;
  descriptor_.hasLocalTable = f.tableCount > 0 ? 1 : 0;
  descriptor_.setColorCount(f.tableCount);
  // Points into the job, which must stay alive until the blocks are written below.
  localTable_.rgb = f.table.data();
  localTable_.setColorCount(f.tableCount);
  imageData_.setFrame(job.pixels, f.width, f.height);
  imageData_.setCodeSize(f.codeSize);
  // The blocks serve every frame, so the last link is set each time: to the ready bytes of a
  // banded frame, or to the block that compresses the pixels.
  encodedData_.bytes = encoded;
  localTable_.next = encoded != nullptr ? static_cast<Block*>(&encodedData_)
                                        : static_cast<Block*>(&imageData_);
  if (framesWritten_.load(std::memory_order_relaxed) == 0) {
    header_.write(file);
  } else {
    control_.write(file);
  }
  // The stream's error flag stays set once a write fails, so one look after the whole frame is
  // enough.
  if (std::ferror(file) != 0) {
    const int error = sink_->lastError();
    return {QUORB_ERROR_WRITE, error != 0 ? error : errno};
  }
  // Counted after the check, so a frame that failed to write is not reported as written.
  framesWritten_.fetch_add(1, std::memory_order_relaxed);
  // The stream's place, where it has one; else the header and the frames'
  // image data as far as they are known.
  const long at = std::ftell(file);
  // ftell gives -1 on a stream without a position, such as a pipe; then only frames compressed
  // beforehand add their size here.
  if (at >= 0) {
    bytesWritten_.store(static_cast<uint64_t>(at), std::memory_order_relaxed);
  } else if (encoded != nullptr) {
    bytesWritten_.fetch_add(encoded->size(), std::memory_order_relaxed);
  }
  return {};
}

Outcome Encoder::finish() {
  // The color stage may hold frames until now, so it runs before framesAdded_ is looked at and
  // before the queue is drained.
  if (color_ != nullptr) {
    if (Outcome planned = color_->finish(); !planned.ok()) {
      // Having no frames does not end the encoder; any other failure does.
      return planned.code == QUORB_ERROR_NO_FRAMES ? planned : fail(planned);
    }
  }
  if (framesAdded_ == 0) return {QUORB_ERROR_NO_FRAMES};
  if (Outcome drained = queue_->drain(); !drained.ok()) return fail(drained);
  // Looked at after the drain, so a cancel that came during the last frames does not end in a
  // finished file.
  if (cancelled_.load(std::memory_order_relaxed))
    return fail({QUORB_CANCELLED});
  queue_->stop();
  Outcome opened;
  std::FILE* file = sink_->stream(opened);
  if (file == nullptr) return fail(opened);
  // The queue is drained and stopped by now, so this byte follows the last frame.
  std::fputc(kTrailer, file);
  if (Outcome placed = sink_->finish(); !placed.ok()) return fail(placed);
  ended_ = true;
  return {};
}

// ended_ keeps the sink from being aborted after finish() or fail(), or by a second call.
void Encoder::abort() {
  if (queue_ != nullptr) queue_->stop();
  if (!ended_ && sink_ != nullptr) sink_->abort();
  ended_ = true;
}

}  // namespace quorb
