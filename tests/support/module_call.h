// Calls of the real module, build/quorb.so, through our host: the 14
// arguments with the values of the smallest valid call (one red pixel), to
// be changed one by one, and a temporary folder for the files they write.
#pragma once

#include <string>
#include <vector>

#include "host/host_array.h"
#include "host/load_module.h"
#include "tests/support/capture.h"

namespace quorb::test {

enum ArgumentIndex {
  kImage,
  kColormap,
  kFilename,
  kWriteMode,
  kUserInput,
  kDisposal,
  kDelay,
  kTransparent,
  kComment,
  kBackground,
  kAspect,
  kLoops,
  kLeftTop,
  kScreen,
};

// The module, loaded once per test program.
const host::LoadedModule& module();

struct GifCall {
  explicit GifCall(const std::string& path);

  HostArray& operator[](int index) {
    return arguments[static_cast<size_t>(index)];
  }
  std::vector<const HostArray*> inputs() const;
  host::CallResult run() const;

  // 1 by 1, pixel 0; one color, red; WriteMode 0; TransparentColor -1;
  // no comment; NumLoops -1; ImageLeftTop (0, 0); ScreenSize (1, 1).
  std::vector<HostArray> arguments;
};

// A folder of its own, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Image data of width x height x 1 x frames from frames of width x height.
HostArray frameStack(int32_t width, int32_t height,
                     const std::vector<Bytes>& frames);

// A 3 by n colormap (or 3 by n by pages) from byte components k / 255.
HostArray colormapOf(const std::vector<std::vector<uint8_t>>& pages,
                     bool threeD);

}  // namespace quorb::test
