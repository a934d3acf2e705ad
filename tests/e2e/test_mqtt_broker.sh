#!/usr/bin/env bash
# VELDRIX on Debian's mosquitto (a config of the test's own on a free port),
# read with mosquitto_sub and paho-mqtt: status, state and the relays retained
# for a late subscriber; a set when writes are on, confirmed and idempotent, a
# bad one sending nothing; the broker stopped and started again (VELDRIX back
# and everything published again); "offline" at a regular exit and as the will
# when VELDRIX is killed; a broker with a password, stored protected by
# VELDRIX itself and nowhere in the clear.
set -u
source "$(dirname "$0")/../lib.sh"

for tool in mosquitto mosquitto_sub mosquitto_passwd; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { fail "no $tool (scripts/install-deps.sh)"; finish; }
done
PAHO=(/usr/bin/python3 "$TESTS_DIR/tools/mqtt_paho.py")

e2e_up mqtt-broker || finish
PORT=$(free_tcp_port)
TRAFFIC="$E2E_DIR/traffic.log"
BASE=veldrix/rig1
# retained FILTER COUNT: what a late subscriber gets, "TOPIC PAYLOAD" a line, sorted.
retained() { timeout 20 mosquitto_sub -h 127.0.0.1 -p "$PORT" -t "$1" -v -C "$2" -W 10 2>&1 | sort; }

broker_start "$PORT" open "allow_anonymous true" || finish
sim_start --on R003,R101 || finish
app_start --port COM7 --mqtt "127.0.0.1:$PORT" --mqtt-name rig1 --mqtt-write --log "$(win_path "$TRAFFIC")" --start ||
  finish
reply=$(wait_read '^R000    00080002') || fail "READ never showed the monitor's states: $reply"
last=$(wait_status 1 "*MQTT 127.0.0.1:$PORT connected" 20000) || fail "the status bar never showed the broker: $last"

# A late subscriber: the status, the state and the 32 relays, all retained.
late=$(retained "$BASE/#" 34)
expect_match "status online, retained" "(^|
)$BASE/status online(
|$)" "$late"
expect_match "the state: head, words, health" \
  "$BASE/state \\{\"head\":\"R000\",\"words\":\\[\"0008\",\"0002\"\\],\"bits\":\\[0,0,0,1,0," "$late"
expect_match "the state's health and time" '"health":"OK","age_ms":[0-9]+,"time":"20[0-9-]+T[0-9:.]+Z"\}' "$late"
expect_match "R003 ON" "$BASE/relay/R003 ON" "$late"
expect_match "R101 ON" "$BASE/relay/R101 ON" "$late"
expect_match "R000 OFF" "$BASE/relay/R000 OFF" "$late"
expect_eq "32 relays" 32 "$(grep -c "^$BASE/relay/" <<<"$late")"

# A set: one inversion, confirmed in its result; again: nothing more sent.
: >"$E2E_DIR/results.txt"
"${PAHO[@]}" collect "$PORT" "$BASE/result" never "$E2E_DIR/results.ready" "$E2E_DIR/results.txt" &
collector_pid=$!
wait_until 20 test -e "$E2E_DIR/results.ready" || fail "paho subscribed to the results"
: >"$SIM_LOG"
check "paho: set R004 ON" "${PAHO[@]}" publish "$PORT" "$BASE/relay/R004/set" ON
check "monitor-sim inverted R004" wait_for_line "$SIM_LOG" 'invert R004 ON' 20
wait_for_line "$E2E_DIR/results.txt" '"done":true' 20 || fail "no result for the set"
check "paho: set R004 ON again" "${PAHO[@]}" publish "$PORT" "$BASE/relay/R004/set" ON
check "paho: a bad payload" "${PAHO[@]}" publish "$PORT" "$BASE/relay/R005/set" on
check "paho: a bad head" "${PAHO[@]}" publish "$PORT" "$BASE/head/set" R120
wait_until 20 eval '[ "$(wc -l <"$E2E_DIR/results.txt")" -ge 4 ]' || fail "four results: $(cat "$E2E_DIR/results.txt")"
expect_eq "one inversion for two sets of R004 ON, none for the bad ones" 1 "$(grep -c 'invert ' "$SIM_LOG")"
expect_eq "results: two done, two not done" "false false true true" \
  "$(sed -n 's/.*"done":\([a-z]*\).*/\1/p' "$E2E_DIR/results.txt" | sort | tr '\n' ' ' | sed 's/ $//')"
