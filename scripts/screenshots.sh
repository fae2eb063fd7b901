#!/usr/bin/env bash
# Pictures of every screen in the light and the dark appearance: the welcome and registration, each
# sidebar section, each sheet, the confirmation page, the settings window and a tab that cannot
# open; then the signed-in screens at the default and the minimum window size with a call's banner
# over them (named …-call).
#
#   scripts/screenshots.sh [build-dir] [output-dir]
#
# Runs the development tool velarin_dev_screenshots offscreen against velarin-dev's built-in service,
# signed in to a seeded administrator account by itself. Its data live in a temporary folder, with a
# private runtime folder and home, so neither the user's settings nor their keyring are touched.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="${2:-$build/screenshots}"
tool="$build/dev/launcher/velarin_dev_screenshots"

cmake --build "$build" --target velarin_dev_screenshots

mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p -m 700 "$home/config" "$home/data" "$home/cache" "$home/runtime"

run=("$tool" --out "$out" --appearance both)
# The desktop's colour-scheme portal is asked over the session bus; a private bus keeps it quiet.
if command -v dbus-run-session >/dev/null; then
  run=(dbus-run-session -- "${run[@]}")
fi
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 "${run[@]}"
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 "${run[@]}" --call
echo "screenshots in $out"
