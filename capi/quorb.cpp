// The C API: each call checks its pointers, holds the encoder against a
// second thread, and hands on to encoder/; nothing thrown leaves it.
#include "quorb/quorb.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "base/status_text.h"
#include "encoder/append.h"
#include "encoder/color_stage.h"
#include "encoder/encoder.h"
#include "encoder/indexed_differences.h"
#include "encoder/indices.h"

// Members are destroyed in reverse order, so the encoder goes first, while the cancel flag it was
// given at construction still exists.
struct quorb_encoder {
  std::atomic<bool> cancelled{false};  // lock-free: set by a signal handler
  std::atomic<bool> inCall{false};
  std::unique_ptr<quorb::Encoder> encoder;
};
static_assert(std::atomic<bool>::is_always_lock_free,
              "quorb_cancel stores into an atomic from a signal handler");

namespace {

// Color frames and indexed frame differences where the color layer is linked
// in: libquorb and the Python extension; the module's encoders take indexed
// frames alone.
#if defined(QUORB_COLOR_LAYER)
constexpr quorb::ColorLayer kColorLayer = {&quorb::makeColorStage,
                                           &quorb::makeIndexedDifferences};
#else
constexpr quorb::ColorLayer kColorLayer = {};
#endif

// One thread in a call on an encoder at a time; a second is refused.
class CallGuard {
 public:
  // exchange returns the old value: the first caller gets false and enters, a second gets true and
  // is turned away without waiting. A null encoder never enters.
  explicit CallGuard(quorb_encoder* e)
      : e_(e), entered_(e != nullptr && !e->inCall.exchange(true)) {}
  // Only the guard that set the flag clears it; a refused one must leave it to the call still
  // running.
  ~CallGuard() {
    if (entered_) e_->inCall.store(false);
  }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;
  bool entered() const { return entered_; }

 private:
  quorb_encoder* e_;
  bool entered_;
};

// Runs step under the guard, after checks in a fixed order: a failure already held, then the ended
// state, then a pending cancel. So step starts only on an encoder that is neither failed, ended
// nor cancelled at that moment. Exceptions become codes here; as the function is noexcept, one
// thrown by fail inside a handler would end the program.
template <class Step>
quorb_code guarded(quorb_encoder* e, Step step) noexcept {
  if (e == nullptr) return QUORB_ERROR_NULL;
  const CallGuard guard(e);
  if (!guard.entered()) return QUORB_ERROR_BUSY;
  try {
    if (const quorb::Outcome failed = e->encoder->status(); !failed.ok()) {
      return failed.code;
    }
    if (e->encoder->ended()) return QUORB_ERROR_ENDED;
    if (e->encoder->cancelled()) {
      return e->encoder->fail({QUORB_CANCELLED, 0}).code;
    }
    return step(*e->encoder).code;
  } catch (const std::bad_alloc&) {
    // Goes through fail rather than returning the bare code, so that ENOMEM reaches the encoder
    // along with it.
    return e->encoder->fail({QUORB_ERROR_OUT_OF_MEMORY, ENOMEM}).code;
  } catch (...) {
    return e->encoder->fail({QUORB_ERROR_INTERNAL, 0}).code;
  }
}

}  // namespace

