#!/usr/bin/env bash
# The serial device vanishes under a running service (a pulled USB adapter):
# VELDRIX neither crashes nor hangs, keeps sampling and answering its window,
# STOP works, and START on another port serves again. A port that vanishes
# before the window is closed does not stop the exit either.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up faults-port || finish
sim_start --on R000,R003 || finish
app_start || finish
start_service || finish
reply=$(wait_read '^R000    00090000') || fail "READ never showed R000 and R003 ON: $reply"
expect_eq "first change display: R003 went ON" "R003 ON" "$(control_text changed_device) $(control_text changed_state)"

# The device goes away while the service runs.
winenv_kill_com "$TEST_COM"
last=$(wait_status 1 "Port: COM$TEST_COM gone*") || fail "the vanished port never showed in the status bar: $last"
check "alive after the port vanished" app_alive
expect_eq "window answers, service still shown as running" "STOP" "$(control_text start_stop)"

# The UI thread and sampling still work: invert R000 from VELDRIX's own button;
# the next sampling cycle shows R000 going OFF.
: >"$SIM_LOG"
inspect click "$CAPTION" name=invert >/dev/null || fail "no 反転 button"
wait_text changed_device R000 8000 >/dev/null || fail "change display never showed R000 after the inversion"
expect_eq "R000 went OFF" "OFF" "$(control_text changed_state)"
expect_match "the monitor was driven after the port vanished" 'invert R000 OFF' "$(cat "$SIM_LOG")"

# STOP closes what is left of the port without hanging.
start=$SECONDS
inspect click "$CAPTION" text=STOP >/dev/null || fail "no STOP button"
wait_text start_stop START >/dev/null || fail "STOP did not switch the caption to START"
echo "STOP with a vanished port took about $((SECONDS - start)) s" >&2

# Another port, typed into the box as a user would: served at once.
TEST_COM=12
winenv_com "$TEST_COM" || finish
start_service || finish
expect_eq "CPU on COM12" 'KV\r\n' "$(replies CPU)"
# START entered the head again (the table is cleared) and sampling reads R003 (R000 is now OFF).
reply=$(wait_read '^R000    00080000') || fail "READ on COM12 never showed R003 ON alone: $reply"
expect_match "READ on COM12" '^R000    00080000[0-9A-F]{8}\\r\\n$' "$reply"
expect_eq "lines still in order on COM12" 'KV\r\n|R000    0008000000080000\r\n|??\r\n|' \
  "$(replies CPU READ xyz | tr '\n' '|')"

# This port vanishes too, and then the window is closed while the service still
# runs: the program ends and writes its settings file.
winenv_kill_com "$TEST_COM"
last=$(wait_status 1 "Port: COM$TEST_COM gone*") || fail "the second vanished port never showed in the status bar: $last"
ini="$INI"
rm -f "$ini"
start=$SECONDS
app_close
echo "exit with a vanished port took about $((SECONDS - start)) s" >&2
expect_match "settings written at exit" $'\\[Form\\]\r\nLeft=1040\r\nTop=20\r\n' "$(cat "$ini" 2>/dev/null)"

finish
