#!/usr/bin/env bash
# Every command that writes a file, on a full disk (/dev/full), past the
# file-size limit (ulimit -f 0) and in a folder where no other file can be
# made: the failure is reported naming the file, the batch run ends with
# status 1, and a file being rewritten keeps its old content byte for byte;
# one appended to keeps what it held. A program killed while it writes
# leaves the old file. Files left open when the input ends (without `quit`,
# or after an error) are closed whole, and a 3-D plot stays within its
# picture. Usage: written_files.sh QOR
set -u
qor=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
before=0
ok() {
  [ "$failures" = "$before" ] && echo "ok: $*"
  before=$failures
}

cat >data.qor <<'EOF'
xread 'four taxa' 2 4 a 01 b 10 c 11 d 00;
tread (0 1 (2 3)) * (0 2 (1 3));
proc/;
EOF
cat >merge_in.qor <<'EOF'
xread 2 4 a 01 b 10 c 11 d 00;
proc/;
EOF
cat >landmarks.qor <<'EOF'
xread 1 4 &[landmark 2d] a 0,0
b 4,0
c 2,3
d 1,1
;
tread ((a b) (c d));
proc/;
EOF
cat >points.tps <<'EOF'
LM=2
1 2
3 4
ID=one
LM=2
5 6
7 8
ID=two
LM=2
0 1
1 0
ID=three
LM=2
2 2
4 1
ID=four
EOF
cat >labels.nex <<'EOF'
#NEXUS
begin characters;
CHARSTATELABELS 1 colour / red blue, 2 size / small big;
end;
EOF

# The writers: a name, the data the commands need, and the commands, with
# @ for the file written.
writers=(
  "tsave parenthetical|data.qor|tsave *@; save; tsave /;"
  "tsave compact|data.qor|tsave @; save; tsave /;"
  "export nexus|data.qor|export * @;"
  "export newick|data.qor|export = @;"
  "export fasta|data.qor|export ! @;"
  "export tps|landmarks.qor|export | @ 0;"
  "dmerge|data.qor|dmerge @ merge_in.qor;"
  "lmbox|landmarks.qor|lmbox @ 0 0;"
  "ttags svg|data.qor|ttag *0; ttags & @;"
  "var graph|data.qor|macro=; var ! @; var !;"
  "barplot|data.qor|macro=; barplot open @; barplot close;"
  "cnames|data.qor|cnames | labels.nex @;"
  "log|data.qor|log @; length; log /;"
  "tree metafile|data.qor|log &@; tplot 0 1; log /&;"
  "dmerge tps|data.qor|dmerge | @ = . points.tps;"
)