extern "C" {

const char* quorb_strerror(quorb_code code) { return quorb::statusText(code); }

const char* quorb_version(void) { return QUORB_VERSION_TEXT; }

// Zeroes the whole struct, then sets the fields whose default is not zero. A caller such as
// GifWriter calls this first and then overwrites what it needs.
void quorb_options_init(quorb_options* options) {
  if (options == nullptr) return;
  *options = quorb_options{};
  options->struct_size = sizeof(quorb_options);
  options->screen_width = -1;
  options->screen_height = -1;
  options->loop = -1;
  options->differences = -1;
  options->bands = -1;
  options->color.quality = 90;
  options->color.dither = QUORB_DITHER_AUTO;
  options->color.palette = QUORB_PALETTE_AUTO;
  options->color.mode = QUORB_COLOR_GATHERED;
  options->color.lookahead = 16;
  options->color.alpha_threshold = 128;
}

void quorb_frame_init(quorb_frame* frame) {
  if (frame == nullptr) return;
  *frame = quorb_frame{};
  frame->struct_size = sizeof(quorb_frame);
  // -1 and not the zeroed value, since 0 is a valid color index.
  frame->transparent = -1;
}

void quorb_color_frame_init(quorb_color_frame* frame) {
  if (frame == nullptr) return;
  *frame = quorb_color_frame{};
  frame->struct_size = sizeof(quorb_color_frame);
  frame->channels = 3;
}

// Checks the arguments, opens the sink and builds the encoder around it. The result pointer is
// nulled early and set only once all has succeeded, so after a later failure the caller holds null
// and has nothing to free.
quorb_code quorb_encoder_new(const quorb_options* options,
                             const quorb_sink* sink, quorb_encoder** encoder) {
  if (encoder == nullptr) return QUORB_ERROR_NULL;
  *encoder = nullptr;
  if (options == nullptr || sink == nullptr) return QUORB_ERROR_NULL;
  if (const quorb_code code = quorb::checkOptions(*options); code != QUORB_OK)
    return code;
  const bool needsPath =
      sink->kind == QUORB_SINK_PATH || sink->kind == QUORB_SINK_IN_PLACE;
  // Each kind is checked for the one field it cannot do without: a path, a write function, or a
  // descriptor of 0 or more.
  if ((needsPath && sink->path == nullptr) ||
      (sink->kind == QUORB_SINK_CALLBACK && sink->write == nullptr) ||
      (sink->kind == QUORB_SINK_FD && sink->fd < 0)) {
    return QUORB_ERROR_SINK;
  }
  try {
    // Made before the sink and the encoder because both are given its cancel flag. Until release,
    // the unique_ptr frees it on each early return or exception.
    auto made = std::make_unique<quorb_encoder>();
    quorb::Outcome opened;
    std::unique_ptr<quorb::Sink> output =
        quorb::openSink(*sink, made->cancelled, opened);
    if (output == nullptr) {
      // There is no encoder yet that quorb_status could ask, so the error number goes out in
      // errno.
      errno = opened.errorNumber;
      return opened.code;
    }
    made->encoder = std::make_unique<quorb::Encoder>(
        *options, std::move(output), kColorLayer, made->cancelled);
    *encoder = made.release();
    return QUORB_OK;
  } catch (const std::bad_alloc&) {
    return QUORB_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return QUORB_ERROR_INTERNAL;
  }
}

// A null frame is refused here, before the guard is taken; a null encoder is left to guarded.
quorb_code quorb_add_frame(quorb_encoder* encoder, const quorb_frame* frame) {
  if (frame == nullptr) return QUORB_ERROR_NULL;
  return guarded(encoder,
                 [frame](quorb::Encoder& e) { return e.addFrame(*frame); });
}

quorb_code quorb_add_color(quorb_encoder* encoder,
                           const quorb_color_frame* frame) {
  if (frame == nullptr) return QUORB_ERROR_NULL;
  return guarded(encoder,
                 [frame](quorb::Encoder& e) { return e.addColor(*frame); });
}

quorb_code quorb_finish(quorb_encoder* encoder) {
  return guarded(encoder, [](quorb::Encoder& e) { return e.finish(); });
}

// Repeats the busy and failure checks of guarded but leaves out the ended one, so an encoder that
// has ended can still hand over its bytes.
quorb_code quorb_take_memory(quorb_encoder* encoder, void** bytes,
                             size_t* size) {
  if (encoder == nullptr || bytes == nullptr || size == nullptr) {
    return QUORB_ERROR_NULL;
  }
  const CallGuard guard(encoder);
  if (!guard.entered()) return QUORB_ERROR_BUSY;
  if (const quorb::Outcome failed = encoder->encoder->status(); !failed.ok()) {
    return failed.code;
  }
  return encoder->encoder->takeMemory(bytes, size) ? QUORB_OK
                                                   : QUORB_ERROR_NOT_MEMORY;
}

// Ends in std::free, so it takes only memory from the malloc family; null does nothing.
void quorb_free(void* bytes) { std::free(bytes); }

void quorb_abort(quorb_encoder* encoder) {
  if (encoder == nullptr) return;
  // With another call in progress this returns without aborting. There is no code to return, so
  // exceptions are dropped.
  const CallGuard guard(encoder);
  if (!guard.entered()) return;
  try {
    encoder->encoder->abort();
  } catch (...) {
  }
}

// Takes no guard, so it can act while another thread is inside a call. It only sets the flag;
// guarded asks for a cancel before each step. Relaxed order is enough because no other data is
// published with the flag.
void quorb_cancel(quorb_encoder* encoder) {
  if (encoder != nullptr) {
    encoder->cancelled.store(true, std::memory_order_relaxed);
  }
}

// Takes no guard. error_number is optional and is zeroed first, so it is defined even when the
// encoder is null.
quorb_code quorb_status(const quorb_encoder* encoder, int* error_number) {
  if (error_number != nullptr) *error_number = 0;
  if (encoder == nullptr) return QUORB_ERROR_NULL;
  const quorb::Outcome status = encoder->encoder->status();
  if (error_number != nullptr) *error_number = status.errorNumber;
  return status.code;
}

// Either result pointer may be null when the caller wants only the other count.
quorb_code quorb_progress(const quorb_encoder* encoder,
                          uint64_t* frames_written, uint64_t* bytes_written) {
  if (encoder == nullptr) return QUORB_ERROR_NULL;
  if (frames_written != nullptr) {
    *frames_written = encoder->encoder->framesWritten();
  }
  if (bytes_written != nullptr) {
    *bytes_written = encoder->encoder->bytesWritten();
  }
  return QUORB_OK;
}

quorb_code quorb_smallest_bytes(const quorb_encoder* encoder, uint64_t* bytes) {
  if (encoder == nullptr || bytes == nullptr) return QUORB_ERROR_NULL;
  *bytes = encoder->encoder->smallestBytes();
  return QUORB_OK;
}

// No other call on the encoder may be running: the delete follows whether or not quorb_abort got
// the guard.
void quorb_encoder_free(quorb_encoder* encoder) {
  if (encoder == nullptr) return;
  quorb_abort(encoder);
  delete encoder;
}

// Works on a path without an encoder, so it maps exceptions itself and gives the error number
// through a pointer. After an exception that number stays 0.
quorb_code quorb_append(const char* path, const quorb_frame* frame,
                        int* error_number) {
  if (error_number != nullptr) *error_number = 0;
  if (path == nullptr || frame == nullptr) return QUORB_ERROR_NULL;
  try {
    const quorb::Outcome appended = quorb::appendFrame(path, *frame);
    if (error_number != nullptr) *error_number = appended.errorNumber;
    return appended.code;
  } catch (const std::bad_alloc&) {
    return QUORB_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return QUORB_ERROR_INTERNAL;
  }
}

quorb_code quorb_check_indices(const uint8_t* pixels, uint64_t count,
                               int entries) {
  // A null pointer is accepted for an empty run. The table bound below follows from the pixel
  // type: a one-byte index reaches 255, so it cannot name more than 256 entries.
  if (pixels == nullptr && count > 0) return QUORB_ERROR_NULL;
  if (entries < 1 || entries > 256) return QUORB_ERROR_TABLE;
  return quorb::indicesBelow(pixels, count, entries) ? QUORB_OK
                                                     : QUORB_ERROR_PIXELS;
}

}  // extern "C"
