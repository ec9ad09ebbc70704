#include "lzw/image_data.h"

#include <cassert>
#include <cstring>

namespace quorb {

const std::array<uint32_t, 17> lowBitMask = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

namespace {
constexpr int32_t kSubBlockBytes = 254;  // a full data sub-block
constexpr int32_t kHashShift = 4;        // first slot: (pixel << 4) ^ prefix
}  // namespace

ImageData::ImageData(const uint8_t* pixels, int32_t width, int32_t height,
                     int32_t codeSize)
    : pixels(pixels), width(width), height(height), codeSize(codeSize) {}

// offset size content
//   0     1   LZW minimum code size, 2 to 8
//   1     n   data sub-blocks: length byte (254 for all but the last, which
//             holds 1 to 254) and that many bytes of packed codes
//   1+n   1   0x00, block terminator
void ImageData::write(std::FILE* file) {
  const int32_t minimumCodeSize = codeSize > 1 ? codeSize : 2;
  putByte(file, minimumCodeSize);
  compressPixels(minimumCodeSize + 1, file, pixels, width, height);
  putByte(file, 0x00);
  writeNext(file);
}

void ImageData::clearEntryKeys(int32_t n) {
  std::memset(entryKeys.data(), 0xFF, static_cast<size_t>(n) * sizeof(int32_t));
}

void ImageData::startPacker(int32_t initialWidth) {
  initialCodeWidth = initialWidth;
  codeWidth = initialWidth;
  pendingBits = 0;
  pendingBitCount = 0;
  packetLength = 0;
  widenThreshold = (int32_t{1} << initialWidth) - 1;
}

void ImageData::flushPacket(std::FILE* file) {
  if (packetLength > 0) {
    putByte(file, packetLength);
    std::fwrite(packetBytes.data(), 1, static_cast<size_t>(packetLength), file);
    packetLength = 0;
  }
}

void ImageData::putPacketByte(uint8_t byte, std::FILE* file) {
  packetBytes[static_cast<size_t>(packetLength)] = byte;
  if (++packetLength >= kSubBlockBytes) flushPacket(file);
}

// Codes go into one 32-bit accumulator, least significant bit first; whole
// bytes move to the packet. A change of width applies from the next code on:
// the code emitted while nextCode is 2^w is the last one at w bits, the point
// at which a reader, one entry behind, widens too.
void ImageData::emitCode(int32_t code, std::FILE* file) {
  const auto bits = static_cast<uint32_t>(code);
  pendingBits &= lowBitMask[static_cast<size_t>(pendingBitCount)];
  pendingBits =
      pendingBitCount > 0 ? pendingBits | (bits << pendingBitCount) : bits;
  pendingBitCount += codeWidth;
  while (pendingBitCount >= 8) {
    putPacketByte(static_cast<uint8_t>(pendingBits & 0xFFu), file);
    pendingBits >>= 8;
    pendingBitCount -= 8;
  }
  if (nextCode > widenThreshold || clearPending != 0) {
    if (clearPending != 0) {
      codeWidth = initialCodeWidth;
      clearPending = 0;
      widenThreshold = (int32_t{1} << codeWidth) - 1;
    } else {
      ++codeWidth;
      widenThreshold =
          codeWidth == maxCodeWidth ? codeLimit : (int32_t{1} << codeWidth) - 1;
    }
  }
  if (code == endCode) {
    while (pendingBitCount > 0) {
      putPacketByte(static_cast<uint8_t>(pendingBits & 0xFFu), file);
      pendingBits >>= 8;
      pendingBitCount -= 8;
    }
    flushPacket(file);
    std::fflush(file);
  }
}

// The pixel loop keeps the prefix code, the next code and the tables in
// locals; the packer state stays in the object, touched only when a code is
// emitted. The dictionary's code table needs no reset: a code there is read
// only through a key that matches, and keys are emptied on every reset.
void ImageData::compressPixels(int32_t initialWidth, std::FILE* file,
                               const uint8_t* framePixels, int32_t frameWidth,
                               int32_t frameHeight) {
  const int64_t pixelCount = int64_t{frameWidth} * int64_t{frameHeight};
  assert(pixelCount >= 1);
  maxCodeWidth = 12;
  codeLimit = 4096;
  startPacker(initialWidth);
  clearPending = 0;
  clearCode = int32_t{1} << (initialWidth - 1);
  endCode = clearCode + 1;
  nextCode = clearCode + 2;
  slotCount = kSlotCount;

  const uint8_t* pixel = framePixels;
  const uint8_t* const end = framePixels + pixelCount;
  int32_t prefix = *pixel++;
  clearEntryKeys(slotCount);
  emitCode(clearCode, file);

  int32_t* const keys = entryKeys.data();
  uint16_t* const codes = entryCodes.data();
  const int32_t firstFreeCode = clearCode + 2;
  int32_t nextFree = nextCode;
  while (pixel != end) {
    const int32_t value = *pixel++;
    const int32_t key = (value << 12) + prefix;
    int32_t slot = (value << kHashShift) ^ prefix;
    int32_t found = keys[slot];
    if (found != key && found >= 0) {
      const int32_t step = slot == 0 ? 1 : kSlotCount - slot;
      do {
        slot -= step;
        if (slot < 0) slot += kSlotCount;
        found = keys[slot];
      } while (found != key && found >= 0);
    }
    if (found == key) {
      prefix = codes[slot];
      continue;
    }
    nextCode = nextFree;
    emitCode(prefix, file);
    prefix = value;
    if (nextFree < codeLimit) {
      codes[slot] = static_cast<uint16_t>(nextFree);
      keys[slot] = key;
      ++nextFree;
    } else {
      clearEntryKeys(slotCount);
      nextFree = firstFreeCode;
      nextCode = nextFree;
      clearPending = 1;
      emitCode(clearCode, file);
    }
  }
  nextCode = nextFree;
  emitCode(prefix, file);
  emitCode(endCode, file);
}

}  // namespace quorb
