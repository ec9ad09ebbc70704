// quorb._host.Encoder: one quorb_encoder (include/quorb/quorb.h) for a
// Python caller, with a path (the file made whole under a temporary name
// and put in place by finish) or memory (finish returns the bytes). It
// takes indexed frames (add_frame) or color frames (add_color), which the
// encoder's color stage turns into indexed frames, gathered or streamed.
//
// The GIL is released while the encoder works. Ctrl-C: while a call of
// the main thread works, a handler of SIGINT stands in front of Python's
// and calls quorb_cancel (which is async-signal-safe) before it hands the
// signal on to Python's, so that the call returns at once with
// QUORB_CANCELLED (the frame being compressed, at most, is finished first)
// and KeyboardInterrupt is raised as it returns. Once quorb_finish has
// begun to put the file in place, it finishes that first: the file is then
// in place when KeyboardInterrupt is raised. The handler stands only when
// Python's handler of SIGINT is its own default one, which raises
// KeyboardInterrupt; a handler of the caller's own runs as Python runs it,
// between calls.
#include "encoder_binding.h"

#include <pybind11/numpy.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "entry/errors.h"
#include "quorb/quorb.h"

namespace py = pybind11;

namespace quorb::python {
namespace {

// The encoder a call of the main thread works on, for the handler.
std::atomic<quorb_encoder*> watchedEncoder{nullptr};
// Handlers running now (on any thread).
std::atomic<int> handlersRunning{0};
// Python's handler while ours stands in front of it.
struct sigaction pythonHandler {};

void onInterrupt(int number, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  handlersRunning.fetch_add(1);
  if (quorb_encoder* encoder = watchedEncoder.load()) quorb_cancel(encoder);
  if ((static_cast<unsigned>(pythonHandler.sa_flags) & SA_SIGINFO) != 0) {
    pythonHandler.sa_sigaction(number, info, context);
  } else if (pythonHandler.sa_handler != SIG_DFL &&
             pythonHandler.sa_handler != SIG_IGN) {
    pythonHandler.sa_handler(number);
  }
  handlersRunning.fetch_sub(1);
  errno = savedErrno;
}

// Python's main thread, and what tells that Python's handler of SIGINT is
// its default one; set when the module is imported, kept until the process
// ends (never released, as the interpreter may be gone by then).
unsigned long mainThread = 0;
py::object* getSignal = nullptr;
py::object* defaultHandler = nullptr;
py::object* sigint = nullptr;

bool interruptRaisesKeyboardInterrupt() {
  if (PyThread_get_thread_ident() != mainThread) return false;
  const py::object current = (*getSignal)(*sigint);
  return current.is(*defaultHandler);
}

// Our handler in front of Python's for the length of a blocking call.
class InterruptWatch {
 public:
  explicit InterruptWatch(quorb_encoder* encoder) {
    if (watchedEncoder.load() != nullptr ||
        !interruptRaisesKeyboardInterrupt()) {
      return;
    }
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0) return;
    const bool function =
        (static_cast<unsigned>(current.sa_flags) & SA_SIGINFO) != 0 ||
        (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (!function) return;
    pythonHandler = current;
    struct sigaction ours = current;  // the same mask and flags
    ours.sa_flags =
        static_cast<int>(static_cast<unsigned>(ours.sa_flags) | SA_SIGINFO);
    ours.sa_sigaction = &onInterrupt;
    watchedEncoder.store(encoder);
    if (sigaction(SIGINT, &ours, nullptr) != 0) {
      watchedEncoder.store(nullptr);
      return;
    }
    active_ = true;
  }
  ~InterruptWatch() { end(); }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  void end() {
    if (!active_) return;
    active_ = false;
    sigaction(SIGINT, &pythonHandler, nullptr);
    watchedEncoder.store(nullptr);
    // A handler that began on another thread before the restore ends
    // before the encoder may go.
    while (handlersRunning.load() != 0) {
    }
  }

