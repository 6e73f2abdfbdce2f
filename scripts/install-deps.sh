#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with (through sudo when not root).
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
PACKAGES=(build-essential cmake pkg-config binutils clang libclang-rt-14-dev
          libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
          sox libsndfile1-dev libmuparser-dev locales
          clang-format libcairo2-dev libpango1.0-dev fonts-dejavu-core libsamplerate0-dev
          libsoxr-dev libboost-dev chromium
          sound-icons alsa-utils)  # real recordings the WAV tool tests read
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
