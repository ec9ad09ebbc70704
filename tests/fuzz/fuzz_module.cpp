// A structure-aware fuzzer for the module: calls build-fuzz/quorb.so through
// our host with 13 to 15 arguments of every element type, boundary shapes
// and values, images of up to a million pixels made from short patterns,
// both write modes onto files the module wrote or onto chosen bytes, and an
// output budget (RLIMIT_FSIZE). Every failed check aborts.
//
// Checks: the call ends in the outcome that expected_outcome.cpp predicts;
// no host buffer is left; on an error the target is unchanged and no file
// appeared; on success giflib decodes the file back to the input (frames,
// indices, colors, extension fields), an append keeps the first L - 1 bytes,
// the same call twice writes the same bytes, and under a budget below the
// output's length the call reports writeFailure (and an append restores the
// file), at or above it the bytes are those of the unconstrained run.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/fuzz/expected_outcome.h"
#include "tests/host/gif_arguments.h"
#include "tests/host/host_array.h"
#include "tests/host/load_module.h"
#include "tests/support/capture.h"
#include "tests/support/gif_decode.h"
#include "tests/support/output_budget.h"

namespace {

namespace fs = std::filesystem;
using quorb::fuzz::converted;
using quorb::fuzz::Target;
using quorb::host::ElementType;
using namespace quorb::host::argument_names;
using quorb::test::Bytes;

// Aborts so that libFuzzer records the input as a crash. The do-while makes the macro a single
// statement, usable under an if without braces.
#define CHECK(condition, ...)                                                  \
  do {                                                                         \
    if (!(condition)) {                                                        \
      std::fprintf(stderr, "check failed: %s (%s:%d): ", #condition, __FILE__, \
                   __LINE__);                                                  \
      std::fprintf(stderr, __VA_ARGS__);                                       \
      std::fprintf(stderr, "\n");                                              \
      std::abort();                                                            \
    }                                                                          \
  } while (0)

// Set once by LLVMFuzzerInitialize, before the first input runs; the helpers below use it and
// workDir without checking.
const quorb::host::LoadedModule* module = nullptr;
fs::path workDir;

constexpr size_t kMaxPixels = size_t{1} << 20;

// Values on both sides of the byte, 16-bit and 32-bit limits, with fractions that truncate to 0
// and numbers no integer can hold. 65536, for instance, leaves 0 in a 16-bit field.
const double kBoundaryValues[] = {0.0,
                                  1.0,
                                  -1.0,
                                  0.5,
                                  -0.5,
                                  -0.0,
                                  2.0,
                                  3.0,
                                  7.0,
                                  8.0,
                                  255.0,
                                  256.0,
                                  65535.0,
                                  65536.0,
                                  2147483647.0,
                                  2147483648.0,
                                  -2147483648.0,
                                  1e300,
                                  -1e300,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  10.0,
                                  100.0,
                                  0.999};
// The first entries are what an exhausted input picks: keep them valid.
const int32_t kLengths[] = {1, 2, 3, 0, 254, 255, 256, 257, 65535, 65536};
const ElementType kTypes[] = {ElementType::uint8, ElementType::float64,
                              ElementType::char8, ElementType::int32,
                              ElementType::single};

// An exhausted input yields -300 here: ConsumeBool then gives false and the range gives its lower
// end.
double boundaryValue(FuzzedDataProvider& p) {
  if (p.ConsumeBool()) return p.PickValueInArray(kBoundaryValues);
  return p.ConsumeFloatingPointInRange(-300.0, 300.0);
}

// Drawing 1 to 21 and reducing by 21 gives 0 to 20 but maps the lowest draw to 1, so zero bytes in
// the input still lead to a usable length.
int32_t smallLength(FuzzedDataProvider& p) {
  return p.ConsumeBool() ? p.ConsumeIntegralInRange<int32_t>(1, 21) % 21
                         : p.PickValueInArray(kLengths);
}

// Usually the type the argument wants, sometimes any other.
ElementType typeFor(FuzzedDataProvider& p, ElementType wanted) {
  // One draw in ten picks from all types, which may hit the wanted one again. An exhausted input
  // draws 0 and keeps the wanted type.
  return p.ConsumeIntegralInRange(0, 9) == 9 ? p.PickValueInArray(kTypes)
                                             : wanted;
}

// Dimensions whose element count stays within limit.
std::vector<int32_t> boundedDims(std::vector<int32_t> dims, size_t limit) {
  // Takes dimensions from left to right and shrinks one when the product would pass the limit.
  // With a limit of 1048576, {65535, 257, 1, 8} becomes {65535, 16, 1, 1}. After a zero the
  // product stays 0, so later dimensions keep their size, and the division never meets a zero
  // total because only a positive product can exceed the limit.
  size_t total = 1;
  for (int32_t& d : dims) {
    if (d > 0 && total * static_cast<size_t>(d) > limit) {
      d = static_cast<int32_t>(std::max<size_t>(1, limit / total));
    }
    total *= static_cast<size_t>(std::max(d, 0));
  }
  return dims;
}

// Fills a float64 array from the input, with c as the value that repeats once the input runs dry.
// Arrays of another type or without data are left as they were made. In components mode about half
// the values are k / 255, the rest may be boundary values, infinities and NaN included.
void fillDoubles(FuzzedDataProvider& p, HostArray& a, bool components) {
  if (a.type != ElementType::float64 || a.data == nullptr) return;
  auto* values = static_cast<double*>(a.data);
  const size_t n = a.elementCount();
  const double c =
      components ? p.ConsumeProbability<double>() : boundaryValue(p);
  for (size_t i = 0; i < n; ++i) {
    if (components) {
      values[i] =
          p.ConsumeBool()
              ? static_cast<double>(p.ConsumeIntegral<uint8_t>()) / 255.0
              : (p.remaining_bytes() > 0 ? boundaryValue(p) : c);
    } else {
      // The first element gets a fresh draw because it is the one a scalar argument is read from.
      values[i] = i == 0 || p.ConsumeBool() ? boundaryValue(p) : c;
    }
    if (i > 64 && p.remaining_bytes() == 0) values[i] = c;
  }
}

// Overwrites raw bytes whatever the element type; when the input ends, the rest keeps what
// makeArray put there.
void fillBytes(FuzzedDataProvider& p, HostArray& a) {
  if (a.data == nullptr) return;
  const size_t bytes = a.byteCount();
  auto* out = static_cast<uint8_t*>(a.data);
  for (size_t i = 0; i < bytes && p.remaining_bytes() > 0; ++i) {
    out[i] = p.ConsumeIntegral<uint8_t>();
  }
}

// Pixels from a short pattern, so that large images come from small inputs.
void fillPixels(FuzzedDataProvider& p, HostArray& image) {
  // An image of the wrong type is refused before its pixels matter, so raw bytes will do.
  if (image.type != ElementType::uint8 || image.data == nullptr) {
    fillBytes(p, image);
    return;
  }
  auto* px = static_cast<uint8_t*>(image.data);
  const size_t n = image.elementCount();
  // Pixels stay below levels. Counts such as 17 or 129 sit just past a power of two, so they can
  // overrun a table sized for 16 or 128 colors. An exhausted input picks 1, which makes each pixel
  // 0 and valid for any table.
  const int levels =
      p.PickValueInArray({1, 2, 3, 4, 5, 8, 16, 17, 128, 129, 256});
  const int pattern = p.ConsumeIntegralInRange(0, 3);
  const uint32_t seed = p.ConsumeIntegral<uint32_t>();
  const size_t run = p.ConsumeIntegralInRange<size_t>(1, 5000);
  uint32_t state = seed | 1;
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = 0;
    switch (pattern) {
      case 0:
        v = seed;
        break;  // constant
      case 1:
        v = static_cast<uint32_t>(i * (seed % 7 + 1));
        break;  // ramp
      case 2:   // noise
        state = state * 1103515245u + 12345u;
        // The low bits of a generator modulo 2^32 repeat after short periods, so the upper half is
        // used.
        v = state >> 16;
        break;
      case 3:
        // Pixels with the same i / run share a value. With run 100 and 4 levels, pixels 0 to 99
        // are 0 and pixels 100 to 199 are 20737779 % 4 = 3. The multiplication scatters the values
        // of neighboring runs.
        v = static_cast<uint32_t>((i / run) * 2654435761u >> 7);
        break;  // runs
    }
    px[i] = static_cast<uint8_t>(v % static_cast<uint32_t>(levels));
  }
}

