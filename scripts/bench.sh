#!/usr/bin/env bash
# Benchmarks of VELDRIX.exe under Wine on a private Xvfb and pty COM ports.
# Every figure is a ratio against a baseline measured in the same run on the
# same stack, printed as one line `name: value (baseline ..., VELDRIX ...)`,
# and the table is written to docs/BENCHMARKS.md.
#
#   scripts/bench.sh   (run by `make bench`, the bench target of the Windows build,
#                       which builds the bench programs of bench/ with everything else)
#
# Knobs (environment): BENCH_CALIBRATIONS (--calibrate runs each, default 5), BENCH_READS (READ round trips, default 2000),
# BENCH_RATE_SECONDS (sustained rate run, default 10), BENCH_ACTIONS (DEVN and
# BTRV round trips each, default 10), BENCH_CYCLES (sampling cycles, default 200),
# BENCH_STARTS (program starts each, default 5), BENCH_FRESH (changes of the
# monitor by itself for the freshness, default 30), BENCH_PULSES (pulses of each
# width, default 20), BENCH_CPU_SECONDS (the span of each CPU time, default 30),
# BENCH_LOG_PAIRS (VELDRIX sessions with the traffic
# log off and on, alternating, default 3), BENCH_MQTT_EVENTS (relay events through
# the broker, default 10000), BENCH_WRITES (Modbus FC05 writes that
# change a coil, default 10), BENCH_DOC (where the table goes).
# With the traffic log off and on, each condition gets BENCH_READS round trips
# and BENCH_RATE_SECONDS of sustained rate, spread over its sessions.
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT" || exit 1
# shellcheck source=../tests/lib.sh
source "$ROOT/tests/lib.sh"

READS=${BENCH_READS:-2000}
RATE_SECONDS=${BENCH_RATE_SECONDS:-10}
ACTIONS=${BENCH_ACTIONS:-10}
CYCLES=${BENCH_CYCLES:-200}
STARTS=${BENCH_STARTS:-5}
FRESH=${BENCH_FRESH:-30}
PULSES=${BENCH_PULSES:-20}
CPU_SECONDS=${BENCH_CPU_SECONDS:-30}
LOG_PAIRS=${BENCH_LOG_PAIRS:-3}
FLOOD_SECONDS=${BENCH_FLOOD_SECONDS:-5}
WRITES=$(( (${BENCH_WRITES:-10} + 1) / 2 * 2 ))  # even: the coil ends as it began
DOC=${BENCH_DOC:-$ROOT/docs/BENCHMARKS.md}
KNOBS=$(env | grep -E '^BENCH_(READS|RATE_SECONDS|ACTIONS|CYCLES|STARTS|FRESH|PULSES|CPU_SECONDS|LOG_PAIRS|WRITES|MQTT_EVENTS)=' | sort | tr '\n' ' ')
COMMAND="${KNOBS}scripts/bench.sh"

BW="$WIN_DIR"
RUN="$WORK_DIR/bench"

# seconds_of MS: a number of milliseconds as seconds with three decimals.
seconds_of() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
log() { echo "[bench $(date +%H:%M:%S)] $*" >&2; }
die() { log "$*"; exit 1; }

CLIENT="$HOST_DIR/rtt_client"
for f in "$WIN_DIR/VELDRIX.exe" "$WIN_DIR/monitor-sim.exe" "$WIN_DIR/inspect.exe" "$PROBE" "$CLIENT" \
         "$BW/floor_responder.exe" "$BW/floor_tcp_responder.exe" "$BW/floor_modbus_responder.exe" \
         "$BW/sampling_bench.exe" "$BW/floor_window.exe" \
         "$BW/startwatch.exe"; do
  [ -e "$f" ] || die "$f is missing: run 'make build' first"
done

