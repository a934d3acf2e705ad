#!/usr/bin/env bash
# The traffic log of a short session: one UTF-8 line per event with the local
# time in milliseconds, '>' for a line received, '<' for its reply, '!' for an
# event, '*' for a state change; control bytes, NULs, bytes above 0x7F and the
# backslash escaped. VELDRIX appends to what is there; at 1 MB the file becomes
# FILE.1 (replacing the older one) and a new one begins, with no line lost or
# cut. A log that can't be written shows in the status bar and stops nothing;
# [Service] LogFile names a file beside the settings file.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up traffic-log || finish
LOG_DIR="$APP_DIR/logs"
LOG="$LOG_DIR/traffic.log"
mkdir -p "$LOG_DIR"
MB=1048576
# Filler lines up to about 1,500 bytes short of 1 MB, as an earlier session would have left them.
python3 "$TESTS_DIR/e2e/traffic_log.py" prefill "$LOG" $((MB - 1500))
cp "$LOG" "$E2E_DIR/prefilled.log"
printf 'an older rotation\r\n' >"$LOG.1"

sim_start --on R000 || finish
app_start --log 'C:\veldrix\logs\traffic.log' || finish
start_service || finish
reply=$(wait_read '^R000    00010000') || fail "READ never showed R000 ON: $reply"

# The session: commands, a change in the monitor, and lines of raw bytes.
expect_eq "session replies" 'KV\r\n|OK\r\n|??\r\n|' "$(replies CPU 'BTRV R001' xyz | tr '\n' '|')"
reply=$(wait_read '^R000    00030000') || fail "READ never showed R001 ON: $reply"
expect_match "STAT" '^OK [0-9]{5}\\r\\n$' "$(replies STAT)"
peer_open
peer_send 'RE\001AD\000\177\033[\377\\\r\n'
expect_eq "a line of control bytes and a NUL" "$(hex_of '??\r\n')" "$(peer_read 4)"
peer_send 'A\rB\nC\r\n'
expect_eq "a line with a lone CR and LF inside" "$(hex_of '??\r\n')" "$(peer_read 4)"
# Long lines, past the 1 MB mark.
for _ in 1 2 3; do
  peer_send "$(printf 'L%.0s' $(seq 1 700))\r\n"
  expect_eq "a 700-byte line" "$(hex_of '??\r\n')" "$(peer_read 4)"
done
peer_close
expect_eq "CPU last" 'KV\r\n' "$(replies CPU)"
check "the last reply is logged" wait_for_line "$LOG" '^[-0-9: .]{23} < KV\\r\\n.$' 10
app_close

# check_log WHAT CHECK: the two log files read and checked by tests/e2e/traffic_log.py.
check_log() {
  local out
  if out=$(python3 "$TESTS_DIR/e2e/traffic_log.py" check "$LOG" "$E2E_DIR/prefilled.log" "$2"); then
    pass "$1: $out"
  else
    fail "$1: $out"
  fi
}

check_log "rotated once, no line lost or cut, in order" rotated-once
check_log "the lines and replies, escaped" session-lines
check_log "events and state changes" events

# --- Rotation by traffic: about 1.2 MB of 4000-byte lines, each answered.
app_start --log 'C:\veldrix\logs\traffic.log' --port COM7 --start || finish
last=$(wait_status 1 'Port: COM7 open') || fail "the port did not open: $last"
answered=$(python3 "$TESTS_DIR/serial_peer.py" ask "$WINENV_PEER" 300 4000)
expect_eq "300 lines of 4000 bytes, each answered" 300 "$(tail -n 1 <<<"$answered")"
app_close
check_log "rotated again by traffic" rotated-by-traffic

# --- A log that can't be written: said in the status bar; the service runs.
app_start --log 'C:\veldrix\no such folder\traffic.log' --port COM7 --start || finish
last=$(wait_status 1 'Port: COM7 open') || fail "the port did not open: $last"
expect_eq "served with a log that can't be written" 'KV\r\n' "$(replies CPU)"
last=$(wait_status 2 '*log: cannot write*') || fail "the status bar does not say the log can't be written: $last"
expect_eq "still served" 'KV\r\n' "$(replies CPU)"
check "no error box for the log" [ "$(box_count)" = 0 ]
app_close

# --- [Service] LogFile without a folder: beside the settings file.
printf '[Form]\r\nLeft=1040\r\nTop=20\r\n[Service]\r\nLogFile=beside.log\r\n' >"$INI"
app_start --port COM7 --start || finish
last=$(wait_status 1 'Port: COM7 open') || fail "the port did not open: $last"
expect_eq "CPU" 'KV\r\n' "$(replies CPU)"
check "LogFile beside the settings file" wait_for_line "$APP_DIR/beside.log" '^[-0-9: .]{23} < KV\\r\\n.$' 10
app_close
expect_match "LogFile kept in the settings file" $'\r\nLogFile=beside.log\r\n' "$(cat "$INI")"

finish
