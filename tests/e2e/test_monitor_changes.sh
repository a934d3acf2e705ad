#!/usr/bin/env bash
# The batch monitor covered, hidden, closed, and reopened somewhere else while
# the service runs: VELDRIX keeps answering and follows the monitor.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up monitor-changes || finish
sim_start --on R001,R002 || finish
app_start || finish
start_service || finish
# VELDRIX's own window over the grid pane's top-left corner: every sampling
# cycle has to bring the monitor to the front before it copies. (Had it been
# there at START, the head entry would have been refused: its window was over
# the head cell.)
inspect move "$CAPTION" 0 0 >/dev/null || fail "could not move VELDRIX over the monitor"
inspect raise "$CAPTION" >/dev/null
reply=$(wait_read '^R000    00060000') || fail "covered monitor not read: $reply"

# Hidden: the cycles find the pane invisible and leave the table alone.
inspect show "$MONITOR_TITLE" 0 >/dev/null || fail "could not hide the monitor"
# A cycle has seen it hidden: one that met the hide and lost the states came before.
wait_status 0 'Monitor: hidden*' >/dev/null || fail "the status bar never said the monitor is hidden"
expect_match "hidden monitor: last states kept" '^R000    00060000' "$(replies READ)"
expect_eq "hidden monitor: BTRV answered, not done" '??\r\n' "$(replies 'BTRV R001')"
inspect show "$MONITOR_TITLE" 1 >/dev/null || fail "could not show the monitor"
reply=$(wait_read '^R000    00060000') || fail "monitor not read after it was shown again: $reply"

# Closed: READ keeps answering from the last completed cycle.
sim_stop
wait_status 0 'Monitor: not found*' >/dev/null || fail "the status bar never said the monitor is gone"
expect_match "closed monitor: last states kept" '^R000    00060000' "$(replies READ)"
expect_eq "closed monitor: DEVN answered, not done" '??\r\n' "$(replies 'DEVN R000')"

# Reopened elsewhere with another pattern: the next cycles copy from the new place.
sim_start --pos 60,40 --on R000,R015,R100 || finish
reply=$(wait_read '^R000    80010001') || fail "reopened, moved monitor not read: $reply"

# Moved while running.
inspect move "$MONITOR_TITLE" 20 10 >/dev/null || fail "could not move the monitor"
expect_eq "BTRV R100 after the move" 'OK\r\n' "$(replies 'BTRV R100')"
expect_match "the inversion hit the moved monitor" 'invert R100 OFF' "$(cat "$SIM_LOG")"
reply=$(wait_read '^R000    80010000') || fail "moved monitor not read: $reply"

screenshot e2e-monitor-changes.png
finish
