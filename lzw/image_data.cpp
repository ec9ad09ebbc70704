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
constexpr int32_t kCodeLimit = 4096;     // codes are 0 to 4095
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

// Codes go into one 32-bit accumulator, least significant bit first; whole
// bytes move to the packet. A change of width applies from the next code on:
// the code emitted while nextCode is 2^w is the last one at w bits, the point
// at which a reader, one entry behind, widens too. After a reset's clear code
// the width returns to the initial width, whatever nextCode is.
void ImageData::emitCode(int32_t code, std::FILE* file) {
  assert(codeWidth > 0 && codeWidth <= maxCodeWidth);
  assert(pendingBitCount >= 0 && pendingBitCount < 8);
  pendingBits &= lowBitMask[static_cast<size_t>(pendingBitCount)];
  pendingBits |= static_cast<uint32_t>(code) << pendingBitCount;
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
    // Fewer than 8 bits are pending: at most one byte, zeros above them.
    while (pendingBitCount > 0) {
      putPacketByte(static_cast<uint8_t>(pendingBits & 0xFFu), file);
      pendingBits >>= 8;
      pendingBitCount -= 8;
    }
    flushPacket(file);
    std::fflush(file);
  }
}

void ImageData::putPacketByte(uint8_t byte, std::FILE* file) {
  packetBytes[static_cast<size_t>(packetLength)] = byte;
  if (++packetLength >= kSubBlockBytes) flushPacket(file);
}

void ImageData::flushPacket(std::FILE* file) {
  if (packetLength > 0) {
    putByte(file, packetLength);
    std::fwrite(packetBytes.data(), 1, static_cast<size_t>(packetLength), file);
    packetLength = 0;
  }
}

// One pass over the pixels with the prefix code, the next free code and the
// packer state in locals. Most codes change only the accumulator and the
// packet: no sub-block fills, the width stays, and the code is not the end
// code. The loop writes those itself, in registers,
// with the same result as emitCode; every other code goes through emitCode
// on the object's fields. The dictionary's code table needs no reset: a
// code there is read only through a key that matches, and every reset
// empties the keys.
void ImageData::compressPixels(int32_t initialWidth, std::FILE* file,
                               const uint8_t* framePixels, int32_t frameWidth,
                               int32_t frameHeight) {
  const int64_t pixelCount = int64_t{frameWidth} * int64_t{frameHeight};
  assert(pixelCount >= 1);
  maxCodeWidth = 12;
  codeLimit = kCodeLimit;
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

  // The tables and the fields that rarely change are reached through the
  // object, at fixed offsets, which leaves the registers to the loop.
  int32_t nextFree = nextCode;
  uint32_t bits =
      pendingBits & lowBitMask[static_cast<size_t>(pendingBitCount)];
  int32_t bitCount = pendingBitCount;
  int32_t length = packetLength;
  // Around every call that works on the fields.
  auto storePacker = [&] {
    pendingBits = bits;
    pendingBitCount = bitCount;
    packetLength = length;
    nextCode = nextFree;
  };
  // The loop keeps no bits above bitCount, which lets its own codes skip
  // the mask that emitCode applies before each code; a code wider than its
  // width (a pixel the table cannot hold) goes through emitCode.
  auto loadPacker = [&] {
    bits = pendingBits & lowBitMask[static_cast<size_t>(pendingBitCount)];
    bitCount = pendingBitCount;
    length = packetLength;
  };

  while (pixel != end) {
    const int32_t value = *pixel++;
    const int32_t key = (value << 12) + prefix;
    const int32_t first = (value << kHashShift) ^ prefix;
    const int32_t atFirst = entryKeys[static_cast<size_t>(first)];
    if (atFirst == key) {
      prefix = entryCodes[static_cast<size_t>(first)];
      continue;
    }
    // Not at its first slot. The first probe is read at once and the search
    // goes on from the first slot when that is empty, else from the probe,
    // chosen without a branch: most searches end at one of the two.
    const int32_t step = first == 0 ? 1 : kSlotCount - first;
    int32_t probe = first - step;
    probe += probe < 0 ? kSlotCount : 0;
    const int32_t atProbe = entryKeys[static_cast<size_t>(probe)];
    const int32_t firstEmpty = -static_cast<int32_t>(atFirst < 0);  // all ones
    int32_t slot = (first & firstEmpty) | (probe & ~firstEmpty);
    int32_t found = (atFirst & firstEmpty) | (atProbe & ~firstEmpty);
    if (found != key && found >= 0) {
      do {
        slot -= step;
        slot += slot < 0 ? kSlotCount : 0;
        found = entryKeys[static_cast<size_t>(slot)];
      } while (found != key && found >= 0);
    }
    if (found == key) {
      prefix = entryCodes[static_cast<size_t>(slot)];
      continue;
    }

    // A miss: the prefix's code goes out, and the string it makes with this
    // pixel takes the empty slot at which the search ended.
    const int32_t total = bitCount + codeWidth;  // at most 7 + 12 bits
    const int32_t whole = total >> 3;            // bytes completed: 0 to 2
    if (length + whole < kSubBlockBytes && nextFree <= widenThreshold &&
        prefix != endCode && (prefix >> codeWidth) == 0) {
      bits |= static_cast<uint32_t>(prefix) << bitCount;
      const uint8_t twoBytes[2] = {static_cast<uint8_t>(bits & 0xFFu),
                                   static_cast<uint8_t>((bits >> 8) & 0xFFu)};
      std::memcpy(packetBytes.data() + length, twoBytes, 2);
      length += whole;
      bits >>= total & ~7;
      bitCount = total & 7;
    } else {
      storePacker();
      emitCode(prefix, file);
      loadPacker();
    }
    prefix = value;
    if (nextFree < kCodeLimit) {
      entryCodes[static_cast<size_t>(slot)] = static_cast<uint16_t>(nextFree);
      entryKeys[static_cast<size_t>(slot)] = key;
      ++nextFree;
    } else {
      // Full: empty the dictionary, and say so with a clear code.
      clearEntryKeys(slotCount);
      nextFree = clearCode + 2;
      storePacker();
      clearPending = 1;
      emitCode(clearCode, file);
      loadPacker();
    }
  }
  storePacker();
  emitCode(prefix, file);
  emitCode(endCode, file);
}

}  // namespace quorb