rm -rf "$RUN"
mkdir -p "$RUN"
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the Wine world: monitor-sim, COM7 for VELDRIX, COM8 for the floor -------
FLOOR_PIDS=()
stop_floors() {
  local pid
  for pid in "${FLOOR_PIDS[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  FLOOR_PIDS=()
}
at_exit stop_floors
e2e_up bench || die "no Wine world"
APP_PEER="$WINENV_PEER"
winenv_com 8 || die "no second COM port"
FLOOR_PEER="$WINENV_PEER"
winenv_com 9 || die "no third COM port"
HANDOVER_PEER="$WINENV_PEER"
winenv_com 10 || die "no fourth COM port"
WRITER_PEER="$WINENV_PEER"
export WINENV_PEER="$APP_PEER"   # probe talks to VELDRIX
# VELDRIX also serves TCP and Modbus TCP on free loopback ports, from its settings
# file, and takes Modbus writes.
APP_TCP="127.0.0.1:$(free_tcp_port)"
APP_MODBUS="$APP_TCP"
until [ "$APP_MODBUS" != "$APP_TCP" ]; do APP_MODBUS="127.0.0.1:$(free_tcp_port)"; done
printf '[Service]\r\nTcpPort=%s\r\nModbusPort=%s\r\nModbusWrite=1\r\n' "${APP_TCP##*:}" "${APP_MODBUS##*:}" >>"$INI"

SIM_STATES="--on R000,R003,R015,R100,R115"
# shellcheck disable=SC2086  # the states are several words
sim_start $SIM_STATES || die "monitor-sim did not start"
wait_for_line "$SIM_LOG" '^ready pane=' 30 || die "monitor-sim did not say where its pane is"

# The monitor changing by itself, as a PLC makes it (a repaint, no input):
# R006 turned over at random moments 200 to 600 ms apart, R008 ON for 100 ms
# and R009 ON for 50 ms, at periods that drift against each other and against
# VELDRIX's timers. None of these is used by the rest of the bench.
SELF_SIM="$SIM_STATES --flip R006:200-600 --pulse R008:100:730 --pulse R009:50:610"
SELF_SECONDS=$(( (FRESH * 400 > PULSES * 670 ? FRESH * 400 : PULSES * 670) / 1000 + 3 ))
# self_run NAME: a peer sends READ back to back for SELF_SECONDS; the freshness
# of R006's changes and the pulses that reached READ go to RUN/self-NAME/.
self_run() {
  mkdir -p "$RUN/self-$1"
  log "the monitor by itself ($1): READ back to back for $SELF_SECONDS s, R006 turned over, R008 and R009 pulsed"
  python3 "$ROOT/bench/self_changes.py" "$APP_PEER" "$SIM_LOG" "$SELF_SECONDS" "$RUN/self-$1" R006:6 R008:8 R009:9 ||
    die "the READ poll of the monitor's own changes failed"
}
# cpu_run NAME: the CPU time (user + system) of VELDRIX.exe's process over
# CPU_SECONDS with no peer traffic, from /proc/PID/stat, into RUN/cpu-NAME.txt.
cpu_run() {
  local pid="" p t0 t1 c0 c1
  for p in "$APP_PID" $(pgrep -P "$APP_PID"); do
    tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q 'VELDRIX\.exe' && { pid=$p; break; }
  done
  [ -n "$pid" ] || die "no process of VELDRIX.exe under $APP_PID"
  log "VELDRIX's CPU time over $CPU_SECONDS s with no peer traffic ($1)"
  # (The pointer is off VELDRIX's window since START: see app_session.)
  cpu_ticks() { sed 's/.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }'; }
  t0=$(date +%s%N); c0=$(cpu_ticks)
  sleep "$CPU_SECONDS"   # the measured span itself
  t1=$(date +%s%N); c1=$(cpu_ticks)
  echo "ticks=$((c1 - c0)) hz=$(getconf CLK_TCK) wall_ms=$(((t1 - t0) / 1000000))" >"$RUN/cpu-$1.txt"
}

# ini_set SECTION KEY VALUE: KEY=VALUE in [SECTION] of VELDRIX's settings file.
ini_set() { python3 "$ROOT/bench/ini_set.py" "$INI" "$@"; }

# app_session [ARGS...]: VELDRIX started afresh (with these arguments), START on
# COM7 as a user would, and the monitor's states seen in a READ.
app_session() {
  app_start "$@" || die "VELDRIX did not start"
  start_service || die "START failed"
  # The hand off the window once START is clicked: resting on a button, the
  # pointer makes Wine look at it every few ms on VELDRIX's thread (the
  # button's hover), which Windows does not do.
  xdotool mousemove 1590 1290
  wait_read '^R000    [89A-F]' 15 >/dev/null || die "READ never showed the monitor's states"
  "$CLIENT" --port "$APP_PEER" rtt 20 "$RUN/warm.txt" || die "VELDRIX does not answer"
}

