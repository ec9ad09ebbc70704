// Frames encoded in bands (lzw/banded_encoder.h) as GIF files, for decoders
// other than giflib: banded_decoders.py reads each FILE.gif with Pillow,
// ffmpeg and ImageMagick and compares it with FILE.pixels, its indices.
//
//   banded_files DIR    writes the cases' files into DIR
//
// Each file is the smallest GIF around one banded frame: a screen of the
// frame's size with a global table of 256 grays (entry i is i, i, i), so a
// decoder's red channel is the frame's indices.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lzw/banded_encoder.h"
#include "tests/banded_cases.h"

namespace {

void putU16(std::vector<uint8_t>& out, int value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

std::vector<uint8_t> gifOf(const quorb::test::BandedCase& c) {
  std::vector<uint8_t> file = {'G', 'I', 'F', '8', '9', 'a'};
  putU16(file, c.width);
  putU16(file, c.height);
  file.insert(file.end(), {0xF7, 0x00, 0x00});  // 256 entries, 8-bit color
  for (int i = 0; i < 256; ++i) {
    file.insert(file.end(), 3, static_cast<uint8_t>(i));
  }
  file.push_back(0x2C);  // image descriptor: at 0, 0, no local table
  putU16(file, 0);
  putU16(file, 0);
  putU16(file, c.width);
  putU16(file, c.height);
  file.push_back(0x00);
  quorb::MemorySink sink(file);
  quorb::BandedEncoder().encodeBands(c.pixels.data(),
                                     static_cast<int64_t>(c.pixels.size()),
                                     c.width, c.bands, c.codeSize, 4, sink);
  file.push_back(0x3B);
  return file;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: banded_files DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  for (const quorb::test::BandedCase& c : quorb::test::bandedCases()) {
    const std::string base = dir + "/" + c.name;
    if (!writeFile(base + ".gif", gifOf(c)) ||
        !writeFile(base + ".pixels", c.pixels)) {
      std::fprintf(stderr, "cannot write %s\n", base.c_str());
      return 1;
    }
  }
  return 0;
}
