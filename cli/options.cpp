/*
 * Turns argv into an Options in one pass from left to right, and holds the usage and help texts. A
 * short option is first translated to its long name, so both spellings meet in the same two
 * tables: one for options that take a value, one for flags. A table entry writes into the Options
 * being built, after a helper has checked the text where it needs checking. Anything refused
 * leaves through bad as a UsageError. Checks that concern several options together wait until the
 * last word has been read.
 */
#include "cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "cli/failure.h"

namespace quorb::cli {

const char* usageText() {
  return "usage: quorb [OPTIONS] -o OUT.gif FRAME.png...\n"
         "       quorb [OPTIONS] -o OUT.gif CLIP.y4m   (or - for standard "
         "input)\n"
         "       quorb [OPTIONS] -o OUT.gif VIDEO\n"
         "quorb --help tells every option.\n";
}

// The ranges and defaults in this text are written by hand. The ranges are enforced in
// parseOptions and the defaults, such as 90 for --quality and 16 for --lookahead, are set in
// Options, so a change there needs one here too.
const char* helpText() {
  return R"(quorb: a GIF from PNG frames, a Y4M stream or a video.

usage: quorb [OPTIONS] -o OUT.gif FRAME.png...
       quorb [OPTIONS] -o OUT.gif CLIP.y4m
       quorb [OPTIONS] -o OUT.gif -           (a Y4M stream on standard input)
       quorb [OPTIONS] -o OUT.gif VIDEO       (when built with video input)

Input
  FRAME.png...   PNG files, one frame each, in the order given (not sorted).
                 8 or 16 bits; gray, gray and alpha, RGB, RGBA, or a palette,
                 with tRNS transparency. Every frame must have the first one's
                 size, unless --width or --height is given: then each is
                 resized to the output's size.
  CLIP.y4m, -    A YUV4MPEG2 stream, as `ffmpeg -i clip.mp4 -f yuv4mpegpipe -`
                 writes it: 8 bits, 4:2:0 (C420jpeg, C420mpeg2, C420paldv,
                 C420) or 4:4:4 (C444), or gray (Cmono); the header's frame
                 rate. Colors are read as the header's X tags say
                 (XCOLORRANGE=LIMITED or FULL; XCOLORMATRIX=BT601 or BT709),
                 and as BT.601 limited range where it says nothing; --matrix
                 and --range override both.
  VIDEO          Any file libavformat and libavcodec can decode (the first
                 video stream), at its own timestamps. `quorb --version` says
                 whether this quorb has video input.
  The kind of input is told by its first bytes, not by its name.

Output
  -o, --output OUT.gif
                 The GIF. It is written under a temporary name and put in
                 place when it is whole: a failure leaves no file, and an old
                 OUT.gif as it was. `-o -` writes the GIF to standard output
                 as it is made (nothing else ever goes there; a failure leaves
                 there what was written).

Timing and size
  -r, --fps N    PNG frames: N frames per second (default 20).
                 Y4M and video: frames dropped or repeated to N per second
                 (default: the input's own timing). GIF delays are in 1/100 s:
                 above 50 fps, browsers slow frames of 1/100 s down.
  -W, --width N  The output's width; the height follows the first frame's
  -H, --height N aspect unless it is given too (then the frames are stretched
                 to exactly N x M). Resized by an area filter: each output
                 pixel is the mean of the input pixels it covers, which
                 shrinks without aliasing.

Colors
  -Q, --quality N
                 1 to 100 (default 90): how closely the frames follow the
                 input where they change little; 100 keeps every change.
                 Below 50 the tables have fewer colors.
  --dither auto|none|ordered|diffusion
                 auto (default) picks what measures best for the clip;
                 ordered is a still pattern; diffusion is Floyd-Steinberg.
  --palette auto|global|frame
                 auto (default): one table for the clip, and a frame's own
                 where that is much closer; global: one table; frame: one
                 table per frame.
  --lookahead N  1 to 4096 (default 16): the palette is made from the first
                 N frames; later frames that it serves badly get their own.
                 Memory holds about N frames.
  --gather       The palette from every frame of the clip. Every frame is
                 held in memory until the end: for short clips.
  --lossy N      0 (default, off) to 100: lossy LZW, which takes for a pixel
                 a color close to it where that compresses better (never for
                 transparency, never in a clip that keeps its colors).
  --max-bytes N  The best-looking GIF within N bytes (N, Nk = N x 1000, NM =
                 N x 1000000): quality lowered (its colors too) until it fits;
                 fails where none does. Gathers every frame, as --gather.

Playback
  --loop N       Repeat N times after the first play; 0 (default) forever.
  --once         Play once (no looping extension).

YUV colors
  --matrix bt601|bt709
  --range limited|full
                 How YUV becomes RGB, over what a Y4M header's tags or a
                 video's stream say.

Running
  --threads N    At most N threads (default 0: every CPU this process may use).
                 The GIF's bytes do not depend on it.
  -q, --quiet    No progress bar. The bar is shown only when standard error is
                 a terminal: frames read and written, frames per second, and
                 the time left when the number of frames is known.
  -h, --help     This text.
  -V, --version  The version, and whether video input is built in.

Exit status: 0 written; 1 an input, the output or the encoder failed (one line
on standard error names the file and the frame, and no output is left); 2 a
bad command line (with the usage); 130 interrupted.

Examples
  quorb -o out.gif --fps 25 frame*.png
  ffmpeg -i clip.mp4 -f yuv4mpegpipe - | quorb -o out.gif -
  quorb -o out.gif --width 480 clip.mp4
)";
}

namespace {

// Callers count on this not returning: choice has no return statement after it, and parseOptions
// goes on to use an iterator that would be the end of its table.
[[noreturn]] void bad(const std::string& text) { throw UsageError(text); }

// Accepts text only when all of it is one decimal number from low to high, both included: "16"
// passes, while "16px" and "1.5" stop strtoll early and are refused.
std::int64_t integer(const std::string& name, const std::string& text,
                     std::int64_t low, std::int64_t high) {
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number fail.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // An empty text needs its own test: strtoll then leaves end on the terminator and returns 0,
  // which would pass for an option whose low bound is 0, such as --loop.
  if (text.empty() || *end != '\0' || errno != 0 || value < low ||
      value > high) {
    bad("quorb: " + name + " takes a whole number from " + std::to_string(low) +
        " to " + std::to_string(high) + ", not '" + text + "'");
  }
  return value;
}

double rate(const std::string& name, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod reads "inf" and "nan" without an error. The isfinite test is what stops nan, since both
  // comparisons with it are false.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) ||
      value <= 0 || value > 1000) {
    bad("quorb: " + name +
        " takes frames per second above 0, at most 1000, "
        "not '" +
        text + "'");
  }
  return value;
}

// Bytes: digits, then k (1000) or M (1000000) if wanted.
std::uint64_t bytes(const std::string& name, const std::string& text) {
  std::string digits = text;
  std::uint64_t unit = 1;
  if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'M')) {
    unit = digits.back() == 'k' ? 1000 : 1000000;
    digits.pop_back();
  }
  // The limit of 2^40 holds for the digits before the unit is applied. The largest product, 2^40 x
  // 1000000, is about 1.1 x 10^18 and fits in 64 bits. The low bound of 1 keeps 0 in maxBytes for
  // the case where the option was not given.
  const std::int64_t value = integer(name, digits, 1, INT64_C(1) << 40);
  return static_cast<std::uint64_t>(value) * unit;
}

