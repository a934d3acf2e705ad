#!/usr/bin/env bash
# VELDRIX's MQTT session against software nobody here wrote: Debian's mosquitto
# broker, started here on 127.0.0.1 with a config of its own, mosquitto_sub and
# paho-mqtt (tests/tools/mqtt_paho.py). Retained states and QoS 1 events
# published, a command subscribed to and delivered, a late subscriber given the
# retained states, the will published when the client vanishes (its socket
# gone, or silent past its keepalive) and not after a DISCONNECT, and a broker
# with users taking the right password and refusing a wrong one.
# usage: test_mqtt_broker.sh PATH-TO-mqtt_broker_client   (run by CTest: tools.mqtt_broker)
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

client=${1:?the mqtt_broker_client program}
[ -x "$client" ] || { echo "no client at $client"; exit 1; }
for tool in mosquitto mosquitto_sub mosquitto_passwd; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "no $tool (scripts/install-deps.sh)"; exit 1; }
done
MOSQUITTO=$(command -v mosquitto || echo /usr/sbin/mosquitto)
PAHO=(/usr/bin/python3 "$TESTS_DIR/tools/mqtt_paho.py")

work=$(work_dir mqtt-broker) || exit 1
pids=()
broker_pid=""
cleanup() {
  for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null; kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  broker_stop
}
at_exit cleanup

# A port nobody listens on now (the kernel's choice).
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

listens() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
# broker_start NAME [CONFIG LINES...]: mosquitto with its own config, until a connect succeeds.
broker_start() {
  local conf="$work/$1.conf"
  shift
  printf '%s\n' "listener $port 127.0.0.1" "persistence false" "$@" >"$conf"
  "$MOSQUITTO" -c "$conf" >"$work/broker.log" 2>&1 &
  broker_pid=$!
  wait_until 20 listens || { echo "mosquitto does not listen"; cat "$work/broker.log"; exit 1; }
}
broker_stop() {
  [ -n "$broker_pid" ] || return 0
  kill "$broker_pid" 2>/dev/null
  wait "$broker_pid" 2>/dev/null
  broker_pid=""
}
# collector NAME FILTER UNTIL: paho subscribed to FILTER until a message UNTIL; waits for its SUBACK.
collector() {
  "${PAHO[@]}" collect "$port" "$2" "$3" "$work/$1.ready" "$work/$1.txt" &
  pids+=($!)
  eval "${1}_pid=$!"
  wait_until 20 test -e "$work/$1.ready" || fail "$1: paho subscribed"
}

# --- a broker without users ---------------------------------------------------------
broker_start open "allow_anonymous true"

collector events veldrix/test/event e2
"$client" --port "$port" --id veldrix-a --sub 'veldrix/test/cmd/#' \
  --retain veldrix/test/R0/state ON --retain veldrix/test/R1/state OFF \
  --event veldrix/test/event e1 --event veldrix/test/event e2 --await 1 >"$work/a.txt" 2>&1 &
a_pid=$!
pids+=($a_pid)
wait_for_line "$work/a.txt" '^(ready|refused|offline|too long)' 20
check "online, subscribed, and all four messages acknowledged" \
  diff <(printf '%s\n' online subscribed ready) "$work/a.txt"
check "a command published with paho is taken" "${PAHO[@]}" publish "$port" veldrix/test/cmd/relay "R0 OFF"
wait "$a_pid"
check "the client exits 0 after its DISCONNECT" [ $? -eq 0 ]
check "the command delivered, not retained" grep -qxF "message veldrix/test/cmd/relay R0 OFF retain=0" "$work/a.txt"
wait "$events_pid"
check "paho got both QoS 1 events, in order" \
  diff <(printf '%s\n' "veldrix/test/event e1 retain=0" "veldrix/test/event e2 retain=0") "$work/events.txt"

