// The code packer of an image data block: codes of 3 to 12 bits, least
// significant bit first, cut into data sub-blocks of 254 bytes (the last one
// 1 to 254), appended to a byte buffer. In streaming mode the buffer goes to
// the file whenever it passes kStreamChunk bytes; in memory mode it grows to
// hold the whole block.
//
// A width change applies to the codes put after it; the encoder decides
// when, from the number of codes assigned.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quorb {

class CodePacker {
 public:
  static constexpr int32_t kSubBlockBytes = 254;  // a full data sub-block
  static constexpr size_t kStreamChunk = size_t{1} << 16;

  // Starts a stream of codes of width bits into out; file is null in
  // memory mode.
  void start(std::vector<uint8_t>* out, std::FILE* file, int32_t width) {
    out_ = out;
    file_ = file;
    bits_ = 0;
    bitCount_ = 0;
    length_ = 0;
    width_ = width;
  }

  int32_t width() const { return width_; }
  void setWidth(int32_t width) { width_ = width; }

  // Appends one code of width() bits; code must fit them.
  void put(uint32_t code) {
    assert(width_ >= 3 && width_ <= 12 && code >> width_ == 0);
    assert(bitCount_ < 8 && length_ < kSubBlockBytes);
    // At most 7 pending + 12 new bits: two whole bytes. Both are stored,
    // the second perhaps incomplete, to be stored again by the next code.
    bits_ |= code << bitCount_;
    const int32_t total = bitCount_ + width_;
    const uint8_t two[2] = {static_cast<uint8_t>(bits_ & 0xFFu),
                            static_cast<uint8_t>((bits_ >> 8) & 0xFFu)};
    std::memcpy(block_.data() + length_, two, 2);
    length_ += total >> 3;
    bits_ >>= static_cast<uint32_t>(total & ~7);
    bitCount_ = total & 7;
    if (length_ >= kSubBlockBytes) emitSubBlock();
  }

  // The pending bits, zero-padded to a byte, and the last sub-block.
  void finish();

 private:
  void emitSubBlock();

  std::vector<uint8_t>* out_ = nullptr;
  std::FILE* file_ = nullptr;
  uint32_t bits_ = 0;     // the low bitCount_ bits are pending, the rest zero
  int32_t bitCount_ = 0;  // 0 to 7 between codes
  int32_t length_ = 0;    // bytes of the sub-block being collected
  int32_t width_ = 0;
  std::array<uint8_t, kSubBlockBytes + 2> block_{};
};

}  // namespace quorb
