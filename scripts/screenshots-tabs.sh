#!/usr/bin/env bash
# Pictures of the tabs window and of the shared view atoms in the light and the dark appearance.
#
#   scripts/screenshots-tabs.sh [build-dir] [output-dir]
#
# Runs the development tool velarin_dev_tabs_screenshots under a virtual X server,
# with a private settings folder and a private D-Bus session, so neither the user's settings nor
# their keyring are touched. Writes tabs-light.png, tabs-dark.png, atoms-light.png, atoms-dark.png.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="${2:-$build/screenshots}"
tool="$build/dev/screenshots/velarin_dev_tabs_screenshots"

if [ ! -x "$tool" ]; then
  cmake --build "$build" --target velarin_dev_tabs_screenshots
fi

need=()
command -v xvfb-run >/dev/null || need+=(xvfb xauth)
command -v dbus-run-session >/dev/null || need+=(dbus)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${need[@]}"
fi

mkdir -p "$out"
for appearance in light dark; do
  home="$(mktemp -d)"
  mkdir -p -m 700 "$home/config" "$home/data" "$home/runtime"
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
    QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1600x1000x24" \
    dbus-run-session -- "$tool" --tabs 3 --appearance "$appearance" \
      --screenshot "$out/tabs-$appearance.png" --gallery "$out/atoms-$appearance.png"
  rm -rf "$home"
done
echo "screenshots in $out"
