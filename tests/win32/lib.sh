# shellcheck shell=bash
# Shared steps of the Wine tests of VELDRIX.exe: a private copy of the program,
# the inspect helper, the peer end of a pty COM port, and checks that count.

WT_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=../../scripts/winenv.sh
source "$WT_ROOT/scripts/winenv.sh"

WT_BUILD="$WT_ROOT/build/windows"
MAIN_TITLE="VELDRIX Ver.2019.04.07"
BOX_TITLE="Veldrix"  # the program title: the exe name before its first full stop, then lower case
WT_FAILURES=0
VELDRIX_PID=""

inspect() { wine "$WT_BUILD/inspect.exe" "$@"; }

pass() { echo "ok   - $*"; }
fail() {
  echo "FAIL - $*"
  WT_FAILURES=$((WT_FAILURES + 1))
}
# expect_eq DESCRIPTION ACTUAL EXPECTED
expect_eq() {
  if [ "$2" == "$3" ]; then pass "$1"; else fail "$1: got [$2], expected [$3]"; fi
}
# expect_ok DESCRIPTION COMMAND...
expect_ok() {
  local what="$1"
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

finish() {
  if [ "$WT_FAILURES" -eq 0 ]; then
    echo "all checks passed"
    exit 0
  fi
  echo "$WT_FAILURES check(s) failed"
  exit 1
}

# A private copy of the program in the prefix, so its settings file is its own.
veldrix_install() {
  APP_DIR="$WINEPREFIX/drive_c/veldrix"
  mkdir -p "$APP_DIR"
  cp "$WT_BUILD/VELDRIX.exe" "$APP_DIR/"
  INI="$APP_DIR/VELDRIX.ini"
}

veldrix_start() {
  wine "$APP_DIR/VELDRIX.exe" >/dev/null 2>&1 &
  VELDRIX_PID=$!
  inspect wait "$MAIN_TITLE" 30000
}

veldrix_alive() { [ -n "$VELDRIX_PID" ] && kill -0 "$VELDRIX_PID" 2>/dev/null; }

# Waits up to $1 seconds for the program to end; its exit code in VELDRIX_EXIT.
veldrix_wait_exit() {
  local deadline=$((SECONDS + ${1:-15}))
  while veldrix_alive && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  if veldrix_alive; then
    VELDRIX_EXIT=timeout
    return 1
  fi
  wait "$VELDRIX_PID" 2>/dev/null
  VELDRIX_EXIT=$?
  VELDRIX_PID=""
  return 0
}

# The tree line of the control with this id (see inspect tree).
control_line() { grep -P "^\d+\t$2\t" <<<"$1" | head -1; }
field() { cut -f"$2" <<<"$1"; }

# User and system CPU time of a process, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# The peer end of the COM port, raw, on file descriptor 3.
peer_open() {
  stty -F "$WINENV_PEER" raw -echo 2>/dev/null
  exec 3<>"$WINENV_PEER"
}
peer_close() { exec 3>&-; }
# peer_send FORMAT: printf-style bytes to the port.
peer_send() { printf "$1" >&3; }
# peer_read N [SECONDS]: up to N bytes, as hex, waiting at most SECONDS.
peer_read() { timeout "${2:-3}" dd bs=1 count="$1" <&3 2>/dev/null | hex; }
hex() { od -An -tx1 -v | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
hex_of() { printf "$1" | hex; }

# A screenshot of the window, cropped to it.
screenshot() {
  local line out="$2"
  line=$(inspect tree "$1" | head -1)
  mkdir -p "$(dirname "$out")"
  import -window root "$out.full.png" &&
    convert "$out.full.png" -crop "$(field "$line" 6)x$(field "$line" 7)+$(field "$line" 4)+$(field "$line" 5)" +repage "$out" &&
    rm -f "$out.full.png"
}

# Types a text into ComboBox1 as a user would, replacing what it shows.
set_port_text() {
  inspect click "$MAIN_TITLE" class=ComboBox
  inspect key home
  inspect key shift+end
  inspect type "$1"
}
# Text, enabled flag of a main window control by id.
control_text() { field "$(control_line "$(inspect tree "$MAIN_TITLE")" "$1")" 4; }
control_enabled() { field "$(control_line "$(inspect tree "$MAIN_TITLE")" "$1")" 6; }
# The message box with the program title: its texts, one a line ("icon" for an icon).
box_contents() {
  inspect tree "$BOX_TITLE" '#32770' | tail -n +2 | while IFS= read -r line; do
    if [ "$(field "$line" 12)" = icon ]; then
      echo icon
    else
      field "$line" 4
    fi
  done | grep -v '^$'
}
