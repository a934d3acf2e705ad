#!/usr/bin/env bash
# The probe against a scripted peer, over a socat pty pair and over TCP: the
# bytes it sends, the replies it shows, its READ and STAT decoding, its exit
# codes on a malformed reply, on silence, on a refused or closed connection.
# usage: test_probe.sh [PATH-TO-probe]   (run by CTest: tools.probe_pty)
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

probe=${1:-$PROBE}
[ -x "$probe" ] || { echo "no probe at $probe"; exit 1; }

work=$(work_dir probe-pty) || exit 1
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
at_exit cleanup

socat pty,raw,echo=0,link="$work/probe-end" pty,raw,echo=0,link="$work/peer-end" 2>"$work/socat.err" &
pids+=($!)
wait_until 20 test -e "$work/probe-end" -a -e "$work/peer-end" ||
  { echo "socat did not make the pty pair"; cat "$work/socat.err"; exit 1; }

# One peer serves every case below; a mode file tells it how to answer. It says
# when its end is open (however long the interpreter takes to start).
echo good >"$work/mode"
python3 "$TESTS_DIR/tools/scripted_peer.py" "$work/peer-end" "$work/peer.log" "$work/mode" "$work/peer.ready" &
pids+=($!)
wait_until 60 test -e "$work/peer.ready" || { echo "the peer did not open its end"; exit 1; }

# --- a full session, human listing ------------------------------------------
"$probe" --port "$work/probe-end" --timeout 2000 CPU READ DEVN R100 "BTRV R005" STAT cpu >"$work/out1.txt" 2>&1
rc=$?
check "session exits 0" [ "$rc" -eq 0 ]
check "peer got the six lines, CR LF stripped, nothing else" \
  diff <(printf '%s\n' "b'CPU'" "b'READ'" "b'DEVN R100'" "b'BTRV R005'" "b'STAT'" "b'cpu'") "$work/peer.log"
check "CPU exchange shown with its bytes" grep -qxF '< KV\r\n' "$work/out1.txt"
check "sent line shown" grep -qxF '> DEVN R100\r\n' "$work/out1.txt"
check "unknown command reply shown" grep -qxF '< ??\r\n' "$work/out1.txt"
check "STAT reply shown raw, then what it means" \
  diff <(printf '%s\n' '< OK 00120\r\n' '  sample live, 120 ms old') <(grep -A1 -xF '< OK 00120\r\n' "$work/out1.txt")
check "READ reply shown raw" grep -qxF '< R100    8009800100010000\r\n' "$work/out1.txt"
check "head decoded" grep -qxF '  head R100' "$work/out1.txt"
# The decoded table, one line per device index: device, now, before.
grep -E '^ +[0-9]+ R[0-9]{3} ' "$work/out1.txt" | awk '{print $1, $2, $3, $4}' >"$work/table.txt"
python3 "$TESTS_DIR/tools/probe_checks.py" expected-table "$work/expected.txt"
check "READ table: R100 R103 R115 R200 R215 ON now, R100 ON before" diff "$work/expected.txt" "$work/table.txt"

# --- JSON, and raw bytes that hold two lines --------------------------------
: >"$work/peer.log"
"$probe" --port "$work/probe-end" --json --raw 52 --raw-text $'EAD\r\nCPU\r\n' >"$work/out2.json"
rc=$?
check "raw session exits 0" [ "$rc" -eq 0 ]
check "raw bytes framed into two lines at the peer" diff <(printf '%s\n' "b'READ'" "b'CPU'") "$work/peer.log"
python3 "$TESTS_DIR/tools/probe_checks.py" json-raw-read "$work/out2.json" >"$work/json-check.txt" 2>&1
check "JSON decoding of a READ sent in raw pieces" grep -qx 'json ok' "$work/json-check.txt" || cat "$work/json-check.txt"