# COM8: the floor; COM9: the floor plus the hand-over of each line to a window's
# thread; COM10: that plus a writer thread and a shown window. The last two are
# diagnostics: they say which part of a gap comes from which step of a windowed
# program.
start_floor() {  # COM_NUMBER [--ui]
  wine "$BW/floor_responder.exe" "$@" >"$RUN/floor-$1.out" 2>&1 &
  FLOOR_PIDS+=($!)
  wait_for_line "$RUN/floor-$1.out" ready 60 || die "the floor responder did not open COM$1"
}
start_floor 8
start_floor 9 --ui
start_floor 10 --ui-writer
# The TCP floor: one thread answering on a loopback port the system picks.
wine "$BW/floor_tcp_responder.exe" 0 >"$RUN/floor-tcp.out" 2>&1 &
FLOOR_PIDS+=($!)
wait_for_line "$RUN/floor-tcp.out" '^ready [0-9]+' 60 || die "the TCP floor responder did not listen"
FLOOR_TCP="127.0.0.1:$(sed -n 's/^ready \([0-9]*\).*/\1/p' "$RUN/floor-tcp.out")"
# The Modbus TCP floor: one thread answering every read with a fixed response.
wine "$BW/floor_modbus_responder.exe" 0 >"$RUN/floor-modbus.out" 2>&1 &
FLOOR_PIDS+=($!)
wait_for_line "$RUN/floor-modbus.out" '^ready [0-9]+' 60 || die "the Modbus floor responder did not listen"
FLOOR_MODBUS="127.0.0.1:$(sed -n 's/^ready \([0-9]*\).*/\1/p' "$RUN/floor-modbus.out")"

log "VELDRIX: start, START on COM7, wait for the first sampled READ"
app_start || die "VELDRIX did not start"
start_service || die "START failed"
wait_read '^R000    80098001' 15 >/dev/null || die "READ never showed the monitor's states"
"$CLIENT" --port "$FLOOR_PEER" rtt 20 "$RUN/warm.txt" || die "the floor responder does not answer"
"$CLIENT" --port "$HANDOVER_PEER" rtt 20 "$RUN/warm.txt" || die "the hand-over floor does not answer"
"$CLIENT" --port "$WRITER_PEER" rtt 20 "$RUN/warm.txt" || die "the windowed floor does not answer"
"$CLIENT" --port "$APP_PEER" rtt 20 "$RUN/warm.txt" || die "VELDRIX does not answer"
"$CLIENT" --tcp "$FLOOR_TCP" rtt 20 "$RUN/warm.txt" || die "the TCP floor responder does not answer"
"$CLIENT" --tcp "$APP_TCP" rtt 20 "$RUN/warm.txt" || die "VELDRIX does not answer on TCP"
"$CLIENT" --modbus "$FLOOR_MODBUS" rtt 20 "$RUN/warm.txt" || die "the Modbus floor responder does not answer"
"$CLIENT" --modbus "$APP_MODBUS" rtt 20 "$RUN/warm.txt" || die "VELDRIX does not answer on Modbus TCP"

# The floors and VELDRIX in alternating rounds, so that the load of this shared
# machine, which changes by several times within a minute, falls on all alike.
# VELDRIX samples all along (the floors share the machine with that too).
# Round trips in 40 rounds of a few dozen READs: the bursts of load last a
# fraction of a second, and finer rounds spread them evenly over all four.
RTT_ROUNDS=40
RATE_ROUNDS=10
log "READ: $READS round trips in $RTT_ROUNDS rounds, then $RATE_SECONDS s sustained in $RATE_ROUNDS rounds, each for the floors and VELDRIX in turn"
for r in $(seq 1 $RTT_ROUNDS); do
  "$CLIENT" --port "$FLOOR_PEER" rtt $((READS / RTT_ROUNDS)) "$RUN/floor-rtt-$r.txt" || die "floor round trips failed"
  "$CLIENT" --port "$HANDOVER_PEER" rtt $((READS / RTT_ROUNDS)) "$RUN/handover-rtt-$r.txt" || die "hand-over floor failed"
  "$CLIENT" --port "$WRITER_PEER" rtt $((READS / RTT_ROUNDS)) "$RUN/writer-rtt-$r.txt" || die "windowed floor failed"
  "$CLIENT" --port "$APP_PEER" rtt $((READS / RTT_ROUNDS)) "$RUN/app-rtt-$r.txt" || die "VELDRIX round trips failed"
  "$CLIENT" --tcp "$FLOOR_TCP" rtt $((READS / RTT_ROUNDS)) "$RUN/floortcp-rtt-$r.txt" || die "TCP floor failed"
  "$CLIENT" --tcp "$APP_TCP" rtt $((READS / RTT_ROUNDS)) "$RUN/apptcp-rtt-$r.txt" || die "VELDRIX on TCP failed"
  "$CLIENT" --modbus "$FLOOR_MODBUS" rtt $((READS / RTT_ROUNDS)) "$RUN/floormb-rtt-$r.txt" || die "Modbus floor failed"
  "$CLIENT" --modbus "$APP_MODBUS" rtt $((READS / RTT_ROUNDS)) "$RUN/appmb-rtt-$r.txt" || die "VELDRIX on Modbus failed"