// Half the shapes are a single frame and three in ten hold up to 8 frames, where 0 frames makes
// the image empty. The last two shapes ask for rank 3 and rank 5, which expectedError answers with
// badInputImageSize.
HostArray imageArgument(FuzzedDataProvider& p) {
  const ElementType type = typeFor(p, ElementType::uint8);
  const int shape = p.ConsumeIntegralInRange(0, 9);
  std::vector<int32_t> dims;
  // Declarators are evaluated in order, so the width takes its input bytes before the height and a
  // saved input replays the same image.
  const int32_t w = smallLength(p), h = smallLength(p);
  if (shape < 5) {
    dims = {w, h};
  } else if (shape < 8) {
    dims = {w, h, 1, p.ConsumeIntegralInRange<int32_t>(0, 8)};
  } else if (shape == 8) {
    dims = {w, h, p.ConsumeIntegralInRange<int32_t>(1, 3)};
  } else {
    dims = {w, h, 1, 1, 2};
  }
  HostArray image = quorb::host::makeArray(type, boundedDims(dims, kMaxPixels));
  fillPixels(p, image);
  return image;
}

// Color counts cluster around powers of two, where the table width changes, and include 0 for no
// colormap and 257 for one too many. Three shapes in ten have pages, possibly fewer than the image
// has frames.
HostArray colormapArgument(FuzzedDataProvider& p) {
  const ElementType type = typeFor(p, ElementType::float64);
  const int shape = p.ConsumeIntegralInRange(0, 9);
  const int32_t colors = p.PickValueInArray(
      {0, 1, 2, 3, 4, 5, 8, 16, 17, 128, 129, 255, 256, 257});
  std::vector<int32_t> dims;
  if (shape < 5) {
    dims = {3, colors};
  } else if (shape < 8) {
    dims = {3, colors, p.ConsumeIntegralInRange<int32_t>(0, 9)};
  } else if (shape == 8) {
    dims = {smallLength(p), colors};
  } else {
    dims = {3, colors, 1, 1};
  }
  // The limit is nine full pages of 256 colors. {3, 257, 9} would need 6939 values, so it is cut
  // to 8 pages.
  HostArray map = quorb::host::makeArray(type, boundedDims(dims, 3 * 256 * 9));
  fillDoubles(p, map, true);
  return map;
}

