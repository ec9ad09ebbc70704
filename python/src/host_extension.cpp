// quorb._host: the numeric host for Python. Every host operation of the
// module (host/zn.cpp, host/znt.cpp) is compiled into this extension and
// works on host arrays that wrap NumPy arrays without copying their
// elements; call() loads the module file as a host does and calls
// zntFunction with them.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/task_runner.h"
#include "color/convert.h"
#include "encoder_binding.h"
#include "entry/errors.h"
#include "interface/arguments.h"
#include "tests/host/gif_arguments.h"
#include "tests/host/host_array.h"
#include "tests/host/load_module.h"

namespace py = pybind11;
using quorb::host::ElementType;

namespace {

// Python loads an extension with RTLD_LOCAL, so the host operations defined
// here would not be visible to the module, which resolves them from the
// process. Opening this extension once more with RTLD_GLOBAL (RTLD_NOLOAD:
// it is already loaded) moves its symbols into the global scope, where the
// module's undefined znGetData, zntErrMsgIdAndTxt, ... find them.
void exportHostOperations() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&znCalloc), &self) == 0 ||
      self.dli_fname == nullptr) {
    throw std::runtime_error("quorb._host: cannot find its own file");
  }
  if (dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) == nullptr) {
    throw std::runtime_error(std::string("quorb._host: ") + dlerror());
  }
}

// The module at path, loaded once. A module that cannot be loaded is an
// ImportError with the loader's reason; for want of memory (the loader could
// not map its segments, as under an address-space limit) a MemoryError.
const quorb::host::LoadedModule& loadedModule(const std::string& path) {
  static std::map<std::string, std::unique_ptr<quorb::host::LoadedModule>>
      modules;
  auto& slot = modules[path];
  if (slot) return *slot;
  try {
    slot = std::make_unique<quorb::host::LoadedModule>(path);
  } catch (const std::runtime_error& error) {
    const std::string reason = error.what();
    const bool memory =
        reason.find("failed to map segment") != std::string::npos ||
        reason.find("annot allocate memory") != std::string::npos;
    const std::string text =
        (memory ? "quorb: not enough memory to load the module: "
                : "quorb: the module cannot be loaded: ") +
        reason;
    PyErr_SetString(memory ? PyExc_MemoryError : PyExc_ImportError,
                    text.c_str());
    throw py::error_already_set();
  }
  return *slot;
}

// What the last call on this thread passed and left: each Python thread
// sees its own calls, whatever the others do meanwhile.
struct LastCall {
  std::vector<uintptr_t> addresses;  // data of each host array passed
  size_t buffersLeft = 0;
};
thread_local LastCall lastCall;

ElementType elementTypeOf(const py::array& a) {
  const py::dtype dtype = a.dtype();
  if (dtype.is(py::dtype::of<uint8_t>())) return ElementType::uint8;
  if (dtype.is(py::dtype::of<double>())) return ElementType::float64;
  if (dtype.is(py::dtype::of<int32_t>())) return ElementType::int32;
  if (dtype.is(py::dtype::of<float>())) return ElementType::single;
  throw py::type_error(
      "quorb: host arrays are uint8, float64, int32, float32 or text, not " +
      py::str(static_cast<const py::object&>(dtype)).cast<std::string>());
}

// A str or bytes argument: a character array of 1 by n (0 by 0 when empty),
// one byte per character; str is encoded as UTF-8.
HostArray textArray(const py::handle& text) {
  std::string bytes = py::isinstance<py::bytes>(text)
                          ? text.cast<std::string>()
                          : py::str(text).cast<std::string>();
  return quorb::host::charArray(bytes);
}

// The 14 arguments at their places in the call: (name in Python, the name
// the module's messages know it by).
py::tuple argumentNames() {
  py::list list;
  for (const quorb::ArgumentRow& row : quorb::kArgumentRows) {
    list.append(py::make_tuple(row.pythonName, row.name));
  }
  return py::tuple(list);
}

// The errors about the file itself (it cannot be opened, is not a GIF89a
// file to append to, or cannot be written): identifier -> message.
py::dict fileErrors() {
  using quorb::WriteError;
  py::dict errors;
  for (WriteError error :
       {WriteError::overwriteFailure, WriteError::appendFailure,
        WriteError::badAppendFormat, WriteError::writeFailure}) {
    errors[quorb::errorText(error).identifier] =
        quorb::errorText(error).message;
  }
  return errors;
}

// Every error of the module: identifier -> message.
py::dict allErrors() {
  py::dict errors;
  for (const quorb::ErrorText& text : quorb::kErrorTable) {
    errors[text.identifier] = text.message;
  }
  return errors;
}

template <class Choice>
Choice choiceOf(const std::string& name,
                const std::vector<std::pair<std::string, Choice>>& choices) {
  for (const auto& [text, choice] : choices)
    if (text == name) return choice;
  throw py::value_error("quorb: unknown choice " + name);
}

quorb::color::ClipView clipOf(
    const py::array_t<uint8_t, py::array::c_style | py::array::forcecast>&
        frames,
    int32_t alphaThreshold) {
  if (frames.ndim() != 4)
    throw py::value_error("quorb: colors of (frames, height, width, channels)");
  return {frames.data(),
          frames.shape(0),
          static_cast<int32_t>(frames.shape(1)),
          static_cast<int32_t>(frames.shape(2)),
          static_cast<int32_t>(frames.shape(3)),
          alphaThreshold};
}