done
slice=$(seconds_of $((RATE_SECONDS * 1000 / RATE_ROUNDS)))
for r in $(seq 1 $RATE_ROUNDS); do
  "$CLIENT" --port "$FLOOR_PEER" rate "$slice" READ >"$RUN/floor-rate-$r.txt" || die "floor rate failed"
  "$CLIENT" --port "$HANDOVER_PEER" rate "$slice" READ >"$RUN/handover-rate-$r.txt" || die "hand-over floor rate failed"
  "$CLIENT" --port "$WRITER_PEER" rate "$slice" READ >"$RUN/writer-rate-$r.txt" || die "windowed floor rate failed"
  "$CLIENT" --port "$APP_PEER" rate "$slice" --chain READ >"$RUN/app-rate-$r.txt" || die "VELDRIX rate failed"
  "$CLIENT" --tcp "$FLOOR_TCP" rate "$slice" READ >"$RUN/floortcp-rate-$r.txt" || die "TCP floor rate failed"
  "$CLIENT" --tcp "$APP_TCP" rate "$slice" --chain READ >"$RUN/apptcp-rate-$r.txt" || die "VELDRIX TCP rate failed"
  "$CLIENT" --modbus "$FLOOR_MODBUS" rate "$slice" >"$RUN/floormb-rate-$r.txt" || die "Modbus floor rate failed"
  "$CLIENT" --modbus "$APP_MODBUS" rate "$slice" >"$RUN/appmb-rate-$r.txt" || die "VELDRIX Modbus rate failed"
done
log "VELDRIX: $((RATE_SECONDS / 2)) s of CPU/READ alternating"
"$CLIENT" --port "$APP_PEER" rate $((RATE_SECONDS / 2)) --chain CPU READ >"$RUN/app-alt.txt" || die "alternation failed"

log "VELDRIX: $ACTIONS DEVN and $ACTIONS BTRV round trips (monitor in front)"
"$CLIENT" --port "$APP_PEER" cmd "$ACTIONS" "DEVN R000" "$RUN/app-devn.txt" || die "DEVN failed"
# An even count leaves R005 as it was.
"$CLIENT" --port "$APP_PEER" cmd $(((ACTIONS + 1) / 2 * 2)) "BTRV R005" "$RUN/app-btrv.txt" || die "BTRV failed"

# --- The pointer during DEVN and BTRV: how long, per action, it is away from
# where a person left it (beside the monitor, below VELDRIX's window). The X
# server's pointer, looked at back to back by bench/pointer_watch, is the
# figure; Wine's GetCursorPos as another program sees it (inspect
# pointer-watch) is given beside it. A pause after each action keeps the
# actions apart in the watches. BENCH_POINTER_ACTIONS (default 10, even) of each.
POINTER_ACTIONS=$(( (${BENCH_POINTER_ACTIONS:-10} + 1) / 2 * 2 ))
POINTER_PERSON="1500 1250"
pointer_run() {  # NAME COMMAND
  # Both watches last longer than the actions can; they are stopped once these are done.
  local name="$1" command="$2" seconds=$((POINTER_ACTIONS * 5 + 10)) xpid wpid i
  # shellcheck disable=SC2086  # the point is two numbers
  "$HOST_DIR/pointer_watch" $POINTER_PERSON "$seconds" >"$RUN/pointer-x-$name.txt" 2>&1 &
  xpid=$!
  wait_for_line "$RUN/pointer-x-$name.txt" '^ready' 10 || die "the X pointer watch did not start"
  # shellcheck disable=SC2086
  wine "$WIN_DIR/inspect.exe" pointer-watch $POINTER_PERSON $((seconds * 1000)) rest >"$RUN/pointer-wine-$name.txt" 2>/dev/null &
  wpid=$!
  wait_for_line "$RUN/pointer-wine-$name.txt" '^ready' 30 || die "the GetCursorPos watch did not start"
  for i in $(seq 1 "$POINTER_ACTIONS"); do
    # Its reply comes after the action's waits: the pointer is back with the person by then.
    "$CLIENT" --port "$APP_PEER" cmd 1 "$command" "$RUN/pointer-$name-rtt-$i.txt" || die "$command failed"
  done
  kill "$xpid" "$wpid" 2>/dev/null
  wait "$xpid"
  wait "$wpid"
  grep -q '^end ' "$RUN/pointer-x-$name.txt" || die "the X pointer watch did not end as asked"
}
log "the pointer away from the person: $POINTER_ACTIONS DEVN and $POINTER_ACTIONS BTRV, X pointer and GetCursorPos"
pointer_run devn "DEVN R000"
pointer_run btrv "BTRV R005"

