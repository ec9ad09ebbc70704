/*
 * Turns the bytes tests compare from one form into another: stream output, hex text, files on
 * disk. What hex reads and toHex prints match, so hex(toHex(b)) gives b again. Whole buffers go in
 * and out, and no function keeps state between calls.
 */
#include "tests/support/capture.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorb::test {

Bytes capture(const std::function<void(std::FILE*)>& write) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("tmpfile failed");
  write(file);
  std::fflush(file);
  // The position is taken as the length, so write must leave the stream at its end.
  const long length = std::ftell(file);
  std::rewind(file);
  Bytes bytes(static_cast<size_t>(length));
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  bytes.resize(got);
  return bytes;
}

Bytes hex(const std::string& text) {
  Bytes bytes;
  int high = -1;
  bool comment = false;  // from '#' to the end of the line
  for (char c : text) {
    if (c == '\n') comment = false;
    if (c == '#') comment = true;
    if (comment || std::isspace(static_cast<unsigned char>(c))) continue;
    // Letters count from A: 'b' gives 66 - 65 + 10 = 11, while 'G' gives 16 and throws.
    const int digit =
        std::isdigit(static_cast<unsigned char>(c))
            ? c - '0'
            : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    if (digit < 0 || digit > 15) throw std::invalid_argument(text);
    // A high of -1 means no digit is waiting: 4 is held, then 7 completes 4 * 16 + 7 = 0x47.
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument(text);
  return bytes;
}

std::string toHex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

Bytes readFile(const std::string& path) {
  // A file that cannot be opened gives empty bytes, not an exception.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace quorb::test
