# shellcheck shell=bash
# The one library of the scripted tests (and of make run, bench and soak):
# checks that count, waits for a sign with a deadline, and VELDRIX.exe,
# monitor-sim, the inspect helper, the probe and a raw serial peer in a private
# Wine world (scripts/winenv.sh: display, prefix, pty COM ports).
#
# CTest gives every test VELDRIX_CAPTION (the main window's caption, defined in
# the top-level CMakeLists.txt), VELDRIX_WIN_DIR (the Windows programs),
# VELDRIX_HOST_DIR (the native probe and peers), and the build tree's folders
# it may write in: VELDRIX_WORK_DIR (its files), VELDRIX_WINE_DIR (prefixes) and
# VELDRIX_SCREENSHOT_DIR. Run one test by hand through CTest:
# ctest --test-dir build/windows -R e2e.serial_loop --output-on-failure
#
# Every process started here is stopped by its pid when the script exits.

VELDRIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=../scripts/winenv.sh
source "$VELDRIX_ROOT/scripts/winenv.sh"

: "${VELDRIX_CAPTION:?is set by CTest (ctest --test-dir build/windows -R NAME)}"
CAPTION="$VELDRIX_CAPTION"
WIN_DIR="${VELDRIX_WIN_DIR:?is set by CTest}"
HOST_DIR="${VELDRIX_HOST_DIR:?is set by CTest}"
WORK_DIR="${VELDRIX_WORK_DIR:?is set by CTest}"
# The Python side of the tests (peers, checkers): tests/*.py.
TESTS_DIR="$VELDRIX_ROOT/tests"
PROBE="$HOST_DIR/probe"
MONITOR_TITLE="一括モニタ"
BOX_TITLE="Veldrix"  # the program title: the exe name before its first full stop, then lower case
TEST_COM=7           # VELDRIX's port in the end-to-end world
FAILURES=0
APP_PID=""
SIM_PID=""
LIB_AT_EXIT=()

# --- checks -------------------------------------------------------------------------
pass() { echo "ok   $*"; }
fail() {
  echo "FAIL $*"
  FAILURES=$((FAILURES + 1))
}
# check WHAT COMMAND...: passes when COMMAND succeeds.
check() {
  local what="$1"
  shift
  if "$@"; then pass "$what"; else fail "$what"; return 1; fi
}
# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [ "$2" == "$3" ]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; return 1; fi
}
# expect_match WHAT REGEX TEXT
expect_match() {
  if [[ "$3" =~ $2 ]]; then pass "$1"; else fail "$1: [$3] does not match [$2]"; return 1; fi
}
# Ends the test with its verdict.
finish() {
  if [ "$FAILURES" -eq 0 ]; then
    echo "all checks passed"
    exit 0
  fi
  echo "$FAILURES check(s) failed"
  exit 1
}
log() { echo "[$(date +%H:%M:%S)] $*" >&2; }

# --- waiting for a sign ---------------------------------------------------------------
# wait_until SECONDS COMMAND...: polls COMMAND every 0.05 s until it succeeds or SECONDS pass.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}
# holds_for SECONDS COMMAND...: COMMAND succeeds at every poll (every 0.2 s) for SECONDS; for
# what must not happen within a span, e.g. a second error box within some sampling periods.
holds_for() {
  local deadline=$((${EPOCHREALTIME/./} / 1000 + $1 * 1000))
  shift
  while [ $((${EPOCHREALTIME/./} / 1000)) -lt $deadline ]; do
    "$@" || return 1
    sleep 0.2
  done
  "$@"
}
# wait_for_line FILE REGEX [SECONDS]: until a line of FILE matches (grep -E).
wait_for_line() { wait_until "${3:-30}" grep -qE -- "$2" "$1" 2>/dev/null; }

