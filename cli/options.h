// cli/options.h: the command line, read into Options; the usage and the
// help text. Knows nothing of files or the encoder: parse checks the form
// and the ranges of what is given, and throws UsageError for anything else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorb/quorb.h"

namespace quorb::cli {

enum class Matrix { fromInput, bt601, bt709 };
enum class Range { fromInput, limited, full };

struct Options {
  std::string output;               // a path, or "-" for standard output
  std::vector<std::string> inputs;  // PNG files, or one Y4M or video, or "-"
  double fps = 0;                   // 0: not given
  std::int32_t width = 0;           // 0: not given
  std::int32_t height = 0;
  std::int32_t quality = 90;
  quorb_dither dither = QUORB_DITHER_AUTO;
  quorb_palette palette = QUORB_PALETTE_AUTO;
  bool gather = false;          // the palette from every frame, all held
  std::int32_t lookahead = 16;  // frames a streamed palette comes from
  std::int32_t lossy = 0;
  std::uint64_t maxBytes = 0;
  std::int32_t loop = 0;  // 0 forever, -1 once (no looping extension)
  std::int32_t threads = 0;
  bool quiet = false;
  Matrix matrix = Matrix::fromInput;
  Range range = Range::fromInput;
  bool help = false;
  bool version = false;
};

// argv[1 ..]; throws UsageError.
Options parseOptions(int argc, char** argv);

// The synopsis, a few lines, printed with every usage error.
const char* usageText();
// Everything --help says.
const char* helpText();

}  // namespace quorb::cli
