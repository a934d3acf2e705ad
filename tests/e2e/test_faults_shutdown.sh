#!/usr/bin/env bash
# STOP and closing the window while a line is being handled (a DEVN or BTRV
# drives the monitor for about 0.7 s) and while further lines keep arriving:
# VELDRIX neither hangs nor crashes, the monitor action runs to its end, the
# peer gets an unbroken prefix of the replies, STOP then START serves again, and
# a close ends the process within seconds with the settings file written.
set -u
source "$(dirname "$0")/lib.sh"

e2e_up faults-shutdown || e2e_finish
INI="$E2E_DIR/app/VELDRIX.ini"

# feeder.py PATH FIRST SECONDS: sends the line FIRST, then "CPU" CR LF every 5 ms
# for SECONDS, reading all along; prints every byte received, escaped.
FEEDER="$E2E_DIR/feeder.py"
cat >"$FEEDER" <<'EOF'
import os, select, sys, termios, time, tty
path, first, seconds = sys.argv[1], sys.argv[2].encode(), float(sys.argv[3])
fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
tty.setraw(fd)
termios.tcflush(fd, termios.TCIOFLUSH)
os.write(fd, first + b"\r\n")
got, start, next_send = b"", time.monotonic(), time.monotonic() + 0.005
while time.monotonic() - start < seconds + 1.0:
    now = time.monotonic()
    if now - start < seconds and now >= next_send:
        try:
            os.write(fd, b"CPU\r\n")
        except (BlockingIOError, OSError):
            pass
        next_send = now + 0.005
    r, _, _ = select.select([fd], [], [], 0.005)
    if r:
        try:
            got += os.read(fd, 65536)
        except (BlockingIOError, OSError):
            pass
os.close(fd)
print("".join(chr(c) if 32 <= c < 127 else {13: "\\r", 10: "\\n"}.get(c, "\\x%02X" % c) for c in got))
EOF

# What the peer may see: the first line's reply FIRST (OK or KV), then KVs, the
# last one possibly cut short by the close (its bytes are discarded with the
# port's queues).
prefix_re() { printf '%s\n' "^(${1}\\\\r\\\\n(KV\\\\r\\\\n)*(K|KV|KV\\\\r)?|${1:0:1}|${1}|${1}\\\\r)?\$"; }
KEYS="Left Top PortIndex Scale captW captH captL pickXOff pickXOff0 pickYOff"

start_all() {
  e2e_start_app || e2e_finish
  e2e_start_service || e2e_finish
}

# One case: the line LINE, the user's ACTION (stop or close) 0.3 s later while
# CPU lines keep coming, and the head the monitor must show afterwards.
run_case() {
  local line="$1" action="$2" want_log="$3" first="$4" what="$1 + $2" out t0 took k
  : >"$E2E_SIM_LOG"
  python3 "$FEEDER" "$WINENV_PEER" "$line" 2 >"$E2E_DIR/feeder.out" &
  local feeder=$!
  sleep 0.3
  t0=$(date +%s%N)
  if [ "$action" = stop ]; then
    e2e_inspect click "$E2E_TITLE" text=STOP >/dev/null || e2e_fail "$what: no STOP button"
    local _ caption=""
    for _ in $(seq 1 50); do
      caption=$(timeout 20 wine "$E2E_WIN/inspect.exe" tree "$E2E_TITLE" | awk -F'\t' '$1 == 1 && $2 == 1001 {print $4}')
      [ "$caption" = START ] && break
      sleep 0.2
    done
    took=$((($(date +%s%N) - t0) / 1000000))
    e2e_expect_eq "$what: caption back to START" START "$caption"
    echo "$what: STOP took effect after ${took} ms" >&2
    kill -0 "$E2E_APP_PID" 2>/dev/null || e2e_fail "$what: VELDRIX ended"
  else
    rm -f "$INI"
    e2e_close_app
    took=$((($(date +%s%N) - t0) / 1000000))
    echo "$what: the process ended ${took} ms after the close" >&2
    [ "$took" -lt 10000 ] || e2e_fail "$what: the process took ${took} ms to end"
    e2e_expect_match "$what: settings file written" $'^\\[Form\\]\r\nLeft=1040\r\nTop=20\r' "$(cat "$INI" 2>/dev/null)"
    e2e_expect_eq "$what: all ten keys written" "$KEYS" \
      "$(for k in $KEYS; do grep -q "^$k=" "$INI" 2>/dev/null && printf '%s ' "$k"; done | sed 's/ $//')"
  fi
  wait "$feeder"
  out=$(cat "$E2E_DIR/feeder.out")
  echo "$what: the peer got ${#out} characters of replies" >&2
  e2e_expect_match "$what: replies are an unbroken prefix" "$(prefix_re "$first")" "$out"
  e2e_expect_match "$what: the monitor action ran to its end" "$want_log" "$(cat "$E2E_SIM_LOG")"
}

e2e_start_sim --on R000,R003,R105 || e2e_finish
start_all
e2e_wait_read '^R000    00090020' >/dev/null || e2e_fail "READ never showed R000, R003 and R105 ON"

run_case "DEVN R100" stop 'head R100' OK
# START again: the head entry and the port come back; the table follows R100.
e2e_start_service || e2e_finish
e2e_expect_eq "CPU after STOP and START" 'KV\r\n' "$(e2e_replies CPU)"
reply=$(e2e_wait_read '^R100    00200000') || e2e_fail "READ never showed the R100 window: $reply"

run_case "BTRV R105" stop 'invert R105 OFF' OK
e2e_start_service || e2e_finish
reply=$(e2e_wait_read '^R100    00000000') || e2e_fail "READ never showed R105 OFF: $reply"

run_case "DEVN R000" close 'head R000' OK

start_all
run_case "BTRV R003" close 'invert R003 OFF' OK

# A close with only CPU lines streaming in (a hand-over may be under way).
start_all
run_case "CPU" close '^$' KV

e2e_finish
