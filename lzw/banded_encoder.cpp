#include "lzw/banded_encoder.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/task_runner.h"

namespace quorb {
namespace {

// A band's bytes are reserved for the codes of at most this many pixels
// (12 bits each), then grow.
constexpr int64_t kReservedPixels = int64_t{1} << 24;

void throwFailure(const std::optional<TaskFailure>& failure) {
  if (!failure) return;
  if (*failure == TaskFailure::outOfMemory) throw std::bad_alloc();
  throw std::runtime_error("band encoding failed");
}

int64_t rowsOf(int64_t pixelCount, int32_t width) {
  return (pixelCount + width - 1) / width;
}

// Eight bytes, least significant first, whatever the machine's order
// (each a single move where the order is the machine's).
uint64_t load64(const uint8_t* from) {
  return uint64_t{from[0]} | uint64_t{from[1]} << 8 | uint64_t{from[2]} << 16 |
         uint64_t{from[3]} << 24 | uint64_t{from[4]} << 32 |
         uint64_t{from[5]} << 40 | uint64_t{from[6]} << 48 |
         uint64_t{from[7]} << 56;
}

void store64(uint8_t* to, uint64_t value) {
  to[0] = static_cast<uint8_t>(value);
  to[1] = static_cast<uint8_t>(value >> 8);
  to[2] = static_cast<uint8_t>(value >> 16);
  to[3] = static_cast<uint8_t>(value >> 24);
  to[4] = static_cast<uint8_t>(value >> 32);
  to[5] = static_cast<uint8_t>(value >> 40);
  to[6] = static_cast<uint8_t>(value >> 48);
  to[7] = static_cast<uint8_t>(value >> 56);
}

// n joined bytes from the bytes at `from` shifted up by shift (1 to 7)
// bits, the byte before `from` giving the bottom bits of the first: eight
// at a time, the bytes taken least significant first as they are packed.
void shiftInto(uint8_t* to, const uint8_t* from, size_t n, uint32_t shift) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    store64(to + i, load64(from + i) << shift | from[i - 1] >> (8 - shift));
  }
  for (; i < n; ++i) {
    to[i] = static_cast<uint8_t>(((uint32_t{from[i]} << shift) |
                                  (uint32_t{from[i - 1]} >> (8 - shift))) &
                                 0xFFu);
  }
}

// The bands' codes one after the other, each from the bit where the one
// before it ended, into a PackedOutput's staging buffer: the bytes of a
// band shifted up by the bits of the last byte that are taken (the top of
// one byte and the bottom of the next make each joined byte).
class BitJoiner {
 public:
  explicit BitJoiner(PackedOutput& output)
      : output_(&output),
        at_(output.staging()),
        limit_(output.stagingLimit()) {}

  // The first bandBits bits of the band's bytes, the rest zero.
  void append(const std::vector<uint8_t>& band, int64_t bandBits) {
    const uint8_t* const bytes = band.data();
    const auto count = static_cast<size_t>(band.size());
    const auto bits = static_cast<uint64_t>(bandBits) + pendingBits_;
    // Joined bytes this band completes; the rest are pending.
    const auto complete = static_cast<size_t>(bits / 8);
    const auto shift = pendingBits_;
    const auto joined = [&](size_t k) -> uint8_t {
      const uint32_t low = k < count ? bytes[k] : 0u;
      const uint32_t high = k > 0 ? bytes[k - 1] >> (8 - shift) : pending_;
      return static_cast<uint8_t>(((low << shift) | high) & 0xFFu);
    };
    size_t k = 0;
    if (shift == 0) {
      put(complete, [&](uint8_t* to, size_t from, size_t n) {
        std::memcpy(to, bytes + from, n);
      });
      k = complete;
    } else if (complete > 0) {
      putByte(joined(0));
      k = 1;
      // Whole bytes of the band's on both sides.
      const size_t inside = std::min(complete, count);
      if (inside > 1) {
        put(inside - 1, [bytes, shift](uint8_t* to, size_t from, size_t n) {
          shiftInto(to, bytes + from + 1, n, shift);
        });
        k = inside;
      }
      for (; k < complete; ++k) putByte(joined(k));
    }
    pendingBits_ = static_cast<uint32_t>(bits % 8);
    pending_ = pendingBits_ > 0 ? joined(k) : 0u;
  }

  // The last byte, its top bits zero, and the last sub-block.
  void finish() {
    if (pendingBits_ > 0) putByte(static_cast<uint8_t>(pending_));
    output_->finish(at_);
  }

 private:
  void putByte(uint8_t byte) {
    *at_++ = byte;
    if (at_ >= limit_) at_ = output_->handOn(at_);
  }

  // count bytes, written by write(to, first, n) n at a time from the
  // band's byte first on, as the staging buffer has room.
  template <class Write>
  void put(size_t count, Write write) {
    size_t done = 0;
    while (done < count) {
      const size_t n =
          std::min(count - done, static_cast<size_t>(limit_ - at_));
      write(at_, done, n);
      at_ += n;
      done += n;
      if (at_ >= limit_) at_ = output_->handOn(at_);
    }
  }

