// Bytes for tests: capture what a writer puts on a stream, write hex by hand.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quorb::test {

using Bytes = std::vector<uint8_t>;

// Runs write on a fresh temporary stream and returns everything it wrote.
Bytes capture(const std::function<void(std::FILE*)>& write);

// "47 49 46" -> {0x47, 0x49, 0x46}; whitespace is ignored.
// Hex digits in pairs; blanks between them, and '#' to the end of a line
// (a field's name), are left out.
Bytes hex(const std::string& text);

// {0x47, 0x49} -> "47 49"
std::string toHex(const Bytes& bytes);

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);

Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace quorb::test