 private:
  bool active_ = false;
};

py::object* encodeError = nullptr;

// The module's error for a code, as the module reports it (entry/): the
// codes a write can end in; writeFailure for any other failure of the
// encoder. None for the codes of an argument or of the order of calls,
// which the package's own checks keep from the encoder.
const ErrorText* moduleErrorOf(quorb_code code) {
  struct Row {
    quorb_code code;
    WriteError error;
  };
  static constexpr Row kRows[] = {
      {QUORB_ERROR_PIXELS, WriteError::pixelValueTooLarge},
      {QUORB_ERROR_OUT_OF_MEMORY, WriteError::outOfMemory},
      {QUORB_ERROR_OPEN, WriteError::overwriteFailure},
      {QUORB_ERROR_APPEND_OPEN, WriteError::appendFailure},
      {QUORB_ERROR_NOT_GIF89A, WriteError::badAppendFormat},
      {QUORB_ERROR_WRITE, WriteError::writeFailure},
  };
  for (const Row& row : kRows) {
    if (row.code == code) return &errorText(row.error);
  }
  if (code >= QUORB_CANCELLED) return &errorText(WriteError::writeFailure);
  return nullptr;
}

// Raises EncodeError((code, identifier, message, errno)); identifier and
// message are None and quorb's sentence for a code the module has no
// error for, errno None where there is none.
[[noreturn]] void raiseFailure(quorb_code code, int errorNumber) {
  const ErrorText* text = moduleErrorOf(code);
  const py::object identifier =
      text != nullptr ? py::object(py::str(text->identifier)) : py::none();
  const py::str message(text != nullptr ? text->message : quorb_strerror(code));
  const py::object number =
      errorNumber != 0 ? py::object(py::int_(errorNumber)) : py::none();
  const py::tuple details =
      py::make_tuple(static_cast<int>(code), identifier, message, number);
  PyErr_SetObject(encodeError->ptr(), details.ptr());
  throw py::error_already_set();
}

// A table of (n, 3) uint8, n from 1 to 256.
py::array_t<uint8_t, py::array::c_style> tableOf(const py::handle& given) {
  auto table =
      py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(
          given);
  if (!table || table.ndim() != 2 || table.shape(1) != 3 ||
      table.shape(0) < 1 || table.shape(0) > 256) {
    throw py::value_error("quorb: a table of (1 to 256, 3) uint8");
  }
  return table;
}

int intOf(py::ssize_t value) { return static_cast<int>(value); }

// A name of the package's and the value of the C API's enum it stands for.
template <class Choice>
struct Named {
  const char* name;
  Choice value;
};

template <class Choice, size_t count>
Choice choiceOf(const std::string& name, const Named<Choice> (&rows)[count]) {
  for (const Named<Choice>& row : rows) {
    if (name == row.name) return row.value;
  }
  throw py::value_error("quorb: unknown color setting " + name);
}

constexpr Named<quorb_dither> kDithers[] = {
    {"auto", QUORB_DITHER_AUTO},
    {"none", QUORB_DITHER_NONE},
    {"ordered", QUORB_DITHER_ORDERED},
    {"diffusion", QUORB_DITHER_DIFFUSION}};
constexpr Named<quorb_palette> kPalettes[] = {{"auto", QUORB_PALETTE_AUTO},
                                              {"global", QUORB_PALETTE_GLOBAL},
                                              {"frame", QUORB_PALETTE_FRAME}};
constexpr Named<quorb_color_mode> kModes[] = {
    {"gathered", QUORB_COLOR_GATHERED}, {"streamed", QUORB_COLOR_STREAMED}};

// One thread (the caller's) where the process runs under a limit of its
// address space, else 0 (the process's budget). An encoder starts its
// workers with its first frames; a worker whose first memory (the C++
// runtime's for its thread) cannot be had ends the process, as glibc
// cannot go on without it, where the caller's thread would have ended in
// MemoryError.
int threadsUnderTheLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return 1;
  }
  return 0;
}

