#!/usr/bin/env bash
# Starting VELDRIX unattended: --port COM7 --start serves with no click (and
# with a port that is not there, says so in the status bar, samples all the
# same, and serves the port once it appears);
# AutoStart=1 with the stored port does the same from the settings file; --ini
# uses another settings file and leaves the one beside the exe alone. A second
# start ends at once with exit code 0, bringing the first to the front, and
# there is still one VELDRIX. A command line it can't use gives one box with
# the usage and exit code 2, and nothing else happens. --version prints the
# version and ends with exit code 0, with no window and no box, also while a
# VELDRIX runs.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up command-line || finish
sim_start --on R000,R003 || finish

# --- --version: one line on the standard output, exit code 0, nothing else.
VERSION=$(sed -nE 's/^project\(VELDRIX VERSION ([0-9.]+).*/\1/p' "$VELDRIX_ROOT/CMakeLists.txt")
version_told() {  # what --version printed, "|", its exit code
  local out code
  out=$(cd "$APP_DIR" && timeout 60 wine ./VELDRIX.exe --version 2>/dev/null)
  code=$?
  printf '%s|%s' "$out" "$code"
}
cp "$INI" "$E2E_DIR/before.ini"
expect_eq "--version: the version, exit code 0" "VELDRIX $VERSION"$'\r|0' "$(version_told)"
expect_eq "--version: no window" 0 "$(inspect count "$CAPTION")"
expect_eq "--version: no box" 0 "$(box_count)"
check "--version: the settings file untouched" cmp -s "$E2E_DIR/before.ini" "$INI"

# --- --port COM7 --start: serving with no click.
app_start --port COM7 --start || finish
last=$(wait_status 1 'Port: COM7 open') || fail "the port was not opened without a click: $last"
expect_eq "caption STOP" STOP "$(control_text start_stop)"
expect_eq "the port box shows the port" "COM7." "$(control_text port_choice)"
expect_eq "CPU with no click" 'KV\r\n' "$(replies CPU)"
reply=$(wait_read '^R000    00090000') || fail "READ never showed R000 and R003 ON: $reply"
items=$(inspect items "$CAPTION" name=port_choice)
com7=$(grep -nx 'COM7\.' <<<"$items" | cut -d: -f1)
check "COM7. is listed" [ -n "$com7" ]

# --- A second start: ends at once, the first in front, still one VELDRIX.
inspect raise "$MONITOR_TITLE" >/dev/null
foreground_is() { [ "$(inspect foreground | cut -f1)" = "$1" ]; }
check "the monitor in front before the second start" wait_until 10 foreground_is "$MONITOR_TITLE"
(cd "$APP_DIR" && exec wine ./VELDRIX.exe --port COM9 --start >/dev/null 2>&1) &
second=$!
second_gone() { ! kill -0 "$second" 2>/dev/null; }
if wait_until 30 second_gone; then
  wait "$second"
  expect_eq "the second start's exit code" 0 "$?"
else
  fail "the second start did not end"
  kill "$second" 2>/dev/null
fi
check "the first VELDRIX in front" wait_until 10 foreground_is "$CAPTION"
expect_eq "--version while VELDRIX runs" "VELDRIX $VERSION"$'\r|0' "$(version_told)"
expect_eq "one VELDRIX window" 1 "$(inspect count "$CAPTION")"
check "the first VELDRIX still runs" app_alive
expect_eq "the first still serves COM7" 'KV\r\n' "$(replies CPU)"
expect_eq "and still shows COM7" "Port: COM7 open" "$(status_text 1)"
app_close

# --- --start with a port that is not there yet: no box (nobody may be there to
# close it), sampling runs, the status bar says why, and the port is served as
# soon as it appears (a USB adapter plugged in later).
app_start --port COM9 --start || finish
last=$(wait_status 1 'Port: COM9 cannot be opened, retrying') ||
  fail "status bar for a port that can't be opened: $last"
last=$(wait_status 0 'Monitor: read * ms ago') || fail "sampling does not run without the port: $last"
expect_eq "the service runs" STOP "$(control_text start_stop)"
check "no box" [ "$(box_count)" = 0 ]
com7_peer="$WINENV_PEER"
winenv_com 9 || fail "no COM9"
last=$(wait_status 1 'Port: COM9 open' 10000) || fail "COM9 was not opened once it was there: $last"
expect_eq "COM9 served with no click" 'KV\r\n' "$(replies CPU)"
check "still no box" [ "$(box_count)" = 0 ]
app_close
winenv_kill_com 9
WINENV_PEER="$com7_peer"

