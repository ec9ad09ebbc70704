// A host program, as a numeric host would be: loads the quorb module, writes
// a 30-frame plasma animation with a palette of 256 colors per frame and a
// looping extension, then appends one more frame, drawn with the file's
// global palette.
//
//   plasma_animation [MODULE] [OUT.gif]
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/host/gif_arguments.h"
#include "tests/host/host_array.h"
#include "tests/host/load_module.h"

namespace {

using namespace quorb::host;

constexpr int kWidth = 200;
constexpr int kHeight = 150;
constexpr int kFrames = 30;
constexpr int kColors = 256;

uint8_t plasma(int x, int y, int frame) {
  const double t = frame * 0.2;
  const double v =
      std::sin(x / 11.0 + t) + std::sin(y / 7.0 - t) +
      std::sin((x + y) / 13.0 + t * 0.5) +
      std::sin(std::hypot(x - kWidth / 2.0, y - kHeight / 2.0) / 9.0 - t);
  return static_cast<uint8_t>((v + 4.0) / 8.0 * 255.999);
}

// Page k of the colormap: a rainbow that turns with the frame.
void addPalette(std::vector<double>& map, int frame) {
  for (int c = 0; c < kColors; ++c) {
    const double a = 6.2832 * (c / double(kColors) + frame / double(kFrames));
    map.push_back(0.5 + 0.5 * std::sin(a));
    map.push_back(0.5 + 0.5 * std::sin(a + 2.094));
    map.push_back(0.5 + 0.5 * std::sin(a + 4.189));
  }
}

bool report(const CallResult& result, const char* what) {
  if (result.ok()) return true;
  std::fprintf(stderr, "%s failed: %s: %s\n", what, result.identifier.c_str(),
               result.message.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 &&
      (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: %s [MODULE] [OUT.gif]\n", argv[0]);
    return 0;
  }
  const std::string modulePath = argc > 1 ? argv[1] : QUORB_MODULE_PATH;
  const std::string out = argc > 2 ? argv[2] : "plasma.gif";
  std::optional<LoadedModule> module;
  try {
    module.emplace(modulePath);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s: cannot load the module %s: %s\n", argv[0],
                 modulePath.c_str(), error.what());
    return 1;
  }

  std::vector<uint8_t> pixels;   // width x height x 1 x frames, x fastest
  std::vector<double> colormap;  // 3 x colors x frames
  for (int f = 0; f < kFrames; ++f) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) pixels.push_back(plasma(x, y, f));
    }
    addPalette(colormap, f);
  }

  GifArguments animation(out);
  animation.image(uint8Array({kWidth, kHeight, 1, kFrames}, pixels))
      .colormap(doubleArray({3, kColors, kFrames}, colormap))
      .delay(5)
      .comment("plasma, written by quorb")
      .loops(0)  // forever
      .screen(kWidth, kHeight);
  if (!report(module->call(animation.inputs()), "write")) return 1;

  // One more frame, drawn with the file's global palette.
  std::vector<uint8_t> last(pixels.begin(), pixels.begin() + kWidth * kHeight);
  GifArguments append(out);
  append.image(uint8Array({kWidth, kHeight}, last))
      .colormap(emptyArray())
      .writeMode(1)
      .delay(50)
      .screen(kWidth, kHeight);
  if (!report(module->call(append.inputs()), "append")) return 1;
  std::printf("wrote %s: %d frames of %d x %d, then appended one more\n",
              std::filesystem::absolute(out).string().c_str(), kFrames, kWidth,
              kHeight);
  return 0;
}
