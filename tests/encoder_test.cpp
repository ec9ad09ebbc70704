// The encoder through its C API: frames decode as they were given (giflib),
// the bytes do not depend on the threads, one thread at a time, a cancel
// reaches a write blocked on a pipe, and a path gets its new file the way
// its kind of file wants (renamed, or copied in place), the old one kept on
// any failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorb/quorb.h"
#include "tests/support/capture.h"
#include "tests/support/gif_decode.h"

namespace quorb::test {
namespace {

namespace fs = std::filesystem;

// Five RGB triples in one flat array: black, red, green, blue and (9, 9, 9). A table is passed as
// a pointer and a count of colors, not bytes, so kColors + 3 with a count of 2 means red and
// green.
const uint8_t kColors[] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};

// Frees the encoder on scope exit, which matters because a failing ASSERT returns from the middle
// of a test.
struct Owned {
  quorb_encoder* encoder = nullptr;
  ~Owned() { quorb_encoder_free(encoder); }
};

// The options point at kColors, which has static storage, so the copy returned here stays valid.
// Five colors are given on purpose: the count is not a power of two, so the table has to be
// padded.
quorb_options defaults() {
  quorb_options options;
  quorb_options_init(&options);
  options.global_colors = kColors;
  options.global_count = 5;
  return options;
}

// The frame borrows the vector's storage. The vector must outlive the frame's use and must not be
// resized meanwhile, so the tests keep their pixels in named variables.
quorb_frame frameOf(const Bytes& pixels, int width, int height) {
  quorb_frame frame;
  quorb_frame_init(&frame);
  frame.pixels = pixels.data();
  frame.width = width;
  frame.height = height;
  return frame;
}

// Copies the encoder's buffer into a vector and hands the buffer back through quorb_free. The
// tests call it after quorb_finish has succeeded. It returns a value, so it has to use EXPECT:
// gtest's ASSERT only works in functions returning void.
Bytes taken(quorb_encoder* encoder) {
  void* bytes = nullptr;
  size_t size = 0;
  EXPECT_EQ(quorb_take_memory(encoder, &bytes, &size), QUORB_OK);
  Bytes result(static_cast<uint8_t*>(bytes),
               static_cast<uint8_t*>(bytes) + size);
  quorb_free(bytes);
  return result;
}

// Values run from 0 to below - 1, so below must not be zero and should not exceed the size of the
// color table in use. The standard fixes the output of mt19937, and the plain remainder avoids the
// library-dependent distributions, so a seed gives the same pixels everywhere.
Bytes noise(size_t count, unsigned seed, unsigned below) {
  std::mt19937 random(seed);
  Bytes pixels(count);
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(random() % below);
  return pixels;
}

TEST(Encoder, FramesDecodeAsTheyWereGiven) {
  quorb_options options = defaults();
  options.screen_width = 40;
  options.screen_height = 30;
  options.background = 4;
  options.aspect = 49;
  options.loop = 3;
  options.comment = "a comment";
  options.comment_length = 9;
  // The fields in order are the kind, the path, the descriptor, the callback and its user pointer.
  // A memory sink needs none of the last four.
  quorb_sink sink{QUORB_SINK_MEMORY, nullptr, -1, nullptr, nullptr};
  Owned owned;
  ASSERT_EQ(quorb_encoder_new(&options, &sink, &owned.encoder), QUORB_OK);

  // A whole frame; a rectangle cut from a wider buffer with its own table;
  // a frame with every control setting.
  const Bytes whole = noise(40 * 30, 1, 8);  // the global table has 8 entries
  const Bytes wide = noise(50 * 20, 2, 2);
  const Bytes small = noise(3 * 2, 3, 8);
  quorb_frame frames[3] = {frameOf(whole, 40, 30), frameOf(wide, 10, 20),
                           frameOf(small, 3, 2)};
  frames[0].delay = 7;
  frames[1].left = 5;
  frames[1].top = 6;
  // Row y starts at y * 50 in the buffer and only its first 10 pixels belong to the frame.
  frames[1].stride = 50;
  // Starts at red, so index 0 is red and index 1 is green. The pixels of wide stay below 2 to
  // match.
  frames[1].table = kColors + 3;
  frames[1].table_count = 2;
  // 37 + 3 = 40 and 28 + 2 = 30, so the frame ends exactly at the screen's lower right corner.
  frames[2].left = 37;
  frames[2].top = 28;
  // The largest value that GIF's 16-bit delay field can hold.
  frames[2].delay = 65535;
  frames[2].disposal = 3;
  frames[2].transparent = 4;
  frames[2].user_input = 1;
  for (const quorb_frame& frame : frames) {
    ASSERT_EQ(quorb_add_frame(owned.encoder, &frame), QUORB_OK);
  }
  ASSERT_EQ(quorb_finish(owned.encoder), QUORB_OK);
  const Bytes file = taken(owned.encoder);
  // The skip comes after the encoding, so the encoder's return codes are checked even without a
  // decoder.
  if (!gifDecoderAvailable()) GTEST_SKIP() << "no giflib";
  const DecodedGif gif = decodeGif(file);
  EXPECT_EQ(gif.screenWidth, 40);
  EXPECT_EQ(gif.screenHeight, 30);
  EXPECT_EQ(gif.background, 4);
  EXPECT_EQ(gif.aspect, 49);
  EXPECT_EQ(gif.loopCount, 3);
  EXPECT_EQ(gif.comment, "a comment");
  // GIF color tables hold a power of two of entries, so the five colors grow to eight.
  ASSERT_EQ(gif.globalColors.size(), 8u);
  EXPECT_EQ(gif.globalColors[4], (Rgb{9, 9, 9}));
  EXPECT_EQ(gif.globalColors[7], (Rgb{0, 0, 0}));  // padded with black
  ASSERT_EQ(gif.frames.size(), 3u);
  EXPECT_EQ(gif.frames[0].pixels, whole);
  EXPECT_EQ(gif.frames[0].delay, 7);
  const DecodedFrame& cut = gif.frames[1];
  EXPECT_EQ(cut.left, 5);
  EXPECT_EQ(cut.top, 6);
  EXPECT_TRUE(cut.hasLocalTable);
  EXPECT_EQ(cut.colors, (std::vector<Rgb>{{255, 0, 0}, {0, 255, 0}}));
  // Compares row by row because the strides differ: for y = 2, decoded pixels 20 to 29 must equal
  // source pixels 100 to 109.
  for (int y = 0; y < 20; ++y) {
    EXPECT_EQ(
        Bytes(cut.pixels.begin() + y * 10, cut.pixels.begin() + y * 10 + 10),
        Bytes(wide.begin() + y * 50, wide.begin() + y * 50 + 10));
  }
  const DecodedFrame& last = gif.frames[2];
  EXPECT_EQ(last.pixels, small);
  EXPECT_EQ(last.delay, 65535);
  EXPECT_EQ(last.disposal, 3);
  EXPECT_EQ(last.transparent, 4);
  EXPECT_TRUE(last.userInput);
}

// No global table: the screen descriptor says so, and a frame must bring
// its own.
TEST(Encoder, WithoutAGlobalTableEveryFrameBringsItsOwn) {
  quorb_options options;
  quorb_options_init(&options);
  quorb_sink sink{QUORB_SINK_MEMORY, nullptr, -1, nullptr, nullptr};
  Owned owned;
  ASSERT_EQ(quorb_encoder_new(&options, &sink, &owned.encoder), QUORB_OK);
  const Bytes pixels = noise(16, 4, 2);
  quorb_frame frame = frameOf(pixels, 4, 4);
  // The refusal must not spoil the encoder: the same frame, once it has a table, is accepted by
  // the next call.
  EXPECT_EQ(quorb_add_frame(owned.encoder, &frame), QUORB_ERROR_TABLE);
  frame.table = kColors;
  frame.table_count = 2;
  ASSERT_EQ(quorb_add_frame(owned.encoder, &frame), QUORB_OK);
  ASSERT_EQ(quorb_finish(owned.encoder), QUORB_OK);
  const Bytes file = taken(owned.encoder);
  // The seven bytes after the six-byte signature are the screen descriptor. Width and height are 4
  // in little-endian order, taken from the frame since the options set no size. In 0x70 the top
  // bit is clear, meaning no global table; background and aspect are zero.
  EXPECT_EQ(toHex(Bytes(file.begin() + 6, file.begin() + 13)),
            "04 00 04 00 70 00 00");
  if (!gifDecoderAvailable()) GTEST_SKIP() << "no giflib";
  EXPECT_EQ(decodeGif(file).frames.at(0).pixels, pixels);
}

TEST(Encoder, TheBytesDoNotDependOnTheThreads) {
  // Frames of many sizes and code sizes, borrowed or copied.
  std::vector<Bytes> pixels;
  for (unsigned k = 0; k < 40; ++k) {
    // The sizes match the frames built below: 200 wide and (k % 7 + 1) * 10 high, so k = 3 gives
    // 8000 pixels in 40 rows. Multiples of 3 hold only indices 0 and 1, as they get a two-color
    // table.
    pixels.push_back(noise(size_t{(k % 7 + 1) * 2000}, k, k % 3 == 0 ? 2 : 8));
  }
  Bytes first;
  for (int threads : {1, 2, 7}) {
    for (unsigned flags : {0u, unsigned{QUORB_FRAME_KEEP_PIXELS}}) {
      SCOPED_TRACE(threads);
      quorb_options options = defaults();
      options.threads = threads;
      quorb_sink sink{QUORB_SINK_MEMORY, nullptr, -1, nullptr, nullptr};
      Owned owned;
      ASSERT_EQ(quorb_encoder_new(&options, &sink, &owned.encoder), QUORB_OK);
      for (unsigned k = 0; k < pixels.size(); ++k) {
        quorb_frame frame =
            frameOf(pixels[k], 200, static_cast<int>(k % 7 + 1) * 10);
        frame.flags = flags;
        if (k % 3 == 0) {
          frame.table = kColors;
          frame.table_count = 2;
        }
        ASSERT_EQ(quorb_add_frame(owned.encoder, &frame), QUORB_OK);
      }
      ASSERT_EQ(quorb_finish(owned.encoder), QUORB_OK);
      const Bytes file = taken(owned.encoder);
      // The first run, with one thread and no flags, becomes the reference for the other five.
      if (first.empty()) first = file;
      EXPECT_EQ(file, first);
    }
  }
}

// bands = 1: a large frame in bands of rows, each from a clear code. The
// bytes differ from the serial encoder's (a little larger), never with the
// threads, and giflib reads the same pixels.
TEST(Encoder, ALargeFrameInBandsDecodesToItsPixels) {
  const int width = 1500, height = 999;  // rows that do not split evenly
  Bytes pixels = noise(size_t{width} * height, 8, 3);
  for (size_t i = 0; i < pixels.size() / 2; ++i) pixels[i] = 1;  // runs too
  // Encodes the same frame twice into one file, so the comparisons also cover a second banded
  // frame following the first.
  auto encode = [&](int bands, int threads) {
    quorb_options options = defaults();
    options.bands = bands;
    options.threads = threads;
    quorb_sink sink{QUORB_SINK_MEMORY, nullptr, -1, nullptr, nullptr};
    Owned owned;
    EXPECT_EQ(quorb_encoder_new(&options, &sink, &owned.encoder), QUORB_OK);
    quorb_frame frame = frameOf(pixels, width, height);
    EXPECT_EQ(quorb_add_frame(owned.encoder, &frame), QUORB_OK);
    EXPECT_EQ(quorb_add_frame(owned.encoder, &frame), QUORB_OK);
    EXPECT_EQ(quorb_finish(owned.encoder), QUORB_OK);
    return taken(owned.encoder);
  };
  const Bytes serial = encode(0, 4);
  const Bytes banded = encode(1, 4);
  // One thread must give the same bands as four: how the rows are split may not follow the thread
  // count.
  EXPECT_EQ(encode(1, 1), banded);
  EXPECT_EQ(encode(-1, 4), serial);  // indexed frames stay serial
  EXPECT_NE(banded, serial);
  // The cost of restarting the code in each band must stay under about 2 percent.
  EXPECT_LT(banded.size(), serial.size() * 102 / 100);
  if (!gifDecoderAvailable()) GTEST_SKIP() << "no giflib";
  const DecodedGif gif = decodeGif(banded);
  ASSERT_EQ(gif.frames.size(), 2u);
  EXPECT_EQ(gif.frames[0].pixels, pixels);
  EXPECT_EQ(gif.frames[1].pixels, pixels);
}

// lossy and max_bytes reach the color layer: a smaller file that decodes,
// a budget kept, and one that cannot be kept said so.
TEST(Encoder, ColorFramesTakeLossyAndASizeBudget) {
  const int width = 96, height = 64, frames = 6;
  std::vector<Bytes> rgb;
  for (int k = 0; k < frames; ++k) {
    Bytes frame(size_t{width} * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Three bytes per pixel, rows packed without gaps: x = 1, y = 2 lands at (2 * 96 + 1) * 3
        // = 579.
        uint8_t* p = &frame[(size_t{static_cast<size_t>(y)} * width +
                             static_cast<size_t>(x)) *
                            3];
        // The frame number shifts red and blue, so successive frames differ and cannot be dropped
        // as repeats. Sums above 255 wrap in the cast.
        p[0] = static_cast<uint8_t>(x * 2 + k * 9);
        p[1] = static_cast<uint8_t>(y * 3 + x);
        p[2] = static_cast<uint8_t>((x * y + k * 31) % 256);
      }
    }
    rgb.push_back(std::move(frame));
  }
  // The finish code goes out through the reference so that a caller can expect a failure. The
  // bytes are taken only on success; otherwise the result is empty.
  auto encode = [&](int lossy, uint64_t maxBytes, quorb_code& code) {
    quorb_options options;
    quorb_options_init(&options);
    options.color.lossy = lossy;
    options.color.max_bytes = maxBytes;
    quorb_sink sink{QUORB_SINK_MEMORY, nullptr, -1, nullptr, nullptr};
    Owned owned;
    EXPECT_EQ(quorb_encoder_new(&options, &sink, &owned.encoder), QUORB_OK);
    for (const Bytes& pixels : rgb) {
      quorb_color_frame frame;
      quorb_color_frame_init(&frame);
      frame.pixels = pixels.data();
      frame.width = width;
      frame.height = height;
      EXPECT_EQ(quorb_add_color(owned.encoder, &frame), QUORB_OK);
    }
    // A budget that cannot be met shows up here, not in quorb_add_color, whose calls are expected
    // to succeed even with a limit of 200 bytes.
    code = quorb_finish(owned.encoder);
    return code == QUORB_OK ? taken(owned.encoder) : Bytes();
  };
  quorb_code code = QUORB_OK;
  const Bytes plain = encode(0, 0, code);
  ASSERT_EQ(code, QUORB_OK);
  const Bytes lossy = encode(80, 0, code);
  ASSERT_EQ(code, QUORB_OK);
  EXPECT_LT(lossy.size(), plain.size());
  // Seventy percent of the unlimited size, so the plain encoding would not fit and the encoder has
  // to give something up.
  const uint64_t budget = plain.size() * 7 / 10;
  const Bytes within = encode(0, budget, code);
  ASSERT_EQ(code, QUORB_OK);
  EXPECT_LE(within.size(), budget);
  encode(0, 200, code);
  EXPECT_EQ(code, QUORB_ERROR_MAX_BYTES);
  if (!gifDecoderAvailable()) GTEST_SKIP() << "no giflib";
  for (const Bytes* file : {&lossy, &within}) {
    // Only the frame count is compared, since lossy or budgeted frames need not keep their exact
    // pixels.
    EXPECT_EQ(decodeGif(*file).frames.size(), size_t{frames});
  }
}

