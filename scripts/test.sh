#!/usr/bin/env bash
# The whole test suite, from a fresh Debian 12 machine: installs what is
# missing (as root; otherwise names the packages and stops), then runs its
# stages in this order:
#   format   clang-format over every C++ file
#   build    build/ and every test in it (the module tests once more under
#            valgrind, the Python package's tests with Debian's python3);
#            mypy over the package and typical calls, pyflakes over the
#            Python sources
#   install  the Linux archive, the sdist and the wheel, installed as a user
#            would; cmake --install with the prefix /usr; the module alone
#   clang    build-clang/: the suite again with clang, assertions on
#   tidy     clang-tidy over the module's sources, warnings as errors
#   windows  build-win32/: the module cross-built for 32-bit Windows, its
#            tests under wine, its archive (skipped without the cross
#            toolchain and wine)
#   fuzz     build-fuzz/: the fuzzer's corpus replayed, a minute of fuzzing
#   tsan     build-tsan/: the threaded writer, the color layer and the banded
#            encoder under
#            ThreadSanitizer
#   asan     build-asan/: the suite with AddressSanitizer and
#            UndefinedBehaviorSanitizer, assertions on
#   oldlinux build-bullseye/: quorb.so loaded by a C host on Debian 11
#            (glibc 2.31, GCC 10's libstdc++) in a chroot that debootstrap
#            makes (as root; skipped when it cannot)
#
#   bash scripts/test.sh                  every stage
#   bash scripts/test.sh build tsan       only these, in the order given
#   QUORB_JOBS=4 bash scripts/test.sh     jobs for builds and ctest (default:
#                                         the number of CPUs)
# A stage that needs another's build (install and windows need build/, tidy
# needs build-clang/) configures and builds it first when run alone.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(format build install clang tidy windows fuzz tsan asan oldlinux)
stages=("$@")
((${#stages[@]})) || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  if [[ " ${all_stages[*]} " != *" $stage "* ]]; then
    echo "unknown stage '$stage'; the stages: ${all_stages[*]}" >&2
    exit 2
  fi
done
jobs=${QUORB_JOBS:-$(nproc)}

packages=(cmake ninja-build g++ clang libclang-rt-14-dev clang-format clang-tidy
  libgtest-dev libgmock-dev libbenchmark-dev libgif-dev libcgif-dev valgrind
  python3 python3-dev python3-numpy python3-pybind11 pybind11-dev
  python3-pil python3-matplotlib python3-pytest python3-venv python3-pip python3-build
  python3-setuptools python3-wheel debootstrap python3-skimage ffmpeg pkg-config
  imagemagick python3-mypy python3-pyflakes
  libspng-dev libavformat-dev libavcodec-dev libswscale-dev)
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

# configure DIR CMAKE-ARGUMENTS...: a Ninja build in DIR, warnings as errors.
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DQUORB_WERROR=ON "$@" >/dev/null
}
# build DIR [TARGET...]
build() {
  local dir=$1
  shift
  local targets=()
  (($#)) && targets=(--target "$@")
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}
# run_ctest DIR [CTEST-ARGUMENTS...]
run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}
# The builds that later stages use, made once per run.
main_build_ready=
main_build() {
  [[ -n $main_build_ready ]] && return
  configure build
  build build
  main_build_ready=1
}
# Assertions on (no NDEBUG), and DWARF 4, which valgrind 3.19 reads.
clang_configure() {
  configure build-clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -gdwarf-4"
}

stage_format() {
  echo "== format"
  git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror
}

stage_build() {
  echo "== build and test"
  main_build
  run_ctest build
  python_checks
}

# The Python package's type hints (mypy takes the typical calls, each of
# which runs, and reports each mistake of mistakes.py), and pyflakes.
python_checks() {
  echo "== mypy over the Python package and typical calls, pyflakes over the Python sources"
  local mypy=(env MYPYPATH=build/python /usr/bin/python3 -m mypy --cache-dir build/mypy-cache)
  "${mypy[@]}" build/python/quorb python/tests/typecheck/calls.py
  local reported
  if reported=$("${mypy[@]}" python/tests/typecheck/mistakes.py); then
    echo "mypy took every call of python/tests/typecheck/mistakes.py" >&2
    return 1
  fi
  local expected
  expected=$(grep -c '^quorb\.' python/tests/typecheck/mistakes.py)
  if [[ $(grep -c ': error: ' <<<"$reported") -ne $expected ]]; then
    echo "mypy reported other than the $expected mistakes:" >&2
    echo "$reported" >&2
    return 1
  fi
  echo "mypy: the package and the typical calls clean, the $expected mistakes reported"
  /usr/bin/python3 -m pyflakes python scripts bench examples
}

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
stage_install() {
  echo "== install: the archive, the sdist and the wheel, cmake --install, used outside the tree"
  main_build
  build build package >/dev/null
  bash scripts/check_archive.sh linux build
  # The sdist, then the wheel built from it: the sdist carries the build.
  rm -rf build-python dist
  if ! /usr/bin/python3 -m build --no-isolation >build/python-build.log 2>&1; then
    cat build/python-build.log >&2
    return 1
  fi
  local wheel
  wheel=$(mktemp -d)
  /usr/bin/python3 -m zipfile -e dist/quorb-*.whl "$wheel"
  python3 scripts/check_stripped.py "$wheel/quorb/quorb.so" "$wheel"/quorb/_host.*.so
  rm -rf "$wheel"
  echo "$(cd dist && stat -c '%n: %s bytes' quorb-*)"
  smoke_install dist/quorb-*.whl
  smoke_install --no-build-isolation dist/quorb-*.tar.gz
  rm -rf build-python
  smoke_install --no-build-isolation .
  # pip install -e is refused, saying what to do instead: the package is
  # put together by CMake, so a link to the sources would import nothing.
  local venv
  venv=$(mktemp -d)
  /usr/bin/python3 -m venv --system-site-packages "$venv"
  if "$venv/bin/pip" install -q --no-index --no-build-isolation -e . >build/editable.log 2>&1; then
    echo "pip install -e . went through" >&2
    return 1
  fi
  if ! grep -q "quorb cannot be installed in editable mode" build/editable.log; then
    cat build/editable.log >&2
    return 1
  fi
  rm -rf "$venv" build-python
  echo "pip install -e .: refused, with what to do instead"

  # A packager's install with the prefix /usr puts the Python package where
  # Debian's python3 looks, whatever the multiarch libdir.
  configure build-debian -DCMAKE_INSTALL_PREFIX=/usr -DQUORB_TESTS=OFF -DQUORB_BENCH=OFF
  build build-debian
  local staged
  staged=$(mktemp -d)
  DESTDIR=$staged cmake --install build-debian --strip >/dev/null
  /usr/bin/python3 -c 'import sys; sys.exit("/usr/lib/python3/dist-packages" not in sys.path)'
  python3 scripts/check_stripped.py \
    --debug build-debian/quorb.so.debug "$staged/usr/lib/x86_64-linux-gnu/quorb/quorb.so" \
    --debug build-debian/quorb.so.debug "$staged/usr/lib/python3/dist-packages/quorb/quorb.so" \
    "$staged"/usr/lib/python3/dist-packages/quorb/_host.*.so >/dev/null
  (cd "$staged" && PYTHONPATH="$staged/usr/lib/python3/dist-packages" /usr/bin/python3 \
    -m quorb demo demo.gif >/dev/null && "$OLDPWD/build/tests/gif_composite" demo.gif demo.rgb >/dev/null)
  echo "cmake --install --prefix /usr: the package in /usr/lib/python3/dist-packages, modules stripped"
  rm -rf "$staged"

  # The C API as a C program finds it: pkg-config and find_package(quorb),
  # the installed libquorb.so.0, under valgrind too.
  local prefix
  prefix=$(mktemp -d)
  cmake --install build --prefix "$prefix" >/dev/null
  local libdir
  libdir=$(dirname "$(find "$prefix" -name quorb.pc)")/..
  # shellcheck disable=SC2046
  gcc -std=c99 -Wall -Wextra -Werror -pedantic tests/c_api/c_api_test.c \
    $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs quorb) \
    -Wl,-rpath,"$libdir" -o "$prefix/c_api_test_pkg_config"
  "$prefix/c_api_test_pkg_config" >/dev/null
  valgrind -q --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect "$prefix/c_api_test_pkg_config" >/dev/null
  cmake -S tests/c_api -B "$prefix/find_package" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
  cmake --build "$prefix/find_package" >/dev/null
  "$prefix/find_package/c_api_test" >/dev/null
  echo "the C API from the installed package: pkg-config and find_package(quorb), under valgrind too"
  rm -rf "$prefix"

  # The module alone needs no test, benchmark or Python package.
  configure build-module -DQUORB_TESTS=OFF -DQUORB_BENCH=OFF -DQUORB_PYTHON=OFF
  build build-module
  build/plasma_animation build-module/quorb.so build-module/plasma.gif >/dev/null
  echo "the module alone: build-module/quorb.so"
}

stage_clang() {
  echo "== build and test with clang, assertions on"
  clang_configure
  build build-clang
  run_ctest build-clang
}

stage_tidy() {
  echo "== clang-tidy over the module's sources and the color layer"
  [[ -f build-clang/compile_commands.json ]] || clang_configure
  # The Windows-only sources (*_win32.cpp) are built by the cross build
  # alone, with warnings as errors there; this build has no flags for them.
  if ! git ls-files 'entry/*.cpp' 'base/*.cpp' 'blocks/*.cpp' 'lzw/*.cpp' 'color/*.cpp' 'encoder/*.cpp' 'capi/*.cpp' 'cli/*.cpp' |
    grep -v '_win32\.cpp$' | xargs clang-tidy -p build-clang --quiet >build-clang/clang-tidy.log 2>&1; then
    grep -v "warnings generated" build-clang/clang-tidy.log >&2
    return 1
  fi
}

stage_windows() {
  if ((${#missing_windows[@]})); then
    echo "== Windows: skipped; for it: sudo dpkg --add-architecture i386 &&" \
      "sudo apt-get update && sudo apt-get install ${missing_windows[*]}"
    return
  fi
  echo "== Windows: cross build, tests under wine, the same files as Linux"
  main_build
  configure build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
    -DQUORB_LINUX_BUILD="$PWD/build"
  build build-win32
  # One wine at a time: each program is one test, and they share a prefix.
  ctest --test-dir build-win32 --output-on-failure
  build build-win32 package >/dev/null
  bash scripts/check_archive.sh win32 build-win32 build
}

stage_fuzz() {
  echo "== fuzzer: replay the corpus, then a minute of fuzzing"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DQUORB_FUZZ=ON -DQUORB_TESTS=OFF -DQUORB_BENCH=OFF -DQUORB_PYTHON=OFF \
    -DQUORB_SANITIZE=address,undefined,float-cast-overflow >/dev/null
  build build-fuzz
  ctest --test-dir build-fuzz --output-on-failure
}

stage_tsan() {
  echo "== frames, colors and banded frames on worker threads under ThreadSanitizer (clang)"
  configure build-tsan -DCMAKE_CXX_COMPILER=clang++ -DQUORB_SANITIZE=thread \
    -DQUORB_BENCH=OFF -DQUORB_PYTHON=OFF
  build build-tsan module_test plasma_animation quorb_tests
  TSAN_OPTIONS="halt_on_error=1 exitcode=66" QUORB_THREADS=7 \
    build-tsan/tests/module_test --gtest_brief=1 \
    --gtest_filter='Golden*:Module.LargeStacks*:Module.Animation*:Faults.OverwriteStoppedAtEveryByte'
  TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
    build-tsan/tests/quorb_tests --gtest_brief=1 --gtest_filter='Convert.*:NearestTable.*:BandedEncoder.*:GatheredColors.*:StreamedColors.*:IndexedDifferences.*'
}

stage_asan() {
  echo "== build and test with address and undefined-behaviour sanitizers, assertions on"
  configure build-asan -DQUORB_SANITIZE=address,undefined -DQUORB_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g"
  build build-asan
  run_ctest build-asan
}

# The module needs nothing newer than glibc 2.28 (module_symbol_versions);
# this shows it working on an older system than the one it was built on.
stage_oldlinux() {
  local root=$PWD/build-bullseye/root
  if [[ $(id -u) -ne 0 ]]; then
    echo "== older Linux: skipped; it needs root for debootstrap and chroot"
    return
  fi
  echo "== older Linux: quorb.so loaded by a C host on Debian 11 (glibc 2.31)"
  main_build
  if [[ ! -x $root/usr/bin/gcc ]]; then
    rm -rf build-bullseye
    mkdir -p build-bullseye
    if ! debootstrap --variant=minbase --include=gcc,libc6-dev bullseye \
      "$root" >build-bullseye/debootstrap.log 2>&1; then
      echo "skipped: debootstrap could not make the chroot" \
        "(build-bullseye/debootstrap.log)"
      rm -rf "$root"
      return
    fi
  fi
  rm -rf "$root/quorb" && mkdir "$root/quorb"
  cp build/quorb.so tests/c_host.c "$root/quorb/"
  chroot "$root" sh -ec 'cd /quorb && ldd --version | head -n 1 &&
    gcc -std=c99 -Wall -Werror -rdynamic c_host.c -ldl -o c_host &&
    ./c_host /quorb/quorb.so /quorb/serial.gif &&
    QUORB_THREADS=4 ./c_host /quorb/quorb.so /quorb/threads.gif'
  # The same bytes as the module writes here, for the same call.
  gcc -std=c99 -rdynamic tests/c_host.c -ldl -o build-bullseye/c_host
  build-bullseye/c_host build/quorb.so build-bullseye/here.gif >/dev/null
  cmp build-bullseye/here.gif "$root/quorb/serial.gif"
  cmp build-bullseye/here.gif "$root/quorb/threads.gif"
  build/tests/gif_composite "$root/quorb/threads.gif" build-bullseye/frames.rgb >/dev/null
  echo "the files written there are the ones written here, and giflib decodes them"
}

for stage in "${stages[@]}"; do
  "stage_$stage"
done