# Modbus coil writes, confirmed by the monitor: FC05 that change coil 7 (R007,
# OFF at the start and touched by nothing else), each followed by writes of the
# value it then has and reads of it; then two FC15 of coils 0..31, each the
# inverse of what they show (the second puts them back), while the serial peer
# sends READ back to back.
WRITE_COIL=7
log "Modbus writes: $WRITES FC05 that change R007, then two FC15 of 32 coils that all differ while the serial peer READs"
python3 "$ROOT/bench/write_client.py" fc05 "$APP_MODBUS" "$WRITES" "$WRITE_COIL" "$SIM_LOG" \
  "$RUN/mbw-change.txt" "$RUN/mbw-same.txt" "$RUN/mbw-read.txt" || die "FC05 writes failed"
python3 "$ROOT/bench/write_client.py" fc15 "$APP_MODBUS" "$APP_PEER" "$SIM_LOG" \
  "$RUN/mbw-fc15-reads.txt" "$RUN/mbw-fc15-writes.txt" || die "FC15 writes failed"
app_close || die "VELDRIX did not close"

# The traffic log off and on in alternating sessions (a restart between them),
# so that the machine's load falls on both; every reply of the rate runs is
# checked as above.
log "READ with the traffic log off and on: $LOG_PAIRS sessions each, alternating"
for r in $(seq 1 "$LOG_PAIRS"); do
  for mode in off on; do
    if [ "$mode" = on ]; then
      app_session --log "traffic-$r.log"   # beside VELDRIX.exe: its current folder
    else
      app_session
    fi
    "$CLIENT" --port "$APP_PEER" rtt $((READS / LOG_PAIRS)) "$RUN/log$mode-rtt-$r.txt" ||
      die "round trips with the log $mode failed"
    "$CLIENT" --port "$APP_PEER" rate "$(seconds_of $((RATE_SECONDS * 1000 / LOG_PAIRS)))" --chain READ \
      >"$RUN/log$mode-rate-$r.txt" || die "rate with the log $mode failed"
    app_close || die "VELDRIX did not close"
  done
  grep -q ' < R000    ' "$APP_DIR/traffic-$r.log" || die "the traffic log holds no READ reply"
  cat "$APP_DIR/traffic-$r.log.1" "$APP_DIR/traffic-$r.log" 2>/dev/null >"$RUN/traffic-$r.log"
done

# The monitor changing by itself, at the defaults (sampling every 500 ms,
# points every 20 ms), then with the points off; the CPU time of each with the
# monitor still changing and no peer traffic.
sim_stop
# shellcheck disable=SC2086
sim_start $SELF_SIM || die "monitor-sim did not start with its own changes"
ini_set Service IntervalMs 500   # the default (the test world's settings file has 100)
app_session
self_run points
cpu_run points
app_close || die "VELDRIX did not close"
ini_set Service PointIntervalMs 0
app_session
self_run nopoints
cpu_run nopoints
app_close || die "VELDRIX did not close"
ini_set Service PointIntervalMs 20
# The same with the monitor still: what sampling itself costs, without the
# capture that each change brings about at once.
sim_stop
# shellcheck disable=SC2086
sim_start $SIM_STATES || die "monitor-sim did not start again"
app_session
cpu_run still-points
app_close || die "VELDRIX did not close"
ini_set Service PointIntervalMs 0
app_session
cpu_run still-nopoints
app_close || die "VELDRIX did not close"
ini_set Service PointIntervalMs 20
sim_stop
# shellcheck disable=SC2086
sim_start $SELF_SIM || die "monitor-sim did not start with its own changes"

