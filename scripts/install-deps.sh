#!/usr/bin/env bash
# Installs the Debian packages that building and testing VELDRIX needs, and only
# those that are missing (apt-get update runs only when something is).
set -euo pipefail

packages=(
  cmake make g++ googletest libgtest-dev python3    # native build, unit tests, test peers
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64  # the Windows program
  wine wine64 fonts-wine xvfb xauth socat xdotool x11-utils  # running it for real
  fonts-ipafont-gothic imagemagick                  # Japanese captions, screenshots
  clang libclang-rt-14-dev                          # fuzzing and sanitizers
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
