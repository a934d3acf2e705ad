#!/usr/bin/env bash
# The network figures of `make bench` on their own, in a minute or two: the
# Modbus TCP read of 32 discrete inputs and the TCP line READ, each against its
# minimal Winsock responder on the same stack, in alternating rounds. Prints
# the round-trip and rate ratios with the issue's targets; writes no document.
#
#   cmake --build build/windows --target bench-network   (after make native windows,
#                                                          and the native rtt_client)
#
# Knobs: BENCH_READS (round trips each, default 2000), BENCH_RATE_SECONDS
# (sustained rate each, default 10).
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=../tests/lib.sh
source "$ROOT/tests/lib.sh"

READS=${BENCH_READS:-2000}
RATE_SECONDS=${BENCH_RATE_SECONDS:-10}
ROUNDS=20
RUN="$WORK_DIR/bench-network"
CLIENT="$HOST_DIR/rtt_client"
log() { echo "[bench-network $(date +%H:%M:%S)] $*" >&2; }
die() { log "$*"; exit 1; }
for f in "$WIN_DIR/VELDRIX.exe" "$WIN_DIR/floor_tcp_responder.exe" "$WIN_DIR/floor_modbus_responder.exe" "$CLIENT"; do
  [ -e "$f" ] || die "$f is missing"
done
rm -rf "$RUN"
mkdir -p "$RUN"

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
e2e_up bench-network || die "no Wine world"
APP_TCP="127.0.0.1:$(free_tcp_port)"
APP_MODBUS="$APP_TCP"
until [ "$APP_MODBUS" != "$APP_TCP" ]; do APP_MODBUS="127.0.0.1:$(free_tcp_port)"; done
sim_start --on R000,R003 || die "monitor-sim did not start"
app_start --port COM7 --tcp "${APP_TCP##*:}" --modbus "${APP_MODBUS##*:}" --start || die "VELDRIX did not start"
wait_read '^R000    0009' 15 >/dev/null || die "READ never showed the monitor's states"

for floor in tcp modbus; do
  wine "$WIN_DIR/floor_${floor}_responder.exe" 0 >"$RUN/floor-$floor.out" 2>&1 &
  FLOOR_PIDS+=($!)
  wait_for_line "$RUN/floor-$floor.out" '^ready [0-9]+' 60 || die "the $floor floor did not listen"
done
FLOOR_TCP="127.0.0.1:$(sed -n 's/^ready \([0-9]*\).*/\1/p' "$RUN/floor-tcp.out")"
FLOOR_MODBUS="127.0.0.1:$(sed -n 's/^ready \([0-9]*\).*/\1/p' "$RUN/floor-modbus.out")"

log "$READS round trips and $RATE_SECONDS s of rate each, in $ROUNDS alternating rounds"
slice=$(awk -v s="$RATE_SECONDS" -v r="$ROUNDS" 'BEGIN { printf "%.3f", s / r }')
for r in $(seq 1 $ROUNDS); do
  "$CLIENT" --tcp "$FLOOR_TCP" rtt $((READS / ROUNDS)) "$RUN/floortcp-rtt-$r.txt" || die "TCP floor failed"
  "$CLIENT" --tcp "$APP_TCP" rtt $((READS / ROUNDS)) "$RUN/apptcp-rtt-$r.txt" || die "VELDRIX on TCP failed"
  "$CLIENT" --modbus "$FLOOR_MODBUS" rtt $((READS / ROUNDS)) "$RUN/floormb-rtt-$r.txt" || die "Modbus floor failed"
  "$CLIENT" --modbus "$APP_MODBUS" rtt $((READS / ROUNDS)) "$RUN/appmb-rtt-$r.txt" || die "VELDRIX on Modbus failed"
  "$CLIENT" --tcp "$FLOOR_TCP" rate "$slice" READ >"$RUN/floortcp-rate-$r.txt" || die "TCP floor rate failed"
  "$CLIENT" --tcp "$APP_TCP" rate "$slice" --chain READ >"$RUN/apptcp-rate-$r.txt" || die "VELDRIX TCP rate failed"
  "$CLIENT" --modbus "$FLOOR_MODBUS" rate "$slice" >"$RUN/floormb-rate-$r.txt" || die "Modbus floor rate failed"
  "$CLIENT" --modbus "$APP_MODBUS" rate "$slice" >"$RUN/appmb-rate-$r.txt" || die "VELDRIX Modbus rate failed"
done
lib_down

python3 "$ROOT/bench/network_figures.py" "$RUN" "$CLIENT"
