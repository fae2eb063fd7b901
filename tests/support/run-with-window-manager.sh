#!/bin/sh
# Runs widget tests on a private X server with a window manager, which decides which window gets the
# keyboard as a desktop does (the offscreen platform gives it to every window it shows); the tests
# press keys through the server with xdotool.
# Usage: run-with-window-manager.sh <test binary> <gtest filter>
# Exit status 77 (skipped) when Xvfb, openbox, xdotool or xprop is missing.
set -eu

binary=$1
filter=$2

for tool in Xvfb openbox xdotool xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool not installed: skipped"
        exit 77
    fi
done

folder=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$folder/display" 2>/dev/null &
server=$!
openbox_pid=
cleanup() {
    [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null || true
    kill "$server" 2>/dev/null || true
    rm -rf "$folder"
}
trap cleanup EXIT
for _ in $(seq 100); do
    [ -s "$folder/display" ] && break
    sleep 0.1
done
DISPLAY=":$(cat "$folder/display")"
export DISPLAY
# Its settings, log and cache stay in the scratch folder.
HOME="$folder" XDG_CONFIG_HOME="$folder/config" XDG_DATA_HOME="$folder/data" XDG_CACHE_HOME="$folder/cache" \
    XDG_STATE_HOME="$folder/state" openbox --sm-disable >/dev/null 2>&1 &
openbox_pid=$!
# The manager owns the screen once it has set its check window.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
QT_QPA_PLATFORM=xcb "$binary" --gtest_filter="$filter"
