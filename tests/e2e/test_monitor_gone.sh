#!/usr/bin/env bash
# The monitor going away under VELDRIX while the service runs:
#  - hidden and shown 20 times while sampling runs: not one state change is
#    logged (a copy that met the hide, or a just-shown monitor not repainted
#    yet, would read every ON relay as OFF);
#  - its top window closed while its program runs on: STAT says NG NOWINDOW,
#    and DEVN and BTRV are answered "??".
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up monitor-gone || finish
sim_start --linger --on R000,R003,R005,R100,R115 || finish
app_start --log traffic.log || finish
TRAFFIC="$APP_DIR/traffic.log"
start_service || finish
reply=$(wait_read '^R000    00298001') || fail "READ never showed the monitor's states: $reply"

state_changes() { grep -c ' \* ' "$TRAFFIC"; }

# --- Hidden and shown, again and again, as fast as it can be done.
reply=$(wait_stat "$STAT_LIVE") || fail "STAT not live before the hides: $reply"
before=$(state_changes)
for i in $(seq 1 20); do
  inspect show "$MONITOR_TITLE" 0 >/dev/null || fail "could not hide the monitor ($i)"
  inspect show "$MONITOR_TITLE" 1 >/dev/null || fail "could not show the monitor ($i)"
done
reply=$(wait_stat "$STAT_LIVE" 20) || fail "STAT never live again after the hides: $reply"
expect_eq "hidden and shown 20 times: no state change logged" "$before" "$(state_changes)"
expect_match "hidden and shown 20 times: READ still shows the monitor's states" '^R000    00298001' \
  "$(replies READ)"

# --- The top window closed, its program still running.
inspect close "$MONITOR_TITLE" >/dev/null
wait_for_line "$SIM_LOG" '^closed' 10 || fail "monitor-sim did not close its window"
check "monitor-sim still runs" kill -0 "$SIM_PID"
reply=$(wait_stat '^NG NOWINDOW\\r\\n$') || fail "closed: STAT says $reply"
expect_match "closed: READ keeps the last words" '^R000    00298001' "$(replies READ)"
expect_eq "closed: DEVN answered ??" '??\r\n' "$(replies 'DEVN R100')"
expect_eq "closed: BTRV answered ??" '??\r\n' "$(replies 'BTRV R101')"
expect_eq "closed: DEVN set the head device text all the same" "R100" "$(control_text head_device)"
check "closed: the log says why" grep -q '! head entry not sent: the monitor is not found' "$TRAFFIC"
expect_match "closed: READ serves the head a monitor took last, with its last words" '^R000    00298001' "$(replies READ)"
expect_eq "closed: no state change logged" "$before" "$(state_changes)"

finish
