// Where an encoder's bytes go: a stream, or memory. The encoder hands them
// on in chunks of tens of kilobytes, so one virtual call per chunk is all
// the choice costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace quorb {

class ByteSink {
 public:
  virtual void put(const uint8_t* bytes, size_t count) = 0;

 protected:
  ByteSink() = default;
  ~ByteSink() = default;
  ByteSink(const ByteSink&) = default;
  ByteSink& operator=(const ByteSink&) = default;
};

// Appends to a stream the driver opened; the result is checked by the
// driver, once, as for every block.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  void put(const uint8_t* bytes, size_t count) override {
    std::fwrite(bytes, 1, count, file_);
  }

 private:
  std::FILE* file_;
};

// Appends to a vector; growing it may throw std::bad_alloc.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::vector<uint8_t>& out) : out_(&out) {}
  void put(const uint8_t* bytes, size_t count) override {
    out_->insert(out_->end(), bytes, bytes + count);
  }

 private:
  std::vector<uint8_t>* out_;
};

}  // namespace quorb
