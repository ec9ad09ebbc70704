/*
 * Runs the module under test and prepares what its calls need: input arrays, a scratch folder, a
 * thread count. GifCall::run passes its arguments to the one instance that module() loads. TempDir
 * and ThreadsSetting undo their changes when they go out of scope.
 */
#include "tests/support/module_call.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace quorb::test {

using host::charArray;
using host::doubleArray;
using host::ElementType;
using host::emptyArray;
using host::row;
using host::scalar;
using host::uint8Array;

// The module the build made, or the one QUORB_MODULE names (a full path:
// the Windows tests load a lone copy of quorb.dll from another folder).
const host::LoadedModule& module() {
  const char* chosen = std::getenv("QUORB_MODULE");
  // Loaded on the first call; a later change of QUORB_MODULE has no effect.
  static const host::LoadedModule loaded(
      chosen != nullptr && *chosen != '\0' ? chosen : QUORB_MODULE_PATH);
  return loaded;
}

host::CallResult GifCall::run(host::ErrorExit exit) const {
  return module().call(inputs(), exit);
}

TempDir::TempDir() {
  namespace fs = std::filesystem;
  static std::mt19937_64 names{std::random_device{}()};
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("quorb-" + std::to_string(names()));
    // A name already taken leads to another try, so two programs never share a folder.
    if (fs::create_directory(candidate)) {  // false when it already exists
      root_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("no temporary folder in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // With an error code given, a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

namespace {

void setThreads(const char* value) {
#ifdef _WIN32
  // On Windows an empty value removes the variable, which matches unsetenv below.
  _putenv_s("QUORB_THREADS", value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv("QUORB_THREADS");
  } else {
    setenv("QUORB_THREADS", value, 1);
  }
#endif
}

}  // namespace

ThreadsSetting::ThreadsSetting(const char* threads) {
  // Copied before the change, since setting the variable may invalidate the pointer getenv
  // returned.
  if (const char* old = std::getenv("QUORB_THREADS")) saved_ = old;
  if (threads != nullptr) setThreads(threads);
}

ThreadsSetting::~ThreadsSetting() {
  setThreads(saved_.has_value() ? saved_->c_str() : nullptr);
}

HostArray frameStack(int32_t width, int32_t height,
                     const std::vector<Bytes>& frames) {
  // Frames are laid end to end: {1, 2} and {3, 4}, each 2 x 1, become 1 2 3 4 with dimensions 2,
  // 1, 1, 2.
  Bytes all;
  for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
  return uint8Array({width, height, 1, static_cast<int32_t>(frames.size())},
                    all);
}

HostArray colormapOf(const std::vector<std::vector<uint8_t>>& pages,
                     bool threeD) {
  std::vector<double> values;
  for (const auto& page : pages) {
    for (uint8_t c : page) values.push_back(c / 255.0);
  }
  // The first page sets the count for all, 6 bytes making 2 colors, so there must be a page and
  // all must be equally long.
  const auto colors = static_cast<int32_t>(pages.front().size() / 3);
  if (!threeD) return doubleArray({3, colors}, values);
  return doubleArray({3, colors, static_cast<int32_t>(pages.size())}, values);
}

}  // namespace quorb::test
