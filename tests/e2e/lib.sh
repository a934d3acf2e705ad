# shellcheck shell=bash
# Shared steps of the end-to-end tests: a private Wine world (scripts/winenv.sh),
# monitor-sim as the batch monitor, VELDRIX.exe on a pty COM port, the probe as
# the serial peer. Source it from a test script; every process started here is
# stopped by its pid (winenv_down stops the display, the ports and the prefix).

E2E_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=../../scripts/winenv.sh
source "$E2E_ROOT/scripts/winenv.sh"

E2E_WIN="$E2E_ROOT/build/windows"
E2E_PROBE="$E2E_ROOT/build/native/probe"
E2E_TITLE="VELDRIX Ver.2019.04.07"
E2E_MONITOR="一括モニタ"
E2E_COM=7
E2E_FAILS=0
E2E_SIM_PID=""
E2E_APP_PID=""

e2e_log() { echo "[$(date +%H:%M:%S)] $*" >&2; }

# Records a failed check; the test goes on and reports every failure.
e2e_fail() {
  echo "FAIL: $*" >&2
  E2E_FAILS=$((E2E_FAILS + 1))
}

e2e_expect_eq() {  # WHAT EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "ok: $1" >&2
  else
    e2e_fail "$1: expected [$2], got [$3]"
  fi
}

e2e_expect_match() {  # WHAT REGEX TEXT
  if [[ "$3" =~ $2 ]]; then
    echo "ok: $1" >&2
  else
    e2e_fail "$1: [$3] does not match [$2]"
  fi
}

e2e_inspect() { wine "$E2E_WIN/inspect.exe" "$@"; }

# e2e_up NAME: the Wine world, the COM port pair and a private folder for VELDRIX.exe
# (its settings file lives beside it). VELDRIX's window goes to the right of the
# monitor so that it never covers the grid pane.
e2e_up() {
  local name="$1"
  winenv_up "e2e-$name" || { e2e_fail "winenv_up"; return 1; }
  winenv_com "$E2E_COM" || { e2e_fail "winenv_com"; return 1; }
  E2E_DIR="$WINEPREFIX/e2e"
  mkdir -p "$E2E_DIR/app"
  cp "$E2E_WIN/VELDRIX.exe" "$E2E_DIR/app/VELDRIX.exe"
  printf '[Form]\r\nLeft=1040\r\nTop=20\r\n' >"$E2E_DIR/app/VELDRIX.ini"
  E2E_SIM_LOG="$E2E_DIR/monitor-sim.log"
  : >"$E2E_SIM_LOG"
  trap e2e_down EXIT
}

e2e_down() {
  e2e_stop_app
  e2e_stop_sim
  winenv_down
}

# e2e_start_sim [monitor-sim options...]
e2e_start_sim() {
  wine "$E2E_WIN/monitor-sim.exe" --pos 0,0 --log "$(winepath -w "$E2E_SIM_LOG" 2>/dev/null)" "$@" >/dev/null 2>&1 &
  E2E_SIM_PID=$!
  e2e_inspect wait "$E2E_MONITOR" 30000 >/dev/null || { e2e_fail "monitor-sim did not show its window"; return 1; }
}

e2e_stop_sim() {
  [ -n "$E2E_SIM_PID" ] || return 0
  kill "$E2E_SIM_PID" 2>/dev/null
  wait "$E2E_SIM_PID" 2>/dev/null
  E2E_SIM_PID=""
  e2e_inspect gone "$E2E_MONITOR" 10000 >/dev/null 2>&1
  return 0
}

e2e_start_app() {
  (cd "$E2E_DIR/app" && exec wine ./VELDRIX.exe >/dev/null 2>&1) &
  E2E_APP_PID=$!
  e2e_inspect wait "$E2E_TITLE" 30000 >/dev/null || { e2e_fail "VELDRIX did not show its window"; return 1; }
}

# Closes VELDRIX as a user would (title bar close) and waits for the process to end.
e2e_close_app() {
  [ -n "$E2E_APP_PID" ] || return 0
  e2e_inspect close "$E2E_TITLE" >/dev/null 2>&1
  local i
  for i in $(seq 1 100); do
    kill -0 "$E2E_APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$E2E_APP_PID" 2>/dev/null; then
    e2e_fail "VELDRIX did not exit after its window was closed"
    e2e_stop_app
  fi
  wait "$E2E_APP_PID" 2>/dev/null
  E2E_APP_PID=""
}

e2e_stop_app() {
  [ -n "$E2E_APP_PID" ] || return 0
  kill "$E2E_APP_PID" 2>/dev/null
  wait "$E2E_APP_PID" 2>/dev/null
  E2E_APP_PID=""
}

# Types the port's entry text into ComboBox1 and clicks START, as a user would.
e2e_start_service() {
  e2e_inspect click "$E2E_TITLE" class=ComboBox >/dev/null || { e2e_fail "no ComboBox1"; return 1; }
  e2e_inspect key home >/dev/null
  e2e_inspect key shift+end >/dev/null
  e2e_inspect type "COM$E2E_COM." >/dev/null
  e2e_inspect click "$E2E_TITLE" text=START >/dev/null || { e2e_fail "no START button"; return 1; }
  # START enters the head device first (about 0.7 s with the monitor there).
  local i
  for i in $(seq 1 50); do
    e2e_inspect tree "$E2E_TITLE" | grep -q $'\tSTOP\t' && return 0
    sleep 0.2
  done
  e2e_fail "START did not switch to STOP"
  return 1
}

# e2e_probe ARGS...: the probe on the peer end of the COM port.
e2e_probe() { "$E2E_PROBE" --port "$WINENV_PEER" --timeout 5000 "$@"; }

# The reply lines of a probe listing ("< ..." lines), with the escapes as printed.
e2e_replies() { e2e_probe "$@" | sed -n 's/^< //p'; }

# Waits until the READ reply matches REGEX (sampling runs every 500 ms).
e2e_wait_read() {  # REGEX [SECONDS]
  local regex="$1" limit="${2:-10}" reply="" i
  for i in $(seq 1 $((limit * 2))); do
    reply=$(e2e_replies READ | head -n 1)
    [[ "$reply" =~ $regex ]] && { echo "$reply"; return 0; }
    sleep 0.5
  done
  echo "$reply"
  return 1
}

# The Linux process of VELDRIX.exe under Wine (the loader execs into it), for
# looking at its memory.
e2e_app_linux_pid() {
  local p
  for p in "$E2E_APP_PID" /proc/[0-9]*; do
    p=${p#/proc/}
    [ -r "/proc/$p/environ" ] || continue
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q 'VELDRIX\.exe' && { echo "$p"; return 0; }
  done
  return 1
}

e2e_rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }

e2e_screenshot() {  # FILE
  mkdir -p "$E2E_ROOT/build/screenshots"
  import -display "$DISPLAY" -window root "$E2E_ROOT/build/screenshots/$1" 2>/dev/null
}

# Ends the test: prints the verdict and exits with it.
e2e_finish() {
  if [ "$E2E_FAILS" -eq 0 ]; then
    echo "PASS" >&2
    exit 0
  fi
  echo "$E2E_FAILS check(s) failed" >&2
  exit 1
}
