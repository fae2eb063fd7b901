#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the application and the tests need.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config ccache mold clang-format
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-multimedia-dev qt6-translations-l10n
  qcoro-qt6-dev libssl-dev libsecret-1-dev libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  gnome-keyring dbus dbus-x11 libglib2.0-bin adwaita-icon-theme libqt6svg6
  libtgowt-dev libprotobuf-dev protobuf-compiler
  # The startup benchmark's window watch.
  libxcb1-dev
  # Tests run under an X server with a window manager (tests/support/run-with-window-manager.sh).
  xvfb openbox xdotool x11-utils
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libavutil-dev libswresample-dev ffmpeg
  # Qt Multimedia's camera recording (H.264, AAC, QuickTime) and the voice test's private sound server.
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  gstreamer1.0-libav gstreamer1.0-pulseaudio pulseaudio
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
