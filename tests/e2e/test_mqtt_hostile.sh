#!/usr/bin/env bash
# The broker's side gone wrong, and the serial peer served all along: a
# "broker" that closes every connection at once (VELDRIX retries with its
# back-off and logs the loss once), then a flood of sets on mosquitto (one
# inversion for a thousand sets of one value, the queue bounded, READ
# answered meanwhile), then a broker whose name is found nowhere, and one
# that takes the connection and never answers it.
set -u
source "$(dirname "$0")/../lib.sh"

PAHO=(/usr/bin/python3 "$TESTS_DIR/tools/mqtt_paho.py")

e2e_up mqtt-hostile || finish
PORT=$(free_tcp_port)
TRAFFIC="$E2E_DIR/traffic.log"
BASE=veldrix/rig2
server_pid=""
server_stop() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=""
}
at_exit server_stop

# A listener that takes each connection and closes it at once, counting them.
/usr/bin/python3 - "$PORT" "$E2E_DIR/closer.txt" <<'PY' &
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
while True:
    c, _ = s.accept()
    c.close()
    with open(sys.argv[2], "a") as out:
        out.write("closed\n")
PY
server_pid=$!
wait_until 20 tcp_listens "$PORT" || fail "the closing listener does not listen"
: >"$E2E_DIR/closer.txt"

sim_start --on R003 || finish
app_start --port COM7 --mqtt "127.0.0.1:$PORT" --mqtt-name rig2 --mqtt-write --log "$(win_path "$TRAFFIC")" --start ||
  finish
reply=$(wait_read '^R000    00080000') || fail "READ never showed the monitor's states: $reply"
last=$(wait_status 1 "*MQTT 127.0.0.1:$PORT retrying" 20000) || fail "the status bar never said retrying: $last"
wait_until 20 eval '[ "$(wc -l <"$E2E_DIR/closer.txt")" -ge 3 ]' || fail "VELDRIX did not try again"
expect_match "READ answered while the broker closes on it" '^R000    00080000' "$(replies READ)"
expect_eq "the loss logged once" 1 "$(grep -c 'closed by the broker, retrying in' "$TRAFFIC")"
# The attempts so far came at 0, 1 and 3 s: in the next 10 s one more (at 7 s), two at most.
tried=$(wc -l <"$E2E_DIR/closer.txt")
attempts_within() { [ "$(wc -l <"$E2E_DIR/closer.txt")" -le $((tried + $1)) ]; }
check "no attempt sooner than its back-off (1, 2, 4, 8 s ...)" holds_for 10 attempts_within 2
server_stop

# mosquitto where the closing listener was: VELDRIX connects at its next attempt.
broker_start "$PORT" broker "allow_anonymous true" || finish
last=$(wait_status 1 "*MQTT 127.0.0.1:$PORT connected" 40000) || fail "VELDRIX did not connect: $last"

# A thousand sets of R004 ON at once: one inversion; READ is answered meanwhile.
: >"$SIM_LOG"
"${PAHO[@]}" flood "$PORT" "$BASE/relay/R004/set" ON 1000 &
flood_pid=$!
for i in 1 2 3 4 5; do
  reply=$(replies READ)
  [[ "$reply" =~ ^R000\ \ \ \ 00(08|18)0000 ]] || fail "READ $i during the flood: $reply"
done
wait "$flood_pid"
expect_eq "paho: the thousand sets acknowledged by the broker" 0 "$?"
check "R004 inverted" wait_for_line "$SIM_LOG" 'invert R004 ON' 30
check "R004 reads ON" wait_read '^R000    00180000' 30
inversions() { [ "$(grep -c 'invert ' "$SIM_LOG")" = 1 ]; }
check "one inversion for a thousand sets of one value" holds_for 2 inversions
check "VELDRIX still connected" wait_status 1 "*MQTT 127.0.0.1:$PORT connected" 5000
check "no error box" [ "$(box_count)" = 0 ]
app_close

# A broker whose host name is found nowhere: told in words, tried again with
# the back-off, and the serial peer served meanwhile.
NOWHERE=veldrix-no-such-broker.invalid
: >"$TRAFFIC"
app_start --port COM7 --mqtt "$NOWHERE:$PORT" --mqtt-name rig2 --log "$(win_path "$TRAFFIC")" --start || finish
last=$(wait_status 1 "*MQTT $NOWHERE:$PORT retrying" 30000) || fail "the status bar never said retrying: $last"
check "log: the name not found" wait_for_line "$TRAFFIC" "mqtt $NOWHERE:$PORT host $NOWHERE not found" 10
expect_match "READ answered while the name is not found" '^R000    00180000' "$(replies READ)"
app_close

# A "broker" that takes the connection and never answers it (no CONNACK):
# given up after one and a half keepalives (45 s), told, and tried again.
broker_stop
/usr/bin/python3 - "$PORT" "$E2E_DIR/silent.txt" <<'PY' &
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
held = []
while True:
    c, _ = s.accept()
    held.append(c)
    with open(sys.argv[2], "a") as out:
        out.write("held\n")
PY
server_pid=$!
: >"$E2E_DIR/silent.txt"
wait_until 20 tcp_listens "$PORT" || fail "the silent listener does not listen"
: >"$E2E_DIR/silent.txt"
: >"$TRAFFIC"
app_start --port COM7 --mqtt "127.0.0.1:$PORT" --mqtt-name rig2 --log "$(win_path "$TRAFFIC")" --start || finish
wait_until 20 eval '[ "$(wc -l <"$E2E_DIR/silent.txt")" -ge 1 ]' || fail "VELDRIX did not connect to the silent listener"
reply=$(wait_read '^R000    00180000') || fail "READ not answered while the broker says nothing: $reply"
check "log: no CONNACK, in words" wait_for_line "$TRAFFIC" "mqtt 127.0.0.1:$PORT no CONNACK within 45000 ms" 70
last=$(wait_status 1 "*MQTT 127.0.0.1:$PORT retrying" 5000) || fail "the status bar never said retrying: $last"
wait_until 20 eval '[ "$(wc -l <"$E2E_DIR/silent.txt")" -ge 2 ]' || fail "VELDRIX did not try again"
expect_match "READ answered all along" '^R000    00180000' "$(replies READ)"
app_close
server_stop
finish
