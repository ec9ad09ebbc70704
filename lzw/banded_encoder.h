// One large frame on many threads: the frame cut into bands of rows, each
// band compressed on a worker of its own from an empty dictionary, and the
// bands' codes joined at their bit offsets into one table-based image data
// stream (the minimum code size, the codes in data sub-blocks of 254 bytes,
// the terminator), handed to a ByteSink.
//
// Every decoder reads the stream as one frame of the same pixels, but its
// bytes are not LzwEncoder's: each band forgets the strings of the band
// before it, which costs a little size. So it is for callers that owe
// nobody exact bytes; the module never uses it. The bands depend only on the
// frame (its pixel count and width), never on the threads, so neither do
// the bytes.
//
// At each join the stream reads on as a decoder expects. The first band
// begins with a clear code. A band but the last ends with a clear code at
// the width its codes reached, which is the width a decoder has reached
// after reading them (the width grows when the next free code reaches
// 2^width, the decoder one entry behind the encoder); the clear empties the
// decoder's dictionary and sets the width back to minimum code size + 1,
// the state the next band's codes were made in. The last band ends with the
// end code.
//
// The bands' codes are held until the last band is done, then joined into
// the sink in chunks of tens of kilobytes: about the compressed frame in
// memory, and a dictionary (2 MiB) for each thread.
//
//   BandedEncoder bands;               // kept for the frames of a file
//   bands.encode(pixels, width * height, width, 8, configuredThreads(), sink);
#pragma once

#include <cstdint>
#include <vector>

#include "lzw/byte_sink.h"
#include "lzw/code_packer.h"
#include "lzw/lzw_encoder.h"

namespace quorb {

// A frame is cut into bands of whole rows, as even as rows allow: one band
// for every kBandPixels pixels, at most kMostBands (and at most one a row).
// Each band but the first costs a few hundred bytes, a dictionary's worth
// of codes made again; 24 bands are enough to keep 8 or 12 threads busy (15
// nearly so) and cost the large frames of bench/ from 0.4 to 1.5 % more
// bytes.
inline constexpr int64_t kBandPixels = int64_t{1} << 18;
inline constexpr int64_t kMostBands = 24;

int64_t bandCount(int64_t pixelCount, int32_t width);

// A value that keeps what it allocates (an LzwEncoder for each thread, each
// band's codes, the joining's buffers) from one frame to the next, so that
// a caller encoding many frames asks the system for memory once; threads
// that take memory from the system while more threads are being started
// hold the starting up, by milliseconds on a loaded machine.
class BandedEncoder {
 public:
  // The frame's pixels (pixelCount of them, rows of width pixels, the last
  // row possibly short) in bandCount(pixelCount, width) bands, on at most
  // `threads` threads of the process's budget (base/task_runner.h); 1
  // encodes every band on the calling thread.
  //
  // Preconditions: pixelCount and width are at least 1, pixels holds
  // pixelCount bytes, minimumCodeSize is 2 to 8, and every pixel is below
  // 2^minimumCodeSize. Throws std::bad_alloc when memory runs out, and
  // whatever the sink throws; the sink may then have part of the stream.
  void encode(const uint8_t* pixels, int64_t pixelCount, int32_t width,
              int32_t minimumCodeSize, int32_t threads, ByteSink& sink);

  // The same in bandCount bands (1 to the frame's rows): band i is rows
  // i * rows / bandCount up to (i + 1) * rows / bandCount.
  void encodeBands(const uint8_t* pixels, int64_t pixelCount, int32_t width,
                   int64_t bandCount, int32_t minimumCodeSize, int32_t threads,
                   ByteSink& sink);

 private:
  struct Band {
    const uint8_t* pixels = nullptr;
    int64_t pixelCount = 0;
    std::vector<uint8_t> bytes;  // its codes, packed from bit 0, zero-padded
    int64_t bits = 0;            // of bytes, without the padding
  };

  void encodeEach(int64_t bandCount, int32_t minimumCodeSize, int32_t threads);
  void join(int64_t bandCount, int64_t pixelCount, int32_t minimumCodeSize,
            ByteSink& sink);

  std::vector<LzwEncoder> encoders_;
  std::vector<Band> bands_;
  PackerBuffers joining_;
};

// One frame by a BandedEncoder of its own.
void encodeBanded(const uint8_t* pixels, int64_t pixelCount, int32_t width,
                  int32_t minimumCodeSize, int32_t threads, ByteSink& sink);

}  // namespace quorb