// A callback that waits until told, so that a call stays inside.
struct Gate {
  std::promise<void> entered;
  std::shared_future<void> open;
  bool waited = false;
  // Static so that it can serve as a C callback, with the Gate arriving as the user pointer. Only
  // the first call blocks. The waited flag also keeps set_value from running twice, which would
  // throw.
  static int write(void* user, const void* /*bytes*/, size_t /*size*/) {
    auto* gate = static_cast<Gate*>(user);
    if (!gate->waited) {
      gate->waited = true;
      gate->entered.set_value();
      gate->open.wait();
    }
    return 0;
  }
};

TEST(Encoder, ASecondThreadIsRefusedWhileOneIsInACall) {
  std::promise<void> opening;
  Gate gate;
  gate.open = opening.get_future().share();
  quorb_options options = defaults();
  options.threads = 1;
  quorb_sink sink{QUORB_SINK_CALLBACK, nullptr, -1, &Gate::write, &gate};
  Owned owned;
  ASSERT_EQ(quorb_encoder_new(&options, &sink, &owned.encoder), QUORB_OK);
  const Bytes pixels = noise(1 << 20, 5, 4);  // more than the stream buffers
  quorb_frame frame = frameOf(pixels, 1024, 1024);
  std::thread first(
      [&] { EXPECT_EQ(quorb_add_frame(owned.encoder, &frame), QUORB_OK); });
  // Waits until the first thread is inside the callback, so the refusals below do not depend on
  // timing.
  gate.entered.get_future().wait();
  EXPECT_EQ(quorb_add_frame(owned.encoder, &frame), QUORB_ERROR_BUSY);
  EXPECT_EQ(quorb_finish(owned.encoder), QUORB_ERROR_BUSY);
  // Must come before the join: the first thread is waiting on this promise and would otherwise
  // never return.
  opening.set_value();
  first.join();
  // Later writes pass straight through the gate, as waited is already set.
  EXPECT_EQ(quorb_finish(owned.encoder), QUORB_OK);
  uint64_t frames = 0;
  EXPECT_EQ(quorb_progress(owned.encoder, &frames, nullptr), QUORB_OK);
  EXPECT_EQ(frames, 1u);  // the refused call added nothing
}

