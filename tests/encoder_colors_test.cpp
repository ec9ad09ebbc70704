// The encoder through the C API: frame differences of indexed frames, and
// color frames gathered or streamed. Files are read back by giflib and
// composited as a viewer draws them, then held to the frames given; the
// bytes are the same at any thread count, and those of indexed frames with
// differences are pinned (tests/encoder_cases.py writes the same cases with
// the Python package).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "color/convert.h"
#include "quorb/quorb.h"
#include "tests/support/gif_decode.h"
#include "tests/support/sha256.h"

namespace quorb {
namespace {

using test::Bytes;
using test::DecodedGif;
using test::Rgb;

// A file written to memory by `add`, which adds the frames; the code of
// the first call that failed in *code.
Bytes encode(const quorb_options& options,
             const std::function<quorb_code(quorb_encoder*)>& add,
             quorb_code* code = nullptr) {
  // A sink that writes to memory needs neither of its pointers nor the -1 slot between them, so
  // these stay unset; the finished file is fetched with quorb_take_memory below.
  const quorb_sink sink = {QUORB_SINK_MEMORY, nullptr, -1, nullptr, nullptr};
  quorb_encoder* encoder = nullptr;
  quorb_code result = quorb_encoder_new(&options, &sink, &encoder);
  // Each step runs only while the ones before it succeeded, so result keeps the first failing
  // code, and a clip whose frame was refused is never finished.
  if (result == QUORB_OK) result = add(encoder);
  if (result == QUORB_OK) result = quorb_finish(encoder);
  Bytes bytes;
  void* memory = nullptr;
  size_t size = 0;
  // Only a finished file is taken. After a failure the returned bytes stay empty, which callers
  // that pass `code` must allow for.
  if (result == QUORB_OK &&
      quorb_take_memory(encoder, &memory, &size) == QUORB_OK) {
    const auto* begin = static_cast<const uint8_t*>(memory);
    // The bytes are copied out before quorb_free, since the vector must not refer to memory that
    // the library handed over. The encoder itself is freed afterwards on both the good and the
    // failed path.
    bytes.assign(begin, begin + size);
    quorb_free(memory);
  }
  quorb_encoder_free(encoder);
  if (code != nullptr) *code = result;
  // A failure counts against the test here only when the caller did not ask for the code; a caller
  // that passes `code` has to check it itself.
  EXPECT_TRUE(code != nullptr || result == QUORB_OK) << quorb_strerror(result);
  return bytes;
}

// What a viewer shows after each frame, as RGBA pixels of the screen
// (alpha 0 where nothing is shown).
using Screen = std::vector<std::array<uint8_t, 4>>;

// Replays the frames on one running screen that starts out fully transparent. Each frame is drawn
// over what the disposals before it left, a copy is stored, and then its own disposal is applied,
// so entry k is the picture while frame k is up.
std::vector<Screen> composite(const DecodedGif& gif) {
  const auto width = static_cast<size_t>(gif.screenWidth);
  Screen screen(width * static_cast<size_t>(gif.screenHeight));
  std::vector<Screen> shown;
  for (const test::DecodedFrame& f : gif.frames) {
    // Kept from before the frame is drawn, because a disposal that restores needs the pixels the
    // frame covered. It is copied for each frame, whatever the disposal.
    const Screen before = screen;
    for (int y = 0; y < f.height; ++y) {
      for (int x = 0; x < f.width; ++x) {
        const uint8_t index = f.pixels[static_cast<size_t>(y * f.width + x)];
        // A transparent pixel leaves the screen as it was, which is how a difference frame keeps
        // unchanged pixels. A frame without a transparent index carries -1, which no 8-bit index
        // equals, so then nothing is skipped.
        if (index == f.transparent) continue;
        // Checked access: an index past the decoded table throws and fails the test instead of
        // reading stray memory. The decoded table may be longer than the count given to the
        // encoder, since GIF tables have a power of two entries: 5 colors make 8.
        const Rgb c = f.colors.at(index);
        screen.at(static_cast<size_t>(f.top + y) * width +
                  static_cast<size_t>(f.left + x)) = {c[0], c[1], c[2], 255};
      }
    }
    // Stored before the disposal below, which takes effect only once the frame's time is over;
    // storing later would lose the frame just drawn.
    shown.push_back(screen);
    // Disposals 0 and 1 fail the loop condition and leave the screen alone. 2 clears the frame's
    // rectangle to transparent and anything higher puts back what was there before; pixels outside
    // the rectangle are untouched in both cases.
    for (int y = 0; y < f.height && f.disposal >= 2; ++y) {
      for (int x = 0; x < f.width; ++x) {
        const size_t i = static_cast<size_t>(f.top + y) * width +
                         static_cast<size_t>(f.left + x);
        screen[i] = f.disposal == 2 ? std::array<uint8_t, 4>{} : before[i];
      }
    }
  }
  return shown;
}

// ---- indexed frames -----------------------------------------------------

struct Indices {
  // Frames lie one after the other without gaps, so frame k begins at k * height * width. Code
  // that appends pixels or cuts them must also set `frames`, as nothing derives it from the size
  // of `pixels`.
  int frames, height, width;
  std::vector<uint8_t> pixels;  // frames x height x width

  const uint8_t* frame(int k) const {
    return pixels.data() + static_cast<size_t>(k * height * width);
  }
};

// A block of index (k + 1) % colors moving over stripes of the table.
Indices movingBlock(int frames, int height, int width, int colors,
                    bool still = false) {
  // Stripes 3 wide and 2 high form the ground: x = 7, y = 5 with 5 colors gives 2 + 2 = 4. The
  // ground is the same in each frame, so only the block can make frames differ.
  Indices out{frames, height, width, {}};
  for (int k = 0; k < frames; ++k) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        int value = (x / 3 + y / 2) % colors;
        // `still` holds only the block's place, not its index, which goes on changing with k. A
        // still clip therefore differs from frame to frame in the same 4 x 4 pixels.
        const int move = still ? 0 : k;
        // The block covers columns 2k to 2k + 3 and rows 2 to 5. In the six-frame clip it ends at
        // columns 10 to 13, well inside a width of 20.
        if (move * 2 <= x && x < move * 2 + 4 && y >= 2 && y < 6)
          value = (k + 1) % colors;
        out.pixels.push_back(static_cast<uint8_t>(value));
      }
    }
  }
  return out;
}

// Entry i holds color (i + shift) % colors of the unrotated table, as RGB bytes. With shift 0 the
// first entries are (11, 5, 200) and (48, 96, 253); with shift 1 the second of these comes first.
// rotated() is the inverse on the side of the indices.
std::vector<uint8_t> table(int colors, int shift = 0) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < colors; ++i) {
    const int j = (i + shift) % colors;
    rgb.push_back(static_cast<uint8_t>((37 * j + 11) % 256));
    rgb.push_back(static_cast<uint8_t>((91 * j + 5) % 256));
    rgb.push_back(static_cast<uint8_t>((53 * j + 200) % 256));
  }
  return rgb;
}

// A clip with its options and the SHA-256 of the file it must give. The -1 values go to the
// options unchanged, and an empty `delays` leaves the delay that quorb_frame_init set. `shifts`
// and `delays`, where given, need one entry per frame.
struct IndexedCase {
  const char* name;
  Indices frames;
  int colors;
  std::vector<int> shifts;  // a table per frame, rotated by these; or none
  int left = 0, top = 0;
  int screenWidth = -1, screenHeight = -1;
  int loop = -1;
  std::vector<int> delays;
  const char* digest;
};

