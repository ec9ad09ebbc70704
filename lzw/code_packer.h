// The code packer of the LZW encoder: codes of 3 to 12 bits, least
// significant bit first, collected 32 bits at a time in a staging buffer,
// which a PackedOutput cuts into data sub-blocks and hands to a ByteSink.
//
// CodePacker is a small value: the encoder keeps it in a local, where its
// state stays in registers, and only the output is called out of line, once
// per staging buffer. A width change applies to the codes put after it; the
// encoder decides when, from the number of codes assigned.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lzw/byte_sink.h"

namespace quorb {

// The staging buffer and the chunk of framed bytes, owned by the encoder
// and sized by reserve() for the largest stream of pixelCount pixels (a few
// kilobytes at most), so that packing allocates nothing.
struct PackerBuffers {
  void reserve(int64_t pixelCount);  // throws std::bad_alloc
  std::vector<uint8_t> staging;
  std::vector<uint8_t> chunk;
};

// How staged bytes reach the sink: in data sub-blocks, or as they are (the
// codes of one band of a frame, joined to the others' later).
enum class Framing { subBlocks, none };

// Staged bytes to sub-blocks: whole sub-blocks are framed into the chunk,
// which goes to the sink when it has no room for more.
class PackedOutput {
 public:
  // buffers must have been reserved.
  PackedOutput(PackerBuffers& buffers, ByteSink& sink,
               Framing framing = Framing::subBlocks);

  uint8_t* staging() { return buffers_->staging.data(); }
  // The packer hands the staged bytes on once it reaches this.
  uint8_t* stagingLimit();

  // The staged bytes up to end: whole sub-blocks are framed, the rest moves
  // to the start of the staging buffer; returns where the next bytes go.
  uint8_t* handOn(uint8_t* end);
  // The staged bytes up to end are the last: all of them are framed, the
  // last sub-block short.
  void finish(uint8_t* end);

  // One byte outside the sub-blocks: before the first, after the last.
  void putByte(uint8_t byte);
  // Everything framed so far to the sink.
  void flush();

 private:
  void frame(const uint8_t* from, size_t count);

  PackerBuffers* buffers_;
  ByteSink* sink_;
  Framing framing_;
  size_t chunkUsed_ = 0;
};

class CodePacker {
 public:
  CodePacker(PackedOutput& output, int32_t width)
      : output_(&output),
        width_(width),
        at_(output.staging()),
        limit_(output.stagingLimit()) {}

  int32_t width() const { return width_; }
  void setWidth(int32_t width) { width_ = width; }

  // Appends one code of width() bits; code must fit them.
  void put(uint32_t code) {
    assert(width_ >= 3 && width_ <= 12 && code >> width_ == 0);
    assert(bitCount_ < 32);
    bits_ |= uint64_t{code} << bitCount_;
    bitCount_ += width_;
    if (bitCount_ >= 32) {
      store32(static_cast<uint32_t>(bits_ & 0xFFFFFFFFu));
      at_ += 4;
      bits_ >>= 32;
      bitCount_ -= 32;
      if (at_ >= limit_) at_ = output_->handOn(at_);
    }
  }

  // The pending bits, zero-padded to a byte, and the last sub-block;
  // returns the bits of padding (0 to 7).
  int32_t finish() {
    store32(static_cast<uint32_t>(bits_ & 0xFFFFFFFFu));
    at_ += (bitCount_ + 7) / 8;
    output_->finish(at_);
    return (8 - bitCount_ % 8) % 8;
  }

 private:
  // Four bytes, least significant first, whatever the machine's order.
  void store32(uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value & 0xFFu),
                              static_cast<uint8_t>((value >> 8) & 0xFFu),
                              static_cast<uint8_t>((value >> 16) & 0xFFu),
                              static_cast<uint8_t>((value >> 24) & 0xFFu)};
    std::memcpy(at_, bytes, 4);
  }

  PackedOutput* output_;
  uint64_t bits_ = 0;     // the low bitCount_ bits are pending, the rest zero
  int32_t bitCount_ = 0;  // 0 to 31 between codes
  int32_t width_;
  uint8_t* at_;     // the next staged byte
  uint8_t* limit_;  // hand the staged bytes on from here
};

}  // namespace quorb