# run_case NAME DATA COMMANDS TARGET: runs the commands on the data with
# TARGET for @ (quitting at the end), output in out.txt, status in $status.
run_case() {
  local commands=${3//@/$4}
  printf 'proc %s;\n%s\nquit;\n' "$2" "$commands" >run.qor
  "$qor" run.qor >out.txt 2>&1 </dev/null
  status=$?
}

# The failure names the file (a link to /dev/full is named by what it
# leads to where the writer resolves paths).
names_file() {
  grep -q -e "rror writing file \"\{0,1\}$1" -e "rror writing file \"/dev/full\"" out.txt
}

for entry in "${writers[@]}"; do
  IFS='|' read -r name data commands <<<"$entry"

  # A full disk.
  rm -f full.out
  ln -s /dev/full full.out
  run_case "$name" "$data" "$commands" full.out
  [ "$status" = 1 ] || fail "$name on a full disk: exit status $status, expected 1"
  names_file full.out || { fail "$name on a full disk: no failure naming the file"; cat out.txt; }
  rm -f full.out

  # Past the size limit, over a file that holds something already.
  printf 'old content\n\001\002\n' >kept.out
  cp kept.out kept.orig
  commands_here=${commands//@/kept.out}
  printf 'proc %s;\n%s\nquit;\n' "$data" "$commands_here" >run.qor
  (ulimit -f 0 && exec "$qor" run.qor </dev/null 2>&1) | cat >out.txt
  status=${PIPESTATUS[0]}
  [ "$status" = 1 ] || fail "$name past the size limit: exit status $status, expected 1"
  names_file "$work/kept.out" || names_file kept.out || { fail "$name past the size limit: no failure naming the file"; cat out.txt; }
  cmp -s kept.out kept.orig || fail "$name past the size limit: the old file was changed"
  # Nothing is left beside it.
  leftovers=$(ls -A | grep -c 'qor-') || true
  [ "$leftovers" = 0 ] || { fail "$name: temporary files left"; ls -A; }

  # And when it can be written, it is, with an exit status of 0.
  rm -f good.out
  run_case "$name" "$data" "$commands" good.out
  [ "$status" = 0 ] || { fail "$name: exit status $status on a writable file"; cat out.txt; }
  [ -s good.out ] || fail "$name: nothing written to a writable file"
  ok $name
done

# In a folder where no other file can be made (the file itself writable),
# an existing file is not rewritten in place, where a failed write would
# lose it: the command is refused and the file stays as it was. An append
# is written in place and keeps what the file held. Mode bits do not stop
# root: as root the runs are made as the user nobody.
as_user=()
[ "$(id -u)" = 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
mkdir locked
cp data.qor merge_in.qor landmarks.qor labels.nex points.tps locked/
chmod 755 "$work"
chmod 644 locked/*
if ! "${as_user[@]}" "$qor" --version >/dev/null 2>&1; then
  echo "skipped: a folder that cannot be written (qor cannot be run as another user here)"
else
  for entry in "${writers[@]}"; do
    IFS='|' read -r name data commands <<<"$entry"
    chmod 755 locked
    printf 'old content\n\001\002\n' >locked/kept.out
    chmod 666 locked/kept.out
    cp locked/kept.out kept.orig
    printf 'proc %s;\n%s\nquit;\n' "$data" "${commands//@/kept.out}" >locked/run.qor
    chmod 555 locked
    (cd locked && "${as_user[@]}" "$qor" run.qor </dev/null >../out.txt 2>&1)
    status=$?
    [ "$status" = 1 ] || fail "$name in a folder that cannot be written: exit status $status, expected 1"
    grep -q 'kept.out safely: its folder cannot be written' out.txt ||
      { fail "$name in a folder that cannot be written: not refused"; cat out.txt; }
    cmp -s locked/kept.out kept.orig || fail "$name in a folder that cannot be written: the old file was changed"
    ok $name in a folder that cannot be written
  done
  # Appending: the log and a tree file grow in place.
  chmod 755 locked
  printf 'old content\n' >locked/kept.log
  printf 'proc data.qor;\ntsave *kept.tre; save; tsave /;\n' >locked/run.qor
  (cd locked && "$qor" run.qor </dev/null >/dev/null 2>&1)
  chmod 666 locked/kept.log locked/kept.tre
  printf 'proc data.qor;\nlog +kept.log;\nquote appended here;\nlog /;\ntsave *kept.tre+; save 0; tsave /;\nkeep 0;\nproc kept.tre;\nquit;\n' >locked/run.qor
  chmod 555 locked
  (cd locked && "${as_user[@]}" "$qor" run.qor </dev/null >../out.txt 2>&1)
  status=$?
  [ "$status" = 0 ] || { fail "appending in a folder that cannot be written: exit status $status"; cat out.txt; }
  [ "$(head -n 1 locked/kept.log)" = "old content" ] || fail "appending a log in a folder that cannot be written: the old content is gone"
  grep -q 'appended here' locked/kept.log || fail "appending a log in a folder that cannot be written: nothing appended"
  grep -q '1 trees read (trees 2-2)' out.txt || { fail "appending trees in a folder that cannot be written: the file does not read back 3 trees"; cat out.txt; }
  ok appending in a folder that cannot be written
  # A file that may not be written names the reason.
  chmod 755 locked
  chmod 444 locked/kept.log
  printf 'proc data.qor;\nexport * kept.log;\nquit;\n' >locked/run.qor
  (cd locked && "${as_user[@]}" "$qor" run.qor </dev/null >../out.txt 2>&1)
  grep -q 'for writing... Permission denied' out.txt || { fail "a file that may not be written: no reason given"; cat out.txt; }
  ok a file that may not be written
fi
chmod -R u+w locked
rm -rf locked

# Appends past the size limit leave what the file held: a log, and a tree
# file whose closing command is written over by what is appended.
printf 'proc data.qor;\ntsave *kept.tre; save; tsave /;\n' >run.qor
"$qor" run.qor </dev/null >/dev/null 2>&1
printf 'old log\n' >kept.log
cp kept.tre kept.tre.orig
cp kept.log kept.log.orig
printf 'proc data.qor;\ntsave *kept.tre+; save; tsave /;\nlog +kept.log;\nlength;\nlog /;\nquit;\n' >run.qor
(ulimit -f 0 && exec "$qor" run.qor </dev/null 2>&1) | cat >out.txt
status=${PIPESTATUS[0]}
[ "$status" = 1 ] || fail "appends past the size limit: exit status $status, expected 1"
cmp -s kept.tre kept.tre.orig || { fail "an append past the size limit changed the tree file"; cat kept.tre; }
cmp -s kept.log kept.log.orig || fail "an append past the size limit changed the log"
ok appends past the size limit

# A tree metafile past the size limit: the old file stays until a picture
# is whole, and only diagrams that reached the file count as saved. A
# picture of one tree of four taxa takes about 1,300 bytes, of two about
# 2,400: under a limit of 2 Kbytes the first is saved, the second is not.
printf 'old picture\n' >kept.svg
printf 'proc data.qor;\nlog &kept.svg;\nquote opened;\n' >run.qor
(ulimit -f 0 && exec "$qor" run.qor </dev/null 2>&1) | cat >out.txt
[ "$(cat kept.svg)" = "old picture" ] || fail "a tree metafile opened over a file replaced it before a picture was whole"
printf 'proc data.qor;\nlog &kept.svg;\ntplot 0 1;\nlog /&;\nquit;\n' >run.qor
(ulimit -f 0 && exec "$qor" run.qor </dev/null 2>&1) | cat >out.txt
[ "$(cat kept.svg)" = "old picture" ] || fail "a tree metafile past the size limit: the old file was changed"
grep -q 'Closing tree metafile (0 tree diagrams saved)' out.txt || { fail "a tree metafile past the size limit: failed diagrams counted"; cat out.txt; }
(ulimit -f 2 && exec "$qor" run.qor </dev/null 2>&1) | cat >out.txt
grep -q 'Closing tree metafile (1 tree diagrams saved)' out.txt || { fail "a tree metafile of one diagram in 2 Kbytes: wrong count"; cat out.txt; }
{ [ "$(tail -c 7 kept.svg)" = "</svg>" ] && [ "$(wc -c <kept.svg)" -le 2048 ]; } ||
  { fail "a tree metafile of one diagram in 2 Kbytes: not one whole picture"; tail -c 200 kept.svg; }
ok tree metafile past the size limit

# A program killed while it writes a file leaves the old one, and what the
# killed write left beside it goes with the next write of that file.
mkfifo commands
for writer in "log kept.out; length;" "tsave *kept.out;"; do
  printf 'old content\n' >kept.out
  cp kept.out kept.orig
  # Emptied first: the program's own redirection comes only once the pipe
  # opens, and the "written" of the round before must not be read as this
  # round's.
  : >out.txt
  "$qor" <commands >out.txt 2>&1 &
  pid=$!
  exec 3>commands
  printf 'proc data.qor;\n%s\nquote written;\n' "$writer" >&3
  for _ in $(seq 1 400); do
    grep -q '^written' out.txt && break
    sleep 0.05
  done
  grep -q '^written' out.txt || fail "killed while writing ($writer): the commands did not run"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  exec 3>&-
  cmp -s kept.out kept.orig || fail "killed while writing ($writer): the old file was changed"
  leftovers=$(ls -A | grep -c 'qor-') || true
  [ "$leftovers" = 1 ] || { fail "killed while writing ($writer): expected the killed write's temporary file"; ls -A; }
  printf 'proc data.qor;\nexport * kept.out;\nquit;\n' >run.qor
  "$qor" run.qor </dev/null >/dev/null 2>&1
  grep -q '#NEXUS' kept.out || fail "killed while writing ($writer): the file is not written after"
  leftovers=$(ls -A | grep -c 'qor-') || true
  [ "$leftovers" = 0 ] || { fail "killed while writing ($writer): temporary files left"; ls -A; }
  ok killed while writing: $writer
done
rm -f commands

# A file that is replaced keeps its permissions.
printf 'old\n' >mode.out
chmod 640 mode.out
run_case "permissions" data.qor "export * @;" mode.out
[ "$(stat -c %a mode.out)" = 640 ] || fail "a replaced file lost its permissions ($(stat -c %a mode.out))"
grep -q '#NEXUS' mode.out || fail "the replaced file does not hold the export"

# A failed auto-save is an error of the run; its note stays.
ln -s /dev/full auto-1
printf 'proc data.qor;\ntsave !1 auto;\npause 2;\ntread (0 3 (1 2));\npause 2;\ntread (0 1 (2 3));\nquit;\n' >run.qor
"$qor" run.qor >out.txt 2>&1 </dev/null
status=$?
[ "$status" = 1 ] || fail "a failed auto-save: exit status $status, expected 1"
grep -q 'NOTE: Error writing file "auto-1": No space left on device' out.txt || { fail "a failed auto-save: no note"; cat out.txt; }
grep -q 'auto-saving turned off!' out.txt || fail "a failed auto-save: auto-saving not turned off"
rm -f auto-1
ok auto-save

# A file name longer than the output line is printed whole in the messages.
long=no_such_folder/$(printf 'n%.0s' $(seq 1 2020)).log
printf 'log %s;\nquit;\n' "$long" >run.qor
"$qor" run.qor >out.txt 2>&1 </dev/null
grep -q -F "Log file: $long" out.txt || fail "a long file name: not printed whole after \"Log file:\""
grep -q -F "Cannot open file $long" out.txt || fail "a long file name: not printed whole in the error"
ok a long file name

# Files left open when the input ends without quit, and when an error ends
# a command file: every picture is closed whole, the tree file gets its
# trailer.
for ending in "no quit" "an error"; do
  rm -f g1.svg g2.svg t.svg b.svg x.tre
  {
    printf 'proc data.qor;\nmacro=;\nvar = 0, 4 x 10, 4 y 20, 4 z;\n'
    printf 'setarray 4 x 0 1 2 3; setarray 4 y 3 1 2 0; setarray 4 z 5 6 7 8;\n'
    printf 'var ! g1.svg first;\nvar |(0,0) + 0 0 0 x y z;\n'
    printf 'ttag *0; ttags & t.svg;\nbarplot open b.svg;\ntsave *x.tre; save;\n'
    [ "$ending" = "an error" ] && printf 'no_such_command;\n'
  } >open.qor
  if [ "$ending" = "no quit" ]; then
    "$qor" <open.qor >out.txt 2>&1
  else
    "$qor" open.qor >out.txt 2>&1 </dev/null
  fi
  status=$?
  want=0
  [ "$ending" = "an error" ] && want=1
  [ "$status" = "$want" ] || fail "files left open, $ending: exit status $status, expected $want"
  for f in g1.svg t.svg b.svg; do
    [ "$(tail -c 7 "$f" 2>/dev/null)" = "</svg>" ] || { fail "files left open, $ending: $f is not closed"; tail -c 100 "$f"; }
  done
  [ "$(tail -c 9 x.tre 2>/dev/null)" = ";
proc-;" ] || { fail "files left open, $ending: x.tre has no trailer"; cat x.tre; }
  ok files left open, $ending
done

# A 3-D plot turned so that its box would reach below the picture stays
# within the picture's width and height.
printf 'macro=;\nvar = 0, 4 x 10, 4 y 20, 4 z;\nsetarray 4 x 0 1 2 3; setarray 4 y 3 1 2 0; setarray 4 z 5 6 7 8;\n' >plot.qor
for angles in "0,0" "90,90" "60,30" "20,80" "45,45"; do
  printf 'var ! p.svg;\nvar |(%s) + 0 0 0 x y z;\nvar !;\n' "$angles" >>plot.qor
  printf 'var \\ 600 400/40x2x1;\nvar ! q.svg;\nvar |(%s) + 0 0 0 x y z;\nvar != 1; var |(%s) 0 0 0 x y z;\nvar !;\nvar \\ 1500 1500;\n' \
    "$angles" "$angles" >>plot.qor
  printf 'quit;\n' >>plot.qor
  "$qor" plot.qor >out.txt 2>&1 </dev/null
  for f in p.svg q.svg; do
    size=$(grep -o '<svg width="[0-9.]*" height="[0-9.]*"' "$f" | grep -o '[0-9.]*' | tr '\n' ' ')
    read -r width height <<<"$size"
    # Every coordinate: x/y attributes and the points of polygons.
    bad=$(grep -o -e '[xy][12]\{0,1\}="-\{0,1\}[0-9.]*"' -e '[0-9.-]*,[0-9.-]*' "$f" |
      awk -v w="$width" -v h="$height" -F'[="",]' '
        /^x/ { v = $3 + 0; if (v < 0 || v > w) print }
        /^y/ { v = $3 + 0; if (v < 0 || v > h) print }
        /^[0-9-]/ { if ($1 + 0 < 0 || $1 + 0 > w || $2 + 0 < 0 || $2 + 0 > h) print }')
    [ -z "$bad" ] || fail "3-D plot at ($angles) in $f reaches out of its ${width}x$height picture: $(echo "$bad" | head -3 | tr '\n' ' ')"
  done
  sed -i '4,$d' plot.qor
done
ok 3-D plots

[ "$failures" = 0 ]
