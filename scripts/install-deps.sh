#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: packages already present are skipped; apt-get runs only when something is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config brotli
  # program libraries
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev
  libasio-dev libcurl4-openssl-dev nlohmann-json3-dev
  libsodium-dev libarchive-dev libbrotli-dev libicu-dev libre2-dev libplist-dev
  # tests and benchmarks (xauth: for xvfb-run; dbus-x11: the session bus GTK's dconf asks for, which
  # otherwise comes as dbus-user-session with systemd)
  libgtest-dev libgmock-dev libbenchmark-dev
  nodejs minisign openssl python3 xvfb xauth xdotool dbus dbus-x11 socat imagemagick
  surf libarchive-tools desktop-file-utils xfwm4 x11-utils
  iproute2 util-linux x11-xkb-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all packages present"
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then sudo=(); else sudo=(sudo); fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
