#!/bin/sh
# quorb.so loads on glibc 2.28 with GCC 8's runtime (RHEL 8; Ubuntu 20.04 has
# glibc 2.31): every versioned symbol it needs is at most
#   GLIBC_2.28      glibc 2.28
#   GCC_7.0.0       libgcc_s.so.1 of GCC 8 (its newest version node)
# and it needs no GLIBCXX_ or CXXABI_ symbol at all: it carries its own copy
# of the C++ library and exports none of it (zntFunction alone). The
# libraries it names are all in glibc or in GCC's libgcc_s.so.1.
#   check_symbol_versions.sh quorb.so
set -eu
module=$1
fail() {
  echo "$module: $1" >&2
  exit 1
}
# Symbols that may need a newer version than the limits above, one line
# each, "NAME VERSION why". None today.
allowed=""

# Every undefined dynamic symbol with its version: "NAME VERSION".
needs=$(objdump -T "$module" | awk '$0 ~ /\*UND\*/ && $(NF-1) ~ /^\(/ {
  version = $(NF-1); gsub(/[()]/, "", version); print $NF, version }')
[ -n "$needs" ] || fail "objdump -T shows no versioned symbol"

newer_than() {  # newer_than LIMIT VERSION: VERSION sorts after LIMIT
  [ "$1" != "$2" ] &&
    [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$2" ]
}
too_new=$(echo "$needs" | while read -r name version; do
  case $version in
    GLIBC_2.*) newer_than GLIBC_2.28 "$version" || continue ;;
    GCC_*) newer_than GCC_7.0.0 "$version" || continue ;;
    GLIBC_PRIVATE) ;;
    GLIBCXX_* | CXXABI_*) ;;
    *) continue ;;
  esac
  echo "$allowed" | grep -q "^$name $version " || echo "$name ($version)"
done)
[ -z "$too_new" ] || fail "needs what glibc 2.28 and GCC 8's libgcc_s lack, or the shared C++ library:
$too_new"

libraries=$(objdump -p "$module" | awk '$1 == "NEEDED" { print $2 }' | sort)
for library in $libraries; do
  case $library in
    libc.so.6 | libpthread.so.0 | ld-linux-x86-64.so.2 | libm.so.6) ;;
    libgcc_s.so.1) ;;  # the unwinder, which the host's exceptions also use
    *) fail "names $library, which an older system may lack" ;;
  esac
done

exports=$(objdump -T "$module" | awk '$0 !~ /\*UND\*/ && $2 == "g" { print $NF }')
[ "$exports" = zntFunction ] || fail "exports more than zntFunction: $exports"

newest() {
  echo "$needs" | awk -v prefix="$1" 'index($2, prefix) == 1 { print $2 }' |
    sort -V | tail -n 1
}
echo "$module: newest needs $(newest GLIBC_2.) and $(newest GCC_), no libstdc++;" \
  "names $(echo $libraries)"