// Each frame's indices for its table rotated by shifts[k]: the same colors.
Indices rotated(Indices given, int colors, const std::vector<int>& shifts) {
  // The clip is taken by value and edited in place, so the caller's copy keeps its indices and can
  // serve other cases.
  const auto size = static_cast<size_t>(given.height * given.width);
  for (size_t k = 0; k < shifts.size(); ++k)
    for (size_t i = 0; i < size; ++i) {
      uint8_t& p = given.pixels[k * size + i];
      // Color p sits at p - shift in a table rotated by shift. The remainder of a negative number
      // is negative in C++, hence the added `colors`: p = 0 with shift 3 of 5 gives -3, then 2,
      // and entry 2 of that table is color (2 + 3) % 5 = 0 again.
      p = static_cast<uint8_t>(((p - shifts[k]) % colors + colors) % colors);
    }
  return given;
}

// The cases share one moving clip where they can, so that they differ in tables, placement or
// length and not in content. A change to movingBlock() or table() changes the files and with them
// the digests.
std::vector<IndexedCase> indexedCases() {
  const Indices moving = movingBlock(6, 12, 20, 5);
  // Frames 1 and 2 share a rotation, and frame 4 returns to that of frame 0. So the clip has
  // neighbors on equal tables, neighbors on different ones, and a table given with a frame that
  // equals the global one.
  const std::vector<int> shifts = {0, 1, 1, 2, 0, 3};
  Indices one = moving;
  one.frames = 1;
  // Cut to the first frame's 240 indices, in step with the count set above.
  one.pixels.resize(12 * 20);
  std::vector<IndexedCase> cases;
  cases.push_back(
      {"indexed_global",
       moving,
       5,
       {},
       0,
       0,
       -1,
       -1,
       -1,
       {},
       "87cc5b07c64ea054afa3e97f30135029f3da09ae2b750555991234061b477d7b"});
  cases.push_back(
      {"indexed_two_colors",
       movingBlock(4, 8, 12, 2),
       2,
       {},
       0,
       0,
       -1,
       -1,
       -1,
       {},
       "aa6f8b72099b0a89e945d4b7ab4ef8fd53e5af1bdaee6731365fb5c1dad704c4"});
  cases.push_back(
      {"indexed_still",
       movingBlock(3, 8, 12, 5, true),
       5,
       {},
       0,
       0,
       -1,
       -1,
       -1,
       {},
       "93c506186ada70312bed14f4ba4c2188ba95d8dba769d2ff831a59d507ef1b61"});
  // The indices differ from those of the global case but stand for the same colors, so only a
  // comparison by color finds how little changes between two frames.
  cases.push_back(
      {"indexed_pages",
       rotated(moving, 5, shifts),
       5,
       shifts,
       0,
       0,
       -1,
       -1,
       -1,
       {},
       "8b409baedff4d6c1cd98d786815ae4e01a024a40758c35a6a037255bbcee3adf"});
  // The one indexed case with a place, a screen, a loop count and delays of its own. The 20 x 12
  // frames at 5, 7 reach column 24 and row 18 of the 40 x 30 screen, so there is bare screen on
  // each side.
  cases.push_back(
      {"indexed_placed",
       moving,
       5,
       {},
       5,
       7,
       40,
       30,
       0,
       {1, 2, 3, 4, 5, 6},
       "bb0a1c8a2f4371705e77d005e14480e605237f7077febb5817d9136d517671d4"});
  cases.push_back(
      {"indexed_one",
       one,
       5,
       {},
       0,
       0,
       -1,
       -1,
       -1,
       {},
       "8c5dbca9d52da926c6c5ba5aa695738d6ac92ae3674f34db0d59e97f13cb2fce"});
  return cases;
}

// Writes a case through quorb_add_frame. The global table is that of frame 0, so frame 0 never
// gets a table of its own; where the case has shifts, each later frame does, even if its colors
// are in the same order.
Bytes writeIndexed(const IndexedCase& c, int threads, int differences = 1) {
  const std::vector<uint8_t> global =
      table(c.colors, c.shifts.empty() ? 0 : c.shifts[0]);
  quorb_options options;
  quorb_options_init(&options);
  options.global_colors = global.data();
  options.global_count = c.colors;
  options.screen_width = c.screenWidth;
  options.screen_height = c.screenHeight;
  options.loop = c.loop;
  options.threads = threads;
  options.differences = differences;
  return encode(options, [&](quorb_encoder* encoder) {
    for (int k = 0; k < c.frames.frames; ++k) {
      // Lives for one turn of the loop only, so the table that f points to must be done with when
      // quorb_add_frame returns.
      const std::vector<uint8_t> own =
          c.shifts.empty() ? std::vector<uint8_t>{}
                           : table(c.colors, c.shifts[static_cast<size_t>(k)]);
      quorb_frame f;
      quorb_frame_init(&f);
      f.pixels = c.frames.frame(k);
      f.width = c.frames.width;
      f.height = c.frames.height;
      f.left = c.left;
      f.top = c.top;
      if (k > 0 && !own.empty()) {
        f.table = own.data();
        f.table_count = c.colors;
      }
      if (!c.delays.empty()) f.delay = c.delays[static_cast<size_t>(k)];
      // The first refused frame ends the clip, and encode() passes its code on.
      if (const quorb_code code = quorb_add_frame(encoder, &f);
          code != QUORB_OK)
        return code;
    }
    return QUORB_OK;
  });
}

TEST(IndexedDifferences, GiveThePinnedBytesAndTheFramesGiven) {
  for (const IndexedCase& c : indexedCases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = writeIndexed(c, 1);
    // The pinned bytes come from one thread; the runs with 2 and 7 threads are then held to that
    // same file, which shows that splitting the work leaves no mark in the output.
    EXPECT_EQ(test::sha256Hex(file), c.digest);
    for (const int threads : {2, 7}) EXPECT_EQ(writeIndexed(c, threads), file);
    // Without a decoder the bytes are still checked above, and only the comparison of pixels is
    // left out.
    if (!test::gifDecoderAvailable()) continue;
    const DecodedGif gif = test::decodeGif(file);
    const std::vector<Screen> shown = composite(gif);
    ASSERT_EQ(shown.size(), static_cast<size_t>(c.frames.frames));
    for (int k = 0; k < c.frames.frames; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      // Difference frames draw on top of what is already shown, so each frame has to stay in place
      // after its time; a disposal that cleared or restored would take away the pixels the next
      // frame relies on.
      EXPECT_EQ(gif.frames[static_cast<size_t>(k)].disposal, 1);
      // The table the frame was given with, not the global one: its indices mean colors only
      // through its own rotation.
      const std::vector<uint8_t> colors = table(
          c.colors, c.shifts.empty() ? 0 : c.shifts[static_cast<size_t>(k)]);
      for (int y = 0; y < c.frames.height; ++y)
        for (int x = 0; x < c.frames.width; ++x) {
          const uint8_t index =
              c.frames.frame(k)[static_cast<size_t>(y * c.frames.width + x)];
          // The frame's own x and y are moved by its place on the screen, and rows are counted in
          // the screen's width, which is larger than the frame's in the placed case.
          const auto& pixel = shown[static_cast<size_t>(k)].at(
              static_cast<size_t>((c.top + y) * gif.screenWidth + c.left + x));
          const std::array<uint8_t, 4> wanted = {colors[index * 3u],
                                                 colors[index * 3u + 1],
                                                 colors[index * 3u + 2], 255};
          ASSERT_EQ(pixel, wanted) << "at " << x << ", " << y;
        }
    }
  }
}