// Whether axis `axis` of an array steps `bytes` bytes. An axis of one
// element steps nowhere, whatever its stride says (NumPy gives a new axis,
// as in frame[..., None], a stride of 0).
bool strideIs(const py::array& a, py::ssize_t axis, py::ssize_t bytes) {
  return a.shape(axis) == 1 || a.strides(axis) == bytes;
}

// Whether an array's rows, each of `row` bytes, lie apart without
// overlapping; and the bytes from one row to the next.
bool rowsApart(const py::array& a, py::ssize_t row) {
  return a.shape(0) == 1 || a.strides(0) >= row;
}
size_t rowStride(const py::array& a, py::ssize_t row) {
  return static_cast<size_t>(a.shape(0) == 1 ? row : a.strides(0));
}

class Encoder {
 public:
  Encoder(const py::object& path, int screenWidth, int screenHeight,
          const py::object& table, int background, int aspect, int loop,
          const py::bytes& comment, int differences, int bands, int threads,
          int quality, const std::string& dither, const std::string& palette,
          const std::string& mode, int lookahead, int alphaThreshold, int lossy,
          uint64_t maxBytes) {
    quorb_options options;
    quorb_options_init(&options);
    options.screen_width = screenWidth;
    options.screen_height = screenHeight;
    py::array_t<uint8_t, py::array::c_style> global;
    if (!table.is_none()) {
      global = tableOf(table);
      options.global_colors = global.data();
      options.global_count = intOf(global.shape(0));
    }
    options.background = background;
    options.aspect = aspect;
    options.loop = loop;
    const std::string commentBytes = comment;
    options.comment = commentBytes.data();
    options.comment_length = commentBytes.size();
    options.differences = differences;
    options.bands = bands;
    options.threads = threads > 0 ? threads : threadsUnderTheLimit();
    options.color.quality = quality;
    options.color.dither = choiceOf(dither, kDithers);
    options.color.palette = choiceOf(palette, kPalettes);
    options.color.mode = choiceOf(mode, kModes);
    options.color.lookahead = lookahead;
    options.color.alpha_threshold = alphaThreshold;
    options.color.lossy = lossy;
    options.color.max_bytes = maxBytes;
    quorb_sink sink{};
    std::string pathBytes;
    if (path.is_none()) {
      sink.kind = QUORB_SINK_MEMORY;
      memory_ = true;
    } else {
      pathBytes = path.cast<std::string>();
      sink.kind = QUORB_SINK_PATH;
      sink.path = pathBytes.c_str();
    }
    quorb_code code = QUORB_OK;
    int errorNumber = 0;
    {
      const py::gil_scoped_release unlocked;
      errno = 0;
      code = quorb_encoder_new(&options, &sink, &encoder_);
      errorNumber = errno;
    }
    if (code != QUORB_OK) raiseFailure(code, errorNumber);
  }

