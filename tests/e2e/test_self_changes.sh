#!/usr/bin/env bash
# The monitor changing by itself, as a PLC makes it (no click, no key, only a
# repaint), at the default intervals: monitor-sim turns R006 over at random
# moments and pulses R007 ON for 100 ms every 700 ms. Every change and every
# pulse reaches a peer that polls READ, and the record VELDRIX writes holds
# each of them at monitor-sim's own times, as sigrok-cli reads it. A record
# file that cannot be written is told, and sampling goes on.
set -u
source "$(dirname "$0")/../lib.sh"
command -v sigrok-cli >/dev/null || { fail "sigrok-cli is missing: run scripts/install-deps.sh"; finish; }

e2e_up self-changes || finish
# The default sampling interval (500 ms) and point interval (20 ms).
printf '[Form]\r\nLeft=1040\r\nTop=20\r\n' >"$INI"
sim_start --on R000 --flip R006:150-450 --pulse R007:100:700 || finish
wait_for_line "$SIM_LOG" '^self R007 OFF' 30 || fail "monitor-sim made no change by itself"
app_start --record rig.vcd --log traffic.log || finish
start_service || finish
reply=$(wait_read '^R000    000[01]') || fail "READ never showed the monitor: $reply"

from=$(wc -l <"$SIM_LOG")
peer=$(python3 "$TESTS_DIR/e2e/self_changes.py" poll "$WINENV_PEER" "$SIM_LOG" 8 R006:6 R007:7) ||
  fail "the READ poll failed"
to=$(wc -l <"$SIM_LOG")
log "$peer"
r6=$(sed -n 's/^R006 logged \([0-9]*\) seen \([0-9]*\)$/\1 \2/p' <<<"$peer")
r7=$(sed -n 's/^R007 logged \([0-9]*\) seen \([0-9]*\)$/\1 \2/p' <<<"$peer")
read -r logged6 seen6 <<<"$r6"
read -r logged7 seen7 <<<"$r7"
check "R006 changed by itself, each time ON reached READ ($r6)" \
  test "${logged6:-0}" -gt 3 -a "${seen6:--1}" -eq "${logged6:-0}"
check "every 100 ms pulse of R007 reached READ ($r7)" \
  test "${logged7:-0}" -gt 5 -a "${seen7:--1}" -eq "${logged7:-0}"
# (The READs fill it: it may have begun again beside its older part.)
check "the traffic log has the changes" grep -qs ' \* R007 ON' "$APP_DIR/traffic.log" "$APP_DIR/traffic.log.1"

# Closed as a user would: the record is whole. Not before monitor-sim made two
# changes more, so that the last change judged below is older than the two
# agreeing reads that make it one.
wait_until 10 eval '[ "$(wc -l <"$SIM_LOG")" -ge $((to + 2)) ]' || fail "monitor-sim stopped changing"
app_close || finish
vcd="$APP_DIR/rig.vcd"
[ -s "$vcd" ] || fail "no record written"
expect_match "the record's header" '\$timescale 1 ms \$end' "$(head -c 4000 "$vcd")"
expect_match "a wire for R007" '\$var wire 1 [^ ]+ R007 \$end' "$(head -c 4000 "$vcd")"
if sigrok-cli -I vcd -i "$vcd" -O csv:header=false:label=channel >"$E2E_DIR/rig.csv" 2>"$E2E_DIR/sigrok.err"; then
  if edges=$(python3 "$TESTS_DIR/e2e/self_changes.py" vcd "$E2E_DIR/rig.csv" "$SIM_LOG" "$from" "$to" R006 R007); then
    pass "sigrok-cli reads the record, and its edges are monitor-sim's changes"
  else
    fail "the record's edges are not monitor-sim's changes"
  fi
  log "$edges"
  # The first may have begun before START showed VELDRIX the rows.
  widths=$(sed -n 's/^R007 edges [0-9]* pulses [0-9]* *//p' <<<"$edges")
  bad=0
  for w in $widths; do [ "$w" -ge 60 ] && [ "$w" -le 140 ] || bad=$((bad + 1)); done
  check "R007's pulses in the record are 100 ms wide ($widths)" test -n "$widths" -a "$bad" -eq 0
else
  fail "sigrok-cli could not read the record: $(cat "$E2E_DIR/sigrok.err")"
fi

# A record file that cannot be written (a device file: nothing can be made beside it).
app_start --record 'Z:\dev\full' || finish
start_service || finish
wait_status 2 '*record: vcd: cannot write*' >/dev/null || fail "the status bar does not say the record cannot be written"
from=$(wc -l <"$SIM_LOG")
peer=$(python3 "$TESTS_DIR/e2e/self_changes.py" poll "$WINENV_PEER" "$SIM_LOG" 3 R007:7) || fail "the READ poll failed"
read -r _ _ logged7 _ seen7 <<<"$peer"
check "sampling goes on without its record ($peer)" test "${logged7:-0}" -gt 1 -a "${seen7:--1}" -eq "${logged7:-0}"
app_close || finish
finish