// On the global table a pixel changed where its index did, even to one of
// the same color, or to another past the table's count (black, as a
// decoder reads it); across tables where its color did.
TEST(IndexedDifferences, CompareIndicesOnOneTableAndColorsAcrossTables) {
  // Entry 1, at bytes 3 to 5, is copied over entry 3, at bytes 9 to 11, so two indices give the
  // same color and a change between them cannot be seen on the screen.
  std::vector<uint8_t> twins = table(5);
  std::copy_n(twins.begin() + 3, 3, twins.begin() + 9);  // 3 is 1's color
  Indices frames = movingBlock(1, 8, 12, 5, true);
  std::vector<uint8_t> next = frames.pixels;
  // Index 1 becomes its twin only in columns 0 to 5. The block's index 1 starts at column 0, so
  // the changed area begins at the left edge, and the limit keeps it at most 6 wide.
  for (size_t i = 0; i < next.size(); ++i)
    if (next[i] == 1 && i % 12 < 6) next[i] = 3;
  // Row 0, column 5, which held index 1 before. It is in the last of the six columns, so it fixes
  // the width of 6 expected for frame 1. Index 6 is past the 5 colors but inside the 8 entries of
  // the written table.
  next[5] = 6;
  frames.pixels.insert(frames.pixels.end(), next.begin(), next.end());
  // From 6 to 7, both past the count and both black: the only change in frame 2, and one that a
  // comparison of colors would miss.
  next[5] = 7;
  frames.pixels.insert(frames.pixels.end(), next.begin(), next.end());
  // Each frame is built on the one before, so this pixel, from index 0 to 2, is all that separates
  // frame 3 from frame 2. Index 7 stays at pixel 5 and must not count as a change across tables.
  next[0] = 2;  // another color
  frames.pixels.insert(frames.pixels.end(), next.begin(), next.end());
  // Set once all four frames are in place; movingBlock() made only the first.
  frames.frames = 4;
  quorb_options options;
  quorb_options_init(&options);
  options.global_colors = twins.data();
  options.global_count = 5;
  options.differences = 1;
  const Bytes file = encode(options, [&](quorb_encoder* encoder) {
    for (int k = 0; k < frames.frames; ++k) {
      quorb_frame f;
      quorb_frame_init(&f);
      f.pixels = frames.frame(k);
      f.width = frames.width;
      f.height = frames.height;
      // The table has the same bytes as the global one, yet giving it with the frame moves the
      // comparison from indices to colors.
      if (k == 3) {  // the same colors as a table of its own
        f.table = twins.data();
        f.table_count = 5;
      }
      if (const quorb_code code = quorb_add_frame(encoder, &f);
          code != QUORB_OK)
        return code;
    }
    return QUORB_OK;
  });
  EXPECT_EQ(test::sha256Hex(file),
            "7832598f508dfbcfc684d9e8c272829aa97de6ee94a46ec26f7c6d772d8d6457");
  const DecodedGif gif = test::decodeGif(file);
  ASSERT_EQ(gif.frames.size(), 4u);
  // Frame 1 draws the pixels turned to the twin and the one past the count.
  EXPECT_EQ(gif.frames[1].left, 0);
  // Columns 0 to 5: the block's turned pixels begin at the left edge and the pixel with index 6
  // closes the right one.
  EXPECT_EQ(gif.frames[1].width, 6);
  EXPECT_GT(gif.frames[1].height, 1);
  // Frame 2 the one whose index past the count changed, black as before.
  EXPECT_EQ(gif.frames[2].left, 5);
  // One pixel in column 5, though nothing visible changed: proof that on the global table the
  // indices decide.
  EXPECT_EQ(gif.frames[2].width * gif.frames[2].height, 1);
  // Frame 3, on a table of its own, only where a color changed.
  EXPECT_EQ(gif.frames[3].width * gif.frames[3].height, 1);
  const std::vector<Screen> shown = composite(gif);
  for (int k = 0; k < frames.frames; ++k)
    for (int i = 0; i < 8 * 12; ++i) {
      const uint8_t index = frames.frame(k)[i];
      // An index of 5 or more has no color in the table given, so black is expected, on the global
      // table as well as on the frame's own.
      const std::array<uint8_t, 4> wanted =
          index < 5
              ? std::array<uint8_t, 4>{twins[index * 3u], twins[index * 3u + 1],
                                       twins[index * 3u + 2], 255}
              : std::array<uint8_t, 4>{0, 0, 0, 255};
      ASSERT_EQ(shown[static_cast<size_t>(k)][static_cast<size_t>(i)], wanted)
          << "frame " << k << " at " << i;
    }
}

TEST(IndexedDifferences, AreOffUnlessAskedFor) {
  const IndexedCase c = indexedCases()[0];
  // Here -1 stands for a caller who did not choose. Indexed frames are then written whole, with no
  // transparent index and disposal 0, just as they were added.
  const DecodedGif gif = test::decodeGif(writeIndexed(c, 1, -1));
  for (const test::DecodedFrame& f : gif.frames) {
    EXPECT_EQ(f.width, c.frames.width);
    EXPECT_EQ(f.transparent, -1);
    EXPECT_EQ(f.disposal, 0);
  }
}