# --- malformed READ and STAT replies -------------------------------------------
# The peer's mode and the command whose reply it spoils.
while read -r mode cmd; do
  echo "$mode" >"$work/mode"
  : >"$work/peer.log"
  "$probe" --port "$work/probe-end" --timeout 2000 --json "$cmd" CPU >"$work/out-$mode-$cmd.json"
  rc=$?
  check "$mode $cmd reply: exit 5" [ "$rc" -eq 5 ]
  check "$mode $cmd reply: reported as malformed" python3 "$TESTS_DIR/tools/probe_checks.py" malformed \
    "$work/out-$mode-$cmd.json" "$cmd"
  # A line sent after the probe has ended marks the end of what it sent: the
  # peer logs lines in the order they came.
  "$probe" --port "$work/probe-end" --timeout 2000 --raw-text $'END\r\n' >/dev/null
  wait_for_line "$work/peer.log" "^b'END'$" 20
  check "$mode $cmd reply: the peer got $cmd, and no CPU after it" \
    diff <(printf '%s\n' "b'$cmd'" "b'END'") "$work/peer.log"
done <<'CASES'
short READ
lower READ
short STAT
lower STAT
CASES

# --- silence: timeout --------------------------------------------------------
echo silent >"$work/mode"
start=$(date +%s%N)
"$probe" --port "$work/probe-end" --timeout 400 CPU >"$work/out3.txt" 2>"$work/err3.txt"
rc=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
check "no reply: exit 4" [ "$rc" -eq 4 ]
check "no reply: says timeout" grep -q 'timeout after 400 ms' "$work/err3.txt"
check "no reply: waited the timeout out (${elapsed_ms} ms)" [ "$elapsed_ms" -ge 400 ]

# --- usage and port errors ---------------------------------------------------
"$probe" --port "$work/no-such-port" CPU >/dev/null 2>&1
check "missing port: exit 3" [ $? -eq 3 ]
"$probe" --port "$work/probe-end" --raw 0D0 >/dev/null 2>&1
check "odd hex digits: exit 2" [ $? -eq 2 ]
"$probe" --port "$work/probe-end" >/dev/null 2>&1
check "no command: exit 2" [ $? -eq 2 ]
"$probe" --port "$work/probe-end" --pause 100 >/dev/null 2>&1
check "a pause and no command: exit 2" [ $? -eq 2 ]

# --- TCP: the same probe on a TCP endpoint ----------------------------------------
# tcp_peer PORT LOG READYFILE: a TCP peer answering by $work/mode; with PORT 0 it
# listens on a port the system picks, and its ready file says which.
tcp_peer() {
  python3 "$TESTS_DIR/tools/scripted_peer.py" --tcp "$1" "$2" "$work/mode" "$3" &
  pids+=($!)
  wait_until 60 test -s "$3" || { echo "the TCP peer did not listen"; exit 1; }
}
# A port that nothing listens on: taken from the system, then given back.
free_port() { free_tcp_port; }

echo good >"$work/mode"
tcp_peer 0 "$work/tcp.log" "$work/tcp.ready"
tport=$(cat "$work/tcp.ready")
"$probe" --tcp "127.0.0.1:$tport" --timeout 2000 CPU READ STAT DEVN R100 xyz >"$work/tcp1.txt" 2>&1
rc=$?
check "TCP session exits 0" [ "$rc" -eq 0 ] || cat "$work/tcp1.txt"
check "TCP peer got the five lines, nothing else" \
  diff <(printf '%s\n' "b'CPU'" "b'READ'" "b'STAT'" "b'DEVN R100'" "b'xyz'") "$work/tcp.log"
check "TCP replies shown in order" \
  diff <(printf '%s\n' 'KV\r\n' 'R100    8009800100010000\r\n' 'OK 00120\r\n' 'OK\r\n' '??\r\n') \
  <(sed -n 's/^< //p' "$work/tcp1.txt")
check "TCP READ decoded" grep -qxF '  words now 8009 8001, before 0001 0000' "$work/tcp1.txt"
check "TCP STAT decoded" grep -qxF '  sample live, 120 ms old' "$work/tcp1.txt"

