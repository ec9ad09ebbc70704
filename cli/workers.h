// cli/workers.h: how many threads the program's own work (decoding PNG
// files, converting YUV) may take at once.
#pragma once

#include <cstdint>

namespace quorb::cli {

// threads as --threads gave it (0: one per CPU this process may use), at
// least 1 and at most 8.
std::int32_t workerCount(std::int32_t threads);

}  // namespace quorb::cli