TEST(IndexedDifferences, RefuseWhatTheyCannotFollow) {
  const Indices frames = movingBlock(2, 8, 12, 5);
  const std::vector<uint8_t> colors = table(5);
  quorb_options options;
  quorb_options_init(&options);
  options.global_colors = colors.data();
  options.global_count = 5;
  options.differences = 1;
  // `change` spoils one field of an otherwise valid second frame, so the code returned can come
  // only from that field.
  struct Case {
    const char* name;
    std::function<void(quorb_frame&)> change;
    quorb_code code;
  };
  // Index 9 is refused where the test above passes 6 and 7: five colors are written as a table of
  // eight entries, and 9 lies beyond even those.
  const std::vector<Case> cases = {
      {"a transparent index", [](quorb_frame& f) { f.transparent = 3; },
       QUORB_ERROR_TRANSPARENT},
      {"a disposal", [](quorb_frame& f) { f.disposal = 2; },
       QUORB_ERROR_DISPOSAL},
      {"another place", [](quorb_frame& f) { f.left = 1; },
       QUORB_ERROR_RECTANGLE},
      {"another size", [](quorb_frame& f) { f.width = 11; },
       QUORB_ERROR_FRAME_SIZE},
      {"an index beyond the table, left as shown by its color",
       [](quorb_frame& f) {
         // Static, because f.pixels still points here when the lambda has returned and
         // quorb_add_frame reads the frame.
         static std::vector<uint8_t> pixels;
         pixels.assign(f.pixels, f.pixels + 8 * 12);
         pixels[0] = 9;
         f.pixels = pixels.data();
       },
       QUORB_ERROR_PIXELS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = encode(options, [&](quorb_encoder* encoder) {
      quorb_frame f;
      quorb_frame_init(&f);
      f.pixels = frames.frame(0);
      f.width = 12;
      f.height = 8;
      EXPECT_EQ(quorb_add_frame(encoder, &f), QUORB_OK);
      // A copy, so that the change leaves f valid for the third call.
      quorb_frame next = f;
      next.pixels = frames.frame(1);
      c.change(next);
      EXPECT_EQ(quorb_add_frame(encoder, &next), c.code);
      // Refused, the encoder goes on from the frame before.
      EXPECT_EQ(quorb_add_frame(encoder, &f), QUORB_OK);
      // The codes were checked in place, so the clip goes on to be finished and the file can be
      // read back.
      return QUORB_OK;
    });
    const DecodedGif gif = test::decodeGif(file);
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_EQ(gif.frames[1].width, 1);  // nothing changed
  }
}

// ---- color frames -------------------------------------------------------

struct ColorFrames {
  // One channel is gray, two are gray and alpha, three RGB and four RGBA, as rgba() reads them.
  // Pixels lie tightly packed, frame after frame, and `frames` has to be kept in step by code that
  // appends.
  int frames, height, width, channels;
  std::vector<uint8_t> pixels;  // frames x height x width x channels

  const uint8_t* frame(int k) const {
    return pixels.data() + static_cast<size_t>(k * height * width * channels);
  }
  // Frame k's pixel at x, y as RGBA, alpha 0 below the threshold 128.
  std::array<uint8_t, 4> rgba(int k, int x, int y) const {
    const uint8_t* p =
        frame(k) + static_cast<size_t>((y * width + x) * channels);
    const bool gray = channels < 3;
    const uint8_t alpha =
        channels == 2 || channels == 4 ? p[channels - 1] : 255;
    // A hole gives all zeros, not just alpha 0, so that it equals a pixel composite() never drew
    // or has cleared and whole pixels can be compared.
    if (alpha < 128) return {0, 0, 0, 0};
    return {p[0], gray ? p[0] : p[1], gray ? p[0] : p[2], 255};
  }
};

enum class Kind { scene, few };

// A scene: a gradient and a disc that moves; few: five colors in tiles, the
// left ones changing. With alpha, holes that move.
ColorFrames colorClip(int frames, int height, int width, int channels,
                      Kind kind) {
  static const int kFew[5][3] = {
      {10, 20, 30}, {200, 40, 40}, {40, 200, 40}, {250, 250, 250}, {0, 0, 0}};
  ColorFrames out{frames, height, width, channels, {}};
  for (int k = 0; k < frames; ++k) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        int rgb[3];
        if (kind == Kind::few) {
          // Tiles of 4 x 4; the two leftmost tile columns step one color per frame. At x = 5, y =
          // 9, k = 2 the sum is 1 + 2 + 2 = 5, so color 0. From column 8 on, the clip stands
          // still.
          const int* c = kFew[(x / 4 + y / 4 + (x < 8 ? k : 0)) % 5];
          rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
        } else {
          // The disc has a radius just under 4, with its center at column 4 + 3k and half the
          // height, so it moves 3 columns a frame and leaves a narrow clip on the right if there
          // are enough frames.
          const int dx = x - 4 - 3 * k, dy = y - height / 2;
          if (dx * dx + dy * dy < 16) {
            rgb[0] = 250, rgb[1] = 200 + (x + k) % 5, rgb[2] = 40;
          } else {
            // Scaled so that the last column and row reach exactly 255: x = 23 of 24 gives 23 *
            // 255 / 23. Width and height must be at least 2, or this divides by zero.
            rgb[0] = x * 255 / (width - 1), rgb[1] = y * 255 / (height - 1);
            // The 3k shifts the blue of the whole background in each frame, so a scene has almost
            // no unchanged pixels and puts the tolerance for small changes to work.
            rgb[2] = (x * y + 3 * k) % 256;
          }
        }
        // Below row 3, each seventh column is a hole, and the holes move two columns left per
        // frame: 0, 7, 14, 21 in frame 0, then 5, 12, 19. Pixels thus turn transparent after
        // having been shown. Clips without an alpha channel ignore the value.
        const int alpha = (x + 2 * k) % 7 == 0 && y > 3 ? 0 : 255;
        std::vector<int> px;
        // Gray clips take the red value alone, which for a scene is the horizontal ramp and the
        // disc's 250.
        if (channels == 1) px = {rgb[0]};
        if (channels == 2) px = {rgb[0], alpha};
        if (channels == 3) px = {rgb[0], rgb[1], rgb[2]};
        if (channels == 4) px = {rgb[0], rgb[1], rgb[2], alpha};
        for (const int v : px) out.pixels.push_back(static_cast<uint8_t>(v));
      }
    }
  }
  return out;
}

// The defaults here are what a case means when it says nothing, and they go to the options as they
// are. `delays` and `disposals`, if not empty, need one entry per frame.
struct ColorCase {
  const char* name;
  ColorFrames frames;
  quorb_dither dither = QUORB_DITHER_AUTO;
  quorb_palette palette = QUORB_PALETTE_AUTO;
  int quality = 90;
  int lossy = 0;
  int differences = -1;
  int left = 0, top = 0;
  int screenWidth = -1, screenHeight = -1;
  int loop = -1;
  const char* comment = nullptr;
  std::vector<int> delays;
  std::vector<int> disposals;
  bool userInput = false;
  bool exact = false;  // the clip has few colors
};

std::vector<ColorCase> colorCases() {
  std::vector<ColorCase> cases;
  // The pointer returned is into the vector and is good only until the next add(), which may move
  // the elements. So each case must be completed before the next one is added.
  auto add = [&](const char* name, ColorFrames frames) {
    ColorCase c;
    c.name = name;
    c.frames = std::move(frames);
    cases.push_back(c);
    return &cases.back();
  };
  add("color_scene", colorClip(6, 16, 24, 3, Kind::scene));
  add("color_few", colorClip(5, 16, 24, 3, Kind::few))->exact = true;
  add("color_rgba", colorClip(5, 16, 24, 4, Kind::scene));
  // Exact although it is a scene: in gray only the ramp's 24 levels and the disc's 250 remain,
  // which fit a table with room to spare.
  add("color_gray", colorClip(4, 16, 24, 1, Kind::scene))->exact = true;
  add("color_gray_alpha", colorClip(4, 16, 24, 2, Kind::few))->exact = true;
  ColorCase* c =
      add("color_frame_ordered", colorClip(4, 16, 24, 3, Kind::scene));
  c->palette = QUORB_PALETTE_FRAME;
  c->dither = QUORB_DITHER_ORDERED;
  c = add("color_global_diffusion", colorClip(4, 16, 24, 3, Kind::scene));
  c->palette = QUORB_PALETTE_GLOBAL;
  c->dither = QUORB_DITHER_DIFFUSION;
  c->quality = 100;
  c = add("color_whole_placed", colorClip(4, 16, 24, 3, Kind::scene));
  // Whole frames, so that placement, comment, loop and delays are also tested without differences.
  // The 24 x 16 frames at 3, 2 end at column 26 and row 17 of the 40 x 30 screen.
  c->differences = 0;
  c->left = 3, c->top = 2;
  c->screenWidth = 40, c->screenHeight = 30;
  c->loop = 0;
  c->comment = "quorb";
  c->delays = {5, 6, 7, 8};
  c = add("color_own_disposals", colorClip(3, 16, 24, 3, Kind::few));
  // The caller's own disposals, one per frame, covering keep, restore and clear. The clip is
  // opaque and each frame fills the screen, so each must look right whatever the one before left
  // behind.
  c->disposals = {1, 3, 2};
  c->userInput = true;
  c->exact = true;
  add("color_one", colorClip(1, 16, 24, 3, Kind::scene));
  add("color_lossy", colorClip(6, 16, 24, 3, Kind::scene))->lossy = 40;
  return cases;
}

