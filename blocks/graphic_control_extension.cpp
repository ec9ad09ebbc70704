#include "blocks/graphic_control_extension.h"

namespace quorb {

GraphicControlExtension::GraphicControlExtension(int32_t disposalMethod,
                                                 bool userInput,
                                                 int32_t delayTime,
                                                 int32_t transparentIndex)
    : disposalMethod(disposalMethod),
      userInput(userInput),
      hasTransparency(transparentIndex >= 0),
      delayTime(delayTime),
      transparentIndex(transparentIndex >= 0 ? transparentIndex : 0) {}

// offset size content
//   0     1   0x21, extension introducer
//   1     1   0xF9, graphic control label
//   2     1   0x04, block size
//   3     1   packed: disposalMethod x 4 + userInput x 2 + hasTransparency,
//             low 8 bits (a disposal method above 7 reaches the reserved bits)
//   4     2   delay time, little-endian
//   6     1   transparent color index
//   7     1   0x00, block terminator
void GraphicControlExtension::write(std::FILE* file) {
  putByte(file, kExtensionIntroducer);
  putByte(file, 0xF9);
  putByte(file, 0x04);
  const uint32_t packed = static_cast<uint32_t>(disposalMethod) * 4u +
                          (userInput ? 2u : 0u) + (hasTransparency ? 1u : 0u);
  putByte(file, static_cast<int32_t>(packed & 0xFFu));
  putU16(file, delayTime);
  putByte(file, transparentIndex);
  putByte(file, 0x00);
  writeNext(file);
}

}  // namespace quorb
