// The module as a host sees it: build/quorb.so loaded by our host, called
// with its 14 arguments. Exact bytes of three small files, every error in its
// order, the safety checks, and files decoded back by giflib.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/file_log.h"
#include "tests/support/gif_decode.h"
#include "tests/support/module_call.h"

namespace quorb::test {
namespace {

using host::charArray;
using host::doubleArray;
using host::ElementType;
using host::emptyArray;
using host::makeArray;
using host::row;
using host::scalar;
using host::uint8Array;

namespace fs = std::filesystem;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Offsets that other tests index into: header 0 to 5, screen descriptor 6 to 12, color table 13 to
// 18, graphic control extension 19 to 26, image descriptor 27 to 36, pixel data 37 to 41, trailer
// 42. The pixel bytes 44 01 hold three 3-bit codes, lowest bits first: 4 for clear, 0 for the
// pixel, 5 for end.
const char* const kSmallFile =  // the one-red-pixel file, 43 bytes
    "47 49 46 38 39 61  01 00 01 00 F0 00 00  FF 00 00 00 00 00 "
    "21 F9 04 00 00 00 00 00  2C 00 00 00 00 01 00 01 00 00 "
    "02 02 44 01 00  3B";

// Gives each test its own temporary folder, an output path in it and a ready call that writes to
// that path. Tests change single arguments of the call, then go through write() when the file
// matters or expectError() when a refusal does. Settings made on the shared call stay in force
// until the test ends, so loops and later steps in one test build on earlier ones.
class Module : public ::testing::Test {
 protected:
  // The order of these three members matters: C++ initializes them as declared, the path is built
  // from the folder and the call from the path.
  TempDir dir;
  std::string file = dir.path("out.gif");
  GifCall call{file};

  // Runs the call, which must succeed, and returns the file it wrote.
  Bytes write(const GifCall& c) {
    // The checks below do not stop the test, so a failed call still goes on to read the file and
    // shows whatever is there.
    const host::CallResult result = c.run();
    EXPECT_TRUE(result.ok()) << result.identifier << ": " << result.message;
    EXPECT_EQ(result.buffersLeft, 0u);
    // Reads the fixture's path, not the one named in the call, so a call passed to write() has to
    // target that same file. Calls that write elsewhere run directly and use readBack() with their
    // own path.
    return readBack(file);
  }
  Bytes write() { return write(call); }

  // A file the module wrote, kept in the file log.
  static Bytes readBack(const std::string& path) {
    Bytes bytes = readFile(path);
    logFile(bytes);
    return bytes;
  }