// Seven draws in ten give the shape the argument wants. The others probe the size rules: 1x1xn
// passes as a scalar unless n is 0, and 2x2 passes as a pair but not as a scalar.
HostArray numberArgument(FuzzedDataProvider& p, bool pair, bool writeMode) {
  const ElementType type = typeFor(p, ElementType::float64);
  std::vector<int32_t> dims;
  switch (p.ConsumeIntegralInRange(0, 9)) {
    case 7:
      dims = {smallLength(p) % 4, smallLength(p) % 4};
      break;
    case 8:
      dims = {1, 1, p.ConsumeIntegralInRange<int32_t>(0, 3)};
      break;
    case 9:
      dims = {2, 2};
      break;
    default:
      dims = pair ? (p.ConsumeBool() ? std::vector<int32_t>{1, 2}
                                     : std::vector<int32_t>{2, 1})
                  : std::vector<int32_t>{1, 1};
  }
  HostArray a = quorb::host::makeArray(type, dims);
  if (type == ElementType::float64) {
    fillDoubles(p, a, false);
    // Random doubles seldom convert to a valid mode, so three times in four the mode is set to
    // exactly 0 or 1 and the call can get past that check.
    if (writeMode && a.data != nullptr && p.ConsumeIntegralInRange(0, 3) != 0) {
      static_cast<double*>(a.data)[0] = p.ConsumeBool() ? 1.0 : 0.0;
    }
  } else {
    fillBytes(p, a);
  }
  return a;
}