# MQTT: the monitor's changes through a broker (mosquitto on a port of its
# own), VELDRIX at the defaults publishing to it. First the monitor changing by
# itself as above, with a subscriber (paho, QoS 1) on the event topic and the
# READ poll at the same time: from each change to the subscriber beside from
# each change to READ. Then the monitor restarted with every relay of the
# device window pulsed (100 ms every 200 ms, 320 changes a second) until
# BENCH_MQTT_EVENTS (10,000) relay events came: none lost, none out of order,
# VELDRIX's memory before and after.
MQTT_EVENTS=${BENCH_MQTT_EVENTS:-10000}
MQTT_PORT=$(free_tcp_port)
PAHO_PYTHON=/usr/bin/python3  # Debian's python3-paho-mqtt is the system Python's
broker_start "$MQTT_PORT" bench-broker "allow_anonymous true" "max_queued_messages 100000" ||
  die "mosquitto did not start"
app_session --mqtt "127.0.0.1:$MQTT_PORT" --mqtt-name bench
wait_status 1 "*MQTT 127.0.0.1:$MQTT_PORT connected" 20000 >/dev/null || die "VELDRIX did not connect to the broker"
log "MQTT: the monitor by itself for $SELF_SECONDS s, a subscriber on the events beside the READ poll"
rm -f "$RUN/mqtt-ready"
"$PAHO_PYTHON" "$ROOT/bench/mqtt_events.py" "$MQTT_PORT" veldrix/bench/event "$SIM_LOG" 1000000000 \
  "$((SELF_SECONDS + 2))" "$RUN/mqtt-ready" "$RUN/mqtt-latency.txt" &
subscriber=$!
wait_until 20 test -e "$RUN/mqtt-ready" || die "the subscriber did not subscribe"
self_run mqtt
wait "$subscriber" || die "the subscriber heard no event"
sim_stop
pulses=()
for n in $(seq 0 31); do pulses+=(--pulse "$(printf 'R%03d:100:200' "$n")"); done
sim_start "${pulses[@]}" || die "monitor-sim did not start with 32 pulses"
wait_read '^R000 ' 20 >/dev/null || die "READ never answered with the monitor back"
log "MQTT: $MQTT_EVENTS relay events through the broker, every relay pulsed"
rm -f "$RUN/mqtt-ready"
"$PAHO_PYTHON" "$ROOT/bench/mqtt_events.py" "$MQTT_PORT" veldrix/bench/event "$SIM_LOG" "$MQTT_EVENTS" 300 \
  "$RUN/mqtt-ready" "$RUN/mqtt-flood.txt" &
subscriber=$!
wait_until 20 test -e "$RUN/mqtt-ready" || die "the subscriber did not subscribe"
app_pid=$(app_linux_pid) || die "no Linux process of VELDRIX"
rss_before=$(rss_kb "$app_pid")
wait "$subscriber" || die "the subscriber heard no event"
echo "rss_before_kb=$rss_before rss_after_kb=$(rss_kb "$app_pid")" >>"$RUN/mqtt-flood.txt"
app_close || die "VELDRIX did not close"
broker_stop
sim_stop
# shellcheck disable=SC2086
sim_start $SELF_SIM || die "monitor-sim did not start with its own changes"

# Sampling every 100 ms (points every 20 ms, the monitor changing by itself):
# a screen copy every tick, five times as often as above. The copies run off the window's thread, so a READ that comes during
# one is answered at once: the tail of the round trips against the floors'.
ini_set Service IntervalMs 100
app_session
"$CLIENT" --tcp "$APP_TCP" rtt 20 "$RUN/warm.txt" || die "VELDRIX does not answer on TCP"
log "READ with sampling every 100 ms: $READS round trips in $RTT_ROUNDS rounds, serial and TCP, the floors in turn"
for r in $(seq 1 $RTT_ROUNDS); do
  "$CLIENT" --port "$FLOOR_PEER" rtt $((READS / RTT_ROUNDS)) "$RUN/floor100-rtt-$r.txt" || die "floor round trips failed"
  "$CLIENT" --port "$APP_PEER" rtt $((READS / RTT_ROUNDS)) "$RUN/app100-rtt-$r.txt" || die "VELDRIX round trips failed"
  "$CLIENT" --tcp "$FLOOR_TCP" rtt $((READS / RTT_ROUNDS)) "$RUN/floortcp100-rtt-$r.txt" || die "TCP floor failed"
  "$CLIENT" --tcp "$APP_TCP" rtt $((READS / RTT_ROUNDS)) "$RUN/apptcp100-rtt-$r.txt" || die "VELDRIX on TCP failed"
