#!/usr/bin/env bash
# A sampling error that comes back every tick: a capture scale of 1000 (a slip
# for 1.000) makes every capture image impossible. No box comes of it (nobody
# may be at the PC to close one, and a box must stop nothing): the status bar,
# STAT and the log tell, once; the window stays usable, and fixing the scale
# (更新 or 規定値に戻す) brings live sampling back with no other click. A DEVN
# whose head cell the scale puts off the screen is answered "??" without
# holding up the lines after it; a head entry that goes through but whose own
# look fails (START by hand, a DEVN) is done: no box, "OK", and the failed
# capture is told as a cycle's is (STAT NG CAPTURE, the status bar).
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up recurring-error || finish
sim_start --on R000,R003 || finish
app_start --log 'C:\veldrix\traffic.log' || finish
start_service || finish
reply=$(wait_read '^R000    00090000') || fail "READ never showed R000 and R003 ON: $reply"

no_box() { [ "$(box_count)" = 0 ]; }
one_box() { [ "$(box_count)" = 1 ]; }
window_enabled() { (((16#$(window_line | cut -f8) & 0x08000000) == 0)); }
apply_scale() {
  set_field scale "$1" || fail "no scale field"
  inspect click "$CAPTION" name=apply_geometry >/dev/null || fail "no 更新 button"
}
# A capture 2000000 pixels wide (a slip for 2000) fails the same way, while the
# head cell, where a head entry clicks, stays on the monitor.
apply_width() {
  set_field capture_width "$1" || fail "no captW field"
  inspect click "$CAPTION" name=apply_geometry >/dev/null || fail "no 更新 button"
}

# --- No box while the error repeats; the status bar, STAT and the log tell.
apply_scale 1000
last=$(wait_status 0 'Monitor: capture failed') || fail "status bar never said the capture failed: $last"
check "no box over ten sampling periods" holds_for 1 no_box
expect_eq "STAT while the error repeats" 'NG CAPTURE\r\n' "$(replies STAT)"
expect_match "READ keeps the last good words" '^R000    00090000' "$(replies READ)"
problem=$(status_text 2)
expect_match "the status bar names the problem and when" '; last problem [0-9]{2}:[0-9]{2}:[0-9]{2}: .+' "$problem"
check "the main window is usable" window_enabled
# The log has the error, and not once a tick.
message=$(sed -E 's/.*; last problem [0-9:]{8}: ([^;]*).*/\1/' <<<"$problem")
errors=$(grep -cF "! $message" "$APP_DIR/traffic.log")
logged_once() { [ -n "$message" ] && [ "$errors" -eq 1 ]; }
check "the error [$message] is in the log once ($errors times over some 14 failing ticks)" logged_once

# --- Fixing the scale: live again by itself.
apply_scale 1
expect_eq "scale shown as applied" "1.000000" "$(control_text scale)"
last=$(wait_status 0 'Monitor: read * ms ago') || fail "status bar never showed a read after the fix: $last"
expect_match "STAT live after the fix" '^OK [0-9]{5}\\r\\n$' "$(replies STAT)"
expect_eq "BTRV R001" 'OK\r\n' "$(replies 'BTRV R001')"
reply=$(wait_read '^R000    000B0000') || fail "READ never showed R001 ON after the fix: $reply"
expect_eq "the change display followed" "R001 ON" "$(control_text changed_device) $(control_text changed_state)"
check "no box came with the fix" no_box

# --- After a good cycle the same error is news again in the log; 規定値に戻す fixes it.
apply_scale 1000
last=$(wait_status 0 'Monitor: capture failed') || fail "status bar after sampling had recovered: $last"
logged_twice() { [ "$(grep -cF "! $message" "$APP_DIR/traffic.log")" -eq 2 ]; }
check "logged again once it came back" wait_until 10 logged_twice
check "still no box" no_box
inspect click "$CAPTION" name=restore_geometry >/dev/null || fail "no 規定値に戻す button"
expect_eq "defaults shown" "1.000000" "$(control_text scale)"
last=$(wait_status 0 'Monitor: read * ms ago') || fail "status bar never showed a read after 規定値に戻す: $last"
expect_match "STAT live after 規定値に戻す" '^OK [0-9]{5}\\r\\n$' "$(replies STAT)"

# --- DEVN while the error repeats: "??" (not done), the line after it answered, no box.
apply_scale 1000
last=$(wait_status 0 'Monitor: capture failed') || fail "status bar: $last"
peer_open
peer_send 'DEVN R100\r\nCPU\r\n'
expect_eq "DEVN that failed, then CPU" "$(hex_of '??\r\nKV\r\n')" "$(peer_read 8 10)"
peer_close
check "no box for a line's failed action" holds_for 1 no_box
# The scale puts the head cell off the screen: the monitor did not take R100,
# so nothing is read under it until it has (VELDRIX keeps trying).
expect_eq "STAT after the failed DEVN" 'NG PENDING\r\n' "$(replies STAT)"
last=$(wait_status 0 'Monitor: head device R100 not entered yet*') || fail "status bar after the failed DEVN: $last"

# --- START with a broken capture: the head is entered, its look fails as the
# cycles' do; no box, the port opens and sampling starts.
inspect click "$CAPTION" text=STOP >/dev/null || fail "no STOP button"
wait_text start_stop START >/dev/null || fail "STOP did not switch to START"
check "STOP opened no box" no_box
# Applied while stopped, as a user trying values would: the error is news.
apply_scale 1
apply_width 2000000
check "no box while stopped" holds_for 1 no_box
inspect click "$CAPTION" text=START >/dev/null || fail "no START button"
wait_text start_stop STOP >/dev/null || fail "START did not go on to STOP"
expect_eq "CPU served after START" 'KV\r\n' "$(replies CPU)"
expect_eq "port open" "Port: COM7 open" "$(status_text 1)"
check "sampling runs and stays quiet: no box" holds_for 1 no_box
expect_eq "STAT: sampling runs, the capture fails" 'NG CAPTURE\r\n' "$(replies STAT)"
expect_eq "status bar after START" "Monitor: capture failed" "$(status_text 0)"
box_ok >/dev/null 2>&1  # a box left open by a failure above would hold up the rest
inspect click "$CAPTION" name=restore_geometry >/dev/null || fail "no 規定値に戻す button"
last=$(wait_status 0 'Monitor: read * ms ago') || fail "sampling did not resume after 規定値に戻す: $last"
app_close

# --- A fresh error inside DEVN's own look, before any tick met it (a long
# sampling period): the monitor took the head, so "OK"; the line after it
# answered, no box, the status bar tells.
printf '[Form]\r\nLeft=1040\r\nTop=20\r\n[Service]\r\nIntervalMs=10000\r\n' >"$INI"
app_start || finish
start_service || finish
apply_width 2000000
peer_open
peer_send 'DEVN R100\r\nCPU\r\n'
expect_eq "fresh error: DEVN answered OK, CPU after it" "$(hex_of 'OK\r\nKV\r\n')" "$(peer_read 8 10)"
check "fresh error: the monitor took the head" wait_for_line "$SIM_LOG" '^head R100' 10
peer_close
last=$(wait_status 2 "*; last problem *: ${message}*") || fail "the status bar does not tell the line's error: $last"
check "no box" holds_for 1 no_box
expect_eq "served after it" 'KV\r\n' "$(replies CPU)"

finish
