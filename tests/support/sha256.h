// SHA-256 (FIPS 180-4) of a byte string, as 64 lowercase hex digits: the
// digests that pin the files the module writes.
#pragma once

#include <string>

#include "tests/support/capture.h"

namespace quorb::test {

std::string sha256Hex(const Bytes& bytes);

}  // namespace quorb::test
