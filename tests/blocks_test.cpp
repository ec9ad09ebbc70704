// The bytes of every GIF block, and the chain that writes them in order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "blocks/block.h"
#include "blocks/color_table.h"
#include "blocks/comment_extension.h"
#include "blocks/graphic_control_extension.h"
#include "blocks/header.h"
#include "blocks/image_descriptor.h"
#include "blocks/logical_screen_descriptor.h"
#include "blocks/netscape_looping_extension.h"
#include "tests/support/capture.h"

namespace quorb {
namespace {

using test::Bytes;
using test::capture;
using test::hex;
using test::toHex;

// Writes block and whatever follows it, as hex.
template <class B>
std::string written(B& block) {
  // Writing a block goes on to the blocks linked after it, so this string covers the rest of the
  // chain. A block that stands alone gives just its own bytes, and one that writes nothing gives
  // "".
  return toHex(capture([&](std::FILE* f) { block.write(f); }));
}

// A fixture's bytes as written() gives them: its '#' comments name the
// fields.
std::string bytesOf(const char* fixture) { return toHex(hex(fixture)); }

// The result is the smallest b from 1 to 8 with 2^b >= n. For 5 that is 3, since 4 < 5 <= 8.
// Counts below 1 are held at 1 and counts above 256 at 8, so the size field, b - 1, stays within
// its three bits.
TEST(BitsForCount, SmallestPowerOfTwoFromOneToEight) {
  const struct {
    int32_t n, bits;
  } cases[] = {{-5, 1},  {0, 1},   {1, 1},   {2, 1},         {3, 2},
               {4, 2},   {5, 3},   {8, 3},   {9, 4},         {16, 4},
               {17, 5},  {33, 6},  {64, 6},  {65, 7},        {128, 7},
               {129, 8}, {256, 8}, {257, 8}, {INT32_MIN, 1}, {INT32_MAX, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(bitsForCount(c.n), c.bits) << "n = " << c.n;
  }
}

// Values out of range are cut, not clamped or refused. 300 is 0x012C, so putU16 writes 2C and then
// 01, while putByte keeps just 2C. 65536 has its low 16 bits clear and comes out as 0, the same as
// INT32_MIN.
TEST(ByteHelpers, KeepTheLowBits) {
  const struct {
    int32_t value;
    const char* u16;
    const char* byte;
  } cases[] = {{300, "2C 01", "2C"},       {65535, "FF FF", "FF"},
               {65536, "00 00", "00"},     {-1, "FF FF", "FF"},
               {256, "00 01", "00"},       {INT32_MIN, "00 00", "00"},
               {INT32_MAX, "FF FF", "FF"}, {65536 + 300, "2C 01", "2C"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(toHex(capture([&](std::FILE* f) { putU16(f, c.value); })), c.u16);
    EXPECT_EQ(toHex(capture([&](std::FILE* f) { putByte(f, c.value); })),
              c.byte);
  }
}

// The second header has five and six characters in its strings, which shows that the block stays
// six bytes long whatever the strings' lengths.
TEST(Header, WritesSignatureAndVersion) {
  Header header("GIF", "89a");
  EXPECT_EQ(written(header), "47 49 46 38 39 61");
  Header threeEach("GIFxx", "87a---");  // exactly three characters of each
  EXPECT_EQ(written(threeEach), "47 49 46 38 37 61");
}

// The packed byte is 0x80 for the table flag, 0x70 for 8 bits of color and bits - 1 for the size,
// so 256 colors give F7. Without a global table the size bits drop out too and 70 remains, even
// though the count passed is still 256. The wrapping case has a width of 65836, which keeps 300,
// or 2C 01.
TEST(LogicalScreenDescriptor, Bytes) {
  const struct {
    const char* name;
    int32_t width, height, background, aspect, global, sorted, colors;
    const char* bytes;
  } cases[] = {
      {"320x200, 256 colors", 320, 200, 0, 0, 1, 0, 256, R"(
         40 01  # width 320, low byte first
         C8 00  # height 200
         F7     # global table, 8 bits of color, unsorted, 2^(7+1) entries
         00     # background color index
         00     # pixel aspect ratio)"},
      {"the sorted flag is not written", 320, 200, 0, 0, 1, 1, 256,
       "40 01 C8 00 F7 00 00"},
      {"no global table: no flag and no size", 320, 200, 0, 0, 0, 1, 256,
       "40 01 C8 00 70 00 00"},
      {"fields wrap", 65536 + 300, 1, 300, -1, 1, 0, 2, "2C 01 01 00 F0 2C FF"},
      {"extremes", INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, 1, 0, 0,
       "00 00 FF FF F0 00 FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogicalScreenDescriptor lsd(c.width, c.height, c.background, c.aspect,
                                TableFlag{c.global}, SortFlag{c.sorted},
                                c.colors);
    EXPECT_EQ(written(lsd), bytesOf(c.bytes));
  }
}

// With the flag present the byte is 0xF0 + bits - 1. 16 colors need 4 bits and give F3; one more
// needs 5 and gives F4. Counts of 0 and -7 fall to one bit, hence F0.
TEST(LogicalScreenDescriptor, PackedByteFollowsColorCount) {
  const struct {
    int32_t colors;
    uint8_t packed;
  } cases[] = {{0, 0xF0},   {1, 0xF0},   {2, 0xF0},   {3, 0xF1},
               {4, 0xF1},   {5, 0xF2},   {16, 0xF3},  {17, 0xF4},
               {128, 0xF6}, {129, 0xF7}, {256, 0xF7}, {-7, 0xF0}};
  for (const auto& c : cases) {
    LogicalScreenDescriptor lsd(1, 1, 0, 0, TableFlag::present,
                                SortFlag::unsorted, c.colors);
    const Bytes bytes = capture([&](std::FILE* f) { lsd.write(f); });
    // The size is asserted before the packed byte is read. That byte is at index 4, after the two
    // 16-bit fields for width and height.
    ASSERT_EQ(bytes.size(), 7u);
    EXPECT_EQ(bytes[4], c.packed) << "colors = " << c.colors;
    // The field holds the bit count itself; the subtraction of one happens in the written byte.
    EXPECT_EQ(lsd.bits, bitsForCount(c.colors));
  }
}

// A component is multiplied by 255, cut toward zero and reduced to its low byte. So 0.5 gives
// 127.5 and 7F, 2.0 gives 510 = 0x1FE and FE, and -0.5 gives -127 and 81. 1e10 is too large for a
// 32-bit integer after scaling and gives 0, like NaN. Three colors fill nine bytes and are padded
// with one black entry to four.
TEST(ColorTable, ConvertsByTruncationAndPadsToAPowerOfTwo) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    std::vector<double> components;
    const char* bytes;
  } cases[] = {
      {"one color, padded to two", {1.0, 0.5, 0.0}, "FF 7F 00 00 00 00"},
      {"out of range wraps, NaN and huge give 0",
       {1.0, 0.5, 0.0, 0.2, 0.999, 2.0, -0.5, nan, 1e10},
       "FF 7F 00 33 FE FE 81 00 00 00 00 00"},
      {"infinities and -0 give 0", {inf, -inf, -0.0}, "00 00 00 00 00 00"},
      {"two colors, no padding", {0, 0, 0, 1, 1, 1}, "00 00 00 FF FF FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor takes a count of colors, not of components, so the vector's size is divided
    // by three.
    ColorTable table(c.components.data(),
                     static_cast<int32_t>(c.components.size() / 3));
    EXPECT_EQ(written(table), c.bytes);
  }
}

// Because the conversion truncates, a k / 255.0 that scaled back to just under k would come out as
// k - 1. The loop goes through the 256 byte values to show that rounding in the division doesn't
// cause this.
TEST(ColorTable, EveryByteValueComesBack) {
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(componentByte(k / 255.0), k);
  }
}

// 17 colors are padded to 32 entries: 96 bytes, of which 51 come from the colors and 45 are zeros.
// A count of zero or less writes nothing at all, not even the two-entry minimum that one color
// gets.
TEST(ColorTable, Sizes) {
  // There is room for 256 colors, the largest count below. The value 0.5 becomes 7F, so a color
  // byte can't be mistaken for a zero of padding.
  std::vector<double> components(3 * 256, 0.5);
  const struct {
    int32_t count;
    size_t bytes, zeros;
  } cases[] = {{1, 6, 3},     {2, 6, 0},    {3, 12, 3},
               {16, 48, 0},   {17, 96, 45}, {129, 768, 381},
               {256, 768, 0}, {0, 0, 0},    {-3, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    ColorTable table(components.data(), c.count);
    const Bytes bytes = capture([&](std::FILE* f) { table.write(f); });
    ASSERT_EQ(bytes.size(), c.bytes);
    size_t zeros = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      // For a count of -3 this cast would give a huge bound, but the table is then empty and the
      // loop body doesn't run.
      if (i < static_cast<size_t>(3 * c.count)) {
        EXPECT_EQ(bytes[i], 0x7F);
      } else {
        EXPECT_EQ(bytes[i], 0);
        ++zeros;
      }
    }
    EXPECT_EQ(zeros, c.zeros);
  }
}

// A default table has zero bits, a value bitsForCount can't give, and takes part in a chain
// without writing. The pointer and the count are set separately, and setColorCount derives the
// bits: 16 colors give 4 bits and 16 * 3 = 48 bytes.
TEST(ColorTable, EmptyUntilGivenColors) {
  std::vector<double> components(3 * 16, 1.0);
  ColorTable table;
  EXPECT_EQ(table.bits, 0);
  EXPECT_EQ(written(table), "");
  table.colors = components.data();
  table.setColorCount(16);
  EXPECT_EQ(table.bits, 4);
  EXPECT_EQ(capture([&](std::FILE* f) { table.write(f); }).size(), 48u);
}

// Each position and size is cut to its low 16 bits, so a left of -1 is written as FF FF and a top
// of 65536 as 00 00. With the local table flag set, 256 colors add 7 to 0x80, giving 87.
TEST(ImageDescriptor, Bytes) {
  const struct {
    const char* name;
    int32_t left, top, width, height, local, interlaced, sorted, colors;
    const char* bytes;
  } cases[] = {
      {"plain", 0, 0, 10, 20, 0, 0, 0, 0, "2C 00 00 00 00 0A 00 14 00 00"},
      {"local table of 256", 300, 2, 640, 480, 1, 0, 0, 256, R"(
         2C     # image separator
         2C 01  # left 300
         02 00  # top 2
         80 02  # width 640
         E0 01  # height 480
         87     # local table, progressive, unsorted, 2^(7+1) entries)"},
      {"wrapping fields", -1, 65536, INT32_MIN, INT32_MAX, 0, 0, 0, 0,
       "2C FF FF 00 00 00 00 FF FF 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageDescriptor d(c.left, c.top, c.width, c.height, TableFlag{c.local},
                      InterlaceFlag{c.interlaced}, SortFlag{c.sorted},
                      c.colors);
    EXPECT_EQ(written(d), bytesOf(c.bytes));
  }
}

// With flags of 0 or 1 the local table is bit 7, interlace bit 6 and sorted bit 5, with bits - 1
// in the low three. All three flags and 256 colors make 80 + 40 + 20 + 07 = E7. Unlike the screen
// descriptor, this block writes the size bits even when the table flag is clear, as the case
// giving 07 shows.
TEST(ImageDescriptor, PackedByte) {
  const struct {
    int32_t local, interlaced, sorted, colors;
    uint8_t packed;
  } cases[] = {{1, 0, 0, 16, 0x83},
               {1, 0, 0, 3, 0x81},
               {0, 1, 0, 0, 0x40},
               {0, 0, 1, 0, 0x20},
               {1, 1, 1, 256, 0xE7},
               {0, 0, 0, 256, 0x07},
               {INT32_MAX, INT32_MAX, INT32_MAX, 256, 0x27}};
  for (const auto& c : cases) {
    // The fields take any value; only their low bit is written.
    ImageDescriptor d(0, 0, 1, 1, TableFlag::absent, InterlaceFlag::progressive,
                      SortFlag::unsorted, c.colors);
    // The flags are assigned after construction, so the byte has to be packed from the fields'
    // current values at the time of the write.
    d.hasLocalTable = c.local;
    d.interlaced = c.interlaced;
    d.sorted = c.sorted;
    const Bytes bytes = capture([&](std::FILE* f) { d.write(f); });
    ASSERT_EQ(bytes.size(), 10u);
    EXPECT_EQ(bytes[9], c.packed) << toHex({c.packed});
  }
}

// Setting a count doesn't announce a table: hasLocalTable has to be set on its own. Here 16 colors
// put 3 in the size bits and bit 7 stays clear.
TEST(ImageDescriptor, SetColorCountLeavesTheFlag) {
  ImageDescriptor d(0, 0, 1, 1, TableFlag::absent, InterlaceFlag::progressive,
                    SortFlag::unsorted, 0);
  d.setColorCount(16);
  EXPECT_EQ(d.bits, 4);
  EXPECT_EQ(d.hasLocalTable, 0);
  EXPECT_EQ(capture([&](std::FILE* f) { d.write(f); })[9], 0x03);
}

// The packed byte is disposal * 4, plus 2 for user input, plus 1 when the transparent index isn't
// negative. Disposal 2 with both gives 8 + 2 + 1 = 0B. The disposal isn't masked to its three
// bits: 8 runs into the next bit as 20, and -1 fills the upper six as FC. A transparent index of
// 256 still sets the flag, while its byte wraps to 00.
TEST(GraphicControlExtension, Bytes) {
  const struct {
    int32_t disposal;
    bool userInput;
    int32_t delay, transparent;
    const char* bytes;
  } cases[] = {
      {0, false, 0, -1, "21 F9 04 00 00 00 00 00"},
      {2, true, 10, 5, R"(
         21 F9  # extension introducer, graphic control label
         04     # block size
         0B     # disposal 2 in bits 2-4, user input bit 1, transparency bit 0
         0A 00  # delay 10 hundredths
         05     # transparent color index
         00     # block terminator)"},
      {1, false, 300, 0, "21 F9 04 05 2C 01 00 00"},
      {3, false, 65536, 256, "21 F9 04 0D 00 00 00 00"},
      {8, false, 0, -1, "21 F9 04 20 00 00 00 00"},
      {-1, false, 0, -1, "21 F9 04 FC 00 00 00 00"},
      {-1, true, 0, 0, "21 F9 04 FF 00 00 00 00"},
      {INT32_MIN, true, INT32_MIN, INT32_MIN, "21 F9 04 02 00 00 00 00"},
      {INT32_MAX, false, INT32_MAX, INT32_MAX, "21 F9 04 FD FF FF FF 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    GraphicControlExtension gce(c.disposal, c.userInput, c.delay,
                                c.transparent);
    EXPECT_EQ(written(gce), bytesOf(c.bytes));
  }
}

// The total is two bytes of introducer and label, one size byte per sub-block, the text and a
// terminator. 256 characters split into 255 and 1, so 2 + 2 + 256 + 1 = 261. A text of exactly 510
// ends with its second full sub-block; no extra empty one comes before the terminator.
TEST(CommentExtension, SplitsIntoSubBlocksOf255) {
  const struct {
    int32_t length;
    size_t total;
    std::vector<uint8_t> sizes;  // the size byte of each sub-block
  } cases[] = {
      {1, 5, {1}},          {254, 258, {254}},      {255, 259, {255}},
      {256, 261, {255, 1}}, {510, 515, {255, 255}}, {511, 517, {255, 255, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(static_cast<size_t>(c.length), 'x');
    // The bytes count up and wrap at 256, so neighbors differ and a sub-block copied from the
    // wrong offset would show. It also puts zeros inside the text.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i);
    CommentExtension comment(text.data(), c.length);
    const Bytes bytes = capture([&](std::FILE* f) { comment.write(f); });
    ASSERT_EQ(bytes.size(), c.total);
    EXPECT_EQ(bytes[0], 0x21);
    EXPECT_EQ(bytes[1], 0xFE);
    // at walks the written bytes from size byte to size byte, and copied walks the text. They
    // drift apart by one for each sub-block, because size bytes aren't part of the text.
    size_t at = 2, copied = 0;
    for (uint8_t size : c.sizes) {
      ASSERT_EQ(bytes[at], size);
      for (size_t i = 0; i < size; ++i) {
        ASSERT_EQ(bytes[at + 1 + i], static_cast<uint8_t>(text[copied + i]));
      }
      at += 1u + size;
      copied += size;
    }
    EXPECT_EQ(bytes[at], 0x00);
    // The terminator has to be the last byte written; a stray byte after it would pass the checks
    // above.
    EXPECT_EQ(at + 1, bytes.size());
  }
}

TEST(CommentExtension, WritesBytesAsTheyAre) {
  CommentExtension hi("Hi", 2);
  EXPECT_EQ(written(hi), bytesOf(R"(
    21 FE  # extension introducer, comment label
    02     # a sub-block of 2 bytes
    48 69  # "Hi"
    00     # block terminator)"));
  // The length decides how much is written, so a zero byte doesn't end the text, and 3B, the GIF
  // trailer's value, is plain data inside a sub-block. FF is a character literal because the
  // integer 0xFF would be a narrowing error where char is signed.
  const char raw[] = {0x00, '\xFF', 0x3B};
  CommentExtension binary(raw, 3);
  EXPECT_EQ(written(binary), "21 FE 03 00 FF 3B 00");
  // With no text the whole extension is left out, introducer and terminator included.
  for (int32_t length : {0, -3, INT32_MIN}) {
    CommentExtension none("Hi", length);
    EXPECT_EQ(written(none), "") << length;
  }
}

// In the prefix, 0B counts the eleven bytes after it and 03 the three bytes of the second
// sub-block: the 01 and the two-byte loop count, low byte first. Zero loops is a real value and
// writes the block; a negative count leaves it out. 65536 wraps to the same bytes as zero.
TEST(NetscapeLoopingExtension, Bytes) {
  const std::string prefix = "21 FF 0B 4E 45 54 53 43 41 50 45 32 2E 30 03 01 ";
  const struct {
    int32_t loops;
    std::string bytes;
  } cases[] = {{0, prefix + "00 00 00"},
               {5, prefix + "05 00 00"},
               {65535, prefix + "FF FF 00"},
               {65536, prefix + "00 00 00"},
               {INT32_MAX, prefix + "FF FF 00"},
               {-1, ""},
               {INT32_MIN, ""}};
  for (const auto& c : cases) {
    NetscapeLoopingExtension loop(c.loops);
    EXPECT_EQ(written(loop), c.bytes) << c.loops;
  }
}

// A chain of one of each block class, linked in stream order.
struct Chain {
  // This must stay declared before global. Members are initialized in order of declaration, and
  // global takes a pointer into this vector.
  std::vector<double> red{1.0, 0.0, 0.0};
  Header header{"GIF", "89a"};
  LogicalScreenDescriptor screen{
      1, 1, 0, 0, TableFlag::present, SortFlag::unsorted, 1};
  ColorTable global{red.data(), 1};
  // A comment of length 0, the loop count of -1 below and the default local table write nothing,
  // but they are linked in, so each full write also passes through silent blocks.
  CommentExtension comment{"", 0};
  NetscapeLoopingExtension loop{-1};
  GraphicControlExtension control{0, false, 0, -1};
  ImageDescriptor descriptor{0,
                             0,
                             1,
                             1,
                             TableFlag::absent,
                             InterlaceFlag::progressive,
                             SortFlag::unsorted,
                             0};
  ColorTable local;

  // The links are plain pointers to sibling members, so a copied Chain would still point into the
  // one it was copied from. The tests build their own and change it in place. No next is set for
  // local, where the chain ends.
  Chain() {
    header.next = &screen;
    screen.next = &global;
    global.next = &comment;
    comment.next = &loop;
    loop.next = &control;
    control.next = &descriptor;
    descriptor.next = &local;
  }
};

// The stream is 6 bytes of header, 7 of screen descriptor, 6 of a one-color table padded to two, 8
// of graphic control and 10 of image descriptor. The three silent blocks leave no gap between
// them.
TEST(Chain, WritesEveryBlockAfterTheOneWritten) {
  Chain chain;
  EXPECT_EQ(written(chain.header),
            "47 49 46 38 39 61 01 00 01 00 F0 00 00 FF 00 00 00 00 00 "
            "21 F9 04 00 00 00 00 00 2C 00 00 00 00 01 00 01 00 00");
  // From the middle: only the frame segment.
  EXPECT_EQ(written(chain.control),
            "21 F9 04 00 00 00 00 00 2C 00 00 00 00 01 00 01 00 00");
  // A block whose next is null writes only itself.
  chain.header.next = nullptr;
  EXPECT_EQ(written(chain.header), "47 49 46 38 39 61");
}

TEST(Chain, BlocksThatWriteNothingStillForward) {
  Chain chain;
  // The table is emptied after the links are made. The screen descriptor keeps its own color
  // count, so its packed byte stays F0, and the test looks just at whether the write gets past the
  // empty table and the negative comment.
  chain.global.setColorCount(0);
  chain.comment.length = -3;
  // Screen descriptor, then straight on to the graphic control extension.
  EXPECT_EQ(written(chain.screen),
            "01 00 01 00 F0 00 00 21 F9 04 00 00 00 00 00 "
            "2C 00 00 00 00 01 00 01 00 00");
}

}  // namespace
}  // namespace quorb
