#!/usr/bin/env bash
# The batch monitor covered, hidden, closed, and reopened somewhere else while
# the service runs: VELDRIX keeps answering and follows the monitor.
set -u
source "$(dirname "$0")/lib.sh"

e2e_up monitor-changes || e2e_finish
# VELDRIX's own window starts over the grid pane's top-left corner: every
# sampling cycle has to bring the monitor to the front before it copies.
printf '[Form]\r\nLeft=0\r\nTop=0\r\n' >"$E2E_DIR/app/VELDRIX.ini"
e2e_start_sim --on R001,R002 || e2e_finish
e2e_start_app || e2e_finish
e2e_start_service || e2e_finish
reply=$(e2e_wait_read '^R000    00060000') || e2e_fail "covered monitor not read: $reply"

# Hidden: the cycles find the pane invisible and leave the table alone.
e2e_inspect show "$E2E_MONITOR" 0 >/dev/null || e2e_fail "could not hide the monitor"
sleep 1.2
e2e_expect_match "hidden monitor: last states kept" '^R000    00060000' "$(e2e_replies READ)"
e2e_expect_eq "hidden monitor: BTRV still answered" 'OK\r\n' "$(e2e_replies 'BTRV R001')"
e2e_inspect show "$E2E_MONITOR" 1 >/dev/null || e2e_fail "could not show the monitor"
reply=$(e2e_wait_read '^R000    00060000') || e2e_fail "monitor not read after it was shown again: $reply"

# Closed: READ keeps answering from the last completed cycle.
e2e_stop_sim
sleep 1.2
e2e_expect_match "closed monitor: last states kept" '^R000    00060000' "$(e2e_replies READ)"
e2e_expect_eq "closed monitor: DEVN still answered" 'OK\r\n' "$(e2e_replies 'DEVN R000')"

# Reopened elsewhere with another pattern: the next cycles copy from the new place.
e2e_start_sim --pos 60,40 --on R000,R015,R100 || e2e_finish
reply=$(e2e_wait_read '^R000    80010001') || e2e_fail "reopened, moved monitor not read: $reply"

# Moved while running.
e2e_inspect move "$E2E_MONITOR" 20 10 >/dev/null || e2e_fail "could not move the monitor"
e2e_expect_eq "BTRV R100 after the move" 'OK\r\n' "$(e2e_replies 'BTRV R100')"
e2e_expect_match "the inversion hit the moved monitor" 'invert R100 OFF' "$(cat "$E2E_SIM_LOG")"
reply=$(e2e_wait_read '^R000    80010000') || e2e_fail "moved monitor not read: $reply"

e2e_screenshot e2e-monitor-changes.png
e2e_finish
