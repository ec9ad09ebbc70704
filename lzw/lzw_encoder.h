// The LZW encoder: a frame's color indices to the table-based image data of
// a GIF stream (the minimum code size, the codes in data sub-blocks of 254
// bytes, the terminator), handed to a ByteSink.
//
// A plain value that owns its dictionaries and buffers. reserve() allocates
// everything frames of a size need, so a caller can have it all before it
// opens a file; encoding such frames then allocates nothing but what a
// MemorySink grows by. Every encode starts from scratch: the bytes depend
// only on the pixels and the minimum code size, never on the frames before.
//
// Preconditions: pixelCount is at least 1, pixels holds that many bytes,
// minimumCodeSize is 2 to 8, and every pixel is below 2^minimumCodeSize.
#pragma once

#include <cstdint>

#include "lzw/byte_sink.h"
#include "lzw/code_packer.h"
#include "lzw/dictionary.h"

namespace quorb {

// Which dictionary an encoder looks strings up in. Both give the same
// bytes; automatic takes the faster one for the frame's size.
enum class DictionaryChoice { automatic, direct, hash };

class LzwEncoder {
 public:
  explicit LzwEncoder(DictionaryChoice choice = DictionaryChoice::automatic)
      : choice_(choice) {}

  void setDictionary(DictionaryChoice choice) { choice_ = choice; }

  // Allocates what encoding frames of pixelCount pixels at minimumCodeSize
  // needs; throws std::bad_alloc when it cannot be had.
  void reserve(int64_t pixelCount, int32_t minimumCodeSize);

  void encode(const uint8_t* pixels, int64_t pixelCount,
              int32_t minimumCodeSize, ByteSink& sink);

  // One band of a frame cut into bands (lzw/banded_encoder.h): its codes
  // alone, packed from bit 0 of the first byte the sink gets, with no
  // minimum code size, sub-blocks or terminator. The first band begins with
  // a clear code; every band but the last ends with one at the width its
  // codes reached, the last with the end code. Returns the bits of padding
  // in the last byte (0 to 7).
  int32_t encodeBand(const uint8_t* pixels, int64_t pixelCount,
                     int32_t minimumCodeSize, bool first, bool last,
                     ByteSink& sink);

 private:
  bool usesDirect(int64_t pixelCount, int32_t minimumCodeSize) const;
  CodePacker encodeCodes(const uint8_t* pixels, int64_t pixelCount,
                         int32_t minimumCodeSize, PackedOutput& output,
                         bool first, bool last);
  template <class Table>
  static CodePacker encodeWith(const uint8_t* pixels, int64_t pixelCount,
                               Table table, CodePacker packer, bool first,
                               bool last);

  DictionaryChoice choice_;
  DirectDictionary direct_;
  HashDictionary hash_;
  PackerBuffers buffers_;
};

}  // namespace quorb