// RGB(A) frames (frames, height, width, channels) of uint8 to indexed
// frames and tables, with the color layer, as the encoder's gathered color
// stage converts them: what the tests compare the files it writes with.
// Returns (palettes, frames): each
// palette an (n, 3) uint8 array; each frame a tuple (indices (height,
// width) uint8, left, top, palette, transparent index or -1, disposal,
// summed squared error, opaque pixels). lossy: 0 to 100; maxBytes above 0:
// the best-looking file within that many bytes, else ValueError with the
// bytes the smallest setting reaches.
py::tuple convertColors(
    const py::array_t<uint8_t, py::array::c_style | py::array::forcecast>&
        frames,
    int32_t quality, const std::string& dither, const std::string& palette,
    bool differences, int32_t alphaThreshold, int32_t threads, int32_t lossy,
    uint64_t maxBytes) {
  namespace color = quorb::color;
  const color::ClipView clip = clipOf(frames, alphaThreshold);
  color::ColorSettings settings;
  settings.quality = quality;
  settings.dither = choiceOf<color::DitherChoice>(
      dither, {{"auto", color::DitherChoice::automatic},
               {"none", color::DitherChoice::none},
               {"ordered", color::DitherChoice::ordered},
               {"diffusion", color::DitherChoice::diffusion}});
  settings.palette = choiceOf<color::PaletteChoice>(
      palette, {{"auto", color::PaletteChoice::automatic},
                {"global", color::PaletteChoice::global},
                {"frame", color::PaletteChoice::frame}});
  settings.differences = differences;
  settings.threads = threads > 0 ? threads : quorb::configuredThreads();
  settings.lossy = lossy;
  color::Animation animation;
  color::Within within;
  {
    py::gil_scoped_release unlocked;
    if (maxBytes > 0) {
      within = color::convertWithin(clip, settings, maxBytes);
      animation = std::move(within.animation);
    } else {
      animation = color::convertClip(clip, settings);
    }
  }
  if (maxBytes > 0 && !within.met)
    throw py::value_error("max_bytes: no setting makes the file as small as " +
                          std::to_string(maxBytes) +
                          " bytes; the smallest reaches " +
                          std::to_string(within.bytes));
  py::list palettes;
  for (const color::Palette& p : animation.palettes) {
    py::array_t<uint8_t> table(
        {static_cast<py::ssize_t>(p.size()), py::ssize_t{3}});
    std::memcpy(table.mutable_data(), p.data(), p.size() * 3);
    palettes.append(table);
  }
  py::list out;
  for (color::EncodedFrame& f : animation.frames) {
    // The frame's own pixels, handed to NumPy without a copy.
    auto* pixels = new std::vector<uint8_t>(std::move(f.indices));
    const py::capsule owner(
        pixels, [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
    const py::array_t<uint8_t> indices(
        {static_cast<py::ssize_t>(f.height), static_cast<py::ssize_t>(f.width)},
        pixels->data(), owner);
    out.append(py::make_tuple(indices, f.left, f.top, f.palette, f.transparent,
                              f.disposal, f.squaredError, f.opaquePixels));
  }
  return py::make_tuple(palettes, out);
}

}  // namespace

PYBIND11_MODULE(_host, m) {
  exportHostOperations();
  m.doc() =
      "The numeric host of quorb: host arrays over NumPy arrays, and the call "
      "of zntFunction.";

  // args: each a str/bytes (text) or a NumPy array in the host's storage
  // order (first dimension fastest: Fortran order), of at least 2 dims.
  // Returns None on success, else (identifier, message).
  m.def(
      "call",
      [](const std::string& modulePath, const py::list& args) -> py::object {
        const quorb::host::LoadedModule& module = loadedModule(modulePath);
        std::vector<HostArray> arrays;
        std::vector<py::array> kept;  // alive for the length of the call
        arrays.reserve(args.size());
        for (const py::handle& arg : args) {
          if (py::isinstance<py::str>(arg) || py::isinstance<py::bytes>(arg)) {
            arrays.push_back(textArray(arg));
            continue;
          }
          py::array a = py::reinterpret_borrow<py::array>(arg);
          if ((a.flags() & py::array::f_style) == 0 && a.size() > 1) {
            throw py::value_error(
                "quorb: host arrays must be in Fortran order");
          }
          std::vector<int32_t> dims;
          for (py::ssize_t i = 0; i < a.ndim(); ++i)
            dims.push_back(static_cast<int32_t>(a.shape(i)));
          while (dims.size() < 2) dims.insert(dims.begin(), 1);
          arrays.push_back(quorb::host::wrapArray(elementTypeOf(a), dims,
                                                  const_cast<void*>(a.data())));
          kept.push_back(a);
        }
        std::vector<const HostArray*> inputs;
        lastCall.addresses.clear();
        for (const HostArray& a : arrays) {
          inputs.push_back(&a);
          lastCall.addresses.push_back(reinterpret_cast<uintptr_t>(a.data));
        }
        quorb::host::CallResult result;
        {
          py::gil_scoped_release unlocked;
          result = module.call(inputs);
        }
        lastCall.buffersLeft = result.buffersLeft + result.buffersAtError;
        if (result.ok()) return py::none();
        return py::make_tuple(result.identifier, result.message);
      });

  m.def("convert_colors", &convertColors, py::arg("frames"), py::arg("quality"),
        py::arg("dither"), py::arg("palette"), py::arg("differences"),
        py::arg("alpha_threshold"), py::arg("threads") = 0,
        py::arg("lossy") = 0, py::arg("max_bytes") = 0);

  quorb::python::bindEncoder(m);

  m.attr("ARGUMENTS") = argumentNames();
  m.attr("FILE_ERRORS") = fileErrors();
  m.attr("ERRORS") = allErrors();

  m.def(
      "diagnostic_last_call",
      [] { return py::make_tuple(lastCall.addresses, lastCall.buffersLeft); },
      "Diagnostics of this thread's last call of the module: (the data "
      "address of each host array passed, to show that nothing was copied; "
      "the host buffers the call still held when it ended, which the host "
      "then freed).");
}