// Shared by the gathered, streamed and hand-converted files, so that a difference in their bytes
// cannot come from the options. The lookahead of 16 is longer than any clip in colorCases().
quorb_options colorOptions(const ColorCase& c, int threads,
                           quorb_color_mode mode, int lookahead = 16) {
  quorb_options options;
  quorb_options_init(&options);
  options.screen_width = c.screenWidth;
  options.screen_height = c.screenHeight;
  options.loop = c.loop;
  // The options hold the case's own pointer, not a copy, so the case must outlive the encoder's
  // creation. The length is passed along with it.
  if (c.comment != nullptr) {
    options.comment = c.comment;
    options.comment_length = std::strlen(c.comment);
  }
  options.threads = threads;
  options.differences = c.differences;
  options.color.dither = c.dither;
  options.color.palette = c.palette;
  options.color.quality = c.quality;
  options.color.lossy = c.lossy;
  options.color.mode = mode;
  options.color.lookahead = lookahead;
  return options;
}

quorb_code addColors(quorb_encoder* encoder, const ColorCase& c) {
  for (int k = 0; k < c.frames.frames; ++k) {
    quorb_color_frame f;
    quorb_color_frame_init(&f);
    f.pixels = c.frames.frame(k);
    f.width = c.frames.width;
    f.height = c.frames.height;
    f.channels = c.frames.channels;
    f.left = c.left;
    f.top = c.top;
    const auto at = static_cast<size_t>(k);
    // An empty list leaves what quorb_color_frame_init set, so a case without disposals leaves the
    // choice to the encoder.
    if (!c.delays.empty()) f.delay = c.delays[at];
    if (!c.disposals.empty()) f.disposal = c.disposals[at];
    f.user_input = c.userInput ? 1 : 0;
    if (const quorb_code code = quorb_add_color(encoder, &f); code != QUORB_OK)
      return code;
  }
  return QUORB_OK;
}

Bytes writeColors(const ColorCase& c, int threads,
                  quorb_color_mode mode = QUORB_COLOR_GATHERED,
                  int lookahead = 16) {
  return encode(colorOptions(c, threads, mode, lookahead),
                [&](quorb_encoder* encoder) { return addColors(encoder, c); });
}

// Every frame as shown against the input: transparency exactly, colors
// exactly for a clip of few colors, else the worst frame's PSNR.
double heldToInput(const ColorCase& c, const Bytes& file) {
  // The file is judged as seen, through composite(), so it does not matter whether a frame was
  // written whole, as a difference or with a local table.
  const DecodedGif gif = test::decodeGif(file);
  const std::vector<Screen> shown = composite(gif);
  EXPECT_EQ(shown.size(), static_cast<size_t>(c.frames.frames));
  // Stays at 1e9 when no frame has any error, so a caller can demand more than 1e8 to mean that
  // each color is exact.
  double worst = 1e9;
  for (size_t k = 0; k < shown.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    double error = 0;
    int opaque = 0;
    for (int y = 0; y < c.frames.height; ++y)
      for (int x = 0; x < c.frames.width; ++x) {
        const auto wanted = c.frames.rgba(static_cast<int>(k), x, y);
        const auto& got = shown[k].at(
            static_cast<size_t>((c.top + y) * gif.screenWidth + c.left + x));
        if (got[3] != wanted[3]) {
          ADD_FAILURE() << "transparency at " << x << ", " << y;
          // Transparency allows no tolerance. The 0 returned also fails any minimum the caller
          // sets, and leaving at once avoids one message per pixel.
          return 0;
        }
        // A hole has no color to compare, and it must not count as an opaque pixel, or it would
        // thin out the mean error.
        if (wanted[3] == 0) continue;
        if (c.exact) {
          EXPECT_EQ(got, wanted) << "at " << x << ", " << y;
        }
        for (size_t i = 0; i < 3; ++i)
          error += (got[i] - wanted[i]) * (got[i] - wanted[i]);
        ++opaque;
      }
    // The mean is over three channels of the opaque pixels; a frame with none has no error, and
    // the check avoids dividing by zero.
    const double mse = opaque > 0 ? error / (3.0 * opaque) : 0;
    // PSNR for a peak of 255: a mean squared error of about 65 gives 10 * log10(1000) = 30 dB. A
    // perfect frame is left out, as it would divide by zero.
    if (mse > 0) worst = std::min(worst, 10 * std::log10(255.0 * 255 / mse));
  }
  return worst;
}

// The clip converted whole by the color layer and its frames added as
// indexed frames: the first palette global, the others the frames' own.
Bytes convertedByHand(const ColorCase& c) {
  color::ColorSettings settings;
  settings.quality = c.quality;
  // The casts hold only while the C enums and those of the color layer number their choices alike;
  // a value added to one must be added to the other at the same place.
  settings.dither = static_cast<color::DitherChoice>(c.dither);
  settings.palette = static_cast<color::PaletteChoice>(c.palette);
  settings.lossy = c.lossy;
  const bool own = !c.disposals.empty();
  // Both 1 and the undecided -1 mean differences here, unlike for indexed frames. Disposals given
  // by the caller switch them off, since difference frames need disposals of their own.
  settings.differences = c.differences != 0 && !own;
  // The view points into the case's pixels without copying them. 128 is the alpha threshold, the
  // same one rgba() applies to the expected pixels.
  const color::ClipView clip = {c.frames.pixels.data(), c.frames.frames,
                                c.frames.height,        c.frames.width,
                                c.frames.channels,      128};
  const color::Animation a = color::convertClip(clip, settings);
  // The palette of frame 0 becomes the global table, whatever its number, and only frames on
  // another palette carry a table below.
  const int32_t first = a.frames[0].palette;
  const color::Palette& global = a.palettes[static_cast<size_t>(first)];
  quorb_options options = colorOptions(c, 1, QUORB_COLOR_GATHERED);
  options.global_colors = global[0].data();
  options.global_count = static_cast<int>(global.size());
  // The frames are already differences with their own rectangles, transparent index and disposals.
  // Comparing them again would be wrong, and indexed differences refuse a transparent index and a
  // disposal.
  options.differences = 0;
  return encode(options, [&](quorb_encoder* encoder) {
    for (size_t k = 0; k < a.frames.size(); ++k) {
      const color::EncodedFrame& e = a.frames[k];
      quorb_frame f;
      quorb_frame_init(&f);
      f.pixels = e.indices.data();
      // The rectangle of a converted frame is counted from the clip's corner, so the clip's place
      // on the screen is added.
      f.left = c.left + e.left;
      f.top = c.top + e.top;
      f.width = e.width;
      f.height = e.height;
      if (e.palette != first) {
        const color::Palette& own_table =
            a.palettes[static_cast<size_t>(e.palette)];
        f.table = own_table[0].data();
        f.table_count = static_cast<int>(own_table.size());
      }
      f.delay = c.delays.empty() ? 0 : c.delays[k];
      f.disposal = own ? c.disposals[k] : e.disposal;
      f.transparent = e.transparent;
      f.user_input = c.userInput ? 1 : 0;
      if (const quorb_code code = quorb_add_frame(encoder, &f);
          code != QUORB_OK)
        return code;
    }
    return QUORB_OK;
  });
}

