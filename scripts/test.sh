#!/usr/bin/env bash
# The whole test suite, from a fresh Debian 12 machine: installs what is
# missing (as root; otherwise names the packages and stops), checks the
# formatting, builds and runs every test (the module tests once more under
# valgrind, the Python package's tests with Debian's python3), builds the
# Linux archive and the wheel and installs them as a user would, builds and
# runs the suite again with clang, assertions on, and runs clang-tidy over
# the module's sources, cross-builds the module for 32-bit Windows and runs
# its tests under wine and checks its archive, builds the fuzzer with clang, replays its corpus and
# fuzzes for a minute, runs the threaded writer under ThreadSanitizer, and
# last builds and runs the suite again with AddressSanitizer and
# UndefinedBehaviorSanitizer, assertions on.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libclang-rt-14-dev clang-format clang-tidy
  libgtest-dev libgmock-dev libbenchmark-dev libgif-dev libcgif-dev valgrind
  python3 python3-dev python3-numpy python3-pybind11 pybind11-dev
  python3-pil python3-pytest python3-venv python3-pip python3-build
  python3-setuptools python3-wheel)
# The Windows stage's: the cross toolchain and 32-bit wine. Without them (and
# without root to install them) that stage is skipped, not failed.
windows_packages=(g++-mingw-w64-i686-posix wine wine32:i386)

missing_of() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q "install ok installed" || echo "$package"
  done
}
mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t missing_windows < <(missing_of "${windows_packages[@]}")
if [[ $(id -u) -eq 0 ]] && ((${#missing[@]} + ${#missing_windows[@]})); then
  echo "== installing ${missing[*]} ${missing_windows[*]}"
  if ((${#missing_windows[@]})); then dpkg --add-architecture i386; fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    "${missing[@]}" "${missing_windows[@]}" >/dev/null
  missing=()
  missing_windows=()
elif ((${#missing[@]})); then
  echo "missing packages; install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

jobs=$(nproc)

echo "== format"
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

echo "== build and test"
cmake -S . -B build -G Ninja -DQUORB_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== install: the archive, the wheel and pip install, used outside the tree"
cmake --build build --target package >/dev/null
bash scripts/check_archive.sh linux build
# A fresh venv that installs quorb one way and writes GIFs from another folder.
smoke_install() {
  local venv
  venv=$(mktemp -d)
  /usr/bin/python3 -m venv --system-site-packages "$venv"
  "$venv/bin/pip" install -q --no-index "$@"
  (cd "$venv" && "$venv/bin/python" -m quorb demo demo.gif >/dev/null &&
    "$venv/bin/python" -c 'import numpy, quorb; quorb.write("still.gif", numpy.eye(4, dtype=bool))' &&
    "$OLDPWD/build/tests/gif_composite" demo.gif demo.rgb >/dev/null &&
    "$OLDPWD/build/tests/gif_composite" still.gif still.rgb >/dev/null)
  echo "installed $("$venv/bin/python" -c 'import quorb; print(quorb.__version__)') with pip install $*"
  rm -rf "$venv"
}
rm -rf build-python dist
/usr/bin/python3 -m build --wheel --no-isolation >/dev/null
smoke_install dist/quorb-*.whl
rm -rf build-python
smoke_install --no-build-isolation .

# Assertions on (no NDEBUG), and DWARF 4, which valgrind 3.19 reads.
with_assertions="-O2 -g -gdwarf-4"
echo "== build and test with clang, assertions on"
cmake -S . -B build-clang -G Ninja -DQUORB_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$with_assertions" >/dev/null
cmake --build build-clang -j "$jobs"
ctest --test-dir build-clang --output-on-failure -j "$jobs"

echo "== clang-tidy over the module's sources"
if ! git ls-files 'entry/*.cpp' 'writer/*.cpp' 'blocks/*.cpp' 'lzw/*.cpp' |
  xargs clang-tidy -p build-clang --quiet >build-clang/clang-tidy.log 2>&1; then
  grep -v "warnings generated" build-clang/clang-tidy.log >&2
  exit 1
fi

if ((${#missing_windows[@]})); then
  echo "== Windows: skipped; for it: sudo dpkg --add-architecture i386 &&" \
    "sudo apt-get update && sudo apt-get install ${missing_windows[*]}"
else
  echo "== Windows: cross build, tests under wine, the same files as Linux"
  cmake -S . -B build-win32 -G Ninja -DQUORB_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
    -DQUORB_LINUX_BUILD="$PWD/build" >/dev/null
  cmake --build build-win32 -j "$jobs"
  ctest --test-dir build-win32 --output-on-failure
  cmake --build build-win32 --target package >/dev/null
  bash scripts/check_archive.sh win32 build-win32 build
fi

echo "== fuzzer: replay the corpus, then a minute of fuzzing"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORB_FUZZ=ON -DQUORB_TESTS=OFF -DQUORB_BENCH=OFF -DQUORB_PYTHON=OFF \
  -DQUORB_SANITIZE=address,undefined,float-cast-overflow >/dev/null
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz --output-on-failure

echo "== frames on worker threads under ThreadSanitizer (clang)"
cmake -S . -B build-tsan -G Ninja -DQUORB_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DQUORB_SANITIZE=thread \
  -DQUORB_BENCH=OFF -DQUORB_PYTHON=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target module_test plasma_animation
TSAN_OPTIONS="halt_on_error=1 exitcode=66" QUORB_THREADS=7 \
  build-tsan/tests/module_test --gtest_brief=1 \
  --gtest_filter='Golden*:Module.LargeStacks*:Module.Animation*:Faults.OverwriteStoppedAtEveryByte'

echo "== build and test with address and undefined-behaviour sanitizers, assertions on"
cmake -S . -B build-asan -G Ninja -DQUORB_WERROR=ON \
  -DQUORB_SANITIZE=address,undefined -DQUORB_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
