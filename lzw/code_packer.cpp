#include "lzw/code_packer.h"

namespace quorb {

void CodePacker::emitSubBlock() {
  out_->push_back(static_cast<uint8_t>(kSubBlockBytes));
  out_->insert(out_->end(), block_.begin(), block_.begin() + kSubBlockBytes);
  // A code that completed two bytes may have carried one past the block.
  length_ -= kSubBlockBytes;
  block_[0] = block_[kSubBlockBytes];
  if (file_ != nullptr && out_->size() >= kStreamChunk) {
    std::fwrite(out_->data(), 1, out_->size(), file_);
    out_->clear();
  }
}

void CodePacker::finish() {
  if (bitCount_ > 0) {
    block_[static_cast<size_t>(length_++)] =
        static_cast<uint8_t>(bits_ & 0xFFu);
  }
  if (length_ > 0) {
    out_->push_back(static_cast<uint8_t>(length_));
    out_->insert(out_->end(), block_.begin(), block_.begin() + length_);
  }
  bits_ = 0;
  bitCount_ = 0;
  length_ = 0;
}

}  // namespace quorb
