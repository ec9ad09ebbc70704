// Calls of the real module, build/quorb.so, through our host: the 14
// arguments with the values of the smallest valid call (one red pixel), to
// be changed one by one, and a temporary folder for the files they write.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/host/gif_arguments.h"
#include "tests/host/host_array.h"
#include "tests/host/load_module.h"
#include "tests/support/capture.h"

namespace quorb::test {

using namespace host::argument_names;

// The module, loaded once per test program.
const host::LoadedModule& module();

// One call's arguments, run through the module.
struct GifCall : host::GifArguments {
  using GifArguments::GifArguments;
  host::CallResult run(host::ErrorExit exit = host::ErrorExit::throwing) const;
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

// QUORB_THREADS for the module while this lives, then as it was; null
// leaves it as it is.
class ThreadsSetting {
 public:
  explicit ThreadsSetting(const char* threads);
  ~ThreadsSetting();
  ThreadsSetting(const ThreadsSetting&) = delete;
  ThreadsSetting& operator=(const ThreadsSetting&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Image data of width x height x 1 x frames from frames of width x height.
HostArray frameStack(int32_t width, int32_t height,
                     const std::vector<Bytes>& frames);

// A 3 by n colormap (or 3 by n by pages) from byte components k / 255.
HostArray colormapOf(const std::vector<std::vector<uint8_t>>& pages,
                     bool threeD);

}  // namespace quorb::test