// Besides text this yields an empty char array, a number, which must be refused, and an empty
// double array, which counts as no comment because the type is only checked on non-empty ones.
HostArray commentArgument(FuzzedDataProvider& p) {
  switch (p.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return quorb::host::emptyArray(ElementType::char8);
    case 1:
      return quorb::host::scalar(1);
    case 2:
      return quorb::host::emptyArray(ElementType::float64);
    default: {
      // GIF stores comments in sub-blocks of at most 255 bytes: 255 fills one, 256 needs a second
      // and 510 fills two exactly.
      const int32_t length =
          p.PickValueInArray({1, 2, 254, 255, 256, 257, 510, 1000});
      HostArray text = quorb::host::makeArray(ElementType::char8, {1, length});
      fillBytes(p, text);
      return text;
    }
  }
}

// Which file name the call gets. Only target can end in success; the last three are refused as
// badFilename before any file is opened.
enum class NameKind {
  target,
  missingFolder,
  folder,
  fifo,
  zeroChar,
  empty,
  numeric
};

HostArray filenameArgument(NameKind kind) {
  switch (kind) {
    case NameKind::target:
      return quorb::host::charArray((workDir / "t.gif").string());
    case NameKind::missingFolder:
      return quorb::host::charArray((workDir / "no" / "t.gif").string());
    case NameKind::folder:
      return quorb::host::charArray(workDir.string());
    case NameKind::fifo:
      return quorb::host::charArray((workDir / "fifo").string());
    case NameKind::zeroChar:
      // The zero is added as a counted string, since a plain literal would end at it. The name
      // reads as t.gif up to the zero, so a call that stopped there would write the target and be
      // noticed.
      return quorb::host::charArray((workDir / "t.gif").string() +
                                    std::string(1, '\0') + "x");
    case NameKind::empty:
      return quorb::host::emptyArray(ElementType::char8);
    case NameKind::numeric:
      return quorb::host::scalar(7);
  }
  // Every enumerator returns above; this return covers a value outside the enumeration.
  return quorb::host::emptyArray(ElementType::char8);
}

// Sorted because directory_iterator promises no order and the lists are compared for equality.
// Only names are listed; contents are compared separately.
std::vector<std::string> listing() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(workDir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Run before each input, so that an outcome depends on the input's bytes and not on files left by
// the one before.
void clearWorkDir() {
  for (const auto& e : fs::directory_iterator(workDir))
    fs::remove_all(e.path());
}

// A small valid file, written by the module itself.
void writeSmallGif(const fs::path& path) {
  using namespace quorb::host;
  // One 3x2 frame with four colors, given as three components each. The highest pixel, 3, is the
  // last entry, so the table is exactly large enough.
  GifArguments call(path.string());
  call.image(uint8Array({3, 2}, {0, 1, 2, 3, 2, 1}))
      .colormap(doubleArray({3, 4}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}))
      .screen(3, 2);
  const auto result = module->call(call.inputs());
  CHECK(result.ok(), "writing the small file: %s", result.identifier.c_str());
}

// The target as it stood before the call, kept so it can be compared and put back. moduleWritten
// tells checkAppended whether the whole file must decode: bytes chosen by the fuzzer may pass the
// append checks without being a real GIF.
struct Prior {
  bool exists = false;
  bool moduleWritten = false;
  Bytes bytes;
};

// Removing comes first so that a target that did not exist is absent again; the error is ignored
// because there may be nothing to remove.
void restoreTarget(const fs::path& path, const Prior& prior) {
  std::error_code ignored;
  fs::remove(path, ignored);
  if (prior.exists) quorb::test::writeFile(path.string(), prior.bytes);
}

// The budget covers the module call alone. Callers restore the target beforehand, as that write
// would otherwise fall under the limit too.
quorb::host::CallResult callWithBudget(
    const std::vector<const HostArray*>& inputs, rlim_t budget) {
  quorb::host::CallResult result;
  quorb::test::withOutputBudget(budget, [&] { result = module->call(inputs); });
  return result;
}