template <class Choice>
Choice choice(const std::string& name, const std::string& text,
              const std::map<std::string, Choice>& choices) {
  const auto found = choices.find(text);
  if (found != choices.end()) return found->second;
  std::string names;
  for (const auto& [word, value] : choices) {
    names += (names.empty() ? "" : ", ") + word;
  }
  bad("quorb: " + name + " takes one of " + names + ", not '" + text + "'");
}

}  // namespace

Options parseOptions(int argc, char** argv) {
  Options options;
  // options.loop cannot show a contradiction by itself: --loop 0 stores the default, and a later
  // --once overwrites whatever --loop stored.
  bool loopGiven = false, onceGiven = false;
  using Setter = std::function<void(const std::string&)>;
  // The setters hold a reference to the local options, so the table must not outlive this call. A
  // setter that checks its value passes the long name on for the message, so -W 0 is reported as
  // --width.
  const std::map<std::string, Setter> valued = {
      {"--output", [&](const std::string& v) { options.output = v; }},
      {"--fps", [&](const std::string& v) { options.fps = rate("--fps", v); }},
      {"--width",
       [&](const std::string& v) {
         // GIF stores its width and height in 16 bits, hence 65535. Starting at 1 leaves 0 to mean
         // that no width was given.
         options.width =
             static_cast<std::int32_t>(integer("--width", v, 1, 65535));
       }},
      {"--height",
       [&](const std::string& v) {
         options.height =
             static_cast<std::int32_t>(integer("--height", v, 1, 65535));
       }},
      {"--quality",
       [&](const std::string& v) {
         options.quality =
             static_cast<std::int32_t>(integer("--quality", v, 1, 100));
       }},
      {"--dither",
       [&](const std::string& v) {
         options.dither =
             choice<quorb_dither>("--dither", v,
                                  {{"auto", QUORB_DITHER_AUTO},
                                   {"none", QUORB_DITHER_NONE},
                                   {"ordered", QUORB_DITHER_ORDERED},
                                   {"diffusion", QUORB_DITHER_DIFFUSION}});
       }},
      {"--palette",
       [&](const std::string& v) {
         options.palette =
             choice<quorb_palette>("--palette", v,
                                   {{"auto", QUORB_PALETTE_AUTO},
                                    {"global", QUORB_PALETTE_GLOBAL},
                                    {"frame", QUORB_PALETTE_FRAME}});
       }},
      {"--lookahead",
       [&](const std::string& v) {
         options.lookahead =
             static_cast<std::int32_t>(integer("--lookahead", v, 1, 4096));
       }},
      {"--lossy",
       [&](const std::string& v) {
         options.lossy =
             static_cast<std::int32_t>(integer("--lossy", v, 0, 100));
       }},
      {"--max-bytes",
       [&](const std::string& v) {
         options.maxBytes = bytes("--max-bytes", v);
       }},
      {"--loop",
       [&](const std::string& v) {
         options.loop =
             static_cast<std::int32_t>(integer("--loop", v, 0, 65535));
         loopGiven = true;
       }},
      {"--threads",
       [&](const std::string& v) {
         options.threads =
             static_cast<std::int32_t>(integer("--threads", v, 0, 4096));
       }},
      {"--matrix",
       [&](const std::string& v) {
         options.matrix = choice<Matrix>(
             "--matrix", v,
             {{"bt601", Matrix::bt601}, {"bt709", Matrix::bt709}});
       }},
      {"--range",
       [&](const std::string& v) {
         options.range = choice<Range>(
             "--range", v,
             {{"limited", Range::limited}, {"full", Range::full}});
       }},
  };
  // Flags have a table of their own because they must not take the next word: in "-q a.png" the
  // file stays an input.
  const std::map<std::string, std::function<void()>> flags = {
      {"--gather", [&] { options.gather = true; }},
      {"--once",
       [&] {
         options.loop = -1;
         onceGiven = true;
       }},
      {"--quiet", [&] { options.quiet = true; }},
      {"--help", [&] { options.help = true; }},
      {"--version", [&] { options.version = true; }},
  };
  // Each long name here must also be a key of valued or flags; one that is in neither would be
  // reported as an unknown option.
  const std::map<char, std::string> shorts = {
      {'o', "--output"}, {'r', "--fps"},     {'W', "--width"},
      {'H', "--height"}, {'Q', "--quality"}, {'q', "--quiet"},
      {'h', "--help"},   {'V', "--version"}};

  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // A lone "-" is an input, and an empty word is passed on as one too. Past this test the word
    // starts with '-' and has at least two characters, so word[1] below is a real character.
    if (optionsEnd || word == "-" || word.empty() || word[0] != '-') {
      options.inputs.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnd = true;
      continue;
    }
    std::string name, value;
    // Kept apart from value because an empty value still counts as given: "--width=" hands integer
    // an empty text to refuse, rather than taking the next word.
    bool hasValue = false;
    if (word[1] != '-') {
      // -o FILE, -oFILE, -q
      const auto found = shorts.find(word[1]);
      if (found == shorts.end()) bad("quorb: unknown option " + word);
      name = found->second;
      // The rest of the word is the value as it stands, so -r25 gives "25" and -o=a.gif gives
      // "=a.gif". Flags cannot be bundled: -qh means --quiet with the value "h" and is refused.
      if (word.size() > 2) {
        value = word.substr(2);
        hasValue = true;
      }
    } else if (const auto equals = word.find('=');
               equals != std::string::npos) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
      hasValue = true;
    } else {
      name = word;
    }
    if (const auto flag = flags.find(name); flag != flags.end()) {
      if (hasValue) bad("quorb: " + name + " takes no value");
      flag->second();
      continue;
    }
    const auto setter = valued.find(name);
    if (setter == valued.end()) bad("quorb: unknown option " + word);
    if (!hasValue) {
      if (i + 1 >= argc) bad("quorb: " + name + " needs a value");
      // The next word is taken whatever it looks like, which lets "-o -" work and sends "--fps -5"
      // to rate, which refuses it. Advancing i keeps the loop from reading that word again.
      value = argv[++i];
    }
    setter->second(value);
  }
  // Returned before the checks below so that --help needs neither an output nor an input. The
  // whole line has been read by then, so an unknown option beside --help still fails.
  if (options.help || options.version) return options;
  if (loopGiven && onceGiven) bad("quorb: --loop and --once contradict");
  if (options.output.empty()) bad("quorb: no output: give -o OUT.gif");
  if (options.inputs.empty()) bad("quorb: no input");
  return options;
}

}  // namespace quorb::cli
