// The 14 arguments of one call of zntFunction, built by name. A new builder
// holds the smallest valid call: one pixel of index 0, one color (red), the
// given file name, WriteMode 0 (overwrite), UserInput 0, DisposalMethod 0,
// DelayTime 0, TransparentColor -1 (none), no comment, BackgroundColor 0,
// AspectRatio 0, NumLoops -1 (no looping extension), ImageLeftTop (0, 0)
// and ScreenSize (1, 1). Change what a call needs, then pass inputs() to the
// module.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "interface/arguments.h"
#include "tests/host/host_array.h"

namespace quorb::host {

// The arguments by their place in the call (interface/arguments.h), by
// the short names the tests use.
inline namespace argument_names {
using quorb::kArgumentCount;
using quorb::kColormap;
using quorb::kComment;
using quorb::kFilename;
using quorb::kUserInput;
using quorb::kWriteMode;
enum ArgumentIndex : int {
  kImage = kImageData,
  kDisposal = kDisposalMethod,
  kDelay = kDelayTime,
  kTransparent = kTransparentColor,
  kBackground = kBackgroundColor,
  kAspect = kAspectRatio,
  kLoops = kNumLoops,
  kLeftTop = kImageLeftTop,
  kScreen = kScreenSize,
};
}  // namespace argument_names

class GifArguments {
 public:
  explicit GifArguments(const std::string& filename);

  HostArray& operator[](int index) {
    return arguments_[static_cast<size_t>(index)];
  }
  const HostArray& operator[](int index) const {
    return arguments_[static_cast<size_t>(index)];
  }

  GifArguments& image(HostArray pixels) {
    return set(kImage, std::move(pixels));
  }
  GifArguments& colormap(HostArray map) {
    return set(kColormap, std::move(map));
  }
  GifArguments& filename(const std::string& path) {
    return set(kFilename, charArray(path));
  }
  GifArguments& writeMode(double mode) { return set(kWriteMode, scalar(mode)); }
  GifArguments& userInput(double flag) { return set(kUserInput, scalar(flag)); }
  GifArguments& disposal(double method) {
    return set(kDisposal, scalar(method));
  }
  GifArguments& delay(double hundredths) {
    return set(kDelay, scalar(hundredths));
  }
  GifArguments& transparent(double index) {
    return set(kTransparent, scalar(index));
  }
  GifArguments& comment(const std::string& text) {
    return set(kComment, charArray(text));
  }
  GifArguments& background(double index) {
    return set(kBackground, scalar(index));
  }
  GifArguments& aspect(double ratio) { return set(kAspect, scalar(ratio)); }
  GifArguments& loops(double count) { return set(kLoops, scalar(count)); }
  GifArguments& leftTop(double left, double top) {
    return set(kLeftTop, row({left, top}));
  }
  GifArguments& screen(double width, double height) {
    return set(kScreen, row({width, height}));
  }

  // The 14 handles, in order; valid while this builder lives unchanged.
  std::vector<const HostArray*> inputs() const;

 private:
  GifArguments& set(int index, HostArray value);

  std::vector<HostArray> arguments_;
};

}  // namespace quorb::host
