#!/bin/bash
# Starts qorw under a virtual X display on a command file that reads a
# matrix, runs a search and draws the tree in the tree preview, puts the
# preview beside the main window, grabs the screen until the picture shows
# the windows and the tree's lines, and checks it.
#   xvfb_screenshot.sh QORW GRAB DATA_DIR OUT.png
set -u
self=$(readlink -f "$0")
qorw=$(readlink -f "$1") grab=$(readlink -f "$2") data=$(readlink -f "$3") out=$(readlink -m "$4")
if [ "${5:-}" != inside ]; then
  [ -n "${QOR_SCREENSHOT_DIR:-}" ] && export QOR_SCREENSHOT_DIR=$(readlink -m "$QOR_SCREENSHOT_DIR")
  # An example folder of its own: the paths the display shows are no
  # developer's.
  work=$(mktemp -d /tmp/qor-example.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  cp "$data/eight_steps.qor" "$data/draw_tree.qor" "$work/"
  cd "$work"
  export XDG_CONFIG_HOME="$work/config"
  # A white root window: what is dark on the screen was drawn.
  xvfb-run -a -s "-screen 0 1800x830x24 -wr" bash "$self" "$qorw" "$grab" "$data" "$out" inside
  exit $?
fi
# The real X display, whatever the caller's platform.
export QT_QPA_PLATFORM=xcb
# A small window manager, as on a desktop: it frames the windows and places
# those the program does not place itself.
wm_pid=
if command -v openbox > /dev/null 2>&1; then
  openbox > openbox.log 2>&1 &
  wm_pid=$!
  sleep 1
fi
"$qorw" draw_tree.qor > qorw.log 2>&1 &
pid=$!
"$grab" "$out" 240 beside
status=$?
# At rest (the file read, the tree drawn, nothing running) the program
# blocks on its events: over 3 s it may use 5 % of one core at the most.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
if [ $status -eq 0 ] && [ -r "/proc/$pid/stat" ]; then
  before=$(cpu_ticks)
  sleep 3
  after=$(cpu_ticks)
  ticks=$(getconf CLK_TCK)
  # Percent of one core: ticks used over the 3 s.
  idle_cpu=$(((after - before) * 100 / (3 * ticks)))
  echo "idle CPU of qorw over 3 s: ${idle_cpu} % of one core"
  if [ "$idle_cpu" -ge 5 ]; then
    echo "qorw used ${idle_cpu} % of a core while it waited for input (5 % at the most)"
    status=1
  fi
fi
kill "$pid" 2> /dev/null
wait "$pid" 2> /dev/null
if [ -n "$wm_pid" ]; then
  kill "$wm_pid" 2> /dev/null
  wait "$wm_pid" 2> /dev/null
fi
# The picture of the main window in the README (QOR_SCREENSHOT_DIR=docs).
if [ $status -eq 0 ] && [ -n "${QOR_SCREENSHOT_DIR:-}" ]; then
  cp "$out" "$QOR_SCREENSHOT_DIR/qorw-main-window.png"
fi
if [ $status -ne 0 ]; then
  echo "the screen did not show the window and the tree"
  cat qorw.log
fi
exit $status