  ~Encoder() {
    // A child made by fork leaves its parent's file in the making alone.
    if (encoder_ == nullptr || getpid() != maker_) return;
    {
      const py::gil_scoped_release unlocked;
      quorb_encoder_free(encoder_);
    }
    encoder_ = nullptr;
  }

  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // pixels: (height, width) uint8 whose rows may lie apart (a row stride),
  // each row's bytes one after the other. table: None (the global table)
  // or the frame's own (n, 3) uint8. keep: the pixels are held, uncopied,
  // until finish or abort.
  void addFrame(const py::array& pixels, int left, int top,
                const py::object& table, int delay, int disposal,
                int transparent, bool userInput, bool keep) {
    if (!pixels.dtype().is(py::dtype::of<uint8_t>()) || pixels.ndim() != 2 ||
        !strideIs(pixels, 1, 1) || !rowsApart(pixels, pixels.shape(1))) {
      throw py::value_error(
          "quorb: a frame of (height, width) uint8 with rows of bytes");
    }
    quorb_frame frame;
    quorb_frame_init(&frame);
    frame.pixels = static_cast<const uint8_t*>(pixels.data());
    frame.width = intOf(pixels.shape(1));
    frame.height = intOf(pixels.shape(0));
    frame.stride = rowStride(pixels, pixels.shape(1));
    frame.left = left;
    frame.top = top;
    py::array_t<uint8_t, py::array::c_style> own;
    if (!table.is_none()) {
      own = tableOf(table);
      frame.table = own.data();
      frame.table_count = intOf(own.shape(0));
    }
    frame.delay = delay;
    frame.disposal = disposal;
    frame.transparent = transparent;
    frame.user_input = userInput ? 1 : 0;
    if (keep) {
      frame.flags = QUORB_FRAME_KEEP_PIXELS;
      kept_.push_back(pixels);
    }
    const quorb_code code =
        blocking([this, &frame] { return quorb_add_frame(encoder_, &frame); });
    if (code != QUORB_OK) fail(code);
  }

  // pixels: (height, width, channels) uint8, channels 1 to 4 (gray, gray
  // and alpha, RGB, RGBA), each row's pixels one after the other; copied,
  // unless keep: then held until finish or abort (gathered frames that lie
  // one after the other are read where they lie).
  void addColor(const py::array& pixels, int left, int top, int delay,
                int disposal, bool userInput, bool keep) {
    if (!pixels.dtype().is(py::dtype::of<uint8_t>()) || pixels.ndim() != 3 ||
        !strideIs(pixels, 2, 1) || !strideIs(pixels, 1, pixels.shape(2)) ||
        !rowsApart(pixels, pixels.shape(1) * pixels.shape(2))) {
      throw py::value_error(
          "quorb: a color frame of (height, width, channels) uint8 with rows "
          "of pixels");
    }
    quorb_color_frame frame;
    quorb_color_frame_init(&frame);
    frame.pixels = static_cast<const uint8_t*>(pixels.data());
    frame.height = intOf(pixels.shape(0));
    frame.width = intOf(pixels.shape(1));
    frame.channels = intOf(pixels.shape(2));
    frame.stride = rowStride(pixels, pixels.shape(1) * pixels.shape(2));
    frame.left = left;
    frame.top = top;
    frame.delay = delay;
    frame.disposal = disposal;
    frame.user_input = userInput ? 1 : 0;
    if (keep) {
      frame.flags = QUORB_FRAME_KEEP_PIXELS;
      kept_.push_back(pixels);
    }
    const quorb_code code =
        blocking([this, &frame] { return quorb_add_color(encoder_, &frame); });
    if (code != QUORB_OK) fail(code);
  }

  // Writes the trailer and puts the file in place; for memory, the bytes.
  py::object finish() {
    const quorb_code code = blocking([this] { return quorb_finish(encoder_); });
    kept_.clear();
    if (code != QUORB_OK) fail(code);
    if (!memory_) return py::none();
    void* bytes = nullptr;
    size_t size = 0;
    const quorb_code taken = quorb_take_memory(encoder_, &bytes, &size);
    if (taken != QUORB_OK) fail(taken);
    py::bytes result(static_cast<const char*>(bytes), size);
    quorb_free(bytes);
    return std::move(result);
  }

  // After finish failed for a max_bytes no setting reaches: the bytes the
  // smallest reaches.
  uint64_t smallestBytes() const {
    uint64_t bytes = 0;
    quorb_smallest_bytes(encoder_, &bytes);
    return bytes;
  }

  // Drops the output: the temporary file goes, the old file stays.
  void abort() {
    if (getpid() != maker_) return;
    {
      const py::gil_scoped_release unlocked;
      quorb_abort(encoder_);
    }
    kept_.clear();
  }

