// The table-based image data of one frame: the LZW minimum code size, the
// frame's color indices compressed into data sub-blocks, and the terminator.
//
// The pixels are borrowed. The block owns its dictionary, its packer and
// its output buffer, allocated on the first write and reused by every later
// one, so a call that writes many frames allocates them once and the pixel
// loop allocates nothing. Every write starts from scratch: the bytes depend
// only on the pixels, width, height and codeSize at that moment.
//
// Preconditions, which the module checks before any frame is written:
// width x height is at least 1, pixels holds that many bytes, codeSize is at
// most 8, and every pixel is below 2^(minimum code size).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "blocks/block.h"
#include "lzw/code_packer.h"
#include "lzw/dictionary.h"

namespace quorb {

class ImageData final : public Block {
 public:
  ImageData(const uint8_t* pixels, int32_t width, int32_t height,
            int32_t codeSize);

  // Minimum code size (codeSize, or 2 when codeSize is below 2), the data
  // sub-blocks, the terminator; then the rest of the chain. When bytes
  // encoded earlier are set (useEncoded), writes those instead.
  void write(std::FILE* file) override;

  // The same block into memory: out holds exactly the bytes write() would
  // write for this block.
  void encode(std::vector<uint8_t>& out);

  void setPixels(const uint8_t* pixels) { pixels_ = pixels; }
  void setCodeSize(int32_t codeSize) { codeSize_ = codeSize; }

  // Bytes that encode() gave for the current pixels, for the next write()
  // to write in place of compressing; null to compress again.
  void useEncoded(const std::vector<uint8_t>* bytes) { encoded_ = bytes; }

 private:
  int32_t minimumCodeSize() const { return codeSize_ > 1 ? codeSize_ : 2; }
  // The minimum code size and the sub-blocks: appended to out, or streamed
  // to file through out when file is set.
  void compress(std::vector<uint8_t>& out, std::FILE* file);
  // The codes of the pixels, from the first clear code to the end code;
  // returns the packer as they leave it.
  template <class Table>
  CodePacker compressWith(Table table, CodePacker packer) const;

  const uint8_t* pixels_;
  int32_t width_;
  int32_t height_;
  int32_t codeSize_;
  const std::vector<uint8_t>* encoded_ = nullptr;

  DirectDictionary direct_;
  HashDictionary hash_;
  std::vector<uint8_t> buffer_;   // streaming mode's chunk of output
  std::vector<uint8_t> staging_;  // the packer's, kept for the next frame
};

}  // namespace quorb
