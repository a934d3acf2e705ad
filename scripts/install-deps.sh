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
)
packages=("${run_packages[@]}"
  g++ libgtest-dev python3 xdotool                  # native build, unit tests, test peers, X input
  clang libclang-rt-14-dev                          # the sanitizers and fuzzing
  libx11-dev                                        # the bench's look at the X pointer
  mbpoll python3-pymodbus                           # real Modbus TCP clients for the end-to-end tests
  sigrok-cli                                        # reads back the VCD files VELDRIX writes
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
