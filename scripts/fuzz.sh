#!/usr/bin/env bash
# Fuzzes the module for as long as you like (default one hour) with N
# parallel jobs (default the number of cores less one), starting from the
# checked-in seeds. New inputs collect in build-fuzz/corpus; a failing
# input lands in build-fuzz/artifacts. Keep such an input in
# tests/fuzz/found/, named after what it found, so the suite replays it.
#
#   bash scripts/fuzz.sh [SECONDS] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
jobs=${2:-$(($(nproc) > 1 ? $(nproc) - 1 : 1))}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORB_FUZZ=ON -DQUORB_TESTS=OFF -DQUORB_BENCH=OFF -DQUORB_PYTHON=OFF \
  -DQUORB_SANITIZE=address,undefined,float-cast-overflow >/dev/null
cmake --build build-fuzz
mkdir -p build-fuzz/corpus build-fuzz/artifacts
exec build-fuzz/tests/fuzz/quorb_fuzz -fork="$jobs" -max_total_time="$seconds" \
  -handle_xfsz=0 -rss_limit_mb=4096 -timeout=30 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus tests/fuzz/corpus
