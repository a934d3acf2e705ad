#!/usr/bin/env bash
# STOP and closing the window while a line is being handled (a DEVN or BTRV
# drives the monitor for about 0.7 s) and while further lines keep arriving:
# VELDRIX neither hangs nor crashes, the monitor action runs to its end, the
# peer gets an unbroken prefix of the replies, STOP then START serves again, and
# a close ends the process within seconds with the settings file written.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up faults-shutdown || finish

# The peer (tests/serial_peer.py feed PEER FIRST SIGNS): sends the line FIRST, then
# "CPU" CR LF every 5 ms until the file SIGNS.stop exists, reading all along;
# SIGNS.replied once the first reply byte has come; prints what it received, escaped.

# What the peer may see: the first line's reply FIRST (OK or KV), then KVs, the
# last one possibly cut short by STOP or the close (its bytes are discarded with
# the port's queues). With REQUIRED, at least FIRST and its CR LF: the case
# where replies were certainly due before the user acted.
prefix_re() {  # FIRST [REQUIRED]
  local full="${1}\\\\r\\\\n(KV\\\\r\\\\n)*(K|KV|KV\\\\r)?"
  if [ -n "${2:-}" ]; then
    printf '%s\n' "^${full}\$"
  else
    printf '%s\n' "^(${full}|${1:0:1}|${1}|${1}\\\\r)?\$"
  fi
}
KEYS="Left Top PortIndex Scale captW captH captL pickXOff pickXOff0 pickYOff"

start_all() {
  app_start || finish
  start_service || finish
}

# One case: the line LINE, then the user's ACTION (stop or close) once the line
# is being handled, while CPU lines keep coming. WANT_LOG is what the monitor
# must have logged by the end; FIRST the first line's reply; REQUIRED says that
# replies were certainly due. A DEVN or BTRV is being handled once the monitor
# logs its first click; a CPU once its reply has come.
run_case() {
  local line="$1" action="$2" want_log="$3" first="$4" required="${5:-}" what="$1 + $2" out t0 took
  local signs="$E2E_DIR/feeder-$RANDOM"
  : >"$SIM_LOG"
  python3 "$TESTS_DIR/serial_peer.py" feed "$WINENV_PEER" "$line" "$signs" >"$E2E_DIR/feeder.out" &
  local feeder=$!
  if [ "$line" = CPU ]; then
    wait_until 60 test -e "$signs.replied" || fail "$what: no reply to the CPU lines before the close"
  else
    wait_for_line "$SIM_LOG" '^click ' 60 || fail "$what: the monitor action did not begin"
  fi
  t0=$(date +%s%N)
  if [ "$action" = stop ]; then
    # Clicked as a person clicks: the monitor action moves the pointer, and
    # the press and the release carry STOP's point all the same.
    inspect click "$CAPTION" name=start_stop >/dev/null || fail "$what: no STOP button"
    local caption
    caption=$(wait_text start_stop START 30000)
    took=$((($(date +%s%N) - t0) / 1000000))
    expect_eq "$what: caption back to START" START "$caption"
    echo "$what: STOP took effect after ${took} ms" >&2
    check "$what: VELDRIX still runs" app_alive
  else
    rm -f "$INI"
    app_close
    took=$((($(date +%s%N) - t0) / 1000000))
    echo "$what: the process ended ${took} ms after the close" >&2
    [ "$took" -lt 10000 ] || fail "$what: the process took ${took} ms to end"
    expect_match "$what: settings file written" $'^\\[Form\\]\r\nLeft=1040\r\nTop=20\r' "$(cat "$INI" 2>/dev/null)"
    expect_eq "$what: all ten keys written" "$KEYS" \
      "$(for k in $KEYS; do grep -q "^$k=" "$INI" 2>/dev/null && printf '%s ' "$k"; done | sed 's/ $//')"
  fi
  touch "$signs.stop"
  wait "$feeder"
  out=$(cat "$E2E_DIR/feeder.out")
  echo "$what: the peer got ${#out} characters of replies" >&2
  expect_match "$what: replies are an unbroken prefix" "$(prefix_re "$first" "$required")" "$out"
  expect_match "$what: the monitor action ran to its end" "$want_log" "$(cat "$SIM_LOG")"
}

sim_start --on R000,R003,R105 || finish
start_all
wait_read '^R000    00090020' >/dev/null || fail "READ never showed R000, R003 and R105 ON"

run_case "DEVN R100" stop 'head R100' OK
# START again: the head entry and the port come back; the table follows R100.
start_service || finish
expect_eq "CPU after STOP and START" 'KV\r\n' "$(replies CPU)"
reply=$(wait_read '^R100    00200000') || fail "READ never showed the R100 window: $reply"

run_case "BTRV R105" stop 'invert R105 OFF' OK
start_service || finish
reply=$(wait_read '^R100    00000000') || fail "READ never showed R105 OFF: $reply"

run_case "DEVN R000" close 'head R000' OK

start_all
run_case "BTRV R003" close 'invert R003 OFF' OK

# A close with only CPU lines streaming in (a hand-over may be under way).
start_all
run_case "CPU" close '^$' KV required

finish