// Goes through unsigned, so negative numbers wrap: -1 gives 255, -300 gives 212, and 256 gives 0.
uint8_t low8(int32_t v) {
  return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF);
}
// Wraps in the same way at 16 bits: 65536 gives 0 and a saturated INT32_MAX gives 65535.
int low16(int32_t v) {
  return static_cast<int>(static_cast<uint32_t>(v) & 0xFFFF);
}
// Needs a float64 array with more than i elements. The checks after a successful call may rely on
// that, because expectedError has already vetted types and sizes.
double numberAt(const HostArray* a, size_t i) {
  return static_cast<const double*>(a->data)[i];
}

// The table one page must produce, padded with black to a power of two: 5 colors give 8 entries,
// the last three black. No colors give two black entries, returned before map is read. Page 2 of a
// 3x16 map starts at value 96.
std::vector<quorb::test::Rgb> expectedTable(const HostArray* map,
                                            int32_t colors, int32_t page) {
  const int bits = quorb::fuzz::bitsForColors(colors);
  std::vector<quorb::test::Rgb> table(size_t{1} << bits,
                                      quorb::test::Rgb{0, 0, 0});
  if (colors == 0) return table;
  const auto* c = static_cast<const double*>(map->data) +
                  size_t(3) * size_t(colors) * size_t(page);
  for (int32_t i = 0; i < colors; ++i) {
    table[size_t(i)] = {quorb::fuzz::componentByte(c[3 * i]),
                        quorb::fuzz::componentByte(c[3 * i + 1]),
                        quorb::fuzz::componentByte(c[3 * i + 2])};
  }
  return table;
}

// Each frame, new or appended, must carry these settings. Values are converted first and then cut
// to their field.
void checkControl(const quorb::test::DecodedFrame& f,
                  const std::vector<const HostArray*>& in) {
  const int32_t t = converted(numberAt(in[kTransparent], 0));
  CHECK(f.hasControl, "no graphic control extension");
  CHECK(f.delay == low16(converted(numberAt(in[kDelay], 0))), "delay %d",
        f.delay);
  // Disposal keeps three bits, so 9 reads back as 1 and -1 as 7.
  CHECK(f.disposal == (converted(numberAt(in[kDisposal], 0)) & 7),
        "disposal %d", f.disposal);
  // The test follows the conversion, so 0.5 truncates to 0 and leaves the flag clear.
  CHECK(f.userInput == (converted(numberAt(in[kUserInput], 0)) != 0),
        "user input");
  // A negative index means no transparent color, which the decoder reports as -1; 256 wraps to
  // index 0.
  CHECK(f.transparent == (t >= 0 ? low8(t) : -1), "transparent %d",
        f.transparent);
}

