// What a call of the module must end in, derived from its arguments and
// the file it targets alone: the error table and the safety checks, in the
// order in which the tests run, written again here without the module's
// code, so that the fuzzer can hold the module to it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/host/host_array.h"
#include "tests/support/capture.h"

namespace quorb::fuzz {

struct Target {
  bool exists = false;   // the file is there before the call
  bool openable = true;  // fopen can open it (not a directory, folder exists)
  bool seekable = true;  // a regular file
  test::Bytes bytes;     // its contents when it exists
};

// The identifier tail ("badComment", ...) the call must report, or nothing
// when it must succeed. Output errors are not predicted here.
std::optional<std::string> expectedError(
    const std::vector<const HostArray*>& inputs, const Target& target);

// A host number as the module converts it.
int32_t converted(double value);

// The bytes of a color table entry component, as the module writes it.
uint8_t componentByte(double component);

int bitsForColors(int32_t colors);

}  // namespace quorb::fuzz