# --- cleaning up --------------------------------------------------------------------
# at_exit COMMAND: run COMMAND (a string) when the script exits, before the world goes down.
at_exit() { LIB_AT_EXIT+=("$1"); }
lib_down() {
  local i
  for ((i = ${#LIB_AT_EXIT[@]} - 1; i >= 0; i--)); do eval "${LIB_AT_EXIT[$i]}"; done
  LIB_AT_EXIT=()
  app_stop
  sim_stop
  inspect__stop
  winenv_down
}
trap lib_down EXIT

# --- inspect -------------------------------------------------------------------------
# inspect COMMAND ARGS...: what tests/win32/inspect.cpp says. One inspector serves
# the whole test (inspect.exe --serve, started at the first look, talked to
# through two FIFOs that every subshell of the test inherits): a Wine process
# start would cost more than most looks.
INSPECT_PID=""
INSPECT_IN=""
INSPECT_OUT=""
INSPECT_SEQ=0
inspect__start() {
  [ -n "${WINEPREFIX:-}" ] || return 1
  local dir="$WINEPREFIX/inspect"
  mkdir -p "$dir" && rm -f "$dir/in" "$dir/out" && mkfifo "$dir/in" "$dir/out" || return 1
  wine "$WIN_DIR/inspect.exe" --serve <"$dir/in" >"$dir/out" 2>/dev/null &
  INSPECT_PID=$!
  # In the order the inspector's shell opens them, so that neither side waits for ever.
  exec {INSPECT_IN}>"$dir/in" {INSPECT_OUT}<"$dir/out"
}
inspect__stop() {
  [ -n "$INSPECT_PID" ] || return 0
  local pid=$INSPECT_PID
  INSPECT_PID=""
  # Asked to end (the programs a test started hold copies of the FIFOs, so the
  # end of input would not come); one that does not is killed.
  printf 'quit\n' >&"$INSPECT_IN" 2>/dev/null
  wait_until 10 eval "! kill -0 $pid 2>/dev/null" || kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  exec {INSPECT_IN}>&- {INSPECT_OUT}<&-
  INSPECT_IN=""
  INSPECT_OUT=""
  return 0
}
inspect() {
  [ -e "$WIN_DIR/inspect.exe" ] || { echo "inspect.exe is not built" >&2; return 2; }
  if [ -z "$INSPECT_PID" ]; then
    # Only the test's own shell starts one; a subshell would lose it.
    [ "$BASHPID" = "$$" ] && inspect__start
    [ -n "$INSPECT_PID" ] || { wine "$WIN_DIR/inspect.exe" "$@"; return; }
  fi
  # Each request carries an id, so that what a request that was given up on
  # printed late is never taken for the answer to this one.
  INSPECT_SEQ=$((INSPECT_SEQ + 1))
  local id="$BASHPID.$INSPECT_SEQ" line out=() IFS=$'\t'
  printf '%s\n' "#$id	$*" >&"$INSPECT_IN"
  IFS=
  while read -r -t 120 line <&"$INSPECT_OUT"; do
    if [[ "$line" == $'\x1f'* ]]; then
      if [ "${line%% *}" = $'\x1f'"$id" ]; then
        [ ${#out[@]} -eq 0 ] || printf '%s\n' "${out[@]}"
        return "${line##* }"
      fi
      out=()
      continue
    fi
    out+=("$line")
  done
  # No answer: the inspector died or hangs; the next look in this shell starts another.
  [ "$BASHPID" = "$$" ] && inspect__stop
  return 1
}
field() { cut -f"$2" <<<"$1"; }
# win_path PATH: the Windows name of a Linux path, as `winepath -w` gives it
# (C: for the prefix's drive_c, Z: for the rest) without a Wine process.
win_path() {
  local p="$1"
  case "$p" in
    "$WINEPREFIX/drive_c/"*) p="C:/${p#"$WINEPREFIX/drive_c/"}" ;;
    *) p="Z:$p" ;;
  esac
  echo "${p//\//\\}"
}
# tree_line TREE NAME: the line of `inspect tree` output for the control with this name.
tree_line() { awk -F'\t' -v name="$2" '$13 == name' <<<"$1" | head -n 1; }
# control_text NAME / control_enabled NAME: of a main window control.
control_text() { inspect text "$CAPTION" "name=$1"; }
control_enabled() { field "$(tree_line "$(inspect tree "$CAPTION")" "$1")" 6; }
# wait_text NAME TEXT [MS]: until the control shows TEXT; prints what it showed last.
wait_text() { inspect wait-text "$CAPTION" "name=$1" "$2" "${3:-10000}"; }
# The main window's own line of `inspect tree`: class text left top width height clientW clientH style.
window_line() { inspect tree "$CAPTION" | head -n 1 | cut -f2-; }

# set_field NAME TEXT: types TEXT into a main window field as a user would, replacing
# what it shows: a click, and once it has landed (the field has the focus), the keys.
set_field() {
  inspect click "$CAPTION" "name=$1" || return 1
  inspect wait-focus "$CAPTION" "name=$1" || return 1
  inspect key home
  inspect key shift+end
  inspect type "$2"
}
# Types a text into the port box as a user would, replacing what it shows.
set_port_text() { set_field port_choice "$1"; }
# Status bar parts: 0 the monitor, 1 the port (and TCP), 2 the lines served.
status_text() { inspect status "$CAPTION" "$1"; }
# wait_status PART PATTERN [MS]: until the part matches PATTERN (* and ?); prints what it showed last.
wait_status() { inspect wait-status "$CAPTION" "$1" "$2" "${3:-10000}"; }
# How many message boxes with the program title are open.
box_count() { inspect count "$BOX_TITLE" '#32770'; }
# Closes the message box with the program title as a person does: brought to
# the front (the monitor may have been brought over it meanwhile), its OK
# clicked; waits until it is gone.
box_ok() {
  inspect raise "$BOX_TITLE" >/dev/null && inspect click "$BOX_TITLE" text=OK >/dev/null &&
    inspect gone "$BOX_TITLE" 10000
}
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

# --- VELDRIX.exe ---------------------------------------------------------------------
# A private copy at C:\veldrix in the prefix, so that its settings file is its own.
app_install() {
  APP_DIR="$WINEPREFIX/drive_c/veldrix"
  mkdir -p "$APP_DIR"
  cp "$WIN_DIR/VELDRIX.exe" "$APP_DIR/"
  INI="$APP_DIR/VELDRIX.ini"
}
# app_start [ARGS...]: starts it (with these command-line arguments) and waits for its window.
app_start() {
  local start=$SECONDS
  (cd "$APP_DIR" && exec wine ./VELDRIX.exe "$@" >/dev/null 2>&1) &
  APP_PID=$!
  inspect wait "$CAPTION" 30000 >/dev/null && return 0
  if app_alive; then
    fail "VELDRIX did not show its window in $((SECONDS - start)) s (it runs)"
  else
    wait "$APP_PID"
    fail "VELDRIX did not show its window: it ended with exit code $? within $((SECONDS - start)) s"
    APP_PID=""
  fi
  return 1
}
app_alive() { [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; }
# app_wait_exit [SECONDS]: until the program ends; its exit code in APP_EXIT.
# shellcheck disable=SC2034  # APP_EXIT is read by the tests
app_wait_exit() {
  APP_EXIT=timeout
  wait_until "${1:-15}" eval '! app_alive' || return 1
  wait "$APP_PID" 2>/dev/null
  APP_EXIT=$?
  APP_PID=""
}
# Closes the window as a user would (the title bar's close) and waits for the exit.
app_close() {
  [ -n "$APP_PID" ] || return 0
  inspect close "$CAPTION" >/dev/null 2>&1
  if ! app_wait_exit "${1:-15}"; then
    fail "VELDRIX did not exit after its window was closed"
    app_stop
    return 1
  fi
}
app_stop() {
  [ -n "$APP_PID" ] || return 0
  kill "$APP_PID" 2>/dev/null
  wait "$APP_PID" 2>/dev/null
  APP_PID=""
}
# The Linux process of VELDRIX.exe under Wine (the loader execs into it).
app_linux_pid() {
  local p
  for p in "$APP_PID" /proc/[0-9]*; do
    p=${p#/proc/}
    [ -r "/proc/$p/environ" ] || continue
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q 'VELDRIX\.exe' && { echo "$p"; return 0; }
  done
  return 1
}
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }
# User and system CPU time of a process, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Types COM<TEST_COM>. into the port box and clicks START, as a user would; waits for STOP.
start_service() {
  set_port_text "COM$TEST_COM." || { fail "no port box"; return 1; }
  inspect click "$CAPTION" text=START || { fail "no START button"; return 1; }
  # START enters the head device first (about 0.7 s with the monitor there).
  wait_text start_stop STOP 20000 >/dev/null || { fail "START did not switch to STOP"; return 1; }
}

# --- monitor-sim ----------------------------------------------------------------------
# sim_start [monitor-sim options...]: the batch monitor at (0, 0), logging to SIM_LOG.
sim_start() {
  wine "$WIN_DIR/monitor-sim.exe" --pos 0,0 --log "$(win_path "$SIM_LOG")" "$@" >/dev/null 2>&1 &
  SIM_PID=$!
  inspect wait "$MONITOR_TITLE" 30000 >/dev/null || { fail "monitor-sim did not show its window"; return 1; }
}
sim_stop() {
  [ -n "$SIM_PID" ] || return 0
  kill "$SIM_PID" 2>/dev/null
  wait "$SIM_PID" 2>/dev/null
  SIM_PID=""
  inspect gone "$MONITOR_TITLE" 10000 >/dev/null 2>&1
  return 0
}

# --- the end-to-end world ---------------------------------------------------------------
# e2e_up NAME: the Wine world, COM<TEST_COM> with its peer end in WINENV_PEER, VELDRIX.exe
# installed with its window to the right of the monitor (it never covers the grid pane)
# and sampling every 100 ms (the changes a test makes show five times sooner than at the
# default 500 ms), SIM_LOG for monitor-sim and E2E_DIR for the test's own files.
E2E_INI=$'[Form]\r\nLeft=1040\r\nTop=20\r\n[Service]\r\nIntervalMs=100\r\n'
e2e_up() {
  winenv_up "e2e-$1" || { fail "winenv_up"; return 1; }
  winenv_com "$TEST_COM" || { fail "winenv_com"; return 1; }
  app_install
  printf '%s' "$E2E_INI" >"$INI"
  E2E_DIR="$WINEPREFIX/e2e"
  mkdir -p "$E2E_DIR"
  SIM_LOG="$E2E_DIR/monitor-sim.log"
  : >"$SIM_LOG"
}

# --- another program in the way ------------------------------------------------------
# intruder_start NAME ARGS...: the test's own window in the way of the monitor
# (tests/tools/intruder.cpp), logging every click and key to $E2E_DIR/NAME.log.
INTRUDER_PID=""
intruder_start() {
  local name="$1"
  shift
  INTRUDER_LOG="$E2E_DIR/$name.log"
  : >"$INTRUDER_LOG"
  wine "$WIN_DIR/intruder.exe" --log "$(win_path "$INTRUDER_LOG")" "$@" >/dev/null 2>&1 &
  INTRUDER_PID=$!
  wait_for_line "$INTRUDER_LOG" '^ready' 30 || { fail "intruder $name did not show its window"; return 1; }
}
intruder_stop() {
  [ -n "$INTRUDER_PID" ] || return 0
  kill "$INTRUDER_PID" 2>/dev/null
  wait "$INTRUDER_PID" 2>/dev/null
  INTRUDER_PID=""
  inspect gone Intruder 10000 >/dev/null
}
at_exit intruder_stop

# --- the serial peer -------------------------------------------------------------------
# probe ARGS...: the probe on the peer end of the COM port.
probe() { "$PROBE" --port "$WINENV_PEER" --timeout 5000 "$@"; }
# The reply lines of a probe listing ("< ..." lines), with the escapes as printed.
replies() { probe "$@" | sed -n 's/^< //p'; }
# wait_read REGEX [SECONDS]: until a READ reply matches (after the next sampling tick); prints it.
wait_read() {
  local regex="$1" deadline=$((SECONDS + ${2:-15})) reply=""
  while :; do
    reply=$(replies READ | head -n 1)
    [[ "$reply" =~ $regex ]] && { echo "$reply"; return 0; }
    [ $SECONDS -lt $deadline ] || break
    sleep 0.2
  done
  echo "$reply"
  return 1
}
# wait_stat REGEX [SECONDS]: until a STAT reply (escaped as replies prints it) matches; prints it.
wait_stat() {
  local regex="$1" deadline=$((SECONDS + ${2:-15})) reply=""
  while :; do
    reply=$(replies STAT)
    [[ "$reply" =~ $regex ]] && { echo "$reply"; return 0; }
    [ $SECONDS -lt $deadline ] || break
    sleep 0.1
  done
  echo "$reply"
  return 1
}
# A STAT reply that says the READ words are live.
STAT_LIVE='^OK [0-9]{5}\\r\\n$'

# The peer end of the COM port, raw, on file descriptor 3.
peer_open() {
  stty -F "$WINENV_PEER" raw -echo 2>/dev/null
  exec 3<>"$WINENV_PEER"
}
peer_close() { exec 3>&-; }
# peer_send FORMAT: printf-style bytes to the port.
# shellcheck disable=SC2059
peer_send() { printf "$1" >&3; }
# peer_taken: until VELDRIX's end of the line has read every byte sent so far, so
# that what is sent next comes in another read of the port.
peer_taken() { python3 "$TESTS_DIR/serial_peer.py" taken "$WINENV_PEER" "${WINENV_PEER%/*}/vcomA"; }
# peer_read N [SECONDS]: up to N bytes, as hex, waiting at most SECONDS.
peer_read() { timeout "${2:-5}" dd bs=1 count="$1" <&3 2>/dev/null | hex; }
hex() { od -An -tx1 -v | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
# shellcheck disable=SC2059
hex_of() { printf "$1" | hex; }

# --- TCP -------------------------------------------------------------------------------
# A loopback TCP port that nothing listens on right now.
free_tcp_port() { python3 "$TESTS_DIR/tcp_peer.py" free-port; }
# tcp_probe ARGS...: the probe as a TCP client of VELDRIX at 127.0.0.1:TCP_PORT.
tcp_probe() { "$PROBE" --tcp "127.0.0.1:${TCP_PORT:?}" --timeout 5000 "$@"; }
# The reply lines over TCP, with the escapes as printed.
tcp_replies() { tcp_probe "$@" | sed -n 's/^< //p'; }

# tcp_listens PORT: something accepts connections on 127.0.0.1:PORT.
tcp_listens() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# --- MQTT broker -----------------------------------------------------------------------
MOSQUITTO=$(command -v mosquitto || echo /usr/sbin/mosquitto)
BROKER_PID=""
# broker_start PORT NAME [CONFIG LINES...]: Debian's mosquitto on 127.0.0.1:PORT with a
# config of the test's own ($E2E_DIR/NAME.conf), until a connect succeeds.
broker_start() {
  local port="$1" conf="$E2E_DIR/$2.conf"
  shift 2
  printf '%s\n' "listener $port 127.0.0.1" "persistence false" "$@" >"$conf"
  "$MOSQUITTO" -c "$conf" >>"$E2E_DIR/broker.log" 2>&1 &
  BROKER_PID=$!
  wait_until 20 tcp_listens "$port" || { fail "mosquitto does not listen"; cat "$E2E_DIR/broker.log"; return 1; }
}
broker_stop() {
  [ -n "$BROKER_PID" ] || return 0
  kill "$BROKER_PID" 2>/dev/null
  wait "$BROKER_PID" 2>/dev/null
  BROKER_PID=""
}
at_exit broker_stop

# --- Modbus TCP ------------------------------------------------------------------------
# Debian's python3-pymodbus is for the system's Python, whichever python3 comes first in PATH.
MODBUS_PYTHON=/usr/bin/python3
# modbus_checks SUBCOMMAND ARGS...: a client of tests/e2e/modbus_check.py; its "ok" and "FAIL"
# lines are this test's checks.
modbus_checks() { python_checks modbus_check.py "$@"; }
# python_checks SCRIPT SUBCOMMAND ARGS...: a checking script of tests/e2e, its "FAIL" lines counted.
python_checks() {
  local script="$1" out rc
  shift
  out=$("$MODBUS_PYTHON" "$TESTS_DIR/e2e/$script" "$@" 2>&1)
  rc=$?
  echo "$out"
  FAILURES=$((FAILURES + $(grep -c '^FAIL' <<<"$out")))
  [ $rc -eq 0 ] || grep -q '^FAIL' <<<"$out" || fail "$script $1 ended with $rc"
}
# mbpoll_read TYPE START COUNT: mbpoll reads once from VELDRIX at 127.0.0.1:MB_PORT (0-based
# addresses; TYPE 0 coils, 1 discrete inputs, 3 input registers, 4 holding registers) and prints
# the values, one "ADDRESS VALUE" a line, or mbpoll's own words when it failed.
mbpoll_read() {
  mbpoll -m tcp -a 1 -0 -1 -o 5 -t "$1" -r "$2" -c "$3" -p "${MB_PORT:?}" 127.0.0.1 2>&1 |
    sed -nE 's/^\[([0-9]+)\]:[[:space:]]+([0-9-]+).*/\1 \2/p; /failed/p'
}
# mbpoll_write TYPE ADDRESS VALUE: mbpoll writes once (TYPE 0 a coil, 4 a holding register).
mbpoll_write() {
  mbpoll -m tcp -a 1 -0 -1 -o 5 -t "$1" -r "$2" -p "${MB_PORT:?}" 127.0.0.1 "$3" 2>&1 | grep -E 'failed|Written'
}

# --- screenshots ------------------------------------------------------------------------
# work_dir NAME: a fresh folder for the test's own files under the build tree's work folder.
work_dir() {
  local dir="$WORK_DIR/$1"
  rm -rf "$dir"
  mkdir -p "$dir" && echo "$dir"
}

# screenshot FILE [TITLE]: the whole screen, or the window with this title, under $VELDRIX_SCREENSHOT_DIR.
screenshot() {
  local out="${VELDRIX_SCREENSHOT_DIR:?is set by CTest}/$1" line
  mkdir -p "$(dirname "$out")"
  import -display "$DISPLAY" -window root "$out" 2>/dev/null || return 1
  [ -n "${2:-}" ] || return 0
  line=$(inspect tree "$2" | head -n 1)
  convert "$out" -crop "$(field "$line" 6)x$(field "$line" 7)+$(field "$line" 4)+$(field "$line" 5)" +repage "$out"
}
