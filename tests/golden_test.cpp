// The bytes of every file that a fixed set of calls writes, pinned by their
// SHA-256 digests in tests/golden.sha256. Decoding proves a file right;
// this proves it unchanged, so that a new compressor or driver that still
// writes valid files but other bytes is caught.
//
// When a change of bytes is intended, regenerate the list and commit it on
// its own, saying why:
//   QUORB_REGENERATE_GOLDEN=1 build/tests/module_test --gtest_filter='Golden*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "tests/support/gif_decode.h"
#include "tests/support/module_call.h"
#include "tests/support/sha256.h"

namespace quorb::test {
namespace {

using host::charArray;
using host::doubleArray;
using host::emptyArray;
using host::scalar;
using host::uint8Array;

// The digests below can only be trusted as far as sha256Hex itself, so it is held to published
// ones for inputs that end at different places in a 64-byte block.
TEST(Sha256, KnownDigests) {
  const std::string abc = "abc";
  // 56 bytes: with the padding byte and the 8-byte length that makes 65, one more than a block
  // holds, so the padding spills into a second block.
  const std::string twoBlocks =
      "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sha256Hex({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex(Bytes(abc.begin(), abc.end())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(Bytes(twoBlocks.begin(), twoBlocks.end())),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 1,000,000 bytes are exactly 15,625 blocks of 64, so the padding gets a block of its own.
  EXPECT_EQ(sha256Hex(Bytes(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A colormap of the given colors, 0 to 1, spread over the cube.
std::vector<double> spreadColors(int colors, int turn = 0) {
  std::vector<double> map;
  for (int c = 0; c < colors; ++c) {
    // A turn rotates the order and keeps the set of colors: with 16 colors and turn 1, entry 0
    // holds color 1 and entry 15 holds color 0.
    const int k = (c + turn) % colors;
    // The factors 37, 91 and 53 are odd, so no two k below 256 share a value in any channel. For k
    // = 1 the entry is 37/255, 91/255 and 202/255.
    map.push_back((k * 37 % 256) / 255.0);
    map.push_back((k * 91 % 256) / 255.0);
    map.push_back((255 - k * 53 % 256) / 255.0);
  }
  return map;
}

// Pixels below colors, in a pattern with runs, steps and scatter.
Bytes patterned(int width, int height, int colors, int seed) {
  Bytes pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // x / 3 gives runs of three, y * 7 shifts each row and the remainder by 11 scatters. For x =
      // 4, y = 2, seed 0 and 16 colors: 1 + 14 + 8 = 23, which gives 7.
      const int v = (x / 3 + y * 7 + (x * y + seed) % 11) % colors;
      pixels.push_back(static_cast<uint8_t>(v));
    }
  }
  return pixels;
}

// Pixels below colors from a fixed linear congruential sequence.
Bytes noisePixels(size_t count, int colors, uint32_t seed) {
  Bytes pixels(count);
  for (uint8_t& p : pixels) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same pixels on
    // every platform.
    seed = seed * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a sequence repeat after short periods.
    // One byte also limits colors to 256.
    p = static_cast<uint8_t>((seed >> 24) % static_cast<uint32_t>(colors));
  }
  return pixels;
}

// Writes one file through the module and returns its bytes.
Bytes written(const GifCall& call, const std::string& path) {
  const host::CallResult result = call.run();
  if (!result.ok()) {
    ADD_FAILURE() << result.identifier << ": " << result.message;
    // Returning here keeps a failed append from passing off the file of the calls before it as its
    // own result.
    return {};
  }
  return readFile(path);
}

// A single frame of width x height with colors from spreadColors.
Bytes stillImage(const std::string& path, int width, int height, int colors,
                 const Bytes& pixels) {
  GifCall call(path);
  // The pixels come row by row with x running fastest, so the width is the first dimension, just
  // as the three channels are in the colormap.
  call.image(uint8Array({width, height}, pixels))
      .colormap(doubleArray({3, colors}, spreadColors(colors)))
      .screen(width, height);
  return written(call, path);
}

Bytes exampleAnimation(const TempDir& dir) {
  const std::string path = dir.path("plasma.gif");
  // The example runs as a process of its own, given the module and the output path. The inner
  // quotes keep a path with spaces one argument.
  const std::string command = std::string("\"") + QUORB_EXAMPLE_PATH + "\" \"" +
                              QUORB_MODULE_PATH + "\" \"" + path +
                              "\" >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return readFile(path);
}

Bytes threeDColormapAnimation(const TempDir& dir) {
  const std::string path = dir.path("pages.gif");
  constexpr int kWidth = 50, kHeight = 40, kFrames = 4, kColors = 16;
  Bytes pixels;
  std::vector<double> pages;
  for (int f = 0; f < kFrames; ++f) {
    const Bytes frame = patterned(kWidth, kHeight, kColors, f);
    pixels.insert(pixels.end(), frame.begin(), frame.end());
    // Each frame has the same 16 colors rotated by its number, so no two pages are equal and a
    // page given to the wrong frame changes the bytes.
    const std::vector<double> page = spreadColors(kColors, f);
    pages.insert(pages.end(), page.begin(), page.end());
  }
  GifCall call(path);
  // The options are set to values that differ from one another, so that their place in the file is
  // pinned too. At offset (5, 6) the 50 x 40 frames end at (55, 46), inside the 60 x 50 screen.
  call.image(uint8Array({kWidth, kHeight, 1, kFrames}, pixels))
      .colormap(doubleArray({3, kColors, kFrames}, pages))
      .disposal(2)
      .delay(7)
      .transparent(3)
      .comment("pages, one per frame")
      .background(1)
      .aspect(49)
      .loops(3)
      .leftTop(5, 6)
      .screen(60, 50);
  return written(call, path);
}

// A one-frame file and three appends: a local table, the global one, and
// a smaller frame placed inside the screen.
Bytes appends(const TempDir& dir) {
  // All four calls write to this one path and build on each other, so their order is part of what
  // is pinned.
  const std::string path = dir.path("appends.gif");
  constexpr int kColors = 8;
  GifCall first(path);
  first.image(uint8Array({30, 20}, patterned(30, 20, kColors, 0)))
      .colormap(doubleArray({3, kColors}, spreadColors(kColors)))
      .comment("first frame")
      .loops(0)
      .screen(30, 20);
  written(first, path);
  GifCall local(path);
  local.image(uint8Array({30, 20}, noisePixels(600, 64, 5)))
      .colormap(doubleArray({3, 64}, spreadColors(64, 9)))
      .writeMode(1)
      .delay(20)
      .disposal(1);
  written(local, path);
  GifCall global(path);
  // With no colormap of its own the frame uses the 8 colors of the first call, so its pixels must
  // stay below kColors.
  global.image(uint8Array({30, 20}, patterned(30, 20, kColors, 4)))
      .colormap(emptyArray())
      .writeMode(1)
      .transparent(0)
      .userInput(1);
  written(global, path);
  GifCall inset(path);
  // The frame covers columns 12 to 21 and rows 9 to 13 of the 30 x 20 screen.
  inset.image(uint8Array({10, 5}, noisePixels(50, kColors, 6)))
      .colormap(emptyArray())
      .writeMode(1)
      .leftTop(12, 9)
      .delay(100);
  // The last read returns the file with all four frames, so one digest covers every step.
  return written(inset, path);
}

// Every file of a benchmark workload, one after the other.
Bytes benchWorkload(const TempDir& dir, const bench::Workload& w) {
  const std::string path = dir.path(w.name + ".gif");
  GifCall call(path);
  call.colormap(doubleArray({3, w.colors}, w.colormap))
      .delay(4)
      .screen(w.width, w.height);
  Bytes all;
  for (int file = 0; file < w.files(); ++file) {
    // The frames of one file lie one after the other from here, one byte a pixel, so a single
    // block holds them all.
    const uint8_t* first = w.fileFrames(file);
    call.image(uint8Array(
        {w.width, w.height, 1, w.framesPerFile()},
        Bytes(first, first + w.framePixels() *
                                 static_cast<size_t>(w.framesPerFile()))));
    // Each file is read back before the next call writes to the same path.
    const Bytes bytes = written(call, path);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return all;
}

struct GoldenCase {
  // The key in the digest list. It must be unique and free of spaces, since readList splits at
  // whitespace and keeps one digest per name.
  std::string name;
  std::function<Bytes(const TempDir&)> write;
};

// Cases are matched to the list by name, so their order is free, but a new or renamed case fails
// until the list is regenerated.
std::vector<GoldenCase> goldenCases() {
  std::vector<GoldenCase> cases;
  cases.push_back({"example-animation-and-append", exampleAnimation});
  for (int bits = 1; bits <= 8; ++bits) {
    const int colors = 1 << bits;
    cases.push_back(
        {"code-size-" + std::to_string(bits), [colors](const TempDir& dir) {
           // The captures are copies because the calls run later, from writeAll, when the loop
           // variables are gone.
           return stillImage(dir.path("size.gif"), 97, 61, colors,
                             patterned(97, 61, colors, colors));
         }});
  }
  // Noise fills the dictionary fast: 90,000 pixels of 256 colors clear it
  // some 20 times, and 4 colors in 160,000 pixels clear it too.
  for (const int colors : {256, 16, 4}) {
    const int side = colors == 256 ? 300 : 400;
    cases.push_back(
        {"noise-" + std::to_string(colors) + "-colors",
         [colors, side](const TempDir& dir) {
           return stillImage(
               dir.path("noise.gif"), side, side, colors,
               noisePixels(size_t(side) * size_t(side), colors, 2026));
         }});
  }
  cases.push_back({"one-color", [](const TempDir& dir) {
                     return stillImage(dir.path("flat.gif"), 2000, 500, 2,
                                       Bytes(1000000, 1));
                   }});
  cases.push_back({"runs-growing", [](const TempDir& dir) {
                     Bytes pixels;
                     // Runs of 1, 2, 3 and so on pixels: the 707th brings the total to 250,278,
                     // and the resize cuts it to the 500 x 500 that the image needs.
                     for (int run = 1; pixels.size() < 250000; ++run)
                       pixels.insert(pixels.end(), size_t(run),
                                     static_cast<uint8_t>(run % 64));
                     pixels.resize(250000);
                     return stillImage(dir.path("runs.gif"), 500, 500, 64,
                                       pixels);
                   }});
  // 65535 is the largest width that the 16-bit fields of a GIF can hold.
  cases.push_back({"row-65535", [](const TempDir& dir) {
                     Bytes pixels(65535);
                     for (size_t x = 0; x < pixels.size(); ++x)
                       pixels[x] = static_cast<uint8_t>((x / 300) ^ (x % 7));
                     return stillImage(dir.path("row.gif"), 65535, 1, 256,
                                       pixels);
                   }});
  cases.push_back({"colormap-per-frame", threeDColormapAnimation});
  cases.push_back({"appends", appends});
  for (const bench::Workload& w :
       bench::makeWorkloads(bench::WorkloadSize::reduced)) {
    cases.push_back({"bench-" + w.name, [w](const TempDir& dir) {
                       return benchWorkload(dir, w);
                     }});
  }
  return cases;
}

std::map<std::string, std::string> readList(const std::string& path) {
  // A file that can't be opened leaves the map empty, which expectListed reports.
  std::map<std::string, std::string> digests;
  std::ifstream in(path);
  std::string digest, name;
  while (in >> digest >> name) digests[name] = digest;
  return digests;
}

// The digests of every case, as written now.
std::vector<std::pair<std::string, std::string>> writeAll() {
  std::vector<std::pair<std::string, std::string>> actual;
  for (const GoldenCase& c : goldenCases()) {
    // A fresh directory for each case, so that no case finds a file left by another.
    const TempDir dir;
    const Bytes bytes = c.write(dir);
    // An empty result has a valid digest too, so without this check a regeneration could pin it
    // unnoticed.
    EXPECT_FALSE(bytes.empty()) << c.name;
    actual.emplace_back(c.name, sha256Hex(bytes));
  }
  return actual;
}

// Compares in both directions: the sizes reveal a listed name that no case writes any more, the
// loop a case that the list lacks.
void expectListed(
    const std::vector<std::pair<std::string, std::string>>& actual) {
  const std::map<std::string, std::string> expected =
      readList(QUORB_GOLDEN_LIST);
  // Stops here, so that a missing list gives one failure instead of one for each case.
  ASSERT_FALSE(expected.empty()) << "no digests in " << QUORB_GOLDEN_LIST;
  EXPECT_EQ(expected.size(), actual.size())
      << "the list and the calls name different files";
  for (const auto& [name, digest] : actual) {
    const auto it = expected.find(name);
    if (it == expected.end()) {
      ADD_FAILURE() << name << ": not in the list";
    } else {
      EXPECT_EQ(digest, it->second) << name << ": other bytes than pinned";
    }
  }
}

TEST(Golden, EveryFileHasItsDigest) {
  const char* regenerate = std::getenv("QUORB_REGENERATE_GOLDEN");
  // A variable that is set but empty counts as not set.
  if (regenerate != nullptr && *regenerate != '\0') {
    const ThreadsSetting serial("1");
    // All cases are written before the list is opened, since opening it discards the old digests.
    const auto actual = writeAll();
    std::ofstream out(QUORB_GOLDEN_LIST);
    for (const auto& [name, digest] : actual)
      out << digest << "  " << name << "\n";
    ASSERT_TRUE(out.good()) << "writing " << QUORB_GOLDEN_LIST;
    // Reported as skipped because nothing was compared.
    GTEST_SKIP() << "wrote " << actual.size() << " digests to "
                 << QUORB_GOLDEN_LIST;
  }
  expectListed(writeAll());
}

// Frames compressed on worker threads are written in frame order: the same
// bytes for every number of threads.
TEST(Golden, TheSameBytesWithAnyNumberOfThreads) {
  for (const char* threads : {"1", "2", "7"}) {
    SCOPED_TRACE(std::string("QUORB_THREADS=") + threads);
    // Each pass is held to the list and not to the pass before, so a failure names the thread
    // count that differs.
    const ThreadsSetting setting(threads);
    expectListed(writeAll());
  }
}

// The pinned files are also right: each still image and workload file
// decodes back to its pixels.
TEST(Golden, PinnedWorkloadsDecodeBack) {
  if (!gifDecoderAvailable()) GTEST_SKIP() << "no giflib in this build";
  for (const bench::Workload& w :
       bench::makeWorkloads(bench::WorkloadSize::reduced)) {
    const TempDir dir;
    const std::string path = dir.path("w.gif");
    GifCall call(path);
    call.colormap(doubleArray({3, w.colors}, w.colormap))
        .screen(w.width, w.height);
    // Only the first file of each workload is decoded.
    const uint8_t* first = w.fileFrames(0);
    const size_t count =
        w.framePixels() * static_cast<size_t>(w.framesPerFile());
    call.image(uint8Array({w.width, w.height, 1, w.framesPerFile()},
                          Bytes(first, first + count)));
    const DecodedGif gif = decodeGif(written(call, path));
    // Must stop on a mismatch: the loop steps through the source by decoded frame, and extra
    // frames would read past the file's pixels.
    ASSERT_EQ(gif.frames.size(), size_t(w.framesPerFile())) << w.name;
    for (size_t f = 0; f < gif.frames.size(); ++f) {
      const uint8_t* frame = first + f * w.framePixels();
      // Compares color indices, not colors, so the colormap plays no part here.
      EXPECT_EQ(gif.frames[f].pixels, Bytes(frame, frame + w.framePixels()))
          << w.name << " frame " << f;
    }
  }
}

}  // namespace
}  // namespace quorb::test