# JSON, by host name, with a STAT that is live and one that is not.
"$probe" --tcp "localhost:$tport" --json READ STAT >"$work/tcp-live.json"
echo notlive >"$work/mode"
"$probe" --tcp "localhost:$tport" --json STAT >"$work/tcp-notlive.json"
check "TCP JSON: transport, endpoint, READ and STAT decoded" python3 "$TESTS_DIR/tools/probe_checks.py" tcp-json "$work/tcp-live.json" "$work/tcp-notlive.json" "$tport"
"$probe" --tcp "127.0.0.1:$tport" STAT >"$work/tcp-notlive.txt"
check "TCP STAT not live: shown with its reason" \
  grep -qxF '  sample not live: NOWINDOW (the monitor window is not found)' "$work/tcp-notlive.txt"

# The peer closes the connection instead of answering: an I/O error at once,
# not a wait for the time-out.
echo close >"$work/mode"
start=$(date +%s%N)
"$probe" --tcp "127.0.0.1:$tport" --timeout 20000 CPU READ >"$work/tcp-close.txt" 2>"$work/tcp-close.err"
rc=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
check "TCP connection closed by the peer: exit 6" [ "$rc" -eq 6 ]
check "TCP connection closed by the peer: says so" grep -q 'the peer closed the connection' "$work/tcp-close.err"
check "TCP connection closed by the peer: READ not sent after the unanswered CPU" \
  diff <(echo '> CPU\r\n') "$work/tcp-close.txt"
check "TCP connection closed by the peer: no wait for the 20 s time-out (${elapsed_ms} ms)" \
  [ "$elapsed_ms" -lt 10000 ]

# Silence on TCP is a time-out, as on a serial line.
echo silent >"$work/mode"
"$probe" --tcp "127.0.0.1:$tport" --timeout 300 CPU >/dev/null 2>"$work/tcp-silent.err"
check "TCP silence: exit 4" [ $? -eq 4 ]
check "TCP silence: says timeout" grep -q 'timeout after 300 ms' "$work/tcp-silent.err"

# Nothing listening: exit 3 after one try, or once --open-wait has run out.
closed=$(free_port)
"$probe" --tcp "127.0.0.1:$closed" CPU >/dev/null 2>"$work/refused.err"
check "TCP refused: exit 3" [ $? -eq 3 ]
check "TCP refused: names the endpoint" grep -q "cannot connect to 127.0.0.1:$closed" "$work/refused.err"
"$probe" --tcp "127.0.0.1:$closed" --json CPU >"$work/refused.json" 2>/dev/null
check "TCP refused: JSON with exit 3, the error and no exchange" python3 "$TESTS_DIR/tools/probe_checks.py" refused-json "$work/refused.json"
start=$(date +%s%N)
"$probe" --tcp "127.0.0.1:$closed" --open-wait 300 CPU >/dev/null 2>&1
rc=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
check "TCP refused with --open-wait 300: exit 3" [ "$rc" -eq 3 ]
check "TCP refused with --open-wait 300: kept trying that long (${elapsed_ms} ms)" [ "$elapsed_ms" -ge 300 ]

# --open-wait: the probe starts first and connects once the peer listens.
echo good >"$work/mode"
late=$(free_port)
"$probe" --tcp "127.0.0.1:$late" --open-wait 30000 CPU >"$work/late.txt" 2>&1 &
late_probe=$!
tcp_peer "$late" "$work/late.log" "$work/late.ready"
wait "$late_probe"
check "--open-wait: connected to a peer that came later, exit 0" [ $? -eq 0 ]
check "--open-wait: the late peer answered" grep -qxF '< KV\r\n' "$work/late.txt"

# --pause waits between two lines.
: >"$work/tcp.log"
start=$(date +%s%N)
"$probe" --tcp "127.0.0.1:$tport" CPU --pause 400 READ >/dev/null 2>&1
rc=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
check "--pause: exit 0" [ "$rc" -eq 0 ]
check "--pause: both lines sent" diff <(printf '%s\n' "b'CPU'" "b'READ'") "$work/tcp.log"
check "--pause 400: the session took at least that (${elapsed_ms} ms)" [ "$elapsed_ms" -ge 400 ]

# Endpoints that are not HOST:PORT.
for bad in 5020 host: :5020 host:0 host:65536 host:50x0 ::1:5020 "[]:5020"; do
  "$probe" --tcp "$bad" CPU >/dev/null 2>&1
  check "--tcp $bad: exit 2" [ $? -eq 2 ]
done

finish