done

# The serial peer while a TCP client floods READ back to back: its lines take
# turns with the flood's, so its round trips should stay what they are without
# it. Serial round trips in rounds, first without the flood, then all the time
# the flood lasts.
log "serial READ round trips, alone and while a TCP client floods READ for $FLOOD_SECONDS s"
for r in $(seq 1 10); do
  "$CLIENT" --port "$APP_PEER" rtt 50 "$RUN/quiet-rtt-$r.txt" || die "serial round trips failed"
done
"$CLIENT" --tcp "$APP_TCP" rate "$FLOOD_SECONDS" --chain READ >"$RUN/flood-tcp-rate.txt" &
flooder=$!
r=0
while kill -0 "$flooder" 2>/dev/null; do
  r=$((r + 1))
  "$CLIENT" --port "$APP_PEER" rtt 50 "$RUN/flooded-rtt-$r.txt" || die "serial round trips during the flood failed"
done
wait "$flooder" || die "the TCP flood failed"
app_close || die "VELDRIX did not close"
stop_floors

log "sampling cycle against a bare BitBlt ($CYCLES each), decoding at scale 1, 2, 4"
wine "$BW/sampling_bench.exe" "$CYCLES" >"$RUN/sampling.txt" 2>"$RUN/sampling.err" ||
  die "sampling bench failed: $(cat "$RUN/sampling.err")"

log "start-up to window shown: floor window and VELDRIX.exe, $STARTS starts each"
mkdir -p "$RUN/floorwin" "$RUN/app"
cp "$BW/floor_window.exe" "$RUN/floorwin/"
cp "$WIN_DIR/VELDRIX.exe" "$RUN/app/"
printf '[Form]\r\nLeft=1040\r\nTop=20\r\n' >"$RUN/app/VELDRIX.ini"
: >"$RUN/start-floor.txt"
: >"$RUN/start-app.txt"
# Alternating starts, one of each per round.
for _ in $(seq 1 "$STARTS"); do
  wine "$BW/startwatch.exe" "VELDRIX floor window" "$(win_path "$RUN/floorwin/floor_window.exe")" 1 \
    2>/dev/null | tr -d '\r' | grep -v median >>"$RUN/start-floor.txt" || die "floor window did not start"
  wine "$BW/startwatch.exe" "$CAPTION" "$(win_path "$RUN/app/VELDRIX.exe")" 1 \
    2>/dev/null | tr -d '\r' | grep -v median >>"$RUN/start-app.txt" || die "VELDRIX did not start"
done

# --- calibration: the finder, and VELDRIX.exe --calibrate from its start to its end -----
# The finder alone, natively, on copies of a 475 x 1188 pane (the default capture's
# size), monitor-sim's 800 x 1188 and the same at 150 %; then the whole of
# `--calibrate` under Wine against monitor-sim (the pane copied whole, found, the
# settings file written), against the same program ending at once for want of a
# monitor (its start and end alone). Target: within one second.
CALIBRATIONS=${BENCH_CALIBRATIONS:-5}
sim_stop
# shellcheck disable=SC2086
sim_start $SIM_STATES || die "monitor-sim did not start again"
log "calibration: the finder natively, then --calibrate under Wine, $CALIBRATIONS runs each"
if [ -x "$HOST_DIR/grid_finder_bench" ]; then
  "$HOST_DIR/grid_finder_bench" 20 >"$RUN/grid-finder.txt" || die "grid_finder_bench failed"