TEST(Encoder, ACancelReachesAWriteBlockedOnAPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);  // nobody reads: the pipe fills and stays full
  quorb_options options = defaults();
  quorb_sink sink{QUORB_SINK_FD, nullptr, ends[1], nullptr, nullptr};
  Owned owned;
  ASSERT_EQ(quorb_encoder_new(&options, &sink, &owned.encoder), QUORB_OK);
  const Bytes pixels = noise(1 << 20, 6, 8);
  quorb_frame frame = frameOf(pixels, 1024, 1024);
  // -1 means the writer thread has not finished; it stores its final code once, at the end.
  std::atomic<int> code{-1};
  std::thread writer([&] {
    quorb_code got = QUORB_OK;
    // A frame of eight equally likely values carries about 3 bits a pixel, near 390 KB, far beyond
    // a usual pipe buffer. Whether an add or the finish blocks does not matter, as the loop stops
    // at the first code other than QUORB_OK.
    for (int k = 0; k < 8 && got == QUORB_OK; ++k) {
      got = quorb_add_frame(owned.encoder, &frame);
    }
    if (got == QUORB_OK) got = quorb_finish(owned.encoder);
    code = got;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(code.load(), -1);  // still blocked
  // Called from this thread while the writer is inside a call, so unlike adding and finishing it
  // must not be refused as busy.
  quorb_cancel(owned.encoder);
  writer.join();
  EXPECT_EQ(code.load(), QUORB_CANCELLED);
  EXPECT_EQ(quorb_status(owned.encoder, nullptr), QUORB_CANCELLED);
  // The read end has to stay open until the writer is done. Closed earlier, the write would fail
  // with a broken pipe instead of blocking.
  close(ends[0]);
  close(ends[1]);
}

// Path sinks.
class PathSink : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/quorb-path-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
  }
  void TearDown() override { fs::remove_all(folder); }

  // A one-frame file written to path; its code.
  quorb_code write(const std::string& path, bool abort = false) {
    quorb_options options = defaults();
    quorb_sink sink{QUORB_SINK_PATH, path.c_str(), -1, nullptr, nullptr};
    Owned owned;
    quorb_code code = quorb_encoder_new(&options, &sink, &owned.encoder);
    // Read at once, before another call can change errno. If creation fails there is no encoder to
    // ask; otherwise quorb_status supplies the number after the finish.
    errorNumber = errno;
    if (code != QUORB_OK) return code;
    const Bytes pixels = noise(64, 7, 4);
    quorb_frame frame = frameOf(pixels, 8, 8);
    code = quorb_add_frame(owned.encoder, &frame);
    // Skips the finish and returns the code of the add, so QUORB_OK here means the frame was
    // accepted before being thrown away.
    if (abort) {
      quorb_abort(owned.encoder);
      return code;
    }
    if (code == QUORB_OK) code = quorb_finish(owned.encoder);
    quorb_status(owned.encoder, &errorNumber);
    return code;
  }

  // A file that cannot be opened reads as an empty string. On a FIFO this blocks until a writer
  // opens it, then reads until the writer closes.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Opening truncates the existing file and keeps its inode, and the temporary stream is flushed
  // and closed by the end of the statement.
  static void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  size_t entries() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(folder), {}));
  }

  std::string folder;
  int errorNumber = 0;
};