# A late subscriber gets the retained states.
timeout 20 mosquitto_sub -h 127.0.0.1 -p "$port" -t 'veldrix/test/+/state' -v -C 2 -W 10 >"$work/late.txt" 2>&1
check "mosquitto_sub, late, gets the two retained states" \
  diff <(printf '%s\n' "veldrix/test/R0/state ON" "veldrix/test/R1/state OFF") <(sort "$work/late.txt")
collector late veldrix/test/R1/state OFF
wait "$late_pid"
check "paho, late, sees them as retained" grep -qxF "veldrix/test/R1/state OFF retain=1" "$work/late.txt"

# will_case NAME KEEPALIVE HOW: a client with a will and a retained "online"
# state, ready, then made to vanish (HOW: KILL, its socket closed by the
# kernel; STOP, silent with its socket open); paho sees "online", then the will.
will_case() {
  local name=$1 keepalive=$2 how=$3 topic="veldrix/test/$1/status"
  collector "$name" "$topic" offline
  "$client" --port "$port" --id "veldrix-$name" --keepalive "$keepalive" --will "$topic" offline \
    --retain "$topic" online --linger >"$work/$name.client" 2>&1 &
  local pid=$!
  pids+=($pid)
  wait_for_line "$work/$name.client" '^ready' 20 || fail "$name: the client ready"
  kill "-$how" "$pid"
  local collected
  eval "collected=\$${name}_pid"
  wait "$collected"
  check "$name: the will follows the online state" \
    diff <(printf '%s\n' "$topic online retain=0" "$topic offline retain=0") "$work/$name.txt"
  timeout 20 mosquitto_sub -h 127.0.0.1 -p "$port" -t "$topic" -v -C 1 -W 10 >"$work/$name.late" 2>&1
  check "$name: a late subscriber gets the retained will" grep -qxF "$topic offline" "$work/$name.late"
}
will_case killed 10 KILL
will_case silent 1 STOP

# A DISCONNECT drops the will: paho sees the client's state, then a marker
# published after the client has gone, and no will between them.
collector clean veldrix/test/clean/status marker
"$client" --port "$port" --id veldrix-clean --will veldrix/test/clean/status offline \
  --retain veldrix/test/clean/status online >"$work/clean.client" 2>&1
check "clean: the client exits 0 after its DISCONNECT" [ $? -eq 0 ]
"${PAHO[@]}" publish "$port" veldrix/test/clean/status marker
wait "$clean_pid"
check "clean: no will after a DISCONNECT" \
  diff <(printf '%s\n' "veldrix/test/clean/status online retain=0" "veldrix/test/clean/status marker retain=0") \
  "$work/clean.txt"
broker_stop

# --- a broker with users --------------------------------------------------------------
mosquitto_passwd -c -b "$work/passwords" veldrix 'se cret' >"$work/passwd.log" 2>&1 ||
  { echo "mosquitto_passwd failed"; cat "$work/passwd.log"; exit 1; }
broker_start users "allow_anonymous false" "password_file $work/passwords"

"$client" --port "$port" --id veldrix-user --user veldrix --password 'se cret' \
  --retain veldrix/test/user/state ON >"$work/user.client" 2>&1
check "the right password: connected and published" [ $? -eq 0 ]
check "the right password: ready" grep -qxF ready "$work/user.client"
"$client" --port "$port" --id veldrix-wrong --user veldrix --password wrong >"$work/wrong.client" 2>&1
check "a wrong password: refused (exit 3)" [ $? -eq 3 ]
# mosquitto 2.0 answers a wrong password with return code 5, as it does a
# missing user (code 4 is another broker's answer; the session tells both).
check "a wrong password is told as the broker's refusal" grep -qxF "refused 5 not authorized" "$work/wrong.client"
"$client" --port "$port" --id veldrix-nobody >"$work/nobody.client" 2>&1
check "no user: refused (exit 3)" [ $? -eq 3 ]
check "no user is told as the broker's refusal" grep -qxF "refused 5 not authorized" "$work/nobody.client"
broker_stop

finish
