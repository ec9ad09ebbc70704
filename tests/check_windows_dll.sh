#!/bin/sh
# The module as built for Windows: a 32-bit DLL whose only export is
# zntFunction, undecorated, which imports the array operations from
# libzn.dll and the error call from libznt.dll, and no DLL but those and the
# system's.
#   check_windows_dll.sh OBJDUMP quorb.dll
set -eu
dump=$("$1" -p "$2")
fail() {
  echo "$2: $1" >&2
  exit 1
}
echo "$dump" | grep -q "file format pei-i386" || fail "not a 32-bit DLL" "$2"
exports=$(echo "$dump" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] *//p' | sort | tr '\n' ' ')
[ "$exports" = "zntFunction " ] || fail "exports: $exports" "$2"
# The names imported from one DLL: the lines after its "DLL Name" up to the
# next blank line.
imports() {
  echo "$dump" | awk -v dll="$1" '
    /DLL Name:/ { inside = ($3 == dll); next }
    inside && /^$/ { inside = 0 }
    inside && NF >= 3 && $1 ~ /^[0-9a-f]+$/ { print $NF }'
}
for name in znGetDimensions_700 znGetNumberOfDimensions_700 znIsUint8 \
  znIsDouble znIsEmpty znIsChar znGetData znGetPr znGetM znGetN \
  znGetString_700 znCalloc znFree; do
  imports libzn.dll | grep -qx "$name" || fail "$name not from libzn.dll" "$2"
done
imports libznt.dll | grep -qx zntErrMsgIdAndTxt ||
  fail "zntErrMsgIdAndTxt not from libznt.dll" "$2"
# Beside the host's two, only DLLs that every Windows has: the C++ runtime
# is linked in, so a host that loads the module by full path from another
# folder finds everything it needs.
dlls=$(echo "$dump" | awk '/DLL Name:/ { print $3 }' | LC_ALL=C sort | tr '\n' ' ')
[ "$dlls" = "KERNEL32.dll libzn.dll libznt.dll msvcrt.dll " ] ||
  fail "needs these DLLs: $dlls" "$2"
echo "$2: exports zntFunction alone; imports libzn.dll and libznt.dll, and" \
  "only KERNEL32.dll and msvcrt.dll besides"