TEST_F(PathSink, ANewFileGetsTheUmasksModeAndAnOldOneKeepsItsOwn) {
  const std::string path = folder + "/new.gif";
  ASSERT_EQ(write(path), QUORB_OK);
  // The mask can only be read by setting it, so it is changed and put straight back. With a mask
  // of 022 a new file should get 0644.
  const mode_t mask = umask(022);
  umask(mask);
  struct stat made {};
  ASSERT_EQ(stat(path.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(read(path).substr(0, 6), "GIF89a");
  // Under a mask of 022 a new file would get 0644, so finding 0640 afterwards shows the mode came
  // from the old file.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(write(path), QUORB_OK);
  ASSERT_EQ(stat(path.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(), 1u);  // no temporary file left
}

TEST_F(PathSink, LinksAndPipesAreWrittenInPlace) {
  // A symbolic link: the file it names gets the new bytes, the link stays.
  const std::string target = folder + "/target.gif";
  const std::string link = folder + "/link.gif";
  put(target, "old");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(write(link), QUORB_OK);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target).substr(0, 6), "GIF89a");
  // A second hard link: both names show the new file, one inode.
  const std::string second = folder + "/second.gif";
  // The :: is needed because the local string link hides the function.
  ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  // Changes the content under both names without changing the inode recorded just above.
  put(target, "older");
  ASSERT_EQ(write(second), QUORB_OK);
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Renaming a new file over second would split the pair and leave "older" in target, which this
  // comparison and the next would catch.
  EXPECT_EQ(read(target), read(second));
  EXPECT_EQ(read(target).substr(0, 6), "GIF89a");
  // A FIFO gets the bytes through it.
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader needs its own thread, as opening a FIFO for writing normally waits for a reader.
  // Without launch::async the read could be deferred until get(), which comes only after the
  // write.
  std::future<std::string> got =
      std::async(std::launch::async, [&] { return read(fifo); });
  ASSERT_EQ(write(fifo), QUORB_OK);
  EXPECT_EQ(got.get().substr(0, 6), "GIF89a");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(PathSink, ErrorsAreOpensAndLeaveTheOldFile) {
  const struct {
    const char* name;
    std::string path;
    int errorNumber;
  } cases[] = {
      {"a folder", folder, EISDIR},
      {"a missing folder", folder + "/none/x.gif", ENOENT},
      {"a folder's name for a new file", folder + "/new.gif/", EISDIR},
      {"an empty name", "", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write(c.path), QUORB_ERROR_OPEN);
    EXPECT_EQ(errorNumber, c.errorNumber);
  }
  // Aborted: the old file as it was, nothing beside it.
  const std::string path = folder + "/old.gif";
  put(path, "old bytes");
  // The code is that of the add, so the old file survives even though a frame had been accepted.
  EXPECT_EQ(write(path, true), QUORB_OK);
  EXPECT_EQ(read(path), "old bytes");
  // The failing cases above used the same folder, so a count of 1 shows that they left nothing
  // behind either.
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace quorb::test
