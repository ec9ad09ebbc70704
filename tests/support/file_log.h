// Files kept for comparison between builds. When QUORB_FILE_LOG names a
// folder, logFile keeps a copy of the bytes there as
// <suite>.<test>.<n>.gif, n counting from 1 within the running test; else
// it does nothing. Two builds (Linux and Windows, say) that run the same
// tests must leave the same folder, file for file and byte for byte.
#pragma once

#include "tests/support/capture.h"

namespace quorb::test {

void logFile(const Bytes& bytes);

}  // namespace quorb::test
