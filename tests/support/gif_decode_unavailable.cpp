// For builds without giflib (the Windows cross build): no decoding. Tests
// that decode ask gifDecoderAvailable() first and keep to exact bytes; the
// file log carries their files to a build that has giflib.
#include <stdexcept>

#include "tests/support/gif_decode.h"

namespace quorb::test {
namespace {

[[noreturn]] void unavailable() {
  throw std::logic_error("this build has no GIF decoder");
}

}  // namespace

bool gifDecoderAvailable() { return false; }
DecodedGif decodeGif(const Bytes&) { unavailable(); }
Bytes decodeImageData(const Bytes&, int, int) { unavailable(); }
bool decodeRowsAreZero(const std::string&, int, int) { unavailable(); }

}  // namespace quorb::test
