#!/usr/bin/env bash
# The serial device vanishes under a running service (a pulled USB adapter):
# VELDRIX neither crashes nor hangs, keeps sampling and answering its window,
# STOP works, and START on another port serves again. A port that vanishes
# before the window is closed does not stop the exit either.
set -u
source "$(dirname "$0")/lib.sh"

# Text of the main window's own control with this id (Button1 1001, Edit7 1020, Edit12 1025;
# the combo box's inner edit, also 1001, is one level deeper).
control_text() { timeout 20 wine "$E2E_WIN/inspect.exe" tree "$E2E_TITLE" | awk -F'\t' -v id="$1" '$1 == 1 && $2 == id {print $4; exit}'; }

# Waits up to $2 seconds until control $1 shows the text $3.
wait_text() {
  local _
  for _ in $(seq 1 $(($2 * 5))); do
    [ "$(control_text "$1")" == "$3" ] && return 0
    sleep 0.2
  done
  return 1
}

e2e_up faults-port || e2e_finish
e2e_start_sim --on R000,R003 || e2e_finish
e2e_start_app || e2e_finish
e2e_start_service || e2e_finish
reply=$(e2e_wait_read '^R000    00090000') || e2e_fail "READ never showed R000 and R003 ON: $reply"
e2e_expect_eq "first change display: R003 went ON" "R003 ON" "$(control_text 1020) $(control_text 1025)"

# The device goes away while the service runs.
winenv_kill_com "$E2E_COM"
sleep 1.5
if kill -0 "$E2E_APP_PID" 2>/dev/null; then echo "ok: alive after the port vanished" >&2; else e2e_fail "VELDRIX ended when its port vanished"; fi
e2e_expect_eq "window answers, service still shown as running" "STOP" "$(control_text 1001)"

# The UI thread and sampling still work: invert R000 from VELDRIX's own button;
# the next sampling cycle shows R000 going OFF.
: >"$E2E_SIM_LOG"
e2e_inspect click "$E2E_TITLE" text=反転 >/dev/null || e2e_fail "no 反転 button"
wait_text 1020 8 "R000" || e2e_fail "change display never showed R000 after the inversion"
e2e_expect_eq "R000 went OFF" "OFF" "$(control_text 1025)"
e2e_expect_match "the monitor was driven after the port vanished" 'invert R000 OFF' "$(cat "$E2E_SIM_LOG")"

# STOP closes what is left of the port without hanging.
start=$SECONDS
e2e_inspect click "$E2E_TITLE" text=STOP >/dev/null || e2e_fail "no STOP button"
wait_text 1001 10 "START" || e2e_fail "STOP did not switch the caption to START"
echo "STOP with a vanished port took about $((SECONDS - start)) s" >&2

# Another port, typed into the box as a user would: served at once.
E2E_COM=12
winenv_com "$E2E_COM" || e2e_finish
e2e_start_service || e2e_finish
e2e_expect_eq "CPU on COM12" 'KV\r\n' "$(e2e_replies CPU)"
# START entered the head again (the table is cleared) and sampling reads R003 (R000 is now OFF).
reply=$(e2e_wait_read '^R000    00080000') || e2e_fail "READ on COM12 never showed R003 ON alone: $reply"
e2e_expect_match "READ on COM12" '^R000    00080000[0-9A-F]{8}\\r\\n$' "$reply"
e2e_expect_eq "lines still in order on COM12" 'KV\r\n|R000    0008000000080000\r\n|??\r\n|' \
  "$(e2e_replies CPU READ xyz | tr '\n' '|')"

# This port vanishes too, and then the window is closed while the service still
# runs: the program ends and writes its settings file.
winenv_kill_com "$E2E_COM"
sleep 1
ini="$E2E_DIR/app/VELDRIX.ini"
rm -f "$ini"
start=$SECONDS
e2e_close_app
echo "exit with a vanished port took about $((SECONDS - start)) s" >&2
e2e_expect_match "settings written at exit" $'\\[Form\\]\r\nLeft=1040\r\nTop=20\r\n' "$(cat "$ini" 2>/dev/null)"

e2e_finish
