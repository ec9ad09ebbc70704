#!/usr/bin/env bash
# Checks an archive that `cmake --build B --target package` made: it holds
# exactly its listed files, its modules are stripped and name the build's
# debug file, and the module unpacked from it loads into our stand-in host
# (the example program, which loads it by its full path) and writes a GIF
# that giflib decodes. The Linux archive's Python package also writes a GIF
# from outside the source tree, and its quorb program runs.
#   check_archive.sh linux BUILD            (BUILD: a Linux build)
#   check_archive.sh win32 BUILD-WIN32 BUILD  (the Windows archive, under wine;
#                                            BUILD's giflib tool decodes)
set -euo pipefail
kind=$1
build=$(cd "$2" && pwd)
decoder_build=$(cd "${3:-$2}" && pwd)
version=$(sed -n 's/^project(quorb VERSION \([0-9.]*\).*/\1/p' \
  "$(dirname "$0")/../CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ $kind == linux ]]; then
  name=quorb-$version-Linux-x86_64
  archive=$build/$name.tar.gz
  expected="bin/quorb
include/quorb/quorb.h
lib/cmake/quorb/quorbConfig.cmake
lib/cmake/quorb/quorbConfigVersion.cmake
lib/cmake/quorb/quorbTargets.cmake
lib/cmake/quorb/quorbTargets-relwithdebinfo.cmake
lib/libquorb.a
lib/libquorb.so.$version
lib/pkgconfig/quorb.pc
lib/python3/dist-packages/quorb/__init__.py
lib/python3/dist-packages/quorb/__main__.py
lib/python3/dist-packages/quorb/_calls.py
lib/python3/dist-packages/quorb/_checks.py
lib/python3/dist-packages/quorb/_encoder.py
lib/python3/dist-packages/quorb/_errors.py
lib/python3/dist-packages/quorb/_files.py
lib/python3/dist-packages/quorb/_frames.py
lib/python3/dist-packages/quorb/_host.cpython-311-x86_64-linux-gnu.so
lib/python3/dist-packages/quorb/_host.pyi
lib/python3/dist-packages/quorb/_plan.py
lib/python3/dist-packages/quorb/_temporary.py
lib/python3/dist-packages/quorb/_writer.py
lib/python3/dist-packages/quorb/matplotlib.py
lib/python3/dist-packages/quorb/_version.py
lib/python3/dist-packages/quorb/py.typed
lib/python3/dist-packages/quorb/quorb.so
lib/quorb/quorb.so
share/doc/quorb/CHANGELOG.md
share/doc/quorb/c-api.md
share/doc/quorb/cli.md
share/doc/quorb/LICENSE
share/doc/quorb/THIRD-PARTY-NOTICES.md
share/doc/quorb/README.md
share/doc/quorb/reference.md"
  module=lib/quorb/quorb.so
else
  name=quorb-$version-win32
  archive=$build/$name.zip
  expected="CHANGELOG.md
LICENSE
README.md
THIRD-PARTY-NOTICES.md
quorb.dll
reference.md"
  module=quorb.dll
fi

[[ -f $archive ]] || { echo "no archive $archive" >&2; exit 1; }
(cd "$work" && cmake -E tar xf "$archive")
actual=$(cd "$work/$name" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [[ $actual != "$(echo "$expected" | LC_ALL=C sort)" ]]; then
  echo "$archive holds other files than listed:" >&2
  diff <(echo "$expected" | LC_ALL=C sort) <(echo "$actual") >&2 || true
  exit 1
fi

# Stripped, the module naming the debug file the build made.
stripped=(python3 "$(dirname "$0")/check_stripped.py")
if [[ $kind == linux ]]; then
  "${stripped[@]}" --debug "$build/quorb.so.debug" "$work/$name/$module" \
    --debug "$build/quorb.so.debug" "$work/$name/lib/python3/dist-packages/quorb/quorb.so" \
    "$work/$name"/lib/python3/dist-packages/quorb/_host.*.so "$work/$name/bin/quorb"
else
  "${stripped[@]}" --tools i686-w64-mingw32- \
    --debug "$build/quorb.dll.debug" "$work/$name/$module"
fi
echo "$(basename "$archive"): $(stat -c %s "$archive" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta') bytes"

out=$work/example.gif
if [[ $kind == linux ]]; then
  "$build/plasma_animation" "$work/$name/$module" "$out" >/dev/null
else
  # The module by its full Windows path (wine's Z: drive is /), from the
  # unpacked folder, which holds no DLL beside it: the example, then the
  # module tests on it.
  wine_run() {
    env WINEDEBUG=-all WINEPREFIX="$build/wine-prefix" \
      "WINEDLLOVERRIDES=mscoree,mshtml=" wine "$@"
  }
  unpacked_module="Z:${work//\//\\}\\$name\\$module"
  wine_run "$build/plasma_animation.exe" "$unpacked_module" \
    "Z:${out//\//\\}" >/dev/null
  if ! QUORB_MODULE=$unpacked_module wine_run "$build/module_test.exe" \
    --gtest_brief=1 >"$work/module_test.log" 2>&1; then
    cat "$work/module_test.log" >&2
    exit 1
  fi
  echo "module_test passes on the unpacked quorb.dll"
fi
"$decoder_build/tests/gif_composite" "$out" "$work/frames.rgb" >/dev/null

if [[ $kind == linux ]]; then
  # The program, unpacked: its version, and a GIF from a Y4M stream of two
  # gray 4 x 2 frames on standard input.
  "$work/$name/bin/quorb" --version | grep -qx "quorb $version (.*)"
  {
    printf 'YUV4MPEG2 W4 H2 F10:1 Cmono\nFRAME\n'
    printf '\x10\x40\x80\xeb\xeb\x80\x40\x10'
    printf 'FRAME\n'
    printf '\x80\x80\x80\x80\x10\x10\x10\x10'
  } | "$work/$name/bin/quorb" -o "$work/program.gif" -
  "$decoder_build/tests/gif_composite" "$work/program.gif" "$work/program.rgb" |
    grep -qx "2 2 4"
  (cd "$work" && PYTHONPATH="$work/$name/lib/python3/dist-packages" /usr/bin/python3 \
    -m quorb demo demo.gif >/dev/null)
  "$decoder_build/tests/gif_composite" "$work/demo.gif" "$work/demo.rgb" >/dev/null
fi
echo "$(basename "$archive"): its $(echo "$expected" | wc -l) files; the module writes GIFs that giflib decodes"