  PackedOutput* output_;
  uint8_t* at_;
  uint8_t* limit_;
  uint32_t pending_ = 0;  // the low pendingBits_ bits of the next byte
  uint32_t pendingBits_ = 0;
};

}  // namespace

int64_t bandCount(int64_t pixelCount, int32_t width) {
  assert(pixelCount >= 1 && width >= 1);
  return std::clamp<int64_t>(pixelCount / kBandPixels, 1,
                             std::min(kMostBands, rowsOf(pixelCount, width)));
}

void encodeBanded(const uint8_t* pixels, int64_t pixelCount, int32_t width,
                  int32_t minimumCodeSize, int32_t threads, ByteSink& sink) {
  BandedEncoder().encode(pixels, pixelCount, width, minimumCodeSize, threads,
                         sink);
}

void BandedEncoder::encode(const uint8_t* pixels, int64_t pixelCount,
                           int32_t width, int32_t minimumCodeSize,
                           int32_t threads, ByteSink& sink) {
  encodeBands(pixels, pixelCount, width, bandCount(pixelCount, width),
              minimumCodeSize, threads, sink);
}

void BandedEncoder::encodeBands(const uint8_t* pixels, int64_t pixelCount,
                                int32_t width, int64_t bandCount,
                                int32_t minimumCodeSize, int32_t threads,
                                ByteSink& sink) {
  const int64_t rows = rowsOf(pixelCount, width);
  assert(pixelCount >= 1 && width >= 1);
  assert(bandCount >= 1 && bandCount <= rows);
  assert(minimumCodeSize >= 2 && minimumCodeSize <= 8);
  if (bands_.size() < static_cast<size_t>(bandCount)) {
    bands_.resize(static_cast<size_t>(bandCount));
  }
  for (int64_t index = 0; index < bandCount; ++index) {
    Band& band = bands_[static_cast<size_t>(index)];
    const int64_t first =
        std::min(pixelCount, index * rows / bandCount * width);
    const int64_t end =
        std::min(pixelCount, (index + 1) * rows / bandCount * width);
    band.pixels = pixels + first;
    band.pixelCount = end - first;
    band.bytes.clear();
  }
  encodeEach(bandCount, minimumCodeSize, threads);
  join(bandCount, pixelCount, minimumCodeSize, sink);
}

// Workers, each with an encoder of its own, take the bands in order. What
// they use is allocated here, before they start.
void BandedEncoder::encodeEach(int64_t bandCount, int32_t minimumCodeSize,
                               int32_t threads) {
  int64_t largest = 0;
  for (int64_t index = 0; index < bandCount; ++index) {
    Band& band = bands_[static_cast<size_t>(index)];
    largest = std::max(largest, band.pixelCount);
    // Room for the most its codes can take, so that the bytes are never
    // copied as they grow; only the pages written are memory.
    band.bytes.reserve(static_cast<size_t>(
        std::min(band.pixelCount, kReservedPixels) * 3 / 2 + 64));
  }
  const auto workers =
      static_cast<size_t>(std::clamp<int64_t>(threads, 1, bandCount));
  if (encoders_.size() < workers) encoders_.resize(workers);
  for (size_t worker = 0; worker < workers; ++worker) {
    encoders_[worker].reserve(largest, minimumCodeSize);
  }
  std::atomic<int64_t> next{0};
  throwFailure(
      runTasks(static_cast<int64_t>(workers), threads, [&](int64_t worker) {
        LzwEncoder& encoder = encoders_[static_cast<size_t>(worker)];
        for (int64_t index = next.fetch_add(1, std::memory_order_relaxed);
             index < bandCount;
             index = next.fetch_add(1, std::memory_order_relaxed)) {
          Band& band = bands_[static_cast<size_t>(index)];
          MemorySink sink(band.bytes);
          const int32_t padding =
              encoder.encodeBand(band.pixels, band.pixelCount, minimumCodeSize,
                                 index == 0, index == bandCount - 1, sink);
          band.bits = static_cast<int64_t>(band.bytes.size()) * 8 - padding;
        }
      }));
}

//   offset size content
//     0     1   LZW minimum code size, 2 to 8
//     1     n   data sub-blocks of the bands' codes, joined
//     1+n   1   0x00, block terminator
void BandedEncoder::join(int64_t bandCount, int64_t pixelCount,
                         int32_t minimumCodeSize, ByteSink& sink) {
  joining_.reserve(pixelCount);
  PackedOutput output(joining_, sink);
  output.putByte(static_cast<uint8_t>(minimumCodeSize));
  BitJoiner joiner(output);
  for (int64_t index = 0; index < bandCount; ++index) {
    const Band& band = bands_[static_cast<size_t>(index)];
    joiner.append(band.bytes, band.bits);
  }
  joiner.finish();
  output.putByte(0x00);
  output.flush();
}

}  // namespace quorb