  // Compares the identifier only. Tests that care about the message text or about the file being
  // left alone check those themselves after this returns.
  void expectError(const GifCall& c, const std::string& identifier) {
    const host::CallResult result = c.run();
    EXPECT_EQ(result.identifier, identifier);
    EXPECT_EQ(result.buffersAtError, 0u) << "host buffers held at the error";
  }
};

TEST_F(Module, OnePixelFileByteForByte) {
  // Both sides pass through toHex, so spacing in the expected text does not matter and a mismatch
  // prints readable bytes.
  EXPECT_EQ(toHex(write()), toHex(hex(kSmallFile)));
}

TEST_F(Module, AppendOntoTheOnePixelFileByteForByte) {
  write();
  GifCall append(file);
  // With an empty colormap the new frame gets no table of its own: its descriptor ends in 00 and
  // the pixels refer to the global table already in the file.
  append[kColormap] = emptyArray();
  append[kWriteMode] = scalar(1);
  const Bytes plain = write(append);
  Bytes kept = hex(kSmallFile);
  kept.pop_back();  // the trailer, overwritten by the new frame
  // Appended pixels use a minimum code size of 8, so codes are 9 bits wide. The bytes 00 01 04 04
  // unpack to 256 for clear, 0 for the pixel and 257 for end.
  EXPECT_EQ(
      toHex(plain),
      toHex(concat(
          {kept, hex("21 F9 04 00 00 00 00 00 2C 00 00 00 00 01 00 01 00 00 "
                     "08 04 00 01 04 04 00 3B")})));
  // 42 bytes are kept, then come 8 of graphic control, 10 of image descriptor, 7 of pixel data and
  // a new trailer: 42 + 8 + 10 + 7 + 1 = 68.
  EXPECT_EQ(plain.size(), 68u);

  // Overwrites the file with the one-pixel version again, so the second append starts from the
  // same 42 kept bytes and not from the result of the first.
  write();
  // One blue color now makes a local table. The descriptor's last byte becomes 80, meaning a local
  // table of 2 entries, and the 6 table bytes are blue followed by black as filler.
  append[kColormap] = doubleArray({3, 1}, {0, 0, 1});
  EXPECT_EQ(
      toHex(write(append)),
      toHex(concat(
          {kept, hex("21 F9 04 00 00 00 00 00 2C 00 00 00 00 01 00 01 00 80 "
                     "00 00 FF 00 00 00 08 04 00 01 04 04 00 3B")})));
}

TEST_F(Module, TwoFrameAnimationByteForByte) {
  // Dimensions run width, height, 1, frames, so this is two frames of one pixel each. The colormap
  // is 3 by colors by pages: page one, red, becomes the global table and page two, blue, the
  // second frame's local table.
  call[kImage] = uint8Array({1, 1, 1, 2}, {0, 1});
  call[kColormap] = doubleArray({3, 1, 2}, {1, 0, 0, 0, 0, 1});
  call[kDelay] = scalar(10);
  call[kComment] = charArray("Hi");
  call[kLoops] = scalar(0);
  const Bytes bytes = write();
  EXPECT_EQ(toHex(bytes), toHex(hex(R"(
        47 49 46 38 39 61  # GIF89a
        01 00 01 00        # screen 1 x 1
        F0 00 00           # global table of 2, background 0, aspect 0
        FF 00 00 00 00 00  # red, and black to fill the table
        21 FE 02 48 69 00  # comment "Hi"
        21 FF 0B 4E 45 54 53 43 41 50 45 32 2E 30  # NETSCAPE2.0
        03 01 00 00 00     # loop forever
        21 F9 04 00 0A 00 00 00  # frame 1: delay 10, no transparency
        2C 00 00 00 00 01 00 01 00 00  # at 0, 0, 1 x 1, global table
        02 02 44 01 00     # code size 2: clear, 0, end
        21 F9 04 00 0A 00 00 00  # frame 2
        2C 00 00 00 00 01 00 01 00 80  # its own table of 2
        00 00 FF 00 00 00  # blue, black
        02 02 4C 01 00     # clear, 1, end
        3B                 # trailer
      )")));
  EXPECT_EQ(bytes.size(), 97u);
}

// Bytes that a text-mode stream would change on Windows (0x0A written as
// 0D 0A, reading stopped at 0x1A) in every kind of field: sizes, delay,
// position, loop count, colors, comment and the compressed pixels.
TEST_F(Module, FilesAreWrittenAndAppendedByteForByte) {
  // The pixels 0, 1 are picked for their compressed form: the codes 4, 0, 1, 5 at 3 bits each pack
  // into 44 0A, which puts a newline byte into the pixel data as well.
  call[kImage] = uint8Array({2, 1}, {0, 1});
  // Dividing by 255 makes each color land on an exact byte: 10 / 255 is written as 0A, 13 / 255 as
  // 0D and 26 / 255 as 1A.
  call[kColormap] = doubleArray({3, 2}, {10 / 255.0, 13 / 255.0, 26 / 255.0,
                                         26 / 255.0, 10 / 255.0, 13 / 255.0});
  call[kScreen] = row({10, 13});
  call[kDelay] = scalar(10);
  call[kComment] = charArray("\n\r\n\x1a");
  call[kLeftTop] = row({10, 26});
  call[kLoops] = scalar(10);
  const Bytes written =
      hex("47 49 46 38 39 61  0A 00 0D 00 F0 00 00  0A 0D 1A 1A 0A 0D "
          "21 FE 04 0A 0D 0A 1A 00 "
          "21 FF 0B 4E 45 54 53 43 41 50 45 32 2E 30 03 01 0A 00 00 "
          "21 F9 04 00 0A 00 00 00  2C 0A 00 1A 00 02 00 01 00 00 "
          "02 02 44 0A 00  3B");
  EXPECT_EQ(toHex(write()), toHex(written));

  // Repeats the check for append mode, which has to find and replace the trailer of a file full of
  // these bytes. Delay 26 and position 13, 10 give 1A, 0D and 0A in the new frame.
  GifCall append(file);
  append[kWriteMode] = scalar(1);
  append[kImage] = uint8Array({2, 1}, {1, 0});
  append[kColormap] = emptyArray();
  append[kDelay] = scalar(26);
  append[kLeftTop] = row({13, 10});
  Bytes kept = written;
  kept.pop_back();
  EXPECT_EQ(toHex(write(append)),
            toHex(concat({kept, hex("21 F9 04 00 1A 00 00 00 "
                                    "2C 0D 00 0A 00 02 00 01 00 00 "
                                    "08 05 00 03 00 08 08 00  3B")})));
}

// One row per error, in the order of the tests: a change that breaks the
// smallest valid call, and what the module must report.
struct ErrorRow {
  std::string name;
  std::function<void(GifCall&)> breakCall;
  std::string identifier;
  std::string message;
};

// For rows where only the type and shape count. No element values are given, so a test using this
// should not depend on particular contents.
HostArray typed(ElementType type, std::vector<int32_t> dims) {
  return makeArray(type, std::move(dims));
}

// Starts with a space because the argument's name is put in front of it.
const char* const kScalarMessage = " must be a scalar value";

std::vector<ErrorRow> errorRows() {
  std::vector<ErrorRow> rows = {
      {"3-D image data",
       [](GifCall& c) {
         c[kImage] = uint8Array({1, 1, 3}, {0, 0, 0});
       },
       "ZANTRO:GIF:badInputImageSize", "Image data must be 2-D or 4-D"},
      {"5-D image data",
       [](GifCall& c) {
         c[kImage] = uint8Array({1, 1, 1, 1, 1}, {0});
       },
       "ZANTRO:GIF:badInputImageSize", "Image data must be 2-D or 4-D"},
      {"double image data",
       [](GifCall& c) {
         c[kImage] = doubleArray({1, 1}, {0});
       },
       "ZANTRO:GIF:badDatatype",
       "Image data type passed to znt file must be uint8"},
      {"empty image data",
       [](GifCall& c) {
         c[kImage] = uint8Array({0, 4}, {});
       },
       "ZANTRO:GIF:emptyImageData", "Image data must not be empty"},
      {"no frames",
       [](GifCall& c) {
         c[kImage] = uint8Array({1, 1, 1, 0}, {});
       },
       "ZANTRO:GIF:emptyImageData", "Image data must not be empty"},
      {"too wide",
       [](GifCall& c) {
         // One more than 65535, the largest size that fits the 16-bit width and height fields of a
         // GIF.
         c[kImage] = typed(ElementType::uint8, {65536, 1});
       },
       "ZANTRO:GIF:imageTooLarge",
       "Image data must be at most 65535 by 65535 pixels"},
      {"too high",
       [](GifCall& c) {
         c[kImage] = typed(ElementType::uint8, {1, 65536});
       },
       "ZANTRO:GIF:imageTooLarge",
       "Image data must be at most 65535 by 65535 pixels"},
      {"4-D colormap",
       [](GifCall& c) {
         c[kColormap] = doubleArray({3, 1, 1, 1}, {1, 0, 0});
       },
       "ZANTRO:GIF:badColormapRank", "Colormap must be 2-D or 3-D"},
      {"3-D colormap, 2-D image",
       [](GifCall& c) {
         // The last dimension is 1, yet the array still counts as 3-D: the rule looks at the
         // number of dimensions and not at how many pages there are.
         c[kColormap] = doubleArray({3, 1, 1}, {1, 0, 0});
       },
       "ZANTRO:GIF:colormapImageRankMismatch",
       "Colormap may be 3-D only if 4-D image data is provided"},
      {"n by 3 colormap",
       [](GifCall& c) {
         c[kColormap] = doubleArray({2, 3}, {0, 0, 0, 0, 0, 0});
       },
       "ZANTRO:GIF:badColormapSize",
       "Colormap must be empty or 3-by-n where n is less than 257"},
      {"257 colors",
       [](GifCall& c) {
         c[kColormap] = typed(ElementType::float64, {3, 257});
       },
       "ZANTRO:GIF:badColormapSize",
       "Colormap must be empty or 3-by-n where n is less than 257"},
      {"single colormap",
       [](GifCall& c) {
         c[kColormap] = typed(ElementType::single, {3, 1});
       },
       "ZANTRO:GIF:badColormapType", "Colormap must be of type double"},
  };
  // Listed in the order in which the module looks at these arguments. The comment is no scalar,
  // but it sits between TransparentColor and BackgroundColor, so it has an entry with null names
  // to hold its place.
  const struct {
    int index;
    const char* name;
    const char* sizeTail;  // identifier tail of the size error
  } scalars[] = {{kWriteMode, "WriteMode", "badWriteModeSize"},
                 {kUserInput, "UserInput", "badUserInputSize"},
                 {kDisposal, "DisposalMethod", "badDisposalMethodSize"},
                 {kDelay, "DelayTime", "badDelayTimeSize"},
                 {kTransparent, "TransparentColor", "badTransparentColorSize"},
                 {kComment, nullptr, nullptr},
                 {kBackground, "BackgroundColor", "badBackgroundColorSize"},
                 {kAspect, "AspectRatio", "badAspectRatioSize"},
                 {kLoops, "NumLoops", "badNumLoopsSize"}};
  for (const auto& s : scalars) {
    // Has to come before the strings below are built, because the null names of this entry cannot
    // be turned into a std::string.
    if (s.index == kComment) {
      rows.push_back({"numeric comment",
                      [](GifCall& c) { c[kComment] = scalar(1); },
                      "ZANTRO:GIF:badComment",
                      "Comment must either be a string or be empty"});
      continue;
    }
    // The lambdas are stored in the rows and run after this function has returned, so they capture
    // this copy by value. A reference to the loop's entry would dangle by then.
    const int index = s.index;
    const std::string sizeId = (std::string("ZANTRO:GIF:") + s.sizeTail);
    const std::string sizeMessage = (std::string(s.name) + kScalarMessage);
    rows.push_back({(std::string(s.name) + " 1 by 2"),
                    [index](GifCall& c) {
                      c[index] = row({0, 0});
                    },
                    sizeId, sizeMessage});
    // The first two dimensions are 1, as for a scalar, but the array holds no element. Looking at
    // rows and columns alone would accept it and then read a value that is not there.
    rows.push_back({(std::string(s.name) + " 1 by 1 by 0"),
                    [index](GifCall& c) {
                      c[index] = typed(ElementType::float64, {1, 1, 0});
                    },
                    sizeId, sizeMessage});
    rows.push_back({(std::string(s.name) + " as int32"),
                    [index](GifCall& c) {
                      c[index] = typed(ElementType::int32, {1, 1});
                    },
                    (std::string("ZANTRO:GIF:bad") + s.name + "Type"),
                    (std::string(s.name) + " must be of type double")});
  }
  // These two arguments hold an x and a y value. Each gets rows for too many elements, too few,
  // none at all, and the wrong type.
  const struct {
    int index;
    const char* name;
    const char* sizeTail;
  } pairs[] = {{kLeftTop, "ImageLeftTop", "badImageLeftTopSize"},
               {kScreen, "ScreenSize", "badScreenSize"}};
  for (const auto& p : pairs) {
    const int index = p.index;
    const std::string sizeId = (std::string("ZANTRO:GIF:") + p.sizeTail);
    const std::string sizeMessage =
        (std::string(p.name) + " must be a two element vector");
    rows.push_back({(std::string(p.name) + " 1 by 3"),
                    [index](GifCall& c) {
                      c[index] = row({0, 0, 0});
                    },
                    sizeId, sizeMessage});
    rows.push_back({(std::string(p.name) + " 1 by 1"),
                    [index](GifCall& c) { c[index] = scalar(0); }, sizeId,
                    sizeMessage});
    // One dimension is 2, which would satisfy a test of the dimensions alone, but 2 times 0 leaves
    // nothing to read.
    rows.push_back({(std::string(p.name) + " 2 by 0"),
                    [index](GifCall& c) {
                      c[index] = typed(ElementType::float64, {2, 0});
                    },
                    sizeId, sizeMessage});
    rows.push_back({(std::string(p.name) + " as single"),
                    [index](GifCall& c) {
                      c[index] = typed(ElementType::single, {1, 2});
                    },
                    (std::string("ZANTRO:GIF:bad") +
                     (index == kScreen ? "ScreenSize" : p.name) + "Type"),
                    (std::string(p.name) + " must be of type double")});
  }
  const char* badFilename = "Filename must be a non-empty string.";
  rows.insert(
      rows.end(),
      {
          {"empty filename",
           [](GifCall& c) { c[kFilename] = emptyArray(ElementType::char8); },
           "ZANTRO:GIF:badFilename", badFilename},
          {"numeric filename", [](GifCall& c) { c[kFilename] = scalar(65); },
           "ZANTRO:GIF:badFilename", badFilename},
          {"filename with a zero character",
           [](GifCall& c) {
             // The length 10 is needed: without it the string would end at the zero character and
             // become the valid name x.gif.
             c[kFilename] = charArray(std::string("x.gif\0.txt", 10));
           },
           "ZANTRO:GIF:badFilename", badFilename},
          {"WriteMode 2", [](GifCall& c) { c[kWriteMode] = scalar(2); },
           "ZANTRO:GIF:badWriteMode", "WriteMode must be 0 or 1"},
          {"WriteMode -1", [](GifCall& c) { c[kWriteMode] = scalar(-1); },
           "ZANTRO:GIF:badWriteMode", "WriteMode must be 0 or 1"},
          {"fewer pages than frames",
           [](GifCall& c) {
             // Three frames against two colormap pages: the third frame would have no colors to
             // use.
             c[kImage] = uint8Array({1, 1, 1, 3}, {0, 0, 0});
             c[kColormap] = doubleArray({3, 1, 2}, {1, 0, 0, 0, 0, 1});
           },
           "ZANTRO:GIF:tooFewColormapPages",
           "Colormap must have a page for each frame"},
          {"pixel beyond the table",
           [](GifCall& c) {
             // The written table has 2 entries even for one color, so pixel 1 names the black
             // filler and is accepted, while 2 is the first value beyond the table.
             c[kImage] = uint8Array({2, 1}, {1, 2});
           },
           "ZANTRO:GIF:pixelValueTooLarge",
           "Image data contains a value too large for the colormap"},
          {"pixel beyond the table in the last frame",
           [](GifCall& c) {
             // Three colors are rounded up to a table of 4 entries, so 0 to 3 are allowed and 4 is
             // not. The bad value stands in the last frame to show that the check covers the whole
             // stack.
             c[kImage] = uint8Array({1, 1, 1, 3}, {0, 1, 4});
             c[kColormap] = doubleArray({3, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0});
           },
           "ZANTRO:GIF:pixelValueTooLarge",
           "Image data contains a value too large for the colormap"},
          {"missing folder",
           [](GifCall& c) {
             c[kFilename] = charArray("/nonexistent-quorb/x.gif");
           },
           "ZANTRO:GIF:overwriteFailure", "Couldn't open file for writing."},
          {"append to a missing file",
           [](GifCall& c) {
             c[kFilename] = charArray("/nonexistent-quorb/x.gif");
             c[kWriteMode] = scalar(1);
           },
           "ZANTRO:GIF:appendFailure", "Couldn't open file for writing."},
      });
  return rows;
}

// Every error, with the host's error call leaving the module either way: as
// a C++ exception of the host's, and by longjmp, as a C host's does.
TEST_F(Module, EveryErrorWithItsIdentifierAndMessage) {
  for (const host::ErrorExit exit :
       {host::ErrorExit::throwing, host::ErrorExit::longJump}) {
    SCOPED_TRACE(exit == host::ErrorExit::throwing ? "thrown" : "longjmp");
    for (const ErrorRow& r : errorRows()) {
      SCOPED_TRACE(r.name);
      GifCall broken(file);
      r.breakCall(broken);
      const host::CallResult result = broken.run(exit);
      EXPECT_EQ(result.identifier, r.identifier);
      EXPECT_EQ(result.message, r.message) << "the message argument as given";
      // The text here has been through printf-style formatting, so a percent sign in a message
      // would make it differ from the plain argument checked above.
      EXPECT_EQ(result.shownText, r.message)
          << "as a printf-style host shows it";
      // After a longjmp the module gets no further chance to release anything, because the jump
      // does not unwind the C++ stack in a dependable way. Host buffers therefore have to be given
      // back before the error call.
      EXPECT_EQ(result.buffersAtError, 0u) << "host buffers held at the error";
      // All rows share one path and nothing deletes the file between them, so a row that creates
      // it also makes the rows after it fail. The first failure is the one to look at.
      EXPECT_FALSE(fs::exists(file)) << "a failed call created the file";
    }
  }
}

TEST_F(Module, WrongArgumentCountsReadNoArgument) {
  for (size_t count : {0u, 13u, 15u}) {
    // The inputs are null pointers, so looking at any of them before testing the count would crash
    // the test. The counts are none, one too few and one too many.
    std::vector<const HostArray*> inputs(count, nullptr);  // never read
    const host::CallResult result = module().call(inputs);
    EXPECT_EQ(result.identifier, "ZANTRO:GIF:wrongInputCount");
    EXPECT_EQ(result.message, "quorb znt file requires 14 arguments.");
  }
}

// Each case breaks two rules at once, and the identifier that comes back shows which one is tested
// first. Reordering the module's checks changes what callers see and fails here.
TEST_F(Module, TheEarliestTestReports) {
  const struct {
    const char* name;
    std::function<void(GifCall&)> breakCall;
    const char* identifier;
  } cases[] = {
      {"3-D and double image data",
       [](GifCall& c) {
         c[kImage] = doubleArray({1, 1, 3}, {0, 0, 0});
       },
       "ZANTRO:GIF:badInputImageSize"},
      {"DelayTime and ScreenSize",
       [](GifCall& c) {
         c[kDelay] = row({1, 2});
         c[kScreen] = row({1, 2, 3});
       },
       "ZANTRO:GIF:badDelayTimeSize"},
      {"Filename and Comment",
       [](GifCall& c) {
         c[kFilename] = scalar(1);
         c[kComment] = scalar(1);
       },
       "ZANTRO:GIF:badComment"},
      {"size before type",
       [](GifCall& c) {
         // Both the shape, 1 by 2, and the type, int32, are wrong. The size error has to win.
         c[kAspect] = typed(ElementType::int32, {1, 2});
       },
       "ZANTRO:GIF:badAspectRatioSize"},
      {"WriteMode value after every argument test",
       [](GifCall& c) {
         // The value 3 is a proper double scalar, so it passes the shape and type tests. Its range
         // is looked at only after the filename, which comes last among the arguments.
         c[kWriteMode] = scalar(3);
         c[kFilename] = scalar(1);
       },
       "ZANTRO:GIF:badFilename"},
      {"WriteMode value before the pixel test",
       [](GifCall& c) {
         c[kWriteMode] = scalar(3);
         c[kImage] = uint8Array({1, 1}, {9});
       },
       "ZANTRO:GIF:badWriteMode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GifCall broken(file);
    c.breakCall(broken);
    expectError(broken, c.identifier);
  }
}

// Unusual shapes that hosts may pass and that have to stay accepted, the counterpart to the error
// rows. Every case overwrites the same file, which is then read back and, where a decoder is
// present, decoded.
TEST_F(Module, ShapesThatPass) {
  const struct {
    const char* name;
    std::function<void(GifCall&)> change;
  } cases[] = {
      {"empty 3-D colormap beside 2-D image",
       [](GifCall& c) {
         // Three dimensions beside a 2-D image are an error only when there are colors. With 0
         // colors the array counts as an empty colormap.
         c[kColormap] = typed(ElementType::float64, {3, 0, 2});
       }},
      {"empty char colormap",
       [](GifCall& c) { c[kColormap] = emptyArray(ElementType::char8); }},
      {"WriteMode 1 by 1 by 2",
       [](GifCall& c) {
         // Rows and columns are both 1 and the array is not empty, which is enough to count as a
         // scalar, in contrast to the refused 1 by 1 by 0.
         c[kWriteMode] = doubleArray({1, 1, 2}, {0, 1});
       }},
      {"ImageLeftTop 2 by 1",
       [](GifCall& c) {
         c[kLeftTop] = doubleArray({2, 1}, {0, 0});
       }},
      {"ImageLeftTop 2 by 2",
       [](GifCall& c) {
         c[kLeftTop] = doubleArray({2, 2}, {0, 0, 5, 5});
       }},
      {"ScreenSize 5 by 2",
       [](GifCall& c) {
         // Ten elements, accepted because one dimension is 2. The 1 by 3 vector among the error
         // rows has no such dimension and is refused.
         c[kScreen] = typed(ElementType::float64, {5, 2});
       }},
      {"empty double comment", [](GifCall& c) { c[kComment] = emptyArray(); }},
      {"256 colors",
       [](GifCall& c) {
         c[kColormap] = typed(ElementType::float64, {3, 256});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GifCall changed(file);
    c.change(changed);
    const host::CallResult result = changed.run();
    EXPECT_TRUE(result.ok()) << result.identifier;
    EXPECT_EQ(result.buffersLeft, 0u);
    const Bytes bytes = readBack(file);
    if (gifDecoderAvailable()) {
      EXPECT_NO_THROW(decodeGif(bytes));
    }
  }
}

TEST_F(Module, OneCharacterFilename) {
  const fs::path before = fs::current_path();
  // The name has no folder part, so the test moves into the temporary folder to keep the file
  // there. The working directory belongs to the whole process and is put back right after the
  // call, before any check.
  fs::current_path(dir.root());
  GifCall c("g");
  const host::CallResult result = c.run();
  fs::current_path(before);
  EXPECT_TRUE(result.ok()) << result.identifier;
  EXPECT_EQ(toHex(readBack(dir.path("g"))), toHex(hex(kSmallFile)));
}

// The results match truncation toward zero, limiting to the 32-bit signed range, then keeping the
// low 16 bits with the low byte first. So -2.9 becomes -2, written FE FF; infinity becomes
// 2147483647, written FF FF; minus infinity becomes -2147483648, written 00 00; and 65836 leaves
// 300, written 2C 01. NaN gives 0.
TEST_F(Module, NumberConversion) {
  const struct {
    double value;
    const char* delayBytes;  // bytes 4 and 5 of the graphic control extension
  } cases[] = {
      {2.9, "02 00"},          {-2.9, "FE FF"},         {0.5, "00 00"},
      {kNan, "00 00"},         {kInf, "FF FF"},         {-kInf, "00 00"},
      {1e300, "FF FF"},        {-1e300, "00 00"},       {-0.0, "00 00"},
      {2147483648.0, "FF FF"}, {65536.0 + 300, "2C 01"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    call[kDelay] = scalar(c.value);
    const Bytes bytes = write();
    // Stops the test on a wrong size, since the next line indexes into the bytes. The extension
    // starts at offset 19, so its bytes 4 and 5 are at 23 and 24.
    ASSERT_EQ(bytes.size(), 43u);
    EXPECT_EQ(toHex({bytes[23], bytes[24]}), c.delayBytes);
  }
}

TEST_F(Module, WriteModeTruncates) {
  // Both values truncate to 0 and mean overwrite. -0.5 is therefore valid although -1 is refused,
  // which shows that the range test comes after truncation.
  for (double mode : {0.9, -0.5}) {
    call[kWriteMode] = scalar(mode);
    EXPECT_EQ(write().size(), 43u) << mode;
  }
  // 1.7 truncates to 1 and appends to the 43-byte file left by the loop, which gives 68 bytes as
  // in the append test above.
  call[kWriteMode] = scalar(1.7);
  call[kColormap] = emptyArray();
  EXPECT_EQ(write().size(), 68u);
}

// The flag is bit 1 of the packed byte at offset 22. 0.5 truncates to 0 and leaves it clear, while
// values that are nonzero after truncation, -1 and 3 here, set it.
TEST_F(Module, UserInputFlag) {
  const struct {
    double value;
    uint8_t packed;
  } cases[] = {{0.5, 0x00}, {-1, 0x02}, {3, 0x02}};
  for (const auto& c : cases) {
    call[kUserInput] = scalar(c.value);
    EXPECT_EQ(write()[22], c.packed) << c.value;
  }
}

// The table is rounded up to a power of two, at least 2 entries, at 3 bytes each: 5 colors give 8
// entries and 24 bytes. When overwriting, the code size is the number of bits for that table but
// at least 2; when appending, it is 8 whatever the color count.
TEST_F(Module, MinimumCodeSizeFollowsTheColorCount) {
  const struct {
    int32_t colors;
    size_t table;  // bytes of the color table
    uint8_t overwrite;
  } cases[] = {{1, 6, 2},  {4, 12, 2},    {5, 24, 3},    {8, 24, 3},
               {9, 48, 4}, {128, 384, 7}, {129, 768, 8}, {256, 768, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colors);
    call[kColormap] = typed(ElementType::float64, {3, c.colors});
    const Bytes bytes = write();
    const size_t table = c.table;
    // The code size byte follows 13 bytes of header and screen descriptor, the color table, 8
    // bytes of graphic control and 10 of image descriptor. With one color that is 13 + 6 + 18 =
    // 37.
    EXPECT_EQ(bytes[13 + table + 8 + 10], c.overwrite);
    GifCall append(file);
    append[kWriteMode] = scalar(1);
    append[kColormap] = typed(ElementType::float64, {3, c.colors});
    const Bytes appended = write(append);
    // The new frame starts where the old trailer was, at size - 1. Its code size byte comes after
    // the control extension, the image descriptor and a local table as large as the global one.
    EXPECT_EQ(appended[bytes.size() - 1 + 8 + 10 + table], 8);
  }
}

// The packed byte F0 promises a global table of 2 entries, so 6 table bytes have to follow even
// though no colors were given. They are zero, two blacks, and pixels 0 and 1 are both valid.
TEST_F(Module, EmptyColormapWritesTheTwoEntriesItAnnounces) {
  call[kColormap] = emptyArray();
  call[kImage] = uint8Array({2, 1}, {0, 1});
  call[kScreen] = row({2, 1});
  const Bytes bytes = write();
  EXPECT_EQ(toHex(Bytes(bytes.begin() + 6, bytes.begin() + 19)),
            "02 00 01 00 F0 00 00 00 00 00 00 00 00");
  if (!gifDecoderAvailable()) return;
  const DecodedGif gif = decodeGif(bytes);
  ASSERT_EQ(gif.globalColors.size(), 2u);
  EXPECT_EQ(gif.frames[0].pixels, Bytes({0, 1}));
}

// The array has three pages, one per frame, but 0 colors on each. Having pages must not by itself
// give the later frames local tables, so all three use the global table.
TEST_F(Module, ThreeDColormapWithoutColorsGivesNoLocalTables) {
  call[kImage] = uint8Array({1, 1, 1, 3}, {0, 1, 0});
  call[kColormap] = typed(ElementType::float64, {3, 0, 3});
  const Bytes bytes = write();
  if (!gifDecoderAvailable()) return;
  const DecodedGif gif = decodeGif(bytes);
  ASSERT_EQ(gif.frames.size(), 3u);
  for (const DecodedFrame& frame : gif.frames)
    EXPECT_FALSE(frame.hasLocalTable);
}

// Opening /dev/full succeeds and writing to it fails for lack of space, so this reaches the write
// error and not the one for a file that cannot be opened. Systems without the device skip the
// test.
TEST_F(Module, FullDiskIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  GifCall full("/dev/full");
  expectError(full, "ZANTRO:GIF:writeFailure");
  const host::CallResult result = full.run();
  EXPECT_EQ(result.message, "Couldn't write file.");
}

// Frames of width x height with distinct, decodable content.
std::vector<Bytes> testFrames(int width, int height, int count, int levels) {
  // Pixels are stored row by row, and the remainder by levels keeps each one inside a palette of
  // that many colors. For x = 1, y = 2, frame 1 and 4 levels: 7 + 6 + 11 + 2 = 26, which leaves 2.
  // Levels must be from 1 to 256 for the value to fit a byte.
  std::vector<Bytes> frames;
  for (int f = 0; f < count; ++f) {
    Bytes frame(static_cast<size_t>(width * height));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        frame[static_cast<size_t>(y * width + x)] = static_cast<uint8_t>(
            (x * 7 + y * 3 + f * 11 + (x * y) % 5) % levels);
      }
    }
    frames.push_back(frame);
  }
  return frames;
}

// Each page is a run of red, green, blue bytes that depend on both color and page, so a mixed-up
// page or channel shows. Values wrap at 256: color 100 on page 1 has red 301, stored as 45, green
// 150 and blue 3791, stored as 207.
std::vector<std::vector<uint8_t>> testPalettes(int colors, int pages) {
  std::vector<std::vector<uint8_t>> palettes;
  for (int p = 0; p < pages; ++p) {
    std::vector<uint8_t> page;
    for (int c = 0; c < colors; ++c) {
      page.push_back(static_cast<uint8_t>(c * 3 + p));
      page.push_back(static_cast<uint8_t>(255 - c - p * 5));
      page.push_back(static_cast<uint8_t>((c * 37 + p * 91) % 256));
    }
    palettes.push_back(page);
  }
  return palettes;
}

// Gives the table as the file should hold it, with black after the real colors. Five colors in 8
// entries leave three blacks. The entry count must be at least the number of colors on the page,
// because the loop does not check it.
std::vector<Rgb> paddedColors(const std::vector<uint8_t>& page,
                              size_t entries) {
  std::vector<Rgb> colors(entries, Rgb{0, 0, 0});
  for (size_t i = 0; i * 3 < page.size(); ++i) {
    colors[i] = {page[3 * i], page[3 * i + 1], page[3 * i + 2]};
  }
  return colors;
}

TEST_F(Module, AnimationsDecodeBackToTheirFramesAndPalettes) {
  const struct {
    const char* name;
    int width, height, frames, colors;
    bool pagePerFrame;
  } cases[] = {{"one image, 200 colors", 61, 47, 1, 200, false},
               {"shared palette", 40, 30, 5, 16, false},
               {"palette per frame", 33, 20, 4, 256, true},
               {"5 colors per frame", 17, 9, 3, 5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Bytes> frames =
        testFrames(c.width, c.height, c.frames, c.colors);
    const auto palettes = testPalettes(c.colors, c.pagePerFrame ? c.frames : 1);
    // A single frame is passed as a 2-D array and several as a 4-D stack, so both forms of image
    // input are decoded back.
    call[kImage] = c.frames == 1 ? uint8Array({c.width, c.height}, frames[0])
                                 : frameStack(c.width, c.height, frames);
    call[kColormap] = colormapOf(palettes, c.pagePerFrame);
    call[kScreen] = row({double(c.width), double(c.height)});
    call[kDelay] = scalar(7);
    call[kDisposal] = scalar(2);
    call[kTransparent] = scalar(3);
    call[kLoops] = scalar(c.frames > 1 ? 0 : -1);
    call[kComment] = charArray("made by quorb");
    const Bytes bytes = write();
    // Without a decoder the cases still run the module and check that each call succeeds; only the
    // comparison of contents is skipped.
    if (!gifDecoderAvailable()) continue;
    const DecodedGif gif = decodeGif(bytes);
    EXPECT_EQ(gif.screenWidth, c.width);
    EXPECT_EQ(gif.loopCount, c.frames > 1 ? 0 : -1);
    EXPECT_EQ(gif.comment.value_or(""), "made by quorb");
    ASSERT_EQ(gif.frames.size(), static_cast<size_t>(c.frames));
    // The expected table size: the smallest power of two, from 2 up, that holds all colors. 200
    // gives 256, 16 stays 16 and 5 gives 8.
    size_t entries = 2;
    while (entries < static_cast<size_t>(c.colors)) entries *= 2;
    for (int f = 0; f < c.frames; ++f) {
      SCOPED_TRACE(f);
      const DecodedFrame& frame = gif.frames[static_cast<size_t>(f)];
      EXPECT_EQ(frame.pixels, frames[static_cast<size_t>(f)]);
      // The first page is stored as the global table, so frame 0 has no local table even when
      // there is a page per frame. Only the later frames carry their own.
      EXPECT_EQ(frame.hasLocalTable, c.pagePerFrame && f > 0);
      const size_t page = c.pagePerFrame ? static_cast<size_t>(f) : 0;
      EXPECT_EQ(frame.colors, paddedColors(palettes[page], entries));
      EXPECT_EQ(frame.delay, 7);
      EXPECT_EQ(frame.disposal, 2);
      EXPECT_EQ(frame.transparent, 3);
    }
  }
}

// Five pages for two frames are accepted, whereas too few are an error. The second frame has to
// get page 1, so the surplus must not shift which page a frame uses.
TEST_F(Module, ExtraColormapPagesAreNeverRead) {
  const std::vector<Bytes> frames = testFrames(4, 4, 2, 4);
  call[kImage] = frameStack(4, 4, frames);
  call[kColormap] = colormapOf(testPalettes(4, 5), true);
  call[kScreen] = row({4, 4});
  const Bytes bytes = write();
  if (!gifDecoderAvailable()) return;
  const DecodedGif gif = decodeGif(bytes);
  ASSERT_EQ(gif.frames.size(), 2u);
  EXPECT_EQ(gif.frames[1].colors, paddedColors(testPalettes(4, 5)[1], 4));
}

TEST_F(Module, AppendedFramesDecodeBack) {
  const std::vector<Bytes> frames = testFrames(20, 10, 4, 8);
  const auto palettes = testPalettes(8, 2);
  call[kImage] = uint8Array({20, 10}, frames[0]);
  call[kColormap] = colormapOf({palettes[0]}, false);
  call[kScreen] = row({20, 10});
  call[kLoops] = scalar(0);
  const Bytes first = write();

  GifCall shared(file);  // no colormap: drawn with the global table
  shared[kWriteMode] = scalar(1);
  shared[kColormap] = emptyArray();
  shared[kImage] = uint8Array({20, 10}, frames[1]);
  shared[kComment] = charArray("never written in append mode");
  shared[kLoops] = scalar(5);
  const Bytes second = write(shared);
  // Everything except the old trailer has to survive the append unchanged, so the new file begins
  // with the first file less its last byte.
  EXPECT_EQ(Bytes(second.begin(),
                  second.begin() + static_cast<long>(first.size()) - 1),
            Bytes(first.begin(), first.end() - 1));
  // Skipping the 8 bytes of graphic control, the last byte of the 10-byte image descriptor is at
  // offset 9. It holds the local table flag and size, both 0 here.
  EXPECT_EQ(second[first.size() - 1 + 8 + 9], 0x00) << "no local table, size 0";

  GifCall own(file);  // own local table, from the first page of a 3-D colormap
  own[kWriteMode] = scalar(1);
  // Three frames with only two colormap pages would be refused when overwriting. It passes here
  // because an append takes just the first frame, which needs only the first page.
  own[kImage] = frameStack(20, 10, {frames[2], frames[3], frames[3]});
  own[kColormap] = colormapOf({palettes[1], palettes[0]}, true);
  const Bytes all = write(own);
  if (!gifDecoderAvailable()) return;
  const DecodedGif gif = decodeGif(all);
  ASSERT_EQ(gif.frames.size(), 3u) << "a 4-D append adds its first frame only";
  EXPECT_FALSE(gif.comment.has_value());
  // Still the 0 set when the file was created: the 5 passed with the first append has no effect,
  // just as its comment is not written.
  EXPECT_EQ(gif.loopCount, 0);
  for (size_t f = 0; f < 3; ++f)
    EXPECT_EQ(gif.frames[f].pixels, frames[f]) << f;
  EXPECT_FALSE(gif.frames[1].hasLocalTable);
  EXPECT_EQ(gif.frames[1].colors, paddedColors(palettes[0], 8));
  EXPECT_TRUE(gif.frames[2].hasLocalTable);
  EXPECT_EQ(gif.frames[2].colors, paddedColors(palettes[1], 8));
}

TEST_F(Module, AppendReplacesTheTrailer) {
  // The starting file is written by the test itself, so appending is shown to work on a file that
  // this run of the module did not produce.
  writeFile(file, hex(kSmallFile));
  call[kWriteMode] = scalar(1);
  call[kColormap] = emptyArray();
  const Bytes bytes = write();
  EXPECT_EQ(bytes.size(), 68u);
  EXPECT_EQ(bytes[42], 0x21) << "the new frame starts where the trailer was";
  EXPECT_EQ(bytes.back(), 0x3B);
}

TEST_F(Module, AppendNeedsAGif89aFileEndingInItsTrailer) {
  const Bytes small = hex(kSmallFile);
  // Dropping the last 3 bytes removes the final pixel byte, the block terminator and the trailer,
  // so the file ends in 44 and not in 3B.
  const Bytes cutShort(small.begin(), small.end() - 3);
  Bytes afterTrailer = small;
  afterTrailer.insert(afterTrailer.end(), {0x00, 0x0A});
  const struct {
    const char* name;
    Bytes existing;
    const char* identifier;
  } cases[] = {
      {"empty", {}, "ZANTRO:GIF:badAppendFormat"},
      {"3 bytes", hex("47 49 46"), "ZANTRO:GIF:badAppendFormat"},
      {"5 bytes", hex("47 49 46 38 39"), "ZANTRO:GIF:badAppendFormat"},
      {"GIF87a", hex("47 49 46 38 37 61 01 00 01 00 00 00 00 3B"),
       "ZANTRO:GIF:badAppendFormat"},
      {"newline in the version", hex("47 49 46 38 0A 61 3B"),
       "ZANTRO:GIF:badAppendFormat"},
      {"not a GIF", Bytes(100, 'x'), "ZANTRO:GIF:badAppendFormat"},
      {"header alone", hex("47 49 46 38 39 61"), "ZANTRO:GIF:badAppendFormat"},
      // A file cut short, say by a full disk: its last frame keeps its bytes.
      {"cut short", cutShort, "ZANTRO:GIF:badAppendFormat"},
      // A frame written after the trailer would never be read back.
      {"bytes after the trailer", afterTrailer, "ZANTRO:GIF:badAppendFormat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file, c.existing);
    call[kWriteMode] = scalar(1);
    expectError(call, c.identifier);
    // An append has to open an existing file for changes, so a refusal must come before the first
    // write. Comparing the whole contents catches even a partly overwritten trailer.
    EXPECT_EQ(readFile(file), c.existing) << "the file must be left as it was";
  }
  // Every file shorter than 6 bytes, even the start of a GIF89a header.
  const Bytes header = hex("47 49 46 38 39 61");
  // The shared call is still in append mode from the loop above. Lengths 0 to 5 each stop before
  // the header is complete.
  for (size_t length = 0; length < 6; ++length) {
    SCOPED_TRACE(length);
    const Bytes start(header.begin(),
                      header.begin() + static_cast<long>(length));
    writeFile(file, start);
    expectError(call, "ZANTRO:GIF:badAppendFormat");
    EXPECT_EQ(readFile(file), start);
  }
  // Seven bytes are enough: bytes 0 to 2 are not looked at.
  writeFile(file, hex("00 00 00 38 39 61 3B"));
  call[kColormap] = emptyArray();
  // Of the 7 bytes the first 6 stay and the trailer is replaced: 8 of graphic control, 10 of
  // descriptor, 7 of pixel data and 1 of trailer make 32 in all.
  EXPECT_EQ(write().size(), 6u + 8 + 10 + 7 + 1);
}

// The limit is the appended frame's own table if it has one, otherwise the global table described
// in the existing file. Where no global table can be found there is no limit to apply, and any
// pixel value is accepted.
TEST_F(Module, AppendedPixelsMustNameAColorOfTheTableInForce) {
  const struct {
    const char* name;
    Bytes existing;
    int32_t colors;  // of the appended frame's own table; 0 for none
    uint8_t pixel;
    bool fits;
  } cases[] = {
      {"own table of 3 has 4 entries", hex(kSmallFile), 3, 3, true},
      {"own table of 3, pixel 4", hex(kSmallFile), 3, 4, false},
      {"global table of 2, pixel 1", hex(kSmallFile), 0, 1, true},
      {"global table of 2, pixel 2", hex(kSmallFile), 0, 2, false},
      {"no global table: not checked",
       hex("47 49 46 38 39 61 01 00 01 00 70 00 00 3B"), 0, 255, true},
      {"too short to tell: not checked", hex("47 49 46 38 39 61 3B"), 0, 255,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file, c.existing);
    GifCall append(file);
    append[kWriteMode] = scalar(1);
    append[kImage] = uint8Array({1, 1}, {c.pixel});
    append[kColormap] = c.colors > 0
                            ? typed(ElementType::float64, {3, c.colors})
                            : emptyArray();
    const host::CallResult result = append.run();
    if (c.fits) {
      EXPECT_TRUE(result.ok()) << result.identifier;
    } else {
      EXPECT_EQ(result.identifier, "ZANTRO:GIF:pixelValueTooLarge");
      EXPECT_EQ(readFile(file), c.existing);
    }
  }
}

// A stack this large is scanned in slices on several threads: a pixel
// beyond the table is found in whichever slice holds it, before the file
// is touched.
TEST_F(Module, LargeStacksAreScannedWhole) {
  constexpr int32_t kWidth = 1024, kHeight = 1024, kFrames = 9;
  const size_t count = size_t{kWidth} * kHeight * kFrames;
  // The first pixel, one just past the middle and the very last of 9437184. The last would be
  // missed if dividing the stack into slices dropped a remainder.
  const std::vector<size_t> places = {0, count / 2 + 3, count - 1};
  // The same places are tried with one thread and with four, so the answer must not depend on how
  // the scan is divided.
  for (const char* threads : {"1", "4"}) {
    const ThreadsSetting setting(threads);
    for (const size_t place : places) {
      SCOPED_TRACE(std::string("QUORB_THREADS=") + threads + ", pixel " +
                   std::to_string(place));
      // All pixels hold 3, the highest index valid in a table of 4, and a single one is raised to
      // 4. Nothing else in the stack can cause the error.
      Bytes pixels(count, 3);
      pixels[place] = 4;
      writeFile(file, hex(kSmallFile));
      GifCall big(file);
      big[kImage] = uint8Array({kWidth, kHeight, 1, kFrames}, pixels);
      big[kColormap] = typed(ElementType::float64, {3, 4});
      EXPECT_EQ(big.run().identifier, "ZANTRO:GIF:pixelValueTooLarge");
      EXPECT_EQ(readFile(file), hex(kSmallFile));
    }
  }
}

TEST_F(Module, LongTextsAreRejectedBeforeTheyAreRead) {
  // Arrays that claim 2^31 - 1 characters but hold one: the module must
  // report them from their sizes alone.
  // The same for 65536 by 65536, whose count of 2^32 would wrap to 0 in a
  // 32-bit product and pass as empty.
  char one = 'x';
  const struct {
    int index;
    const char* identifier;
  } cases[] = {{kComment, "ZANTRO:GIF:badComment"},
               {kFilename, "ZANTRO:GIF:badFilename"}};
  for (const auto& c : cases) {
    for (std::vector<int32_t> dims :
         {std::vector<int32_t>{1, INT32_MAX}, {65536, 65536}}) {
      GifCall huge(file);
      // The array points at one character on the test's stack whatever size it claims, so reading
      // further would run past it. That variable has to outlive the calls.
      huge[c.index] = host::wrapArray(ElementType::char8, dims, &one);
      expectError(huge, c.identifier);
    }
  }
}

// Applies the conversion rules of the number test to the other fields. Out-of-range values are not
// errors: each is limited to 32 bits and its low bits are stored, so disposal -1e300 gives 0 and
// transparent color 1e300 gives index FF with its flag set.
TEST_F(Module, ExtremeSettingsGiveTheirLowBits) {
  call[kDisposal] = scalar(-1e300);
  call[kDelay] = scalar(1e300);
  call[kTransparent] = scalar(1e300);
  call[kBackground] = scalar(-kInf);
  call[kAspect] = scalar(kInf);
  call[kLeftTop] = row({kNan, 1e300});
  call[kScreen] = row({65537, -1});
  const Bytes bytes = write();
  // Width 65537 keeps only its low 16 bits and becomes 1, and height -1 becomes FF FF. Background
  // minus infinity gives 00 and aspect infinity gives FF.
  EXPECT_EQ(toHex(Bytes(bytes.begin() + 6, bytes.begin() + 13)),
            "01 00 FF FF F0 00 FF");
  // These 18 bytes are the graphic control extension and the image descriptor. The left position
  // NaN is written as 0 and the top 1e300 as FF FF, while the frame size stays 1 by 1.
  EXPECT_EQ(toHex(Bytes(bytes.begin() + 19, bytes.begin() + 37)),
            "21 F9 04 01 FF FF FF 00 2C 00 00 FF FF 01 00 01 00 00");
}

// An array the process cannot hold is never made, and never made smaller
// than it claims to be: on a 32-bit host that includes one 65535 by 65535
// frame, which the file format allows (the 64-bit build writes one in
// large_image_test).
TEST(HostArrays, SizesBeyondTheAddressSpaceAreRefused) {
  std::vector<std::vector<int32_t>> tooLarge = {
      {65536, 65536, 65536, 65536},  // 2^64 elements: 0 if wrapped
      {INT32_MAX, INT32_MAX, INT32_MAX, 4}};
  // These sizes are added only where pointers are 4 bytes wide. 65535 by 65535 is 4294836225
  // bytes, just under 2^32, so it does not wrap and has to be refused for being too large to hold.
  if (sizeof(void*) == 4) {
    tooLarge.push_back({65535, 65535});
    tooLarge.push_back({65535, 65535, 1, 2});  // 2^33 - 2^17 + 2: wraps
  }
  for (const std::vector<int32_t>& dims : tooLarge) {
    // Only std::length_error passes: an allocation failure reported as std::bad_alloc would fail
    // the test, and so would an array that came back smaller.
    EXPECT_THROW(makeArray(ElementType::uint8, dims), std::length_error);
  }
}

}  // namespace
}  // namespace quorb::test
