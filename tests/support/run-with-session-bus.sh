#!/bin/sh
# Runs D-Bus tests on a private session bus that starts no services, so that they never reach the
# user's own notification server. Usage: run-with-session-bus.sh <test binary> <gtest filter>
# Exit status 77 (skipped) when dbus-run-session is missing.
set -eu

binary=$1
filter=$2
here=$(dirname "$0")

if ! command -v dbus-run-session >/dev/null 2>&1; then
    echo "dbus-run-session not installed: skipped"
    exit 77
fi

export VELARIN_PRIVATE_SESSION_BUS=1
exec dbus-run-session --config-file="$here/private-session-bus.conf" -- "$binary" --gtest_filter="$filter"
