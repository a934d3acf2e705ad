#!/usr/bin/env bash
# Benchmarks of VELDRIX.exe under Wine on a private Xvfb and pty COM ports.
# Every figure is a ratio against a baseline measured in the same run on the
# same stack, printed as one line `name: value (baseline ..., VELDRIX ...)`,
# and the table is written to docs/BENCHMARKS.md.
#
#   scripts/bench.sh   (run by `make bench`, the bench target of the Windows build,
#                       which builds the bench programs of bench/ with everything else)
#
# Knobs (environment): BENCH_READS (READ round trips, default 2000),
# BENCH_RATE_SECONDS (sustained rate run, default 10), BENCH_ACTIONS (DEVN and
# BTRV round trips each, default 10), BENCH_CYCLES (sampling cycles, default 200),
# BENCH_STARTS (program starts each, default 5), BENCH_FRESH (freshness trials
# per interval, default 30), BENCH_LOG_PAIRS (VELDRIX sessions with the traffic
# log off and on, alternating, default 3), BENCH_DOC (where the table goes).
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
FRESH=$(( (${BENCH_FRESH:-30} + 1) / 2 * 2 ))  # even: the monitor ends as it began
LOG_PAIRS=${BENCH_LOG_PAIRS:-3}
DOC=${BENCH_DOC:-$ROOT/docs/BENCHMARKS.md}
KNOBS=$(env | grep -E '^BENCH_(READS|RATE_SECONDS|ACTIONS|CYCLES|STARTS|FRESH|LOG_PAIRS)=' | sort | tr '\n' ' ')
COMMAND="${KNOBS}scripts/bench.sh"

BW="$WIN_DIR"
RUN="$ROOT/build/bench/run"

