#!/usr/bin/env bash
# The whole test suite, from a fresh Debian 12 machine: installs what is
# missing (as root; otherwise names the packages and stops), checks the
# formatting, builds and runs every test (the module tests once more under
# valgrind, the Python package's tests with Debian's python3), builds the
# fuzzer with clang, replays its corpus and fuzzes for a minute, and last
# builds and runs the suite again with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev libgif-dev valgrind
  python3 python3-dev python3-numpy python3-pybind11 pybind11-dev
  python3-pil python3-pytest)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
    grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "== installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

jobs=$(nproc)

echo "== format"
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

echo "== build and test"
cmake -S . -B build -G Ninja -DQUORB_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== fuzzer: replay the corpus, then a minute of fuzzing"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORB_FUZZ=ON -DQUORB_TESTS=OFF -DQUORB_BENCH=OFF -DQUORB_PYTHON=OFF \
  -DQUORB_SANITIZE=address,undefined,float-cast-overflow >/dev/null
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz --output-on-failure

echo "== build and test with address and undefined-behaviour sanitizers"
cmake -S . -B build-asan -G Ninja -DQUORB_WERROR=ON \
  -DQUORB_SANITIZE=address,undefined -DQUORB_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
