// The table-based image data of one frame: the LZW minimum code size, the
// frame's color indices compressed into data sub-blocks, and the terminator.
//
// The pixels are borrowed. Everything the compressor and the code packer
// need lives in this object, so writing a frame allocates nothing, and every
// write starts from scratch: the bytes depend only on pixels, width, height,
// codeSize and the pixel values at that moment.
//
// Preconditions, which the module checks before any frame is written:
// width x height is at least 1, pixels holds that many bytes, codeSize is at
// most 8, and every pixel is below 2^(minimum code size).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "blocks/block.h"

namespace quorb {

// Entry k is 2^k - 1.
extern const std::array<uint32_t, 17> lowBitMask;

class ImageData final : public Block {
 public:
  ImageData(const uint8_t* pixels, int32_t width, int32_t height,
            int32_t codeSize);

  // Minimum code size (codeSize, or 2 when codeSize is below 2), the data
  // sub-blocks, the terminator; then the rest of the chain.
  void write(std::FILE* file) override;

  // The data sub-blocks for width x height pixels, with codes starting at
  // initialWidth bits. Ends with the end code, which flushes the stream.
  void compressPixels(int32_t initialWidth, std::FILE* file,
                      const uint8_t* framePixels, int32_t frameWidth,
                      int32_t frameHeight);

  // Marks slots 0 to n - 1 of the dictionary empty.
  void clearEntryKeys(int32_t n);

  // Code packer: starts a stream at initialWidth bits.
  void startPacker(int32_t initialWidth);
  // Appends one code at the current width; the end code finishes the stream.
  void emitCode(int32_t code, std::FILE* file);
  void putPacketByte(uint8_t byte, std::FILE* file);
  void flushPacket(std::FILE* file);

  static constexpr int32_t kSlotCount = 5003;

  const uint8_t* pixels;
  int32_t width;
  int32_t height;
  int32_t codeSize;

  int32_t packetLength = 0;  // bytes held in packetBytes, 0 to 253
  int32_t nextCode = 0;      // code of the next dictionary entry
  int32_t clearPending = 0;  // a reset's clear code is yet to be written
  int32_t clearCode = 0;     // 2^(minimum code size)
  int32_t endCode = 0;       // clearCode + 1

  int32_t initialCodeWidth = 0;  // minimum code size + 1
  uint32_t pendingBits = 0;      // low pendingBitCount bits, earliest lowest
  int32_t pendingBitCount = 0;   // 0 to 7 between codes
  int32_t codeWidth = 0;         // width of the next code, up to 12
  int32_t maxCodeWidth = 12;
  int32_t widenThreshold = 0;  // widen once nextCode passes this
  int32_t codeLimit = 4096;    // codes are 0 to 4095

  // The dictionary. An entry is a shorter string, named by its code (the
  // prefix), followed by one pixel; its key is (pixel << 12) + prefix, which
  // runs from 0 to 1,048,575, so -1 marks an empty slot and 0 is an ordinary
  // key. The first slot of a key is (pixel << 4) XOR prefix, always below
  // 4096; on a collision the search steps back by 5003 - slot (1 from slot
  // 0), wrapping around. 5003 is prime, so every probe sequence visits every
  // slot, and at most 4090 entries are ever held, so at least 913 slots are
  // empty and every search ends, at its key or at an empty slot. Codes below
  // clearCode stand for single pixels and are never stored.
  std::array<int32_t, kSlotCount> entryKeys;
  std::array<uint16_t, kSlotCount> entryCodes;
  int32_t slotCount = kSlotCount;

  std::array<uint8_t, 256> packetBytes;  // the sub-block being collected
};

}  // namespace quorb
