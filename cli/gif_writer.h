// cli/gif_writer.h: the encoder of the C API, fed RGB(A) frames with their
// delays. -o FILE writes through a path sink (a temporary file put in place
// by finish: a failure leaves no file and the old one as it was), -o -
// through standard output's descriptor. Streamed colors (bounded memory)
// unless the palette is to come from every frame, or a byte budget is set.
#pragma once

#include <cstdint>
#include <string>

#include "cli/options.h"
#include "cli/picture.h"
#include "quorb/quorb.h"

namespace quorb::cli {

class GifWriter {
 public:
  // Throws Failure naming the output.
  explicit GifWriter(const Options& options);
  ~GifWriter();  // aborts unless finished
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  // delay: hundredths of a second, 1 to 65535.
  void add(const Picture& picture, std::int32_t delay);
  void finish();
  std::uint64_t framesWritten() const;
  std::uint64_t bytesWritten() const;

 private:
  // error: the errno that came with it, where the encoder has none.
  [[noreturn]] void fail(quorb_code code, int error = 0) const;

  std::string name_;
  quorb_encoder* encoder_ = nullptr;
  std::int64_t added_ = 0;
};

}  // namespace quorb::cli
