// cli/byte_reader.h: bytes from a file or standard input, with a look at
// the first ones before they are read (to tell the kind of input on a
// pipe). Reads with read(2); a read interrupted by a signal that asks to
// stop throws Interrupted, any other failure a Failure naming the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorb::cli {

class ByteReader {
 public:
  // path "-": standard input (named so in messages). Throws Failure.
  static std::unique_ptr<ByteReader> open(const std::string& path);
  ~ByteReader();
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;

  const std::string& name() const { return name_; }
  // Up to count of the next bytes, left to be read; fewer at the end.
  std::size_t peek(unsigned char* out, std::size_t count);
  // The bytes up to the next newline (dropped). False at the end before
  // any byte; throws Failure with `what` past max bytes or at an end
  // without a newline.
  bool line(std::string& out, std::size_t max, const std::string& what,
            std::int64_t frame);
  // Up to count bytes; fewer only at the end.
  std::size_t read(std::uint8_t* out, std::size_t count);
  // The size of a regular file, else -1.
  std::int64_t fileSize() const { return fileSize_; }

 private:
  ByteReader(int fd, bool owned, std::string name);
  // More bytes into buffer_; false at the end.
  bool fill();
  std::size_t readSome(std::uint8_t* out, std::size_t count);

  int fd_;
  bool owned_;
  std::string name_;
  std::int64_t fileSize_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0, end_ = 0;  // unread bytes in buffer_
};

}  // namespace quorb::cli