# kv FILE KEY: the value of KEY=... in a key=value line of FILE.
kv() { grep -o "\b$2=[^ ]*" "$1" | head -n 1 | cut -d= -f2; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
# sum_kv KEY FILE...: KEY summed over the files.
sum_kv() { local k="$1"; shift; cat "$@" | grep -o "\b$k=[^ ]*" | cut -d= -f2 | awk '{ s += $1 } END { print s + 0 }'; }
log() { echo "[bench $(date +%H:%M:%S)] $*" >&2; }
die() { log "$*"; exit 1; }

CLIENT="$HOST_DIR/rtt_client"
for f in "$WIN_DIR/VELDRIX.exe" "$WIN_DIR/monitor-sim.exe" "$WIN_DIR/inspect.exe" "$PROBE" "$CLIENT" \
         "$BW/floor_responder.exe" "$BW/floor_tcp_responder.exe" "$BW/sampling_bench.exe" "$BW/floor_window.exe" \
         "$BW/startwatch.exe"; do
  [ -e "$f" ] || die "$f is missing: run 'make build' first"
done
command -v xdotool >/dev/null || die "xdotool is missing: run scripts/install-deps.sh"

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
# VELDRIX also serves TCP on a free loopback port, from its settings file.
APP_TCP="127.0.0.1:$(free_tcp_port)"
printf '[Service]\r\nTcpPort=%s\r\n' "${APP_TCP##*:}" >>"$INI"

sim_start --on R000,R003,R015,R100,R115 || die "monitor-sim did not start"
wait_for_line "$SIM_LOG" '^ready pane=' 30 || die "monitor-sim did not say where its pane is"
read -r PANE_X PANE_Y < <(sed -n 's/^ready pane=\([0-9-]*\),\([0-9-]*\) .*/\1 \2/p' "$SIM_LOG" | head -n 1)

# Freshness: the device of row FRESH_ROW (R006, OFF at the start, untouched by
# the rest) changed in the monitor from X as a user would (a click on its row,
# then Space), t0 when monitor-sim logs the inversion, t1 the first READ that
# shows it (rtt_client fresh). Random waits between trials spread the changes
# over the sampling period.
FRESH_ROW=6
fresh_run() {  # INTERVAL_MS
  log "freshness at $1 ms: $FRESH changes of R006 from X, each until a READ shows it"
  "$CLIENT" --port "$APP_PEER" fresh "$FRESH" "$FRESH_ROW" "$1" "$SIM_LOG" "$RUN/fresh-$1.txt" \
    xdotool mousemove $((PANE_X + 600)) $((PANE_Y + 36 * (FRESH_ROW + 1) + 10)) click 1 key space ||
    die "freshness at $1 ms failed"
}

# ini_set SECTION KEY VALUE: KEY=VALUE in [SECTION] of VELDRIX's settings file
# (CR LF lines), the key replaced where it is or added to its section.
ini_set() {
  awk -v sec="[$1]" -v key="$2" -v val="$3" '
    { sub(/\r$/, "") }
    /^\[/ { if (insec && !done) { print key "=" val; done = 1 } insec = ($0 == sec) }
    insec && index($0, key "=") == 1 { if (!done) print key "=" val; done = 1; next }
    { print }
    END { if (!done) { if (!insec) print sec; print key "=" val } }' "$INI" | sed 's/$/\r/' >"$INI.new" &&
    mv "$INI.new" "$INI"
}

# app_session [ARGS...]: VELDRIX started afresh (with these arguments), START on
# COM7 as a user would, and the monitor's states seen in a READ.
app_session() {
  app_start "$@" || die "VELDRIX did not start"
  start_service || die "START failed"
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
done
slice=$(calc "%.3f" "$RATE_SECONDS / $RATE_ROUNDS")
for r in $(seq 1 $RATE_ROUNDS); do
  "$CLIENT" --port "$FLOOR_PEER" rate "$slice" READ >"$RUN/floor-rate-$r.txt" || die "floor rate failed"
  "$CLIENT" --port "$HANDOVER_PEER" rate "$slice" READ >"$RUN/handover-rate-$r.txt" || die "hand-over floor rate failed"
  "$CLIENT" --port "$WRITER_PEER" rate "$slice" READ >"$RUN/writer-rate-$r.txt" || die "windowed floor rate failed"
  "$CLIENT" --port "$APP_PEER" rate "$slice" --chain READ >"$RUN/app-rate-$r.txt" || die "VELDRIX rate failed"
  "$CLIENT" --tcp "$FLOOR_TCP" rate "$slice" READ >"$RUN/floortcp-rate-$r.txt" || die "TCP floor rate failed"
  "$CLIENT" --tcp "$APP_TCP" rate "$slice" --chain READ >"$RUN/apptcp-rate-$r.txt" || die "VELDRIX TCP rate failed"
done
log "VELDRIX: $((RATE_SECONDS / 2)) s of CPU/READ alternating"
"$CLIENT" --port "$APP_PEER" rate $((RATE_SECONDS / 2)) --chain CPU READ >"$RUN/app-alt.txt" || die "alternation failed"

log "VELDRIX: $ACTIONS DEVN and $ACTIONS BTRV round trips (monitor in front)"
"$CLIENT" --port "$APP_PEER" cmd "$ACTIONS" "DEVN R000" "$RUN/app-devn.txt" || die "DEVN failed"
# An even count leaves R005 as it was.
"$CLIENT" --port "$APP_PEER" cmd $(((ACTIONS + 1) / 2 * 2)) "BTRV R005" "$RUN/app-btrv.txt" || die "BTRV failed"
fresh_run 500   # the default interval: no IntervalMs in the settings file yet
app_close || die "VELDRIX did not close"
stop_floors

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
    "$CLIENT" --port "$APP_PEER" rate "$(calc "%.3f" "$RATE_SECONDS / $LOG_PAIRS")" --chain READ \
      >"$RUN/log$mode-rate-$r.txt" || die "rate with the log $mode failed"
    app_close || die "VELDRIX did not close"
  done
  grep -q ' < R000    ' "$APP_DIR/traffic-$r.log" || die "the traffic log holds no READ reply"
  cat "$APP_DIR/traffic-$r.log.1" "$APP_DIR/traffic-$r.log" 2>/dev/null >"$RUN/traffic-$r.log"
done

ini_set Service IntervalMs 100
app_session
fresh_run 100
app_close || die "VELDRIX did not close"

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
  wine "$BW/startwatch.exe" "VELDRIX floor window" "$(winepath -w "$RUN/floorwin/floor_window.exe")" 1 \
    2>/dev/null | tr -d '\r' | grep -v median >>"$RUN/start-floor.txt" || die "floor window did not start"
  wine "$BW/startwatch.exe" "$CAPTION" "$(winepath -w "$RUN/app/VELDRIX.exe")" 1 \
    2>/dev/null | tr -d '\r' | grep -v median >>"$RUN/start-app.txt" || die "VELDRIX did not start"
done

lib_down
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

# --- figures -------------------------------------------------------------------
median_file() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$CLIENT" stats "$RUN"/floor-rtt-*.txt >"$RUN/floor-stats.txt"
"$CLIENT" stats "$RUN"/app-rtt-*.txt >"$RUN/app-stats.txt"
"$CLIENT" stats "$RUN"/handover-rtt-*.txt >"$RUN/handover-stats.txt"
h50=$(kv "$RUN/handover-stats.txt" p50); h99=$(kv "$RUN/handover-stats.txt" p99)
"$CLIENT" stats "$RUN"/writer-rtt-*.txt >"$RUN/writer-stats.txt"
w50=$(kv "$RUN/writer-stats.txt" p50); w99=$(kv "$RUN/writer-stats.txt" p99)
wrate=$(calc "%.1f" "$(sum_kv answered "$RUN"/writer-rate-*.txt) / $(sum_kv seconds "$RUN"/writer-rate-*.txt)")
hrate=$(calc "%.1f" "$(sum_kv answered "$RUN"/handover-rate-*.txt) / $(sum_kv seconds "$RUN"/handover-rate-*.txt)")
f50=$(kv "$RUN/floor-stats.txt" p50); f99=$(kv "$RUN/floor-stats.txt" p99)
a50=$(kv "$RUN/app-stats.txt" p50); a99=$(kv "$RUN/app-stats.txt" p99)
fn=$(kv "$RUN/floor-stats.txt" count); an=$(kv "$RUN/app-stats.txt" count)
"$CLIENT" stats "$RUN"/floortcp-rtt-*.txt >"$RUN/floortcp-stats.txt"
"$CLIENT" stats "$RUN"/apptcp-rtt-*.txt >"$RUN/apptcp-stats.txt"
ft50=$(kv "$RUN/floortcp-stats.txt" p50); ft99=$(kv "$RUN/floortcp-stats.txt" p99)
at50=$(kv "$RUN/apptcp-stats.txt" p50); at99=$(kv "$RUN/apptcp-stats.txt" p99)
ftn=$(kv "$RUN/floortcp-stats.txt" count); atn=$(kv "$RUN/apptcp-stats.txt" count)
# The first READ of each round's fresh connection, which also pays for the accept.
"$CLIENT" stats "$RUN"/floortcp-rtt-*.txt.first >"$RUN/floortcp-first-stats.txt"
"$CLIENT" stats "$RUN"/apptcp-rtt-*.txt.first >"$RUN/apptcp-first-stats.txt"
ff50=$(kv "$RUN/floortcp-first-stats.txt" p50); af50=$(kv "$RUN/apptcp-first-stats.txt" p50)
ftrate=$(calc "%.1f" "$(sum_kv answered "$RUN"/floortcp-rate-*.txt) / $(sum_kv seconds "$RUN"/floortcp-rate-*.txt)")
atrate=$(calc "%.1f" "$(sum_kv answered "$RUN"/apptcp-rate-*.txt) / $(sum_kv seconds "$RUN"/apptcp-rate-*.txt)")

fa=$(sum_kv answered "$RUN"/floor-rate-*.txt)
frate=$(calc "%.1f" "$fa / $(sum_kv seconds "$RUN"/floor-rate-*.txt)")
aa=$(sum_kv answered "$RUN"/app-rate-*.txt)
arate=$(calc "%.1f" "$aa / $(sum_kv seconds "$RUN"/app-rate-*.txt)")
wrong() {  # FILE...: replies lost + extra + out of order + malformed + chain breaks
  echo $(($(sum_kv lost "$@") + $(sum_kv extra "$@") + $(sum_kv disorder "$@") + $(sum_kv malformed "$@") + \
    $(sum_kv chain_breaks "$@")))
}
floor_wrong=$(wrong "$RUN"/floor-rate-*.txt)
rate_wrong=$(wrong "$RUN"/app-rate-*.txt)
tcp_wrong=$(wrong "$RUN"/apptcp-rate-*.txt)
tcp_sent=$(sum_kv sent "$RUN"/apptcp-rate-*.txt)
alt_wrong=$(wrong "$RUN/app-alt.txt")
app_sent=$(($(sum_kv sent "$RUN"/app-rate-*.txt) + $(kv "$RUN/app-alt.txt" sent)))

# The traffic log: the same VELDRIX without it is the baseline.
"$CLIENT" stats "$RUN"/logoff-rtt-*.txt >"$RUN/logoff-stats.txt"
"$CLIENT" stats "$RUN"/logon-rtt-*.txt >"$RUN/logon-stats.txt"
lo50=$(kv "$RUN/logoff-stats.txt" p50); lo99=$(kv "$RUN/logoff-stats.txt" p99); lon=$(kv "$RUN/logoff-stats.txt" count)
ln50=$(kv "$RUN/logon-stats.txt" p50); ln99=$(kv "$RUN/logon-stats.txt" p99); lnn=$(kv "$RUN/logon-stats.txt" count)
lorate=$(calc "%.1f" "$(sum_kv answered "$RUN"/logoff-rate-*.txt) / $(sum_kv seconds "$RUN"/logoff-rate-*.txt)")
lnrate=$(calc "%.1f" "$(sum_kv answered "$RUN"/logon-rate-*.txt) / $(sum_kv seconds "$RUN"/logon-rate-*.txt)")
log_wrong=$(wrong "$RUN"/logoff-rate-*.txt "$RUN"/logon-rate-*.txt)
log_sent=$(sum_kv sent "$RUN"/logoff-rate-*.txt "$RUN"/logon-rate-*.txt)
log_bytes=$(cat "$RUN"/traffic-*.log | wc -c)
log_lines=$(cat "$RUN"/traffic-*.log | wc -l)

# Freshness against the sampling interval.
"$CLIENT" stats "$RUN/fresh-500.txt" >"$RUN/fresh-500-stats.txt"
"$CLIENT" stats "$RUN/fresh-100.txt" >"$RUN/fresh-100-stats.txt"
fr500_50=$(kv "$RUN/fresh-500-stats.txt" p50); fr500_95=$(kv "$RUN/fresh-500-stats.txt" p95)
fr100_50=$(kv "$RUN/fresh-100-stats.txt" p50); fr100_95=$(kv "$RUN/fresh-100-stats.txt" p95)
fr500_min=$(kv "$RUN/fresh-500-stats.txt" min); fr500_max=$(kv "$RUN/fresh-500-stats.txt" max)
fr100_min=$(kv "$RUN/fresh-100-stats.txt" min); fr100_max=$(kv "$RUN/fresh-100-stats.txt" max)

devn=$(calc "%.1f" "$(median_file "$RUN/app-devn.txt") / 1000")
btrv=$(calc "%.1f" "$(median_file "$RUN/app-btrv.txt") / 1000")
devn_max=$(calc "%.1f" "$(sort -n "$RUN/app-devn.txt" | tail -n 1) / 1000")
btrv_max=$(calc "%.1f" "$(sort -n "$RUN/app-btrv.txt" | tail -n 1) / 1000")

S="$RUN/sampling.txt"
blit=$(kv "$S" blit_us); cycle=$(kv "$S" cycle_us)
d1=$(kv "$S" decode1_us); d2=$(kv "$S" decode2_us); d4=$(kv "$S" decode4_us)

sfloor=$(median_file "$RUN/start-floor.txt"); sapp=$(median_file "$RUN/start-app.txt")
zfloor=$(stat -c %s "$BW/floor_window.exe"); zapp=$(stat -c %s "$WIN_DIR/VELDRIX.exe")
# The same two without their symbol tables (what a release could ship).
x86_64-w64-mingw32-strip -o "$RUN/floor_window.stripped.exe" "$BW/floor_window.exe"
x86_64-w64-mingw32-strip -o "$RUN/VELDRIX.stripped.exe" "$WIN_DIR/VELDRIX.exe"
sfz=$(stat -c %s "$RUN/floor_window.stripped.exe"); saz=$(stat -c %s "$RUN/VELDRIX.stripped.exe")

ms() { calc "%.2f" "$1 / 1000"; }
ratio() { calc "%.2f" "$2 / $1"; }
verdict() {  # VALUE OP LIMIT: "met" or "missed"
  awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { ok = (op == "<=") ? (v <= l) : (op == ">=") ? (v >= l) : (v < l);
    print ok ? "met" : "missed" }'
}

r50=$(ratio "$f50" "$a50"); r99=$(ratio "$f99" "$a99")
# ofint US INTERVAL_MS: US as a share of the interval.
ofint() { calc "%.2f" "$1 / ($2 * 1000)"; }
ms0() { calc "%.0f" "$1 / 1000"; }
rrate=$(ratio "$frate" "$arate")
rcycle=$(ratio "$blit" "$cycle")
rd2=$(ratio "$d1" "$d2"); rd4=$(ratio "$d1" "$d4")
rstart=$(ratio "$sfloor" "$sapp"); rsize=$(ratio "$zfloor" "$zapp"); rssize=$(ratio "$sfz" "$saz")
devn_over=$(calc "%.1f" "$devn - 705"); btrv_over=$(calc "%.1f" "$btrv - 700")
# DEVN ends with one screen copy (its preview): its allowance is that copy, as the sampling bench timed it, + 10 ms.
devn_limit=$(calc "%.1f" "$blit / 1000 + 10")

LINES=(
  "read_rtt_p50: ${r50}x (baseline $(ms "$f50") ms, VELDRIX $(ms "$a50") ms)"
  "read_rtt_p99: ${r99}x (baseline $(ms "$f99") ms, VELDRIX $(ms "$a99") ms)"
  "read_rate: ${rrate}x (baseline $frate lines/s, VELDRIX $arate lines/s)"
  "read_replies_wrong: $((rate_wrong + alt_wrong)) (baseline $floor_wrong of $fa, VELDRIX $((rate_wrong + alt_wrong)) of $app_sent)"
  "read_tcp_rtt_p50: $(ratio "$ft50" "$at50")x (baseline $(ms "$ft50") ms, VELDRIX $(ms "$at50") ms)"
  "read_tcp_rtt_p99: $(ratio "$ft99" "$at99")x (baseline $(ms "$ft99") ms, VELDRIX $(ms "$at99") ms)"
  "read_tcp_rate: $(ratio "$ftrate" "$atrate")x (baseline $ftrate lines/s, VELDRIX $atrate lines/s)"
  "read_tcp_replies_wrong: $tcp_wrong (VELDRIX $tcp_wrong of $tcp_sent)"
  "read_tcp_first_p50: $(ratio "$ff50" "$af50")x (baseline $(ms "$ff50") ms, VELDRIX $(ms "$af50") ms)"
  "read_rtt_p50_vs_handover_floor: $(ratio "$h50" "$a50")x (baseline $(ms "$h50") ms, VELDRIX $(ms "$a50") ms)"
  "read_rtt_p99_vs_handover_floor: $(ratio "$h99" "$a99")x (baseline $(ms "$h99") ms, VELDRIX $(ms "$a99") ms)"
  "read_rate_vs_handover_floor: $(ratio "$hrate" "$arate")x (baseline $hrate lines/s, VELDRIX $arate lines/s)"
  "read_rtt_p50_vs_windowed_floor: $(ratio "$w50" "$a50")x (baseline $(ms "$w50") ms, VELDRIX $(ms "$a50") ms)"
  "read_rtt_p99_vs_windowed_floor: $(ratio "$w99" "$a99")x (baseline $(ms "$w99") ms, VELDRIX $(ms "$a99") ms)"
  "read_rate_vs_windowed_floor: $(ratio "$wrate" "$arate")x (baseline $wrate lines/s, VELDRIX $arate lines/s)"
  "read_log_p50: $(ratio "$lo50" "$ln50")x (baseline $(ms "$lo50") ms without the traffic log, VELDRIX $(ms "$ln50") ms with it)"
  "read_log_p99: $(ratio "$lo99" "$ln99")x (baseline $(ms "$lo99") ms without the traffic log, VELDRIX $(ms "$ln99") ms with it)"
  "read_log_rate: $(ratio "$lorate" "$lnrate")x (baseline $lorate lines/s without the traffic log, VELDRIX $lnrate lines/s with it)"
  "read_log_replies_wrong: $log_wrong (VELDRIX $log_wrong of $log_sent, log off and on)"
  "freshness_500_p50: $(ofint "$fr500_50" 500)x of the interval ($(ms0 "$fr500_50") ms)"
  "freshness_500_p95: $(ofint "$fr500_95" 500)x of the interval ($(ms0 "$fr500_95") ms)"
  "freshness_100_p50: $(ofint "$fr100_50" 100)x of the interval ($(ms0 "$fr100_50") ms)"
  "freshness_100_p95: $(ofint "$fr100_95" 100)x of the interval ($(ms0 "$fr100_95") ms)"
  "devn_overhead: $devn_over ms (baseline 705 ms of fixed waits, VELDRIX $devn ms)"
  "btrv_overhead: $btrv_over ms (baseline 700 ms of fixed waits, VELDRIX $btrv ms)"
  "sampling_cycle: ${rcycle}x (baseline $(ms "$blit") ms bare BitBlt, VELDRIX $(ms "$cycle") ms cycle)"
  "decode_scale_2x: ${rd2}x (baseline $(ms "$d1") ms at scale 1, VELDRIX $(ms "$d2") ms at scale 2)"
  "decode_scale_4x: ${rd4}x (baseline $(ms "$d1") ms at scale 1, VELDRIX $(ms "$d4") ms at scale 4)"
  "exe_size: ${rsize}x (baseline $zfloor bytes minimal window program, VELDRIX $zapp bytes)"
  "exe_size_stripped: ${rssize}x (baseline $sfz bytes minimal window program, VELDRIX $saz bytes)"
  "startup_to_window: ${rstart}x (baseline $sfloor ms minimal window program, VELDRIX $sapp ms)"
)
printf '%s\n' "${LINES[@]}"

# --- docs/BENCHMARKS.md ----------------------------------------------------------
v50=$(verdict "$r50" "<=" 1.2); v99=$(verdict "$r99" "<=" 1.5); vrate=$(verdict "$rrate" ">=" 0.8)
vwrong=$(verdict "$((rate_wrong + alt_wrong))" "<=" 0)
vdevn=$(verdict "$devn_over" "<=" "$devn_limit"); vbtrv=$(verdict "$btrv_over" "<" 10)
vcycle=$(verdict "$rcycle" "<=" 1.15); vd4=$(verdict "$rd4" "<=" 1.2)

{
  cat <<EOF
# Benchmarks

Produced by \`$COMMAND\` (what \`make bench\` runs) on $(date -u +%Y-%m-%d) — $(nproc) cores shared with other work,
$(wine --version 2>/dev/null), Xvfb 1600×1300×24, socat pty pairs as COM ports; load averages $LOAD_BEFORE before
and $LOAD_AFTER after. Every baseline was measured in
the same run on the same stack; the raw samples are in \`build/bench/run/\`.

| Figure | Value | Baseline | VELDRIX | Target | Verdict |
|---|---|---|---|---|---|
| READ round trip, p50 | ${r50}× | $(ms "$f50") ms (floor responder, $fn READs) | $(ms "$a50") ms ($an READs, sampling running) | ≤ 1.2× | $v50 |
| READ round trip, p99 | ${r99}× | $(ms "$f99") ms | $(ms "$a99") ms | ≤ 1.5× | $v99 |
| Sustained READ rate | ${rrate}× | $frate lines/s | $arate lines/s | ≥ 0.8× | $vrate |
| Replies lost, extra, out of order, malformed | $((rate_wrong + alt_wrong)) | $floor_wrong of $fa | $((rate_wrong + alt_wrong)) of $app_sent (READ only, then CPU/READ alternating) | 0 | $vwrong |
| READ over TCP round trip, p50 | $(ratio "$ft50" "$at50")× | $(ms "$ft50") ms (TCP floor responder, $ftn READs) | $(ms "$at50") ms ($atn READs) | — | — |
| READ over TCP round trip, p99 | $(ratio "$ft99" "$at99")× | $(ms "$ft99") ms | $(ms "$at99") ms | — | — |
| Sustained READ rate over TCP | $(ratio "$ftrate" "$atrate")× | $ftrate lines/s | $atrate lines/s | — | — |
| First READ on a fresh TCP connection, p50 | $(ratio "$ff50" "$af50")× | $(ms "$ff50") ms ($RTT_ROUNDS connections) | $(ms "$af50") ms ($RTT_ROUNDS connections) | — | — |
| Replies over TCP lost, extra, out of order, malformed | $tcp_wrong | — | $tcp_wrong of $tcp_sent | 0 | $(verdict "$tcp_wrong" "<=" 0) |
| READ round trip with the traffic log, p50 | $(ratio "$lo50" "$ln50")× | $(ms "$lo50") ms (no log, $lon READs) | $(ms "$ln50") ms (log on, $lnn READs) | — | — |
| READ round trip with the traffic log, p99 | $(ratio "$lo99" "$ln99")× | $(ms "$lo99") ms | $(ms "$ln99") ms | — | — |
| Sustained READ rate with the traffic log | $(ratio "$lorate" "$lnrate")× | $lorate lines/s | $lnrate lines/s (logs kept: $log_lines lines, $log_bytes bytes) | — | — |
| Replies with the log off and on lost, extra, out of order, malformed | $log_wrong | — | $log_wrong of $log_sent | 0 | $(verdict "$log_wrong" "<=" 0) |
| Freshness at 500 ms, p50 | $(ofint "$fr500_50" 500)× the interval | 500 ms | $(ms0 "$fr500_50") ms ($FRESH changes, $(ms0 "$fr500_min") to $(ms0 "$fr500_max") ms) | about 0.5× | — |
| Freshness at 500 ms, p95 | $(ofint "$fr500_95" 500)× the interval | 500 ms | $(ms0 "$fr500_95") ms | about 0.95× | — |
| Freshness at 100 ms, p50 | $(ofint "$fr100_50" 100)× the interval | 100 ms | $(ms0 "$fr100_50") ms ($FRESH changes, $(ms0 "$fr100_min") to $(ms0 "$fr100_max") ms) | about 0.5× | — |
| Freshness at 100 ms, p95 | $(ofint "$fr100_95" 100)× the interval | 100 ms | $(ms0 "$fr100_95") ms | about 0.95× | — |
| READ p50 against the hand-over floor | $(ratio "$h50" "$a50")× | $(ms "$h50") ms | $(ms "$a50") ms | (diagnostic) | — |
| READ p99 against the hand-over floor | $(ratio "$h99" "$a99")× | $(ms "$h99") ms | $(ms "$a99") ms | (diagnostic) | — |
| READ rate against the hand-over floor | $(ratio "$hrate" "$arate")× | $hrate lines/s | $arate lines/s | (diagnostic) | — |
| READ p50 against the windowed floor | $(ratio "$w50" "$a50")× | $(ms "$w50") ms | $(ms "$a50") ms | (diagnostic) | — |
| READ p99 against the windowed floor | $(ratio "$w99" "$a99")× | $(ms "$w99") ms | $(ms "$a99") ms | (diagnostic) | — |
| READ rate against the windowed floor | $(ratio "$wrate" "$arate")× | $wrate lines/s | $arate lines/s | (diagnostic) | — |
| DEVN R000 round trip − fixed waits | $devn_over ms | 705 ms | $devn ms median, $devn_max ms max ($ACTIONS) | ≤ one screen copy + 10 ms ($devn_limit ms) | $vdevn |
| BTRV R005 round trip − fixed waits | $btrv_over ms | 700 ms | $btrv ms median, $btrv_max ms max | < 10 ms | $vbtrv |
| Sampling cycle (with the checks of what covers the pane) / bare BitBlt | ${rcycle}× | $(ms "$blit") ms | $(ms "$cycle") ms | ≤ 1.15× | $vcycle |
| Decoding at scale 2 / scale 1 | ${rd2}× | $(ms "$d1") ms | $(ms "$d2") ms | flat | $(verdict "$rd2" "<=" 1.2) |
| Decoding at scale 4 / scale 1 | ${rd4}× | $(ms "$d1") ms | $(ms "$d4") ms | flat | $vd4 |
| VELDRIX.exe size | ${rsize}× | $zfloor bytes (minimal window program) | $zapp bytes | — | — |
| VELDRIX.exe size, symbols stripped | ${rssize}× | $sfz bytes | $saz bytes | — | — |
| Start to window shown | ${rstart}× | $sfloor ms (minimal window program) | $sapp ms (median of $STARTS) | — | — |

Sampling cycle breakdown (medians, ms): lookup $(ms "$(kv "$S" find_us)"), look at what stands over the sample
points and bring to front $(ms "$(kv "$S" front_us)"), screen copy into a fresh image $(ms "$(kv "$S" capture_us)"),
the look again after the copy $(ms "$(kv "$S" after_us)"), copy into the picture $(ms "$(kv "$S" assign_us)"),
decoding with markers $(ms "$(kv "$S" decode_us)"); capture $(kv "$S" rect), pane covered: $(kv "$S" covered).
Parts of the screen copy step measured alone: a display DC made and deleted $(ms "$(kv "$S" display_dc_us)") ms, a
fresh white $(kv "$S" rect) DIB section made and freed $(ms "$(kv "$S" fresh_image_us)") ms.

The printed lines of this run:

\`\`\`
$(printf '%s\n' "${LINES[@]}")
\`\`\`

EOF
  cat "$ROOT/bench/NOTES.md"
} >"$DOC"
log "wrote $DOC"
