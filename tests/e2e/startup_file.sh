#!/usr/bin/env bash
# The start-up file autoqor.qor of the working folder runs first, each of
# its commands, before the commands of standard input. Usage:
# startup_file.sh QOR
set -u
qor=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
printf 'quote first of the start-up file;\nrseed 77;\nproc/;\n' > autoqor.qor
printf 'rseed;\nquote typed;\n' | "$qor" > out.txt 2>&1
if grep -qxF 'first of the start-up file' out.txt && grep -q 'Random seed is 77' out.txt &&
   grep -qxF 'typed' out.txt; then
  echo "ok: the start-up file ran"
  exit 0
fi
echo "FAIL: the start-up file did not run its commands"
cat out.txt
exit 1
