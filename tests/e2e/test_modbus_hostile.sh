#!/usr/bin/env bash
# The Modbus TCP server asked for in the settings file, writes off, against
# hostile clients while a serial peer is served: its port taken at START (tried
# again every 2 s until it is free), every write refused with exception 01, a
# ninth client closed at once, frames with impossible lengths, a client that
# floods without reading (closed, memory bounded), 200 clients that reset right
# after a request while VELDRIX is busy (their places freed: 8 masters served
# after them), and 1,000
# clients that come and go (no socket left behind). One VELDRIX start for all of it.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up modbus-hostile || finish
MB_PORT=$(free_tcp_port)
TRAFFIC="$E2E_DIR/traffic.log"
printf '%sModbusPort=%s\r\nLogFile=%s\r\n' "$E2E_INI" "$MB_PORT" "$(win_path "$TRAFFIC")" >"$INI"
sim_start --on R000 || finish

# --- The port taken when the service starts: said, then tried again until it is free.
python3 "$TESTS_DIR/tcp_peer.py" hold "$MB_PORT" "$E2E_DIR/taken" listen &
holder=$!
at_exit "kill $holder 2>/dev/null; wait $holder 2>/dev/null"
wait_until 10 test -e "$E2E_DIR/taken" || fail "the port holder did not start"
app_start --port COM7 --start || finish
last=$(wait_status 1 "Port: COM7 open; Modbus 127.0.0.1:$MB_PORT failed, retrying") || fail "status bar with the port taken: $last"
expect_eq "serial served with the Modbus port taken" 'KV\r\n' "$(replies CPU)"
kill "$holder"
wait "$holder" 2>/dev/null
last=$(wait_status 1 "Port: COM7 open; Modbus 127.0.0.1:$MB_PORT, no client") || fail "never listened once the port was free: $last"
reply=$(wait_read '^R000    00010000') || fail "READ never showed R000 ON: $reply"
PID=$(app_linux_pid) || { fail "VELDRIX's process not found"; finish; }

# --- Writes off (no ModbusWrite=1): exception 01 for each, nothing reaches the monitor.
: >"$SIM_LOG"
modbus_checks refused "$MB_PORT"
expect_match "mbpoll: a coil write refused" 'Illegal function' "$(mbpoll_write 0 0 1)"
expect_match "mbpoll: a register write refused" 'Illegal function' "$(mbpoll_write 4 0 100)"
expect_eq "monitor-sim got nothing" "" "$(grep -E 'head |invert ' "$SIM_LOG")"

# --- Too many clients and impossible lengths, then a flood and churn.
modbus_checks ninth "$MB_PORT"
modbus_checks lengths "$MB_PORT"
# What the log says of them (before the flood, whose lines make the log rotate).
log_has() { cat "$TRAFFIC.1" "$TRAFFIC" 2>/dev/null | tr -d '\r' | grep -qE -- "$1"; }
check "log: the port taken, with the system's reason" log_has "! modbus cannot listen on 127\\.0\\.0\\.1:$MB_PORT \\(bind failed \\(error [0-9]+\\)\\), retrying every 2 s"
check "log: listening, writes off" log_has "! modbus listening on 127\\.0\\.0\\.1:$MB_PORT, writes off"
check "log: the ninth client" log_has '! modbus client 127\.0\.0\.1:[0-9]+ refused: 8 clients already'
check "log: a bad length" log_has '! modbus client 127\.0\.0\.1:[0-9]+ closed: length (0|1|255|65535), not 2 to 254'
check "log: a bad protocol id" log_has '! modbus client 127\.0\.0\.1:[0-9]+ closed: protocol id 1, not 0'
modbus_checks flood "$WINENV_PEER" "$MB_PORT" "$PID"
# Closed for what it sent (more than may wait) or for what it did not read, whichever comes first.
check "log: the flood" log_has '! modbus client 127\.0\.0\.1:[0-9]+ closed: (16 KiB of responses not read|more than 64 KiB of requests waiting)'
modbus_checks resetters "$WINENV_PEER" "$MB_PORT"
# The head entries cleared the states: sampled again before the churn's serial peer reads them.
reply=$(wait_read '^R000    00010000') || fail "READ never showed R000 ON after the head entries: $reply"
modbus_checks churn "$WINENV_PEER" "$MB_PORT" "$PID"
open_sockets=$(python3 "$TESTS_DIR/tcp_peer.py" open-sockets "$MB_PORT")
expect_eq "no client socket left open on VELDRIX's side" 0 "$open_sockets"
last=$(wait_status 1 "Port: COM7 open; Modbus 127.0.0.1:$MB_PORT, no client") || fail "status bar after the clients: $last"

check "no error box" [ "$(box_count)" = 0 ]
check "VELDRIX still runs" app_alive
expect_eq "serial still served" 'KV\r\n' "$(replies CPU)"
finish
