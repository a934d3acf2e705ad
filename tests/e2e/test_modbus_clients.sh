#!/usr/bin/env bash
# The Modbus TCP server against real clients that nobody here wrote, mbpoll and
# pymodbus, one VELDRIX start with writes on and a serial peer beside them:
# every table read as monitor-sim shows it, writes that drive monitor-sim
# (checked in its log), exceptions 02, 03 and 04, two clients at once (the
# status bar counts them), and the traffic log's readable lines.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up modbus-clients || finish
MB_PORT=$(free_tcp_port)
VERSION=$(sed -nE 's/^project\(VELDRIX VERSION ([0-9.]+).*/\1/p' "$VELDRIX_ROOT/CMakeLists.txt")
TRAFFIC="$E2E_DIR/traffic.log"
sim_start --on R000,R003,R101,R115 || finish
app_start --port COM7 --modbus "$MB_PORT" --modbus-write --log "$(win_path "$TRAFFIC")" --start || finish
last=$(wait_status 1 "Port: COM7 open; Modbus 127.0.0.1:$MB_PORT, no client") || fail "not serving Modbus: $last"
reply=$(wait_read '^R000    00098002') || fail "READ never showed the monitor's states: $reply"

# --- mbpoll: the tables, a write, an exception.
expect_eq "mbpoll: discrete inputs 0..3" "0 1|1 0|2 0|3 1|" "$(mbpoll_read 1 0 4 | tr '\n' '|')"
expect_eq "mbpoll: coils 16..17, 31" "16 0|17 1|" "$(mbpoll_read 0 16 2 | tr '\n' '|')"
expect_eq "mbpoll: input registers 0..3" "0 9|1 32770|2 0|3 0|" "$(mbpoll_read 3 0 4 | tr '\n' '|')"
expect_eq "mbpoll: holding register 0" "0 0|" "$(mbpoll_read 4 0 1 | tr '\n' '|')"
expect_match "mbpoll: exception 02 past the table" 'Illegal data address' "$(mbpoll_read 1 30 4)"
: >"$SIM_LOG"
expect_match "mbpoll: write holding register 0 = 100" 'Written 1 references' "$(mbpoll_write 4 0 100)"
check "monitor-sim took the head R100" wait_for_line "$SIM_LOG" 'head R100' 10
expect_eq "mbpoll: holding register 0 reads 100" "0 100|" "$(mbpoll_read 4 0 1 | tr '\n' '|')"
expect_match "mbpoll: write holding register 0 = 0" 'Written 1 references' "$(mbpoll_write 4 0 0)"
check "monitor-sim took the head R000" wait_for_line "$SIM_LOG" 'head R000' 10
reply=$(wait_stat "$STAT_LIVE") || fail "STAT never live after the head entry: $reply"

# --- pymodbus: every table, then the writes and exceptions 02 and 03.
modbus_checks tables "$MB_PORT" "$VERSION"
modbus_checks writes "$MB_PORT" "$SIM_LOG"

# --- 04: the monitor hidden, nothing can reach it.
inspect show "$MONITOR_TITLE" 0 >/dev/null || fail "could not hide the monitor"
reply=$(wait_stat '^NG HIDDEN') || fail "STAT never said HIDDEN: $reply"
: >"$SIM_LOG"
modbus_checks unable "$MB_PORT"
expect_eq "monitor-sim got nothing while hidden" "" "$(grep -E 'head |invert ' "$SIM_LOG")"
inspect show "$MONITOR_TITLE" 1 >/dev/null || fail "could not show the monitor"
reply=$(wait_stat "$STAT_LIVE") || fail "STAT never live again: $reply"

# --- Two clients at once; the status bar counts them while both are connected.
rm -f "$E2E_DIR/both" "$E2E_DIR/done"
modbus_checks together "$MB_PORT" "$E2E_DIR/both" "$E2E_DIR/done" >"$E2E_DIR/together.out" &
together=$!
at_exit "kill $together 2>/dev/null"
wait_until 60 test -e "$E2E_DIR/both" || fail "the two clients never got this far"
last=$(wait_status 1 "Port: COM7 open; Modbus 127.0.0.1:$MB_PORT, 2 clients") || fail "status bar with two clients: $last"
touch "$E2E_DIR/done"
wait "$together"
cat "$E2E_DIR/together.out"
FAILURES=$((FAILURES + $(grep -c '^FAIL' "$E2E_DIR/together.out")))
last=$(wait_status 1 "Port: COM7 open; Modbus 127.0.0.1:$MB_PORT, no client") || fail "status bar after the clients: $last"

# --- The traffic log: requests and responses readable, with the marks.
log_has() { tr -d '\r' <"$TRAFFIC" | grep -qE -- "$1"; }
check "log: a request" log_has ' > modbus 127\.0\.0\.1:[0-9]+ #[0-9]+ unit 1: read discrete inputs 0\.\.31'
check "log: its response" log_has ' < modbus 127\.0\.0\.1:[0-9]+ #[0-9]+: discrete inputs 0\.\.31 = 1001 0000 0000 0000 0100 0000 0000 0001'
check "log: a write" log_has ' > modbus 127\.0\.0\.1:[0-9]+ #[0-9]+ unit 1: write holding register 0 = 100'
check "log: an exception" log_has ' < modbus 127\.0\.0\.1:[0-9]+ #[0-9]+: exception 04 server device failure'
check "log: a client came" log_has ' ! modbus client 127\.0\.0\.1:[0-9]+$'
check "log: writes on" log_has " ! modbus listening on 127\\.0\\.0\\.1:$MB_PORT, writes on"

expect_eq "the serial peer served all along" 'KV\r\n' "$(replies CPU)"
check "no error box" [ "$(box_count)" = 0 ]
finish
