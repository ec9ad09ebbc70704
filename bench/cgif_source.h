// The cgif of a checkout as a peer in the benchmark, beside Debian's: the
// build option QUORB_CGIF_SOURCE=PATH builds PATH's src/*.c (with PATH/inc)
// and bench/cgif_source_peer.c into a module of its own, every symbol of it
// hidden but one, which the benchmark loads. Two cgifs, whose functions
// have the same names, can so be timed in one run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/workloads.h"

namespace quorb::bench {

// Whether the build was given a checkout.
bool cgifSourceBuilt();

// The workload's files written by that cgif to path, one after the other,
// as Debian's is in bench/lzw_bench.cpp: one global table, each frame added
// as it is. Throws std::runtime_error when the module cannot be loaded or
// cgif fails.
void cgifSourceFiles(const Workload& w, const std::vector<uint8_t>& palette,
                     const std::string& path);

}  // namespace quorb::bench
