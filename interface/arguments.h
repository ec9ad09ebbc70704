// The 14 arguments of zntFunction: their places in the call, the names the
// module's messages know them by, and the names the Python package gives
// them. The one list of their order: the module's checks (entry/), our
// host's builder of calls (host/), the Python extension and the fuzzer all
// take it from here.
#pragma once

namespace quorb {

enum Argument : int {
  kImageData,
  kColormap,
  kFilename,
  kWriteMode,
  kUserInput,
  kDisposalMethod,
  kDelayTime,
  kTransparentColor,
  kComment,
  kBackgroundColor,
  kAspectRatio,
  kNumLoops,
  kImageLeftTop,
  kScreenSize,
  kArgumentCount
};

struct ArgumentRow {
  Argument argument;
  const char* name;        // as the messages give it: "Image data", ...
  const char* pythonName;  // as quorb.call's callers know it
};

inline constexpr ArgumentRow kArgumentRows[kArgumentCount] = {
    {kImageData, "Image data", "image"},
    {kColormap, "Colormap", "colormap"},
    {kFilename, "Filename", "filename"},
    {kWriteMode, "WriteMode", "write_mode"},
    {kUserInput, "UserInput", "user_input"},
    {kDisposalMethod, "DisposalMethod", "disposal"},
    {kDelayTime, "DelayTime", "delay"},
    {kTransparentColor, "TransparentColor", "transparent"},
    {kComment, "Comment", "comment"},
    {kBackgroundColor, "BackgroundColor", "background"},
    {kAspectRatio, "AspectRatio", "aspect"},
    {kNumLoops, "NumLoops", "loop"},
    {kImageLeftTop, "ImageLeftTop", "position"},
    {kScreenSize, "ScreenSize", "screen"},
};

constexpr bool rowsInOrder() {
  for (int i = 0; i < kArgumentCount; ++i) {
    if (kArgumentRows[i].argument != i) return false;
  }
  return true;
}
static_assert(rowsInOrder(), "row i of the argument table is argument i");

}  // namespace quorb
