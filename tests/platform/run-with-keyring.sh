#!/bin/sh
# Runs keychain tests against a throw-away gnome-keyring on a private session bus, so that they
# never see the user's own keyring. Usage: run-with-keyring.sh <test binary> <gtest filter>
# Exit status 77 (skipped) when the tools are missing.
set -eu

binary=$1
filter=$2

if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    echo "dbus-run-session or gnome-keyring-daemon not installed: skipped"
    exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"

export HOME="$scratch"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_STATE_HOME="$scratch/state"
export XDG_RUNTIME_DIR="$scratch/runtime"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
export VELARIN_PRIVATE_KEYRING=1

dbus-run-session -- sh -c '
    printf %s test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$0" --gtest_filter="$1"
' "$binary" "$filter"
