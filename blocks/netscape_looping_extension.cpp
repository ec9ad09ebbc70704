#include "blocks/netscape_looping_extension.h"

namespace quorb {

NetscapeLoopingExtension::NetscapeLoopingExtension(int32_t loopCount)
    : loopCount(loopCount) {}

// offset size content
//   0     1   0x21, extension introducer
//   1     1   0xFF, application extension label
//   2     1   0x0B, block size
//   3    11   "NETSCAPE2.0", identifier and code, no terminator
//  14     1   0x03, sub-block size
//  15     1   0x01, sub-block identifier
//  16     2   loop count, little-endian
//  18     1   0x00, block terminator
void NetscapeLoopingExtension::write(std::FILE* file) {
  if (loopCount >= 0) {
    putByte(file, kExtensionIntroducer);
    putByte(file, 0xFF);
    putByte(file, 0x0B);
    std::fwrite("NETSCAPE2.0", 1, 11, file);
    putByte(file, 0x03);
    putByte(file, 0x01);
    putU16(file, loopCount);
    putByte(file, 0x00);
  }
  writeNext(file);
}

}  // namespace quorb