// The cases are those of tests/encoder_cases.py, whose files the Python
// package wrote with the same bytes when it converted clips itself.
TEST(GatheredColors, GiveTheClipConvertedWholeAndTheFramesGiven) {
  for (const ColorCase& c : colorCases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = writeColors(c, 1);
    // The reference comes from the same color layer through another way in, so equality shows that
    // the encoder passes on settings, frames and tables unchanged; heldToInput() then checks the
    // picture itself.
    EXPECT_EQ(file, convertedByHand(c));
    for (const int threads : {2, 7}) EXPECT_EQ(writeColors(c, threads), file);
    EXPECT_GT(heldToInput(c, file), 30.0);
  }
}

// A byte budget below the default file's: finish writes a file at most the
// budget and within 3 % of it, as the color layer finds it, which giflib
// decodes; a low one takes a smaller table.
TEST(GatheredColors, FitAFileWithinMaxBytes) {
  ColorCase c;
  // A long clip, so that there are enough bytes to give up. The disc leaves the 64 columns after
  // frame 20, when its center is at column 64; from then on only the blue drifts.
  c.frames = colorClip(64, 48, 64, 3, Kind::scene);
  const size_t whole = writeColors(c, 2).size();
  // Shares of the file written without a budget, so the test does not depend on a byte count that
  // other changes may move.
  for (const double share : {0.8, 0.3}) {
    SCOPED_TRACE("budget " + std::to_string(share));
    const auto budget =
        static_cast<uint64_t>(share * static_cast<double>(whole));
    quorb_options options = colorOptions(c, 2, QUORB_COLOR_GATHERED);
    options.color.max_bytes = budget;
    const Bytes file = encode(
        options, [&](quorb_encoder* encoder) { return addColors(encoder, c); });
    EXPECT_LE(file.size(), budget);
    // The lower bound matters as much as the upper one: a tiny, ugly file would meet the budget
    // too.
    EXPECT_GE(static_cast<double>(file.size()),
              0.97 * static_cast<double>(budget));
    // Less is asked of the picture at the tighter budget: 10 dB at 0.3 of the bytes, 20 dB at 0.8.
    EXPECT_GT(heldToInput(c, file), share < 0.5 ? 10.0 : 20.0);
    if (share < 0.5) {
      EXPECT_LT(test::decodeGif(file).globalColors.size(), 256u);
    }
  }
}

// A byte budget no setting reaches: QUORB_ERROR_MAX_BYTES from finish, and
// the bytes the smallest settings reach, as the color layer finds them.
TEST(GatheredColors, SayWhatTheSmallestReachesWhereMaxBytesIsNot) {
  ColorCase c;
  c.frames = colorClip(6, 64, 96, 3, Kind::scene);
  const color::ClipView clip = {c.frames.pixels.data(), c.frames.frames,
                                c.frames.height,        c.frames.width,
                                c.frames.channels,      128};
  quorb_options options = colorOptions(c, 1, QUORB_COLOR_GATHERED);
  // Far too little for six frames of 96 x 64, even with the smallest settings, so finish has to
  // fail.
  options.color.max_bytes = 100;
  // Written out without encode(), because the encoder is questioned both before the frames are
  // added and after finish has failed.
  const quorb_sink sink = {QUORB_SINK_MEMORY, nullptr, -1, nullptr, nullptr};
  quorb_encoder* encoder = nullptr;
  ASSERT_EQ(quorb_encoder_new(&options, &sink, &encoder), QUORB_OK);
  // Starts at 1 so that the 0 expected before finish must have been written by the call.
  uint64_t smallest = 1;
  EXPECT_EQ(quorb_smallest_bytes(encoder, &smallest), QUORB_OK);
  EXPECT_EQ(smallest, 0u);
  EXPECT_EQ(addColors(encoder, c), QUORB_OK);
  EXPECT_EQ(quorb_finish(encoder), QUORB_ERROR_MAX_BYTES);
  // The failure stays with the encoder after finish has returned it.
  EXPECT_EQ(quorb_status(encoder, nullptr), QUORB_ERROR_MAX_BYTES);
  EXPECT_EQ(quorb_smallest_bytes(encoder, &smallest), QUORB_OK);
  // The color layer's default settings are used here, so the comparison holds only while they mean
  // the same as the defaults of ColorCase.
  EXPECT_EQ(smallest,
            color::convertWithin(clip, color::ColorSettings{}, 100).bytes);
  EXPECT_GT(smallest, 100u);
  EXPECT_EQ(quorb_smallest_bytes(nullptr, &smallest), QUORB_ERROR_NULL);
  quorb_encoder_free(encoder);
}

TEST(GatheredColors, RefuseAFrameOutOfRangeAndGoOn) {
  const ColorFrames rgba = colorClip(2, 16, 24, 4, Kind::few);
  struct Case {
    const char* name;
    int differences;
    std::function<void(quorb_color_frame& first, quorb_color_frame& next)>
        change;
    quorb_code code;
  };
  // The short stride is 95 bytes for rows of 24 * 4 = 96. In the two cases about frames that
  // follow each other, only one of the two frames has a disposal set: 3 on the first, or 2 on the
  // second.
  const std::vector<Case> cases = {
      {"five channels", -1, [](auto&, auto& n) { n.channels = 5; },
       QUORB_ERROR_CHANNELS},
      {"a short stride", -1, [](auto&, auto& n) { n.stride = 24 * 4 - 1; },
       QUORB_ERROR_STRIDE},
      {"another size", -1, [](auto&, auto& n) { n.width = 23; },
       QUORB_ERROR_FRAME_SIZE},
      {"a disposal with differences", 1, [](auto&, auto& n) { n.disposal = 1; },
       QUORB_ERROR_DISPOSAL},
      {"another place with differences", 1, [](auto&, auto& n) { n.left = 1; },
       QUORB_ERROR_RECTANGLE},
      {"a frame that clears after one that keeps", -1,
       [](auto& f, auto&) { f.disposal = 3; }, QUORB_ERROR_DISPOSAL},
      {"a disposal after a frame that left clearing to the layer", -1,
       [](auto&, auto& n) { n.disposal = 2; }, QUORB_ERROR_DISPOSAL},
      {"no pixels", -1, [](auto&, auto& n) { n.pixels = nullptr; },
       QUORB_ERROR_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorb_options options;
    quorb_options_init(&options);
    options.differences = c.differences;
    quorb_code finished = QUORB_OK;
    const Bytes file = encode(
        options,
        [&](quorb_encoder* encoder) {
          quorb_color_frame first;
          quorb_color_frame_init(&first);
          first.pixels = rgba.frame(0);
          first.width = 24;
          first.height = 16;
          first.channels = 4;
          quorb_color_frame next = first;
          next.pixels = rgba.frame(1);
          // May change either frame: where the pair is at fault, the first must still be accepted
          // and the second refused. It runs before the third is copied from the first, so the
          // third carries the same disposal.
          c.change(first, next);
          // Refused, the encoder goes on: a frame that turns nothing
          // transparent.
          quorb_color_frame third = first;
          EXPECT_EQ(quorb_add_color(encoder, &first), QUORB_OK);
          EXPECT_EQ(quorb_add_color(encoder, &next), c.code);
          quorb_frame indexed;
          quorb_frame_init(&indexed);
          indexed.pixels = rgba.frame(0);
          indexed.width = indexed.height = 1;
          // An encoder that has taken a color frame refuses an indexed one, and this refusal too
          // must leave it able to go on.
          EXPECT_EQ(quorb_add_frame(encoder, &indexed), QUORB_ERROR_FRAME_KIND);
          return quorb_add_color(encoder, &third);
        },
        &finished);
    EXPECT_EQ(finished, QUORB_OK) << quorb_strerror(finished);
    // The first and the third: neither the refused color frame nor the indexed one left anything
    // in the file.
    EXPECT_EQ(test::decodeGif(file).frames.size(), 2u);
  }
}

TEST(GatheredColors, TakeFramesOfMixedChannels) {
  const ColorFrames gray = colorClip(2, 16, 24, 1, Kind::few);
  const ColorFrames rgba = colorClip(2, 16, 24, 4, Kind::few);
  quorb_options options;
  quorb_options_init(&options);
  // The opaque gray frame comes first and the RGBA frame with holes second, so columns 5, 12 and
  // 19 must turn transparent after being shown. GIF can do that only by disposing of the first
  // frame.
  const Bytes file = encode(options, [&](quorb_encoder* encoder) {
    for (int k = 0; k < 2; ++k) {
      const ColorFrames& clip = k == 0 ? gray : rgba;
      quorb_color_frame f;
      quorb_color_frame_init(&f);
      f.pixels = clip.frame(k);
      f.width = 24;
      f.height = 16;
      f.channels = clip.channels;
      if (const quorb_code code = quorb_add_color(encoder, &f);
          code != QUORB_OK)
        return code;
    }
    return QUORB_OK;
  });
  const std::vector<Screen> shown = composite(test::decodeGif(file));
  ASSERT_EQ(shown.size(), 2u);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      const auto at = static_cast<size_t>(y * 24 + x);
      // Whole pixels are compared exactly: the two frames together have eight colors, since black
      // and (250, 250, 250) occur in both, so the table need not round any.
      EXPECT_EQ(shown[0][at], gray.rgba(0, x, y));
      EXPECT_EQ(shown[1][at], rgba.rgba(1, x, y));
    }
}