// Decodes an overwritten file with giflib and compares it with the arguments. It runs only after a
// predicted success, so shapes and types are known to be valid and the data can be read directly.
void checkNewFile(const Bytes& file, const std::vector<const HostArray*>& in) {
  quorb::test::DecodedGif gif;
  try {
    gif = quorb::test::decodeGif(file);
  } catch (const std::exception& e) {
    CHECK(false, "giflib rejects the file: %s", e.what());
  }
  const HostArray* image = in[kImage];
  const HostArray* map = in[kColormap];
  const int32_t w = image->dims[0], h = image->dims[1];
  const int32_t frames = image->dims.size() == 2 ? 1 : image->dims[3];
  const int32_t colors = map->elementCount() > 0 ? map->dims[1] : 0;
  // With a paged map, page 0 becomes the global table and each later frame carries its own page as
  // a local table. A flat map serves all frames through the global table.
  const bool pagePerFrame = map->dims.size() == 3 && colors > 0;
  CHECK(gif.frames.size() == size_t(frames), "%zu frames, want %d",
        gif.frames.size(), frames);
  CHECK(gif.screenWidth == low16(converted(numberAt(in[kScreen], 0))),
        "screen width");
  CHECK(gif.screenHeight == low16(converted(numberAt(in[kScreen], 1))),
        "screen height");
  CHECK(gif.background == low8(converted(numberAt(in[kBackground], 0))),
        "background");
  CHECK(gif.aspect == low8(converted(numberAt(in[kAspect], 0))), "aspect");
  // A negative count means no loop extension, seen as -1 here; 0 is a real count and must be
  // present.
  const int32_t loops = converted(numberAt(in[kLoops], 0));
  CHECK(gif.loopCount == (loops >= 0 ? low16(loops) : -1), "loop count %d",
        gif.loopCount);
  const HostArray* comment = in[kComment];
  if (comment->elementCount() > 0) {
    // Built with an explicit length because the comment may contain zero bytes.
    const std::string text(static_cast<const char*>(comment->data),
                           comment->elementCount());
    CHECK(gif.comment == text, "comment");
  } else {
    CHECK(!gif.comment.has_value(), "unexpected comment");
  }
  // Holds without a colormap too: the file then has a global table of two black entries.
  CHECK(gif.globalColors == expectedTable(map, colors, 0), "global table");
  const auto* px = static_cast<const uint8_t*>(image->data);
  const size_t framePixels = size_t(w) * size_t(h);
  for (int32_t k = 0; k < frames; ++k) {
    const auto& f = gif.frames[size_t(k)];
    CHECK(f.width == w && f.height == h, "frame size");
    CHECK(f.left == low16(converted(numberAt(in[kLeftTop], 0))) &&
              f.top == low16(converted(numberAt(in[kLeftTop], 1))),
          "frame position");
    CHECK(std::equal(f.pixels.begin(), f.pixels.end(),
                     px + framePixels * size_t(k)) &&
              f.pixels.size() == framePixels,
          "pixels of frame %d", k);
    const bool local = pagePerFrame && k > 0;
    CHECK(f.hasLocalTable == local, "local table flag of frame %d", k);
    CHECK(f.colors == expectedTable(map, colors, local ? k : 0),
          "colors of frame %d", k);
    checkControl(f, in);
  }
}

// Checks that an append kept the old bytes and added one correct frame. The new part is decoded on
// its own, because an old file made of chosen bytes may not decode as a whole.
void checkAppended(const Bytes& file, const Prior& prior,
                   const std::vector<const HostArray*>& in) {
  CHECK(file.size() > prior.bytes.size(), "append wrote nothing");
  // The last old byte is left out: it was the trailer, and the new frame starts in its place. The
  // prediction guarantees at least 6 old bytes, so end() - 1 is valid.
  CHECK(std::equal(prior.bytes.begin(), prior.bytes.end() - 1, file.begin()),
        "first L - 1 bytes changed");
  // The new frame, behind a screen descriptor of our own.
  Bytes wrapped = quorb::test::hex("47 49 46 38 39 61 01 00 01 00 F7 00 00");
  // The descriptor's 0xF7 announces 2 << 7 = 256 global entries of three bytes each. A table that
  // large takes any pixel value, so a frame without a local table decodes as well.
  wrapped.resize(wrapped.size() + 768);
  // Copies from offset L - 1, where the old trailer stood, through the new trailer.
  wrapped.insert(wrapped.end(), file.begin() + long(prior.bytes.size()) - 1,
                 file.end());
  quorb::test::DecodedGif gif;
  try {
    gif = quorb::test::decodeGif(wrapped);
  } catch (const std::exception& e) {
    CHECK(false, "giflib rejects the appended frame: %s", e.what());
  }
  // Exactly one, even if the image argument holds several frames: an append writes only the first.
  CHECK(gif.frames.size() == 1, "appended %zu frames", gif.frames.size());
  const HostArray* image = in[kImage];
  const HostArray* map = in[kColormap];
  const size_t framePixels = size_t(image->dims[0]) * size_t(image->dims[1]);
  const auto* px = static_cast<const uint8_t*>(image->data);
  const auto& f = gif.frames[0];
  CHECK(f.pixels.size() == framePixels &&
            std::equal(f.pixels.begin(), f.pixels.end(), px),
        "appended pixels");
  const int32_t colors = map->elementCount() > 0 ? map->dims[1] : 0;
  // An appended frame brings its colors as a local table; without a colormap it relies on the
  // table already in the file.
  CHECK(f.hasLocalTable == (colors > 0), "appended local table flag");
  if (colors > 0)
    CHECK(f.colors == expectedTable(map, colors, 0), "appended colors");
  checkControl(f, in);
  if (prior.moduleWritten) {
    const auto whole = quorb::test::decodeGif(file);
    // The module's small file has one frame, so one append makes two.
    CHECK(whole.frames.size() == 2, "frames after append");
  }
}

}  // namespace