fi
mkdir -p "$RUN/calibrate"
cp "$WIN_DIR/VELDRIX.exe" "$RUN/calibrate/"
# calibrate_ms CODE: one --calibrate run, its wall time in ms; dies unless it ends with CODE.
calibrate_ms() {
  local t0 t1 code
  t0=$(date +%s%N)
  (cd "$RUN/calibrate" && exec wine ./VELDRIX.exe --calibrate >/dev/null 2>&1)
  code=$?
  t1=$(date +%s%N)
  [ "$code" = "$1" ] || die "--calibrate ended with exit code $code, not $1"
  echo $(((t1 - t0) / 1000000))
}
median_of() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >"$RUN/calibrate-found.txt"
: >"$RUN/calibrate-nomonitor.txt"
for _ in $(seq 1 "$CALIBRATIONS"); do calibrate_ms 0 >>"$RUN/calibrate-found.txt"; done
sim_stop
for _ in $(seq 1 "$CALIBRATIONS"); do calibrate_ms 3 >>"$RUN/calibrate-nomonitor.txt"; done
# shellcheck disable=SC2086
sim_start $SIM_STATES || die "monitor-sim did not start again"
CAL_MS=$(median_of <"$RUN/calibrate-found.txt")
CAL_FLOOR_MS=$(median_of <"$RUN/calibrate-nomonitor.txt")
CAL_VERDICT=$([ "$CAL_MS" -le 1000 ] && echo "within 1 s" || echo "OVER 1 s")
echo "calibrate: ${CAL_MS} ms median of $CALIBRATIONS, $CAL_VERDICT (baseline: start and end with no monitor ${CAL_FLOOR_MS} ms; finder natively on 475 x 1188: $(sed -n 's/^pane_475_475x1188_median_us=//p' "$RUN/grid-finder.txt" 2>/dev/null) us)" |
  tee "$RUN/calibrate.txt"

lib_down
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

# --- figures: the pooled statistics of each kind of sample, then bench/figures.py --------
for kind in floor app handover writer floortcp apptcp floormb appmb logoff logon floor100 app100 floortcp100 apptcp100 \
            quiet flooded; do
  "$CLIENT" stats "$RUN"/$kind-rtt-*.txt >"$RUN/$kind-stats.txt"
done
# The first READ of each round's fresh connection, which also pays for the accept.
"$CLIENT" stats "$RUN"/floortcp-rtt-*.txt.first >"$RUN/floortcp-first-stats.txt"
"$CLIENT" stats "$RUN"/apptcp-rtt-*.txt.first >"$RUN/apptcp-first-stats.txt"
"$CLIENT" stats "$RUN"/floormb-rtt-*.txt.first >"$RUN/floormb-first-stats.txt"
"$CLIENT" stats "$RUN"/appmb-rtt-*.txt.first >"$RUN/appmb-first-stats.txt"
"$CLIENT" stats "$RUN/self-points/fresh.txt" >"$RUN/fresh-points-stats.txt"
"$CLIENT" stats "$RUN/self-nopoints/fresh.txt" >"$RUN/fresh-nopoints-stats.txt"
"$CLIENT" stats "$RUN/self-mqtt/fresh.txt" >"$RUN/fresh-mqtt-stats.txt"
for kind in change same read fc15-reads fc15-writes; do
  "$CLIENT" stats "$RUN/mbw-$kind.txt" >"$RUN/mbw-$kind-stats.txt"
done
# The two programs without their symbol tables (what a release could ship).
x86_64-w64-mingw32-strip -o "$RUN/floor_window.stripped.exe" "$BW/floor_window.exe"
x86_64-w64-mingw32-strip -o "$RUN/VELDRIX.stripped.exe" "$WIN_DIR/VELDRIX.exe"

python3 "$ROOT/bench/figures.py" "$RUN" "$DOC" "$ROOT/bench/NOTES.md" "COMMAND=$COMMAND" \
  "LOAD_BEFORE=$LOAD_BEFORE" "LOAD_AFTER=$LOAD_AFTER" "FRESH=$FRESH" "ACTIONS=$ACTIONS" "WRITES=$WRITES" "STARTS=$STARTS" \
  "RTT_ROUNDS=$RTT_ROUNDS" "MQTT_EVENTS=$MQTT_EVENTS" "FLOOR_WINDOW=$BW/floor_window.exe" "VELDRIX=$WIN_DIR/VELDRIX.exe" || die "no figures"
# The pointer's figure, a section of its own after the table.
python3 "$ROOT/bench/pointer_figures.py" "$RUN" "$DOC" "$POINTER_ACTIONS" || die "no pointer figures"
log "wrote $DOC"