// Frames the caller keeps are read where they lie while they lie one after
// the other, and copied from the first that does not (another buffer, a
// row stride, another channel count): the bytes of frames copied.
TEST(GatheredColors, ReadKeptFramesWhereTheyLie) {
  const ColorFrames rgb = colorClip(4, 16, 24, 3, Kind::scene);
  const ColorFrames gray = colorClip(4, 16, 24, 1, Kind::scene);
  // The same bytes at another address, so a frame taken from here does not follow the one before
  // it in memory.
  std::vector<uint8_t> apart(rgb.pixels.begin(), rgb.pixels.end());
  // Room for frame 3 alone, in rows of 75 bytes of which 72 are pixels; the other 3 stay zero and
  // must not reach the file.
  std::vector<uint8_t> strided(size_t{16} * 25 * 3);
  for (int y = 0; y < 16; ++y) {
    std::memcpy(&strided[size_t{25} * 3 * static_cast<size_t>(y)],
                rgb.frame(3) + size_t{24} * 3 * static_cast<size_t>(y),
                size_t{24} * 3);
  }
  struct Case {
    const char* name;
    // Frame k's pixels, channels and stride.
    std::function<void(int k, quorb_color_frame& f)> place;
  };
  const std::vector<Case> cases = {
      {"one buffer", [](int, quorb_color_frame&) {}},
      {"another buffer",
       [&](int k, quorb_color_frame& f) {
         // The same offset in the other buffer. Frame 3 lies in the first buffer again, so the run
         // is broken in the middle and not only at its end.
         if (k == 2) f.pixels = apart.data() + (f.pixels - rgb.pixels.data());
       }},
      {"a row stride",
       [&](int k, quorb_color_frame& f) {
         if (k == 3) {
           f.pixels = strided.data();
           f.stride = size_t{25} * 3;
         }
       }},
      {"gray first",
       [&](int k, quorb_color_frame& f) {
         if (k < 2) {
           f.pixels = gray.frame(k);
           f.channels = 1;
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> files;
    // The file from frames that were copied comes first and is the reference for the one from kept
    // frames.
    for (const bool keep : {false, true}) {
      quorb_options options;
      quorb_options_init(&options);
      files.push_back(encode(options, [&](quorb_encoder* encoder) {
        for (int k = 0; k < 4; ++k) {
          quorb_color_frame f;
          quorb_color_frame_init(&f);
          f.pixels = rgb.frame(k);
          f.width = 24;
          f.height = 16;
          c.place(k, f);
          // A kept frame is read later than the call that adds it, so its buffer must last until
          // the encoder has finished. The buffers here are declared outside encode() for that
          // reason.
          if (keep) f.flags = QUORB_FRAME_KEEP_PIXELS;
          if (const quorb_code code = quorb_add_color(encoder, &f);
              code != QUORB_OK)
            return code;
        }
        return QUORB_OK;
      }));
    }
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(test::decodeGif(files[1]).frames.size(), 4u);
  }
}

TEST(StreamedColors, GiveTheGatheredFileForAClipWithinTheLookahead) {
  for (const ColorCase& c : colorCases()) {
    SCOPED_TRACE(c.name);
    // With the lookahead equal to the number of frames the encoder sees the whole clip before it
    // has to write, so the bytes must not differ at all from the gathered file.
    EXPECT_EQ(writeColors(c, 1, QUORB_COLOR_STREAMED, c.frames.frames),
              writeColors(c, 1));
  }
}

TEST(StreamedColors, PastTheLookaheadShowTheFramesGiven) {
  for (const ColorCase& c : colorCases()) {
    SCOPED_TRACE(c.name);
    // A lookahead of one frame, so each later frame is written past it, the hardest setting for
    // the clips here.
    const Bytes file = writeColors(c, 1, QUORB_COLOR_STREAMED, 1);
    for (const int threads : {2, 7})
      EXPECT_EQ(writeColors(c, threads, QUORB_COLOR_STREAMED, 1), file);
    EXPECT_GT(heldToInput(c, file), 25.0);
  }
}

// A still clip: frames past the lookahead as their differences (nothing
// changed: one pixel each), so it costs little more than its first frame.
TEST(StreamedColors, WriteDifferencesByDefault) {
  ColorCase c;
  c.name = "still";
  c.frames = colorClip(1, 16, 24, 3, Kind::scene);
  // Copied out first, because inserting a vector's own elements into itself may read from memory
  // that has just been moved.
  const std::vector<uint8_t> first = c.frames.pixels;
  for (int k = 1; k < 40; ++k)
    c.frames.pixels.insert(c.frames.pixels.end(), first.begin(), first.end());
  c.frames.frames = 40;
  const DecodedGif gif =
      test::decodeGif(writeColors(c, 1, QUORB_COLOR_STREAMED, 4));
  ASSERT_EQ(gif.frames.size(), 40u);
  for (size_t k = 1; k < gif.frames.size(); ++k) {
    // A frame needs a rectangle even if nothing changed, and one pixel is the smallest. This holds
    // from frame 1 on, both inside the lookahead of 4 and past it.
    EXPECT_EQ(gif.frames[k].width * gif.frames[k].height, 1);
    EXPECT_EQ(gif.frames[k].disposal, 1);
  }
  // The counterpart: with differences switched off, the same still clip is drawn whole forty
  // times.
  c.differences = 0;
  for (const test::DecodedFrame& f :
       test::decodeGif(writeColors(c, 1, QUORB_COLOR_STREAMED, 4)).frames) {
    EXPECT_EQ(f.width, 24);
    EXPECT_EQ(f.disposal, 0);
  }
}

// Frames past the lookahead in colors it never saw get a table of their
// own; those it serves keep the global one.
TEST(StreamedColors, GiveAFrameTheSharedTableServesBadlyATableOfItsOwn) {
  ColorCase c;
  c.name = "a new scene";
  c.frames = colorClip(4, 16, 24, 3, Kind::few);
  c.exact = true;
  // Frames 4 and 5 are equal: 24 columns, each of one color, from (0, 255, 128) to (230, 25, 128).
  // None of these is among the five colors the lookahead of 2 has seen.
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 16 * 24; ++i) {
      const auto v = static_cast<uint8_t>(i % 24 * 10);
      c.frames.pixels.insert(c.frames.pixels.end(),
                             {v, static_cast<uint8_t>(255 - v), 128});
    }
  }
  c.frames.frames = 6;
  const Bytes file = writeColors(c, 1, QUORB_COLOR_STREAMED, 2);
  const DecodedGif gif = test::decodeGif(file);
  ASSERT_EQ(gif.frames.size(), 6u);
  // Frames 2 and 3 are already past the lookahead, but their five colors are in the global table,
  // so a table of their own would only cost bytes.
  for (size_t k = 0; k < 4; ++k) EXPECT_FALSE(gif.frames[k].hasLocalTable);
  EXPECT_TRUE(gif.frames[4].hasLocalTable);
  EXPECT_GT(heldToInput(c, file), 1e8);  // every color exact
}

// A frame of the new scene that the table made for the frame before serves
// takes that table; one of colors it never saw gets a new one.
TEST(StreamedColors, TakeTheTableMadeForTheFrameBeforeWhereItServes) {
  ColorCase c;
  c.name = "a new scene that goes on";
  c.frames = colorClip(4, 16, 24, 3, Kind::few);
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 16 * 24; ++i) {
      // Frame 5 a level brighter here and there; frame 6 of other colors.
      const int step = k == 1 && i % 3 == 0 ? 1 : 0;
      const auto v = static_cast<uint8_t>(i % 24 * 10 + step);
      const auto other = static_cast<uint8_t>(k == 2 ? 40 : 128);
      c.frames.pixels.insert(c.frames.pixels.end(),
                             {v, static_cast<uint8_t>(255 - v), other});
    }
  }
  c.frames.frames = 7;
  const Bytes file = writeColors(c, 1, QUORB_COLOR_STREAMED, 2);
  const DecodedGif gif = test::decodeGif(file);
  ASSERT_EQ(gif.frames.size(), 7u);
  for (size_t k = 4; k < 7; ++k) EXPECT_TRUE(gif.frames[k].hasLocalTable);
  // A local table serves only the frame it is written with, so a table that is reused appears
  // again in the file; equal colors are the sign that it was taken over.
  EXPECT_EQ(gif.frames[5].colors, gif.frames[4].colors);
  EXPECT_NE(gif.frames[6].colors, gif.frames[4].colors);
  EXPECT_GT(heldToInput(c, file), 40.0);
}

