// The largest image a file can hold: shows that pixel counts and offsets do
// not overflow. Built by the README's build, run by hand only.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "tests/support/gif_decode.h"
#include "tests/support/module_call.h"

namespace quorb::test {
namespace {

using host::row;

// The largest image a file can hold, 65535 x 65535 zero pixels (4 GiB, mapped
// read-only and never backed by memory), written and read back row by row.
// Opt-in, not run by ctest (a minute or so): ./build/tests/large_image_test
TEST(LargeImage, LargestImageAFileCanHold) {
  constexpr int32_t kSide = 65535;
  const size_t bytes = size_t{kSide} * size_t{kSide};
  void* pixels = mmap(nullptr, bytes, PROT_READ,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pixels, MAP_FAILED);
  TempDir dir;
  const std::string file = dir.path("large.gif");
  GifCall call(file);
  call[kImage] =
      host::wrapArray(host::ElementType::uint8, {kSide, kSide}, pixels);
  call[kScreen] = row({kSide, kSide});
  const host::CallResult result = call.run();
  munmap(pixels, bytes);
  ASSERT_TRUE(result.ok()) << result.identifier;
  EXPECT_TRUE(decodeRowsAreZero(file, kSide, kSide));
}

}  // namespace
}  // namespace quorb::test
