// The code packer of an image data block: codes of 3 to 12 bits, least
// significant bit first, collected 32 bits at a time in a staging buffer
// and cut into data sub-blocks of 254 bytes (the last one 1 to 254) by a
// ByteSink, which streams them to a file in chunks or keeps them whole in
// memory.
//
// CodePacker is a small value: an encoder keeps it in a local, where its
// state stays in registers, and only the sink is called out of line, once
// per staging buffer. A width change applies to the codes put after it;
// the encoder decides when, from the number of codes assigned.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quorb {

inline constexpr int32_t kSubBlockBytes = 254;  // a full data sub-block

// Where packed bytes go: staged unframed, then appended to out in
// sub-blocks, each behind its length byte.
class ByteSink {
 public:
  // Streaming mode (file set) or memory mode (file null); bytes already in
  // out stay first. staging is the packer's buffer, sized here for a
  // stream of pixelCount pixels and kept by the caller for the next one.
  ByteSink(std::vector<uint8_t>& out, std::FILE* file,
           std::vector<uint8_t>& staging, int64_t pixelCount);

  uint8_t* staging() { return staging_.data(); }
  // The packer hands the staged bytes on once it reaches this.
  uint8_t* stagingLimit() { return staging_.data() + limit_; }

  // The staged bytes up to end: whole sub-blocks go to out, the rest moves
  // to the start of the staging buffer; returns where the next bytes go.
  uint8_t* handOn(uint8_t* end);
  // The staged bytes up to end are the last: all of them go to out, the
  // last sub-block short, and in streaming mode out goes to the file.
  void finish(uint8_t* end);

 private:
  void appendSubBlocks(const uint8_t* from, size_t count);

  std::vector<uint8_t>& out_;
  std::FILE* file_;
  std::vector<uint8_t>& staging_;
  size_t limit_;
};

class CodePacker {
 public:
  CodePacker(ByteSink& sink, int32_t width)
      : sink_(&sink),
        width_(width),
        at_(sink.staging()),
        limit_(sink.stagingLimit()) {}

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
      if (at_ >= limit_) {
        at_ = sink_->handOn(at_);
        limit_ = sink_->stagingLimit();
      }
    }
  }

  // The pending bits, zero-padded to a byte, and the last sub-block; the
  // sink then holds or has written the whole stream.
  void finish() {
    store32(static_cast<uint32_t>(bits_ & 0xFFFFFFFFu));
    at_ += (bitCount_ + 7) / 8;
    sink_->finish(at_);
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

  ByteSink* sink_;
  uint64_t bits_ = 0;     // the low bitCount_ bits are pending, the rest zero
  int32_t bitCount_ = 0;  // 0 to 31 between codes
  int32_t width_;
  uint8_t* at_;     // the next staged byte
  uint8_t* limit_;  // hand the staged bytes on from here
};

}  // namespace quorb
