#!/usr/bin/env bash
# Inside the display and the session bus of bench/run.sh: a window manager and a
# tray host for the run, then the bench. Both are ended, by their own ids, when
# the bench ends.
set -uo pipefail
bench=$1
shift

openbox >/dev/null 2>&1 &
wm=$!
trayer --edge top --align right --widthtype request --height 24 --transparent false \
    >/dev/null 2>&1 &
tray=$!
cleanup() {
    kill "$tray" "$wm" 2>/dev/null
    wait "$tray" "$wm" 2>/dev/null
}
trap cleanup EXIT

# The bench waits for both to be up before it starts anything.
status=0
"$bench" "$@" || status=$?
exit "$status"
