#!/usr/bin/env bash
# STAT and the status bar through a session: live while the monitor is read,
# then the monitor hidden, minimized, covered and closed, each time back; the
# port and the lines served; [Service] IntervalMs. READ goes on serving the
# last good words all along; STAT is how a peer learns whether they are live.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up stat-health || finish
sim_start --on R000,R003 || finish
app_start || finish
# The bar takes its texts from a message posted at creation: wait for it, then
# all three parts were set together.
last=$(wait_status 0 'Monitor: not sampled') || fail "status bar before START: $last"
expect_eq "status before START" "Monitor: not sampled|Port: stopped|Lines: 0|" "$(inspect status "$CAPTION" | tr '\n' '|')"
start_service || finish
last=$(wait_status 1 'Port: COM7 open') || fail "status bar never showed the port open: $last"

# Lines served since START and the last command, shown at the next tick.
expect_eq "three replies" 3 "$(replies CPU STAT READ | wc -l)"
last=$(wait_status 2 'Lines: 3, last READ') || fail "status bar never showed the lines served: $last"
# A burst of lines: the part is drawn again at most twice a second, and ends
# on the last of them.
expect_eq "forty replies more" 40 "$(replies $(printf 'READ %.0s' $(seq 1 39)) CPU | wc -l)"
last=$(wait_status 2 'Lines: 43, last CPU' 3000) || fail "status bar did not end on the burst's last line: $last"


# A head entry reads the window it entered: a STAT that came with the DEVN,
# handled right after it before any tick can come, finds the words live.
peer_open
peer_send 'DEVN R000\r\nSTAT\r\n'
got=$(peer_read 14 10)
expect_match "DEVN and STAT in one write" "^$(hex_of 'OK\r\nOK 00')" "$got"
peer_close
reply=$(wait_stat "$STAT_LIVE") || fail "STAT never live: $reply"
age=$((10#$(sed -E 's/^OK ([0-9]{5}).*/\1/' <<<"$reply")))
check "a live sample's age is under 5 s (${age} ms)" [ "$age" -lt 5000 ]
last=$(wait_status 0 'Monitor: read * ms ago') || fail "status bar: $last"
reply=$(wait_read '^R000    00090000') || fail "READ never showed R000 and R003 ON: $reply"

# monitor_state WHAT STAT STATUS: the monitor in some state: STAT and the status bar say it; READ keeps the words.
monitor_state() {
  local what="$1" want="$2" status="$3" reply
  reply=$(wait_stat "^NG $want\\\\r\\\\n\$") || fail "$what: STAT says $reply"
  last=$(wait_status 0 "$status") || fail "$what: status bar says $last"
  expect_match "$what: READ keeps the last good words" '^R000    00090000' "$(replies READ)"
  expect_eq "$what: CPU still answered" 'KV\r\n' "$(replies CPU)"
}
back_live() {
  local reply
  reply=$(wait_stat "$STAT_LIVE") || fail "$1: STAT never live again: $reply"
  last=$(wait_status 0 'Monitor: read * ms ago') || fail "$1: status bar says $last"
}

inspect show "$MONITOR_TITLE" 0 >/dev/null || fail "could not hide the monitor"
monitor_state "hidden" HIDDEN "Monitor: hidden"
inspect show "$MONITOR_TITLE" 1 >/dev/null || fail "could not show the monitor"
back_live "shown again"

inspect minimize "$MONITOR_TITLE" >/dev/null || fail "could not minimize the monitor"
monitor_state "minimized" MINIMIZED "Monitor: minimized"
inspect restore "$MONITOR_TITLE" >/dev/null || fail "could not restore the monitor"
back_live "restored"
reply=$(wait_read '^R000    00090000') || fail "restored monitor not read: $reply"

# Covered by VELDRIX's own window: read all the same (the monitor is brought forward), and said so.
# The status bar says so until the next tick, when the monitor is in front: one sampling
# period, which a look on a loaded machine can miss; so VELDRIX is raised over it again
# until a look has seen it.
inspect move "$CAPTION" 0 0 >/dev/null || fail "could not move VELDRIX over the monitor"
said_covered() {
  inspect raise "$CAPTION" >/dev/null
  last=$(wait_status 0 'Monitor: read * ms ago (was covered)' 2000)
}
if wait_until 30 said_covered; then
  pass "covered: the status bar says so ($last)"
else
  fail "covered: the status bar never said the monitor was covered: $last"
fi
expect_match "covered: STAT live" "$STAT_LIVE" "$(replies STAT)"
expect_match "covered: READ reads the monitor" '^R000    00090000' "$(replies READ)"
inspect move "$CAPTION" 1040 20 >/dev/null || fail "could not move VELDRIX back"
last=$(wait_status 0 'Monitor: read * ms ago') || fail "status bar after uncovering: $last"

sim_stop
monitor_state "closed" NOWINDOW "Monitor: not found"
sim_start --on R001 || finish
back_live "reopened"
reply=$(wait_read '^R000    00020000') || fail "reopened monitor not read: $reply"

# STOP: nothing is sampled and the port is closed.
inspect click "$CAPTION" text=STOP >/dev/null || fail "no STOP button"
last=$(wait_status 0 'Monitor: not sampled') || fail "status bar after STOP: $last"
expect_eq "port after STOP" "Port: stopped" "$(status_text 1)"
app_close

# A longer sampling period: the age a STAT reports grows past what 500 ms allows
# (without point reads, which read the rows again between the captures).
printf '[Form]\r\nLeft=1040\r\nTop=20\r\n[Service]\r\nIntervalMs=3000\r\nPointIntervalMs=0\r\n' >"$INI"
app_start || finish
start_service || finish
oldest=0
deadline=$((SECONDS + 20))
while [ $SECONDS -lt $deadline ] && [ "$oldest" -lt 2000 ]; do
  reply=$(replies STAT)
  if [[ "$reply" =~ ^OK\ ([0-9]{5}) ]]; then
    age=$((10#${BASH_REMATCH[1]}))
    [ "$age" -gt "$oldest" ] && oldest=$age
  fi
  sleep 0.1
done
check "IntervalMs=3000: a sample 2 s old is still the last one (oldest seen ${oldest} ms)" [ "$oldest" -ge 2000 ]

finish
