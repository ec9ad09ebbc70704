#include "lzw/lzw_encoder.h"

#include <cassert>

namespace quorb {
namespace {

// Frames of at least this share of a direct table's entries use it; below,
// filling its table would cost more than the hash's probes save.
constexpr int64_t kDirectEntriesPerPixel = 8;

}  // namespace

bool LzwEncoder::usesDirect(int64_t pixelCount, int32_t minimumCodeSize) const {
  switch (choice_) {
    case DictionaryChoice::direct:
      return true;
    case DictionaryChoice::hash:
      return false;
    case DictionaryChoice::automatic:
      break;
  }
  return pixelCount * kDirectEntriesPerPixel >=
         static_cast<int64_t>(DirectDictionary::entriesFor(minimumCodeSize));
}

void LzwEncoder::reserve(int64_t pixelCount, int32_t minimumCodeSize) {
  buffers_.reserve(pixelCount);
  if (usesDirect(pixelCount, minimumCodeSize)) {
    direct_.reserve(minimumCodeSize);
  } else {
    hash_.reserve(pixelCount);
  }
}

//   offset size content
//     0     1   LZW minimum code size, 2 to 8
//     1     n   data sub-blocks of packed codes
//     1+n   1   0x00, block terminator
void LzwEncoder::encode(const uint8_t* pixels, int64_t pixelCount,
                        int32_t minimumCodeSize, ByteSink& sink) {
  assert(minimumCodeSize >= 2 && minimumCodeSize <= 8);
  buffers_.reserve(pixelCount);
  PackedOutput output(buffers_, sink);
  output.putByte(static_cast<uint8_t>(minimumCodeSize));
  CodePacker packer =
      encodeCodes(pixels, pixelCount, minimumCodeSize, output, true, true);
  packer.finish();
  output.putByte(0x00);
  output.flush();
}

int32_t LzwEncoder::encodeBand(const uint8_t* pixels, int64_t pixelCount,
                               int32_t minimumCodeSize, bool first, bool last,
                               ByteSink& sink) {
  assert(minimumCodeSize >= 2 && minimumCodeSize <= 8);
  buffers_.reserve(pixelCount);
  PackedOutput output(buffers_, sink, Framing::none);
  CodePacker packer =
      encodeCodes(pixels, pixelCount, minimumCodeSize, output, first, last);
  const int32_t padding = packer.finish();
  output.flush();
  return padding;
}

CodePacker LzwEncoder::encodeCodes(const uint8_t* pixels, int64_t pixelCount,
                                   int32_t minimumCodeSize,
                                   PackedOutput& output, bool first,
                                   bool last) {
  const CodePacker start(output, minimumCodeSize + 1);
  return usesDirect(pixelCount, minimumCodeSize)
             ? encodeWith(pixels, pixelCount, direct_.prepare(minimumCodeSize),
                          start, first, last)
             : encodeWith(pixels, pixelCount, hash_.prepare(pixelCount), start,
                          first, last);
}

// Greedy LZW: the longest string in the dictionary that the pixels go on
// with is the prefix; a pixel that ends the match sends the prefix's code
// and defines prefix + pixel as the next free code. The width grows by one
// bit after the code sent while the next free code is 2^width (the point at
// which a reader, one entry behind, widens too), up to 12 bits. When code
// 4096 would be defined, a clear code goes out at 12 bits instead, the
// dictionary empties and the width returns to its start.
//
// A stream begins with a clear code (unless it goes on from a band before
// it that ended with one) and ends with the end code, or with a clear code
// when a band follows: after the last code, at the width a reader has
// reached by then.
template <class Table>
CodePacker LzwEncoder::encodeWith(const uint8_t* pixels, int64_t pixelCount,
                                  Table table, CodePacker packer, bool first,
                                  bool last) {
  assert(pixelCount >= 1 && pixels != nullptr);
  const int32_t startWidth = packer.width();
  const uint32_t clearCode = uint32_t{1} << (startWidth - 1);
  const uint32_t endCode = clearCode + 1;
  const uint32_t firstFree = clearCode + 2;

  // The code count at which sending a code does more than define a string:
  // the width grows (2^width, below 12 bits), or the dictionary is full.
  uint32_t nextFree = firstFree;
  uint32_t nextEvent = uint32_t{1} << startWidth;
  const auto widen = [&] {
    const int32_t width = packer.width() + 1;
    packer.setWidth(width);
    nextEvent = width < 12 ? uint32_t{1} << width : kCodeLimit;
  };

  const uint8_t* pixel = pixels;
  const uint8_t* const end = pixels + pixelCount;
  if (first) packer.put(clearCode);
  uint32_t prefix = *pixel++;
  for (; pixel != end; ++pixel) {
    const uint32_t value = *pixel;
    assert(value < clearCode);
    size_t slot = 0;
    const uint32_t code = table.find(prefix, value, slot);
    if (code != 0) {
      prefix = code;
      continue;
    }
    packer.put(prefix);
    if (nextFree >= nextEvent) {
      if (nextFree == kCodeLimit) {
        packer.put(clearCode);
        packer.setWidth(startWidth);
        table.clear();
        nextFree = firstFree;
        nextEvent = uint32_t{1} << startWidth;
        prefix = value;
        continue;
      }
      widen();
    }
    table.add(slot, prefix, value, nextFree);
    ++nextFree;
    prefix = value;
  }
  packer.put(prefix);
  if (nextFree >= nextEvent && nextFree != kCodeLimit) widen();
  packer.put(last ? endCode : clearCode);
  table.endStream();
  return packer;
}

}  // namespace quorb