 private:
  // A call of the encoder with the GIL released and Ctrl-C watched (see
  // the top of this file); KeyboardInterrupt is raised as it returns, if
  // it came.
  template <class Call>
  quorb_code blocking(Call call) {
    InterruptWatch watch(encoder_);
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    quorb_code code = QUORB_OK;
    {
      const py::gil_scoped_release unlocked;
      code = call();
    }
    watch.end();
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (code == QUORB_CANCELLED) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
      throw py::error_already_set();
    }
    return code;
  }

  // Raises the failure of a call: a refused argument as it is, a sticky
  // failure with the errno that came with it.
  [[noreturn]] void fail(quorb_code code) {
    int errorNumber = 0;
    if (quorb_status(encoder_, &errorNumber) != code) errorNumber = 0;
    raiseFailure(code, errorNumber);
  }

  quorb_encoder* encoder_ = nullptr;
  pid_t maker_ = getpid();
  bool memory_ = false;
  std::vector<py::array> kept_;
};

}  // namespace

void bindEncoder(py::module_& module) {
  mainThread = py::module_::import("threading")
                   .attr("main_thread")()
                   .attr("ident")
                   .cast<unsigned long>();
  const py::module_ signalModule = py::module_::import("signal");
  getSignal = new py::object(signalModule.attr("getsignal"));
  defaultHandler = new py::object(signalModule.attr("default_int_handler"));
  sigint = new py::object(signalModule.attr("SIGINT"));
  encodeError = new py::object(py::reinterpret_steal<py::object>(
      PyErr_NewException("quorb._host.EncodeError", PyExc_Exception, nullptr)));
  module.attr("EncodeError") = *encodeError;
  // The codes the package tells the caller of in its own terms.
  module.attr("ERROR_RECTANGLE") = static_cast<int>(QUORB_ERROR_RECTANGLE);
  module.attr("ERROR_DISPOSAL") = static_cast<int>(QUORB_ERROR_DISPOSAL);
  module.attr("ERROR_MAX_BYTES") = static_cast<int>(QUORB_ERROR_MAX_BYTES);

  py::class_<Encoder>(module, "Encoder")
      .def(py::init<const py::object&, int, int, const py::object&, int, int,
                    int, const py::bytes&, int, int, int, int,
                    const std::string&, const std::string&, const std::string&,
                    int, int, int, uint64_t>(),
           py::arg("path"), py::arg("screen_width"), py::arg("screen_height"),
           py::arg("table"), py::arg("background") = 0, py::arg("aspect") = 0,
           py::arg("loop") = -1, py::arg("comment") = py::bytes(),
           py::arg("differences") = 0, py::arg("bands") = 0,
           py::arg("threads") = 0, py::arg("quality") = 90,
           py::arg("dither") = "auto", py::arg("palette") = "auto",
           py::arg("mode") = "gathered", py::arg("lookahead") = 16,
           py::arg("alpha_threshold") = 128, py::arg("lossy") = 0,
           py::arg("max_bytes") = 0,
           "A new encoder: path (bytes) made whole and put in place by "
           "finish, or None for memory; table None for none (color frames "
           "make their own). dither: auto, none, ordered, diffusion; "
           "palette: auto, global, frame; mode: gathered, streamed. Raises "
           "EncodeError.")
      .def("add_frame", &Encoder::addFrame, py::arg("pixels"),
           py::arg("left") = 0, py::arg("top") = 0,
           py::arg("table") = py::none(), py::arg("delay") = 0,
           py::arg("disposal") = 0, py::arg("transparent") = -1,
           py::arg("user_input") = false, py::arg("keep") = false)
      .def("add_color", &Encoder::addColor, py::arg("pixels"),
           py::arg("left") = 0, py::arg("top") = 0, py::arg("delay") = 0,
           py::arg("disposal") = 0, py::arg("user_input") = false,
           py::arg("keep") = false)
      .def("finish", &Encoder::finish)
      .def("smallest_bytes", &Encoder::smallestBytes)
      .def("abort", &Encoder::abort);
}

}  // namespace quorb::python
