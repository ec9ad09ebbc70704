#include "lzw/image_data.h"

#include <cassert>

namespace quorb {
namespace {

// Frames of at least this share of a direct table's entries use it; below,
// filling its table would cost more than the hash's probes save.
constexpr int64_t kDirectEntriesPerPixel = 8;

}  // namespace

ImageData::ImageData(const uint8_t* pixels, int32_t width, int32_t height,
                     int32_t codeSize)
    : pixels_(pixels), width_(width), height_(height), codeSize_(codeSize) {}

// offset size content
//   0     1   LZW minimum code size, 2 to 8
//   1     n   data sub-blocks: length byte (254 for all but the last, which
//             holds 1 to 254) and that many bytes of packed codes
//   1+n   1   0x00, block terminator
void ImageData::write(std::FILE* file) {
  if (encoded_ != nullptr) {
    std::fwrite(encoded_->data(), 1, encoded_->size(), file);
  } else {
    buffer_.clear();
    compress(buffer_, file);
    putByte(file, 0x00);
  }
  writeNext(file);
}

void ImageData::encode(std::vector<uint8_t>& out) {
  out.clear();
  compress(out, nullptr);
  out.push_back(0x00);
}

void ImageData::compress(std::vector<uint8_t>& out, std::FILE* file) {
  const int32_t bits = minimumCodeSize();
  out.push_back(static_cast<uint8_t>(bits));
  const int64_t pixelCount = int64_t{width_} * int64_t{height_};
  ByteSink sink(out, file, staging_, pixelCount);
  const CodePacker start(sink, bits + 1);
  const auto directEntries =
      static_cast<int64_t>(DirectDictionary::entriesFor(bits));
  CodePacker packer = pixelCount * kDirectEntriesPerPixel >= directEntries
                          ? compressWith(direct_.prepare(bits), start)
                          : compressWith(hash_.prepare(pixelCount), start);
  packer.finish();
}

// Greedy LZW: the longest string in the dictionary that the pixels go on
// with is the prefix; a pixel that ends the match sends the prefix's code
// and defines prefix + pixel as the next free code. The width grows by one
// bit after the code sent while the next free code is 2^width (the point at
// which a reader, one entry behind, widens too), up to 12 bits. When code
// 4096 would be defined, a clear code goes out at 12 bits instead, the
// dictionary empties and the width returns to its start.
template <class Table>
CodePacker ImageData::compressWith(Table table, CodePacker packer) const {
  const int64_t pixelCount = int64_t{width_} * int64_t{height_};
  assert(pixelCount >= 1 && pixels_ != nullptr);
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

  const uint8_t* pixel = pixels_;
  const uint8_t* const end = pixels_ + pixelCount;
  packer.put(clearCode);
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
  packer.put(endCode);
  table.endStream();
  return packer;
}

}  // namespace quorb