check "the bad payload's result says why" grep -q 'relay/R005/set.*"why":"the payload is neither ON nor OFF"' \
  "$E2E_DIR/results.txt"
check "R004 retained ON" grep -q "$BASE/relay/R004 ON" <(retained "$BASE/relay/R004" 1)
kill "$collector_pid" 2>/dev/null
wait "$collector_pid" 2>/dev/null
reply=$(replies READ) && expect_match "the serial peer served meanwhile" '^R000    00180002' "$reply"

# The broker goes away and comes back without its retained messages.
broker_stop
last=$(wait_status 1 "*MQTT 127.0.0.1:$PORT retrying" 20000) || fail "the status bar never said retrying: $last"
broker_start "$PORT" again "allow_anonymous true" || finish
last=$(wait_status 1 "*MQTT 127.0.0.1:$PORT connected" 40000) || fail "VELDRIX did not come back: $last"
late=$(retained "$BASE/#" 34)
expect_match "republished: status online" "$BASE/status online" "$late"
expect_match "republished: R004 ON" "$BASE/relay/R004 ON" "$late"
check "log: the drop and the connect in words" grep -q "mqtt 127.0.0.1:$PORT closed by the broker, retrying in" "$TRAFFIC"

# A regular exit says offline itself.
app_close || finish
expect_eq "offline at a regular exit" "$BASE/status offline" "$(retained "$BASE/status" 1)"
check "log: disconnected" grep -q "mqtt disconnected from 127.0.0.1:$PORT" "$TRAFFIC"

# Killed: the broker's will says it. The broker given by its host name this
# time: looked up (the hosts file's localhost) before the connect.
app_start --port COM7 --mqtt "localhost:$PORT" --mqtt-name rig1 --start || finish
last=$(wait_status 1 "*MQTT localhost:$PORT connected" 20000) || fail "not connected by the host name: $last"
expect_eq "online again" "$BASE/status online" "$(retained "$BASE/status" 1)"
linux_pid=$(app_linux_pid) || fail "no Linux process of VELDRIX"
kill -KILL "$linux_pid" 2>/dev/null
app_wait_exit 20 || app_stop
wait_until 20 eval '[ "$(retained "$BASE/status" 1)" = "$BASE/status offline" ]' || fail "no will after the kill"
broker_stop

# A broker with a password: VELDRIX stores it protected, and it is nowhere in the clear.
mosquitto_passwd -c -b "$E2E_DIR/passwords" rig 'Pl@nt-s3cret' >/dev/null 2>&1 || fail "mosquitto_passwd failed"
broker_start "$PORT" users "allow_anonymous false" "password_file $E2E_DIR/passwords" || finish
printf '[Mqtt]\r\nBroker=127.0.0.1:%s\r\nName=rig1\r\nUser=rig\r\n' "$PORT" >>"$INI"
(cd "$APP_DIR" && wine ./VELDRIX.exe --mqtt-password-set 'Pl@nt-s3cret' >/dev/null 2>&1)
expect_eq "the password stored: exit 0" 0 "$?"
check "stored protected" grep -qE '^Password=dpapi:[0-9a-f]+' "$INI"
check "not in the clear in the settings file" bash -c "! grep -q 'Pl@nt' '$INI'"
: >"$TRAFFIC"
app_start --port COM7 --log "$(win_path "$TRAFFIC")" --start || finish
last=$(wait_status 1 "*MQTT 127.0.0.1:$PORT connected" 20000) || fail "not connected with the password: $last"
check "the user is logged" grep -q "user rig" "$TRAFFIC"
check "the password is not in the log" bash -c "! grep -q 'Pl@nt' '$TRAFFIC'"
status=$(status_text 1)
check "nor in the status bar" bash -c "! grep -q 'Pl@nt' <<<'$status'"
app_close

check "no error box" [ "$(box_count)" = 0 ]
finish
