#!/usr/bin/env bash
# Installs the Debian packages that building and testing VELDRIX needs, and only
# those that are missing (apt-get update runs only when something is).
#   install-deps.sh        everything (`make test`)
#   install-deps.sh run    what `make run` needs: the Windows build and Wine, no native tests
set -euo pipefail

run_packages=(
  cmake make googletest                             # the build (the tests' CMake files read googletest)
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64  # the Windows programs
  wine wine64 fonts-wine xvfb xauth socat x11-utils  # running them for real
  fonts-ipafont-gothic imagemagick                  # Japanese captions, screenshots
  locales                                           # ja_JP.UTF-8: Wine's Japanese UI language for the tests
)
packages=("${run_packages[@]}"
  g++ libgtest-dev python3 xdotool                  # native build, unit tests, test peers, X input
  clang libclang-rt-14-dev                          # the sanitizers and fuzzing
  libx11-dev                                        # the bench's look at the X pointer
  mbpoll python3-pymodbus                           # real Modbus TCP clients for the end-to-end tests
  sigrok-cli                                        # reads back the VCD files VELDRIX writes
  mosquitto mosquitto-clients python3-paho-mqtt     # a real MQTT broker and clients for the MQTT core's test
)
[ "${1:-}" = run ] && packages=("${run_packages[@]}")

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

# Wine takes the UI language from the locale: the tests that run VELDRIX as a
# Japanese Windows would (LANG=ja_JP.UTF-8) need that locale generated. Only
# when it is missing; the other entries of /etc/locale.gen stay as they are.
if ! locale -a 2>/dev/null | grep -qiE '^ja_JP\.utf-?8$'; then
  echo "generating the ja_JP.UTF-8 locale"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  if grep -qE '^[# ]*ja_JP\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i -E 's/^[# ]*(ja_JP\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  else
    echo 'ja_JP.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen
fi
