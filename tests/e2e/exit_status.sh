#!/usr/bin/env bash
# The exit status of batch runs: 0 when every command ran, 1 when a command
# ended in an error (or a file named as an argument could not be opened),
# 130 after an interruption. Usage: exit_status.sh QOR DATA_DIR
set -u
qor=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

expect() {  # expect STATUS DESCRIPTION -- command...
  local want=$1 what=$2
  shift 3
  "$@" >out.txt 2>err.txt </dev/null
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: exit status $got, expected $want"
    cat out.txt err.txt
    failures=$((failures + 1))
  else
    echo "ok: $what ($got)"
  fi
}

expect_says() {  # expect_says STATUS DESCRIPTION MESSAGE -- command...: the status, the message, no leaked internals
  local want=$1 what=$2 message=$3
  shift 4
  "$@" >out.txt 2>err.txt </dev/null
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: exit status $got, expected $want"
    failures=$((failures + 1))
  elif ! grep -qxF -- "$message" out.txt err.txt; then
    echo "FAIL: $what: no line \"$message\""
    failures=$((failures + 1))
  elif grep -qE 'Menu|^p  |Reading from' out.txt err.txt; then
    echo "FAIL: $what: internal words leak out"
    failures=$((failures + 1))
  else
    echo "ok: $what ($got)"
    return
  fi
  cat out.txt err.txt
}

mkdir adir
expect_says 2 "an unknown option" "Unknown option -x; see qor --help" -- "$qor" -x
expect_says 2 "an unknown long option" "Unknown option --bogus; see qor --help" -- "$qor" --bogus
expect_says 0 "--help before a command text" "Usage: qor [FILE]... [;COMMANDS]" -- "$qor" --help ";mxram"
expect_says 1 "a missing command file" "Can't open nosuch.qor: No such file or directory" -- "$qor" nosuch.qor
expect_says 1 "a folder as a command file" "adir is a folder, not a file" -- "$qor" adir
expect_says 1 "a folder to proc" "$work/adir is a folder, not a file " -- "$qor" ";proc adir;"

printf 'proc %s/vinther2008.qor;\nmult 2=tbr;\nquit;\n' "$data" >good.run
printf 'proc %s/vinther2008.qor;\nlength;\nquit;\n' "$data" >fails.run

expect 0 "every command ran" -- "$qor" good.run
cp good.run "with blank.run"
expect 0 "a command file with a blank in its name" -- "$qor" "with blank.run"
expect 1 "a command file that cannot be opened" -- "$qor" nonexistent.run
expect 1 "a command in a command file fails" -- "$qor" fails.run
expect 1 "an error in the commands of the arguments" -- "$qor" ";length;"
expect 0 "the commands of the arguments run" -- "$qor" ";mxram 20;"
expect 1 "an error on standard input" -- bash -c "printf 'length;\n' | '$qor'"
expect 1 "binary standard input stops" -- timeout 20 bash -c "head -c 100000 /dev/zero | '$qor'"
ln -s /dev/full full_log.txt
expect 1 "a log that cannot be written" -- "$qor" ";log full_log.txt; mxram 20;"

# A long search from a command file, interrupted: the search stops softly
# and the run ends with the status of an interruption.
printf 'proc %s/laurasiatherian.qor;\nhold 10000;\nmult 100000=tbr hold 100;\nquit;\n' "$data" >long.run
"$qor" long.run >long.txt 2>&1 </dev/null &
pid=$!
for _ in $(seq 1 100); do  # wait until the search has begun
  grep -q 'Reading from' long.txt 2>/dev/null && break
  sleep 0.1
done
sleep 1
kill -INT "$pid"
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  echo "FAIL: qor did not stop after SIGINT"
  failures=$((failures + 1))
else
  wait "$pid"
  got=$?
  if [ "$got" != 130 ]; then
    echo "FAIL: interrupted search: exit status $got, expected 130"
    cat long.txt
    failures=$((failures + 1))
  else
    echo "ok: interrupted search (130)"
  fi
fi

[ "$failures" = 0 ]
