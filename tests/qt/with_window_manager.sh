#!/bin/bash
# Runs the window tests of the filter on a virtual X display with a small
# window manager (openbox) that frames the windows, as on a desktop.
#   with_window_manager.sh QOR_QT_TESTS FILTER
set -u
self=$(readlink -f "$0") tests=$(readlink -f "$1") filter=$2
if [ "${3:-}" != inside ]; then
  work=$(mktemp -d /tmp/qor-wm.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  export XDG_CONFIG_HOME="$work/config"
  xvfb-run -a -s "-screen 0 1600x1000x24" bash "$self" "$tests" "$filter" inside
  exit $?
fi
export QT_QPA_PLATFORM=xcb
wm_pid=
if command -v openbox > /dev/null 2>&1; then
  openbox > openbox.log 2>&1 &
  wm_pid=$!
fi
# The tests wait for the window manager themselves (they skip without one).
"$tests" --gtest_filter="$filter"
status=$?
if [ -n "$wm_pid" ]; then
  kill "$wm_pid" 2> /dev/null
  wait "$wm_pid" 2> /dev/null
fi
exit $status