# --- A command line that can't be used: one box with the usage, exit code 2.
cp "$INI" "$E2E_DIR/before.ini"
USAGE='VELDRIX.exe [--port COMn|none] [--start] [--log FILE] [--ini FILE] [--tcp [ADDR:]PORT]'
refused() {  # WHY ARGS...
  local why="$1" box pid code
  shift
  (cd "$APP_DIR" && exec wine ./VELDRIX.exe "$@" >/dev/null 2>&1) &
  pid=$!
  if ! inspect wait "$BOX_TITLE" 30000 '#32770' >/dev/null; then
    fail "$*: no box"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 1
  fi
  box=$(box_contents)
  expect_match "$*: the box says why" "$why" "$box"
  expect_match "$*: the box shows the usage" "$(sed 's/[][|.]/\\&/g' <<<"$USAGE")" "$box"
  expect_eq "$*: one box" 1 "$(box_count)"
  expect_eq "$*: no main window" 0 "$(inspect count "$CAPTION")"
  box_ok || fail "$*: the box did not close"
  local deadline=$((SECONDS + 15))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
  wait "$pid"
  code=$?
  expect_eq "$*: exit code" 2 "$code"
  check "$*: the settings file untouched" cmp -s "$E2E_DIR/before.ini" "$INI"
}
refused 'Unknown option: --frobnicate' --frobnicate
refused '--log needs a value' --port COM7 --log
refused 'Not a serial port: COMX' --port COMX --start
refused 'Not an IPv4 address: 1\.2\.3' --tcp 1.2.3:5020

# --- AutoStart=1 and the stored port: no option, no click.
printf '[Form]\r\nLeft=1040\r\nTop=20\r\n[COM]\r\nPortIndex=%d\r\n[Service]\r\nAutoStart=1\r\n' $((com7 - 1)) >"$INI"
app_start || finish
last=$(wait_status 1 'Port: COM7 open') || fail "AutoStart=1 did not start the service: $last"
expect_eq "CPU with AutoStart=1" 'KV\r\n' "$(replies CPU)"
app_close
expect_match "AutoStart kept" $'\r\nAutoStart=1\r\n' "$(cat "$INI")"

# --- --ini: another settings file, read and written; the one beside the exe untouched.
printf '[Form]\r\nLeft=1040\r\nTop=20\r\n' >"$INI"
cp "$INI" "$E2E_DIR/before.ini"
mkdir -p "$WINEPREFIX/drive_c/rig"
printf '; rig\r\n[Form]\r\nLeft=1000\r\nTop=30\r\n[Capt]\r\ncaptW=480\r\n' >"$WINEPREFIX/drive_c/rig/rig.ini"
app_start --ini 'C:\rig\rig.ini' || finish
expect_eq "--ini: its captW shown" 480 "$(control_text capture_width)"
expect_eq "--ini: its position" "1000 30" "$(window_line | cut -f3,4 | tr '\t' ' ')"
set_field capture_height 1100 || fail "no captH field"
inspect click "$CAPTION" name=apply_geometry >/dev/null || fail "no 更新 button"
app_close
rig=$(cat "$WINEPREFIX/drive_c/rig/rig.ini")
expect_match "--ini: written back there" $'^; rig\r\n\\[Form\\]\r\nLeft=1000\r\nTop=30\r\n\\[Capt\\]\r\ncaptW=480\r\n.*captH=1100\r\n' "$rig"
check "--ini: the file beside the exe untouched" cmp -s "$E2E_DIR/before.ini" "$INI"
# Japanese folder and file names.
mkdir -p "$WINEPREFIX/drive_c/設定"
printf '[Form]\r\nLeft=1040\r\nTop=20\r\n[Capt]\r\ncaptW=470\r\n' >"$WINEPREFIX/drive_c/設定/装置.ini"
app_start --ini 'C:\設定\装置.ini' --log 'C:\設定\通信.log' --port COM7 --start || finish
last=$(wait_status 1 'Port: COM7 open') || fail "the port did not open: $last"
expect_eq "Japanese --ini: its captW shown" 470 "$(control_text capture_width)"
expect_eq "CPU" 'KV\r\n' "$(replies CPU)"
check "Japanese --log written" wait_for_line "$WINEPREFIX/drive_c/設定/通信.log" '< KV' 10
app_close
expect_match "Japanese --ini written back" $'\r\ncaptW=470\r\n' "$(cat "$WINEPREFIX/drive_c/設定/装置.ini")"
# A relative name is taken from the current folder.
app_start --ini rel.ini || finish
app_close
expect_match "--ini rel.ini: written in the current folder" $'^\\[Form\\]\r\nLeft=' "$(cat "$APP_DIR/rel.ini" 2>/dev/null)"

finish