// Past the lookahead, quality and lossy mean what they mean gathered: a
// lower quality (fewer colors, a wider tolerance) and lossy LZW write fewer
// bytes, which decode as the frames given, within what they give up; the
// same at any thread count.
TEST(StreamedColors, WriteFewerBytesAtALowerQualityAndWithLossy) {
  ColorCase c;
  c.name = "a scene with grain";
  c.frames = colorClip(16, 32, 48, 3, Kind::scene);
  uint32_t grain = 1;
  for (uint8_t& v : c.frames.pixels) {
    // Unsigned arithmetic wraps, so the grain is the same on each platform and run, and the sizes
    // compared below are repeatable.
    grain = grain * 1664525u + 1013904223u;
    // The top four bits give 0 to 15, so the grain runs from -8 to 7. The first value has 3 there:
    // 0 + 3 - 8 = -5, clamped to 0.
    v = static_cast<uint8_t>(
        std::clamp(v + static_cast<int>(grain >> 28) - 8, 0, 255));
  }
  const Bytes defaults = writeColors(c, 1, QUORB_COLOR_STREAMED, 2);
  EXPECT_GT(heldToInput(c, defaults), 25.0);
  c.quality = 30;
  const Bytes low = writeColors(c, 1, QUORB_COLOR_STREAMED, 2);
  // At least a fifth smaller. The margin keeps a chance difference of a few bytes from passing for
  // an effect of the quality.
  EXPECT_LT(low.size(), defaults.size() * 8 / 10);
  EXPECT_GT(heldToInput(c, low), 17.0);
  // Lossy LZW on frames drawn whole (on this clip's differences it takes
  // more than it saves, gathered too).
  c.quality = 90;
  c.differences = 0;
  // A new reference with differences off, so that lossy is the only setting that separates it from
  // the next file.
  const Bytes exact = writeColors(c, 1, QUORB_COLOR_STREAMED, 2);
  c.lossy = 100;
  const Bytes lossy = writeColors(c, 1, QUORB_COLOR_STREAMED, 2);
  // At least a tenth smaller, and the next check sets a floor of 20 dB for what the savings may
  // cost the picture.
  EXPECT_LT(lossy.size(), exact.size() * 9 / 10);
  EXPECT_GT(heldToInput(c, lossy), 20.0);
  EXPECT_EQ(writeColors(c, 4, QUORB_COLOR_STREAMED, 2), lossy);
}

// A clip of few colors keeps them exactly past the lookahead, whatever
// the dither, quality or lossy: its table is exact, and neither dithered
// nor taken for other colors.
TEST(StreamedColors, KeepAClipOfFewColorsExactWithAnySettings) {
  struct Settings {
    const char* name;
    quorb_dither dither;
    int quality, lossy;
  };
  // Quality 1 comes together with ordered dithering and lossy 100, the harshest mix, so that each
  // way of losing a color is tried at once.
  const Settings all[] = {{"ordered", QUORB_DITHER_ORDERED, 90, 0},
                          {"diffusion", QUORB_DITHER_DIFFUSION, 90, 0},
                          {"lossy 100", QUORB_DITHER_AUTO, 90, 100},
                          {"quality 1", QUORB_DITHER_ORDERED, 1, 100}};
  for (const Settings& s : all) {
    SCOPED_TRACE(s.name);
    ColorCase c;
    c.name = s.name;
    c.frames = colorClip(8, 16, 24, 3, Kind::few);
    c.exact = true;
    c.dither = s.dither;
    c.quality = s.quality;
    c.lossy = s.lossy;
    // The PSNR returned is not needed: with `exact` set, heldToInput() itself expects each opaque
    // pixel to equal the input. The lookahead of 2 leaves six of the eight frames past it.
    heldToInput(c, writeColors(c, 1, QUORB_COLOR_STREAMED, 2));
  }
}

}  // namespace
}  // namespace quorb
