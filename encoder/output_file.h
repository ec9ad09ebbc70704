// The file a call writes, owned by the driver: opened close-on-exec (a
// child the host starts meanwhile does not inherit it), with a stream
// buffer allocated before the open, so that writing allocates nothing, and
// closed on every path.
#pragma once

#include <cstdio>
#include <memory>

namespace quorb {

class OutputFile {
 public:
  // Allocates the stream buffer; throws std::bad_alloc.
  OutputFile();
  ~OutputFile();  // closes what is still open
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens name with mode "wb" or "rb+"; false when it cannot be opened.
  bool open(const char* name, const char* mode);
  std::FILE* stream() const { return file_; }

  // Flushes and closes; false when any output to it failed.
  bool close();

  // A second handle on the open file, through which restore() puts it back
  // even if the file is renamed meanwhile; false when none can be had.
  bool keepForRestore();
  // Closes the stream, dropping what it could not write, and through the
  // kept handle cuts the file to length and writes trailer as its last
  // byte: the file as it was before the call appended to it.
  void restore(long length, int trailer);

 private:
  std::unique_ptr<char[]> buffer_;
  std::FILE* file_ = nullptr;
  int kept_ = -1;
};

}  // namespace quorb
