// The code packer of an image data block: codes of 3 to 12 bits, least
// significant bit first, cut into data sub-blocks of 254 bytes (the last one
// 1 to 254), written straight into an output buffer that a ByteSink
// provides: streamed to a file in chunks, or kept whole in memory.
//
// CodePacker is a small value: an encoder keeps it in a local, where its
// state stays in registers, and only the sink is called out of line, once
// per sub-block at most. A width change applies to the codes put after it;
// the encoder decides when, from the number of codes assigned.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quorb {

inline constexpr int32_t kSubBlockBytes = 254;  // a full data sub-block

// Where packed bytes go. The packer writes into the buffer's spare room and
// hands back each stretch of finished bytes.
class ByteSink {
 public:
  // Room enough after `at` for a sub-block and its length byte, and a
  // little more.
  static constexpr size_t kRoom = kSubBlockBytes + 8;

  // Streaming mode (file set) or memory mode (file null); bytes already in
  // out stay first. The first room taken is sized for a stream of
  // pixelCount pixels.
  ByteSink(std::vector<uint8_t>& out, std::FILE* file, int64_t pixelCount);

  // The bytes up to `end` are finished: streamed, or kept. Returns where the
  // next bytes go, with kRoom bytes of room after it.
  uint8_t* handOn(uint8_t* end);
  // The bytes up to `end` are the last: out ends there (memory mode), or
  // they are written and out is empty (streaming mode).
  void finish(uint8_t* end);

  uint8_t* start() { return out_.data() + kept_; }
  uint8_t* limit() { return out_.data() + out_.size() - kRoom; }

 private:
  std::vector<uint8_t>& out_;
  std::FILE* file_;
  size_t kept_;  // bytes of out_ before the spare room
};

class CodePacker {
 public:
  CodePacker(ByteSink& sink, int32_t width)
      : sink_(&sink), width_(width), limit_(sink.limit()) {
    startSubBlock(sink.start());
  }

  int32_t width() const { return width_; }
  void setWidth(int32_t width) { width_ = width; }

  // Appends one code of width() bits; code must fit them.
  void put(uint32_t code) {
    assert(width_ >= 3 && width_ <= 12 && code >> width_ == 0);
    assert(bitCount_ < 8 && at_ < blockEnd_);
    // At most 7 pending + 12 new bits: two whole bytes. Both are stored,
    // the second perhaps incomplete, to be stored again by the next code.
    bits_ |= code << bitCount_;
    const int32_t total = bitCount_ + width_;
    const uint8_t two[2] = {static_cast<uint8_t>(bits_ & 0xFFu),
                            static_cast<uint8_t>((bits_ >> 8) & 0xFFu)};
    std::memcpy(at_, two, 2);
    at_ += total >> 3;
    bits_ >>= static_cast<uint32_t>(total & ~7);
    bitCount_ = total & 7;
    if (at_ >= blockEnd_) nextSubBlock();
  }

  // The pending bits, zero-padded to a byte, and the last sub-block; the
  // sink then holds or has written the whole stream.
  void finish() {
    if (bitCount_ > 0) *at_++ = static_cast<uint8_t>(bits_ & 0xFFu);
    const auto length = at_ - (lengthByte_ + 1);
    if (length > 0) {
      *lengthByte_ = static_cast<uint8_t>(length);
    } else {
      at_ = lengthByte_;  // no empty sub-block
    }
    sink_->finish(at_);
  }

 private:
  void startSubBlock(uint8_t* lengthByte) {
    lengthByte_ = lengthByte;
    at_ = lengthByte + 1;
    blockEnd_ = at_ + kSubBlockBytes;
  }

  // The sub-block is full. A code that completed two bytes may have carried
  // one past it: that byte moves up behind the next length byte.
  void nextSubBlock() {
    *lengthByte_ = static_cast<uint8_t>(kSubBlockBytes);
    const bool carried = at_ > blockEnd_;
    const uint8_t carry = *blockEnd_;
    uint8_t* next = blockEnd_;
    if (next >= limit_) {
      next = sink_->handOn(next);
      limit_ = sink_->limit();
    }
    startSubBlock(next);
    if (carried) *at_++ = carry;
  }

  ByteSink* sink_;
  uint32_t bits_ = 0;     // the low bitCount_ bits are pending, the rest zero
  int32_t bitCount_ = 0;  // 0 to 7 between codes
  int32_t width_;
  uint8_t* lengthByte_ = nullptr;  // of the sub-block being filled
  uint8_t* at_ = nullptr;          // its next byte
  uint8_t* blockEnd_ = nullptr;    // one past its last byte
  uint8_t* limit_;                 // a sub-block may start below this
};

}  // namespace quorb
