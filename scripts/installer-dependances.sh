#!/usr/bin/env bash
# Installs what the project needs on Debian 12 and is missing: the -dev
# packages and tools through apt-get, the front end's packages through npm ci.
# Safe to run again: it installs only what is absent.
set -euo pipefail
cd "$(dirname "$0")/.."

PAQUETS=(
  # build
  build-essential cmake ninja-build pkg-config git
  # libraries
  libwebkit2gtk-4.1-dev libgtk-3-dev libboost1.81-dev libssl-dev nlohmann-json3-dev libspdlog-dev
  libsecret-1-dev libsodium-dev libcurl4-openssl-dev libudev-dev libevdev-dev libbrotli-dev
  libgtest-dev libgmock-dev
  # front end
  nodejs npm librsvg2-bin
  # tests: display, WebDriver, browser, credential store, real peers
  xvfb xauth webkit2gtk-driver chromium dbus dbus-x11 gnome-keyring libsecret-tools at-spi2-core
  fonts-dejavu-core fonts-noto-color-emoji imagemagick obs-studio lsof procps xdg-utils ffmpeg xclip xdotool
  # music download, and what WebKitGTK's media playback needs for every
  # accepted format (VP9 in MP4 for the transition video among them)
  yt-dlp gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  gstreamer1.0-gl
  # benchmarks: the peers they are compared with
  nginx wrk
)
# KIVO_FUZZ=1: also the fuzzing compiler (libFuzzer needs clang; 16 is the
# first whose C++23 mode compiles libstdc++ 12's std::expected). Not for CI.
if [[ "${KIVO_FUZZ:-}" == 1 ]]; then PAQUETS+=(clang-16 libclang-rt-16-dev); fi

manquants=()
for p in "${PAQUETS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # nodejs/npm may come from elsewhere than Debian (a newer Node on PATH)
    if [[ "$p" == nodejs || "$p" == npm ]] && command -v "${p/nodejs/node}" >/dev/null; then continue; fi
    manquants+=("$p")
  fi
done

if ((${#manquants[@]})); then
  echo "[dépendances] installation : ${manquants[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${manquants[@]}"
fi

# Front-end packages, from the committed lock file.
if [[ ! -f front/node_modules/.package-lock.json || front/package-lock.json -nt front/node_modules/.package-lock.json ]]; then
  echo "[dépendances] npm ci (front/)"
  (cd front && npm ci --no-audit --no-fund --loglevel=error)
fi
