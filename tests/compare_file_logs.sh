#!/bin/sh
# Runs the given Linux test programs with their file log in LOG/linux and
# compares it with LOG/windows, which the Windows build's programs wrote:
# the same files by name, byte for byte.
#   compare_file_logs.sh LOG PROGRAM...
set -eu
log=$1
shift
rm -rf "$log/linux"
mkdir -p "$log/linux"
for program in "$@"; do
  QUORB_FILE_LOG="$log/linux" "$program" --gtest_brief=1 >/dev/null
done
count=$(ls "$log/linux" | wc -l)
if [ "$count" -eq 0 ]; then
  echo "the Linux programs wrote no file" >&2
  exit 1
fi
diff -r "$log/linux" "$log/windows"
echo "$count files, the same in both builds"