// libFuzzer calls this once before any input. The static keeps the module loaded until the process
// ends, and the process id in the folder name keeps parallel jobs out of each other's files.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const quorb::host::LoadedModule loaded(QUORB_MODULE_PATH);
  module = &loaded;
  workDir =
      fs::temp_directory_path() / ("quorb-fuzz-" + std::to_string(getpid()));
  fs::create_directories(workDir);
  return 0;
}

// Draws a whole scenario, predicts its outcome, then makes the call and checks it. A success is
// repeated from the same starting file and, if drawn, once more under a budget. The order of draws
// gives the input bytes their meaning, so changing it changes what saved inputs reproduce.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider p(data, size);
  clearWorkDir();
  const fs::path target = workDir / "t.gif";

  // The call's arguments.
  quorb::host::GifArguments args("");
  args[kImage] = imageArgument(p);
  args[kColormap] = colormapArgument(p);
  args[kWriteMode] = numberArgument(p, false, true);
  // Counts on these argument constants being consecutive, as does the loop further down.
  for (int i = kUserInput; i <= kTransparent; ++i)
    args[i] = numberArgument(p, false, false);
  args[kComment] = commentArgument(p);
  for (int i = kBackground; i <= kLoops; ++i)
    args[i] = numberArgument(p, false, false);
  args[kLeftTop] = numberArgument(p, true, false);
  args[kScreen] = numberArgument(p, true, false);
  // Type and data are tested before the read, since the argument may be empty or of another type.
  // The value is converted as the module does it, so 1.5 counts as append.
  const bool appendMode = args[kWriteMode].type == ElementType::float64 &&
                          args[kWriteMode].data != nullptr &&
                          converted(numberAt(&args[kWriteMode], 0)) == 1;
  NameKind name = NameKind::target;
  switch (p.ConsumeIntegralInRange(0, 15)) {
    case 10:
      name = NameKind::missingFolder;
      break;
    case 11:
      name = NameKind::folder;
      break;
    case 12:
      // Opening a FIFO for plain writing waits for a reader, and none exists here, so an overwrite
      // would hang the fuzzer.
      name = appendMode ? NameKind::fifo : NameKind::target;
      break;
    case 13:
      name = NameKind::zeroChar;
      break;
    case 14:
      name = NameKind::empty;
      break;
    case 15:
      name = NameKind::numeric;
      break;
    default:
      break;
  }
  args[kFilename] = filenameArgument(name);

  // The file the call finds.
  Prior prior;
  switch (p.ConsumeIntegralInRange(0, 3)) {
    case 0:
      break;
    case 1:
    case 2:
      writeSmallGif(target);
      prior = {true, true, quorb::test::readFile(target.string())};
      break;
    case 3: {
      Bytes chosen =
          p.ConsumeBytes<uint8_t>(p.ConsumeIntegralInRange<size_t>(0, 40));
      // Random bytes would hardly ever pass the header check, so about half the longer ones get a
      // valid header and go on to the trailer and table checks.
      if (p.ConsumeBool() && chosen.size() >= 6)
        std::memcpy(chosen.data(), "GIF89a", 6);
      quorb::test::writeFile(target.string(), chosen);
      prior = {true, false, chosen};
      break;
    }
  }
  // Made before the folder is listed, so it belongs to the state a failed call must preserve.
  if (name == NameKind::fifo)
    CHECK(mkfifo((workDir / "fifo").c_str(), 0600) == 0, "mkfifo");
  const bool wantBudget = p.ConsumeIntegralInRange(0, 3) == 3;
  const uint32_t budgetPick = p.ConsumeIntegral<uint32_t>();

  int argCount = 14;
  switch (p.ConsumeIntegralInRange(0, 40)) {
    case 39:
      argCount = 13;
      break;
    case 40:
      argCount = 15;
      break;
    default:
      break;
  }
  std::vector<const HostArray*> inputs;
  // The modulo keeps the index inside args when a fifteenth argument is asked for; an earlier
  // argument is then passed again.
  for (int i = 0; i < argCount; ++i)
    inputs.push_back(&args[i % kArgumentCount]);

  Target expectedTarget;
  const bool named = name == NameKind::target;
  // A prior file counts only when the call names it. The names refused as badFilename never get as
  // far as these fields, so their values there do not matter.
  expectedTarget.exists = (named && prior.exists) || name == NameKind::fifo ||
                          name == NameKind::folder;
  expectedTarget.openable = name == NameKind::target || name == NameKind::fifo;
  expectedTarget.seekable = name != NameKind::fifo;
  expectedTarget.bytes = prior.bytes;
  const std::optional<std::string> expected =
      quorb::fuzz::expectedError(inputs, expectedTarget);
  const std::vector<std::string> before = listing();

  const quorb::host::CallResult result = module->call(inputs);
  CHECK(result.buffersAtError == 0 && result.buffersLeft == 0,
        "host buffers left: %zu at error, %zu after", result.buffersAtError,
        result.buffersLeft);
  // No predicted error gives an empty string, so one comparison catches an unexpected error, a
  // wrong one, and a success where an error was due.
  const std::string want = expected ? "ZANTRO:GIF:" + *expected : "";
  CHECK(result.identifier == want, "reported '%s', expected '%s'",
        result.identifier.c_str(), want.c_str());
  if (!result.ok()) {
    // Catches a file that appeared or vanished; a change inside the target shows only in the byte
    // comparison below.
    CHECK(listing() == before, "a failed call changed the folder");
    if (prior.exists && named) {
      CHECK(quorb::test::readFile(target.string()) == prior.bytes,
            "a failed call changed the file");
    }
    return 0;
  }
  if (!named) return 0;  // a FIFO cannot succeed, a folder cannot be written

  const Bytes written = quorb::test::readFile(target.string());
  if (appendMode) {
    checkAppended(written, prior, inputs);
  } else {
    checkNewFile(written, inputs);
  }

  // The same call again writes the same bytes.
  restoreTarget(target, prior);
  // The target was put back first; otherwise an append would add a second frame to its own output
  // and the bytes would differ.
  const quorb::host::CallResult again = module->call(inputs);
  CHECK(again.ok() && quorb::test::readFile(target.string()) == written,
        "a second call wrote other bytes");

  if (wantBudget) {
    // Reaches up to 7 bytes past the length so that budgets which just suffice are tried too: for
    // 100 bytes the range is 0 to 107, and 100 or more must succeed. The limit applies to the size
    // of the file, so in an append the old bytes count as well.
    const rlim_t budget = budgetPick % (written.size() + 8);
    restoreTarget(target, prior);
    const quorb::host::CallResult limited = callWithBudget(inputs, budget);
    const Bytes after = quorb::test::readFile(target.string());
    if (budget < written.size()) {
      CHECK(limited.identifier == "ZANTRO:GIF:writeFailure",
            "budget %zu of %zu: '%s'", size_t(budget), written.size(),
            limited.identifier.c_str());
      CHECK(limited.buffersAtError == 0, "buffers held at writeFailure");
      if (appendMode) {
        // An append must undo itself completely. A stopped overwrite has already lost the old
        // contents, so there only the length of what remains is checked.
        CHECK(after == prior.bytes,
              "a failed append left the file changed (budget %zu)",
              size_t(budget));
      } else {
        CHECK(after.size() <= budget, "wrote %zu bytes past a budget of %zu",
              after.size(), size_t(budget));
      }
    } else {
      CHECK(limited.ok() && after == written,
            "budget %zu of %zu changed the outcome", size_t(budget),
            written.size());
    }
  }
  return 0;
}
