#!/usr/bin/env bash
# The examples folder runs on its own when copied elsewhere: its command
# files read only the files beside them (analysis.qor read the matrix from
# ../tests/data).
# Usage: examples_alone.sh QOR SOURCE_DIR
set -u
qor=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src/examples" "$work/examples"
cd "$work/examples" || exit 1
failures=0
for file in *.qor; do
  "$qor" <"$file" >"$file.out" 2>&1
  status=$?
  if [ "$status" != 0 ]; then
    echo "FAIL: $file ended with status $status"
    tail -n 20 "$file.out"
    failures=$((failures + 1))
  fi
  if grep -q "Can't open" "$file.out"; then
    echo "FAIL: $file reads a file that is not in the examples folder: $(grep "Can't open" "$file.out")"
    failures=$((failures + 1))
  fi
done
grep -q "Matrix (213x74, 16 states)" analysis.qor.out || { echo "FAIL: analysis.qor read no matrix"; failures=$((failures + 1)); }
[ "$failures" = 0 ] || exit 1
echo "ok: every command file of the examples runs in a copy of the folder"
