// The module against a failing world: output that stops at every byte
// offset, full disks, read-only places, folders, FIFOs, and file names with
// unusual bytes. Every call must end in its file or in one error, and a
// failed append must leave the file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/capture.h"
#include "tests/support/gif_decode.h"
#include "tests/support/module_call.h"
#include "tests/support/output_budget.h"

namespace quorb::test {
namespace {

using host::charArray;
using host::doubleArray;
using host::emptyArray;
using host::row;
using host::scalar;
using host::uint8Array;
namespace fs = std::filesystem;

host::CallResult runWithBudget(const GifCall& call, rlim_t budget) {
  host::CallResult result;
  withOutputBudget(budget, [&] { result = call.run(); });
  return result;
}

// Two frames with a palette per frame, a comment and a loop count: every
// kind of block in a few hundred bytes.
void makeAnimation(GifCall& call) {
  Bytes pixels;
  for (int i = 0; i < 2 * 12 * 10; ++i)
    pixels.push_back(static_cast<uint8_t>((i * 7 + i / 13) % 16));
  call[kImage] = uint8Array({12, 10, 1, 2}, pixels);
  std::vector<double> map;
  for (int i = 0; i < 3 * 16 * 2; ++i) map.push_back((i % 17) / 16.0);
  call[kColormap] = doubleArray({3, 16, 2}, map);
  call[kComment] = charArray(std::string(300, 'c'));
  call[kLoops] = scalar(0);
  call[kScreen] = row({12, 10});
}

void overwriteStoppedAtEveryByte() {
  TempDir dir;
  const std::string file = dir.path("a.gif");
  GifCall call(file);
  makeAnimation(call);
  ASSERT_TRUE(call.run().ok());
  const Bytes whole = readFile(file);
  for (size_t budget = 0; budget < whole.size(); ++budget) {
    SCOPED_TRACE(budget);
    fs::remove(file);
    const host::CallResult result = runWithBudget(call, budget);
    ASSERT_EQ(result.identifier, "ZANTRO:GIF:writeFailure");
    EXPECT_EQ(result.message, "Couldn't write file.");
    EXPECT_EQ(result.buffersAtError, 0u);
    const Bytes left = readFile(file);
    ASSERT_LE(left.size(), budget);
    EXPECT_TRUE(std::equal(left.begin(), left.end(), whole.begin()));
    // What is left has lost its trailer: an append must not take its last
    // byte for one.
    if (!left.empty() && left.back() != 0x3B) {
      GifCall append(file);
      append[kWriteMode] = scalar(1);
      append[kColormap] = emptyArray();
      EXPECT_EQ(append.run().identifier, "ZANTRO:GIF:badAppendFormat");
      EXPECT_EQ(readFile(file), left);
    }
  }
  fs::remove(file);
  EXPECT_TRUE(runWithBudget(call, whole.size()).ok());
  EXPECT_EQ(readFile(file), whole);
}

// Serially, and with the frames compressed on worker threads.
TEST(Faults, OverwriteStoppedAtEveryByte) {
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("QUORB_THREADS=") + threads);
    const ThreadsSetting setting(threads);
    overwriteStoppedAtEveryByte();
  }
}

TEST(Faults, FailedAppendLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string file = dir.path("a.gif");
  GifCall first(file);
  makeAnimation(first);
  ASSERT_TRUE(first.run().ok());
  const Bytes original = readFile(file);
  GifCall append(file);
  append[kWriteMode] = scalar(1);
  append[kImage] = uint8Array({12, 10}, Bytes(120, 5));
  append[kColormap] = doubleArray({3, 6}, std::vector<double>(18, 0.25));
  ASSERT_TRUE(append.run().ok());
  const Bytes appended = readFile(file);
  for (size_t budget = 0; budget < appended.size(); ++budget) {
    SCOPED_TRACE(budget);
    writeFile(file, original);
    const host::CallResult result = runWithBudget(append, budget);
    ASSERT_EQ(result.identifier, "ZANTRO:GIF:writeFailure");
    ASSERT_EQ(readFile(file), original);
  }
  writeFile(file, original);
  EXPECT_TRUE(runWithBudget(append, appended.size()).ok());
  EXPECT_EQ(readFile(file), appended);
}

// Runs call while a watcher waits for the module to hold path open, then
// hands the descriptor to seen (on the watcher's thread, during the call).
// The frame is large enough that the call holds the file for tens of
// milliseconds.
void whileTheFileIsHeld(const std::string& path,
                        const std::function<void()>& call,
                        const std::function<void(int)>& seen) {
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path(), ignored) == fs::path(path)) {
          seen(std::stoi(entry.path().filename().string()));
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  call();
  done = true;
  watcher.join();
}

void makeLargeFrame(GifCall& call) {
  Bytes pixels(size_t{4096} * 4096);
  uint32_t state = 1;
  for (uint8_t& p : pixels) {
    state = state * 1664525u + 1013904223u;
    p = static_cast<uint8_t>(state >> 24);
  }
  call[kImage] = uint8Array({4096, 4096}, pixels);
  call[kColormap] = doubleArray({3, 256}, std::vector<double>(768, 0.5));
}

// A child the host starts during a write does not inherit the file.
TEST(Faults, TheFileIsClosedOnExec) {
  TempDir dir;
  const std::string file = dir.path("a.gif");
  const ThreadsSetting serial("1");
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode == 0 ? "overwrite" : "append");
    GifCall write(file);
    makeLargeFrame(write);
    write[kWriteMode] = scalar(mode);
    std::string flags;
    whileTheFileIsHeld(
        file, [&] { ASSERT_TRUE(write.run().ok()); },
        [&](int fd) {
          std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
          for (std::string line; std::getline(info, line);) {
            if (line.rfind("flags:", 0) == 0) flags = line.substr(6);
          }
        });
    ASSERT_FALSE(flags.empty()) << "the call was over before it was seen";
    EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u) << flags;
  }
}

// A failed append puts back the file it opened, even when another file was
// renamed onto its path meanwhile: that one is left alone.
TEST(Faults, FailedAppendRestoresTheFileItOpened) {
  TempDir dir;
  const std::string file = dir.path("a.gif");
  const std::string kept = dir.path("kept.gif");
  const std::string other = dir.path("other.gif");
  const ThreadsSetting serial("1");
  ASSERT_TRUE(GifCall(file).run().ok());
  const Bytes original = readFile(file);
  fs::create_hard_link(file, kept);  // the opened file, by another name
  const Bytes otherBytes(5000, 7);
  writeFile(other, otherBytes);
  GifCall append(file);
  makeLargeFrame(append);
  append[kWriteMode] = scalar(1);
  host::CallResult result;
  whileTheFileIsHeld(
      file,
      [&] { result = runWithBudget(append, original.size() + (16u << 20)); },
      [&](int) { fs::rename(other, file); });
  ASSERT_EQ(result.identifier, "ZANTRO:GIF:writeFailure");
  EXPECT_EQ(readFile(kept), original);
  EXPECT_EQ(readFile(file), otherBytes);
}

TEST(Faults, FullDevice) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  GifCall call("/dev/full");
  makeAnimation(call);
  EXPECT_EQ(call.run().identifier, "ZANTRO:GIF:writeFailure");
}

// Runs the call in a child process, as an unprivileged user when this one
// is root (root writes through permission bits), and returns the identifier
// it ended in.
std::string runUnprivileged(const GifCall& call) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const host::CallResult result = call.run();
    const std::string id = result.ok() ? "ok" : result.identifier;
    if (write(pipeEnds[1], id.data(), id.size()) < 0) _exit(4);
    _exit(0);
  }
  close(pipeEnds[1]);
  char buffer[256];
  const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
    return "could not drop privileges";
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "no result";
}

TEST(Faults, ReadOnlyPlaces) {
  TempDir dir;
  const fs::path locked = fs::path(dir.root()) / "locked";
  fs::create_directory(locked);
  const std::string existing = (locked / "old.gif").string();
  GifCall make(existing);
  ASSERT_TRUE(make.run().ok());
  const Bytes before = readFile(existing);
  chmod(existing.c_str(), 0444);
  chmod(locked.c_str(), 0555);
  chmod(dir.root().c_str(), 0755);

  GifCall create((locked / "new.gif").string());
  const std::string created = runUnprivileged(create);
  if (created == "could not drop privileges") GTEST_SKIP() << created;
  EXPECT_EQ(created, "ZANTRO:GIF:overwriteFailure");
  EXPECT_FALSE(fs::exists(locked / "new.gif"));

  GifCall append(existing);
  append[kWriteMode] = scalar(1);
  EXPECT_EQ(runUnprivileged(append), "ZANTRO:GIF:appendFailure");
  GifCall overwrite(existing);
  EXPECT_EQ(runUnprivileged(overwrite), "ZANTRO:GIF:overwriteFailure");
  chmod(locked.c_str(), 0755);
  EXPECT_EQ(readFile(existing), before);
}

TEST(Faults, FolderAsFilename) {
  TempDir dir;
  GifCall overwrite(dir.root());
  EXPECT_EQ(overwrite.run().identifier, "ZANTRO:GIF:overwriteFailure");
  GifCall append(dir.root());
  append[kWriteMode] = scalar(1);
  EXPECT_EQ(append.run().identifier, "ZANTRO:GIF:appendFailure");
  EXPECT_TRUE(fs::is_empty(dir.root()));
}

// An append to a FIFO is reported, not waited on: the call runs in a child
// that an alarm ends if it hangs.
TEST(Faults, FifoInAppendMode) {
  TempDir dir;
  const std::string fifo = dir.path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    GifCall append(fifo);
    append[kWriteMode] = scalar(1);
    const host::CallResult result = append.run();
    _exit(result.identifier == "ZANTRO:GIF:appendFailure" &&
                  result.message == "Couldn't open file for writing."
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the call hung (ended by a signal)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Faults, UnusualFileNamesAreUsedAsGiven) {
  TempDir dir;
  for (const std::string name :
       {"gr\xC3\xBC\xC3\x9F"
        "e.gif",
        "new\nline.gif", "-dash.gif", " space .gif", "\xFF\xFE.gif"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.path(name);
    GifCall call(path);
    const host::CallResult result = call.run();
    EXPECT_TRUE(result.ok()) << result.identifier;
    EXPECT_TRUE(fs::exists(fs::path(path)));
    EXPECT_NO_THROW(decodeGif(readFile(path)));
  }
  GifCall dash("-dash.gif");  // relative, leading dash, no path before it
  const fs::path before = fs::current_path();
  fs::current_path(dir.root());
  const host::CallResult result = dash.run();
  fs::current_path(before);
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(fs::exists(fs::path(dir.root()) / "-dash.gif"));
}

}  // namespace
}  // namespace quorb::test
