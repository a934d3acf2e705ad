#!/usr/bin/env bash
# The probe against a scripted peer over a socat pty pair: the bytes it sends,
# the replies it shows, its READ decoding, its exit codes on a malformed reply
# and on silence.
# usage: test_probe.sh [PATH-TO-probe]   (run by CTest: tools.probe_pty)
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

probe=${1:-$PROBE}
[ -x "$probe" ] || { echo "no probe at $probe"; exit 1; }

work=$(mktemp -d /tmp/veldrix-probe-test.XXXXXX)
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
python3 "$VELDRIX_ROOT/tests/tools/serial_peer.py" "$work/peer-end" "$work/peer.log" "$work/mode" "$work/peer.ready" &
pids+=($!)
wait_until 60 test -e "$work/peer.ready" || { echo "the peer did not open its end"; exit 1; }

# --- a full session, human listing ------------------------------------------
"$probe" --port "$work/probe-end" --timeout 2000 CPU READ DEVN R100 "BTRV R005" cpu >"$work/out1.txt" 2>&1
rc=$?
check "session exits 0" [ "$rc" -eq 0 ]
check "peer got the five lines, CR LF stripped, nothing else" \
  diff <(printf '%s\n' "b'CPU'" "b'READ'" "b'DEVN R100'" "b'BTRV R005'" "b'cpu'") "$work/peer.log"
check "CPU exchange shown with its bytes" grep -qxF '< KV\r\n' "$work/out1.txt"
check "sent line shown" grep -qxF '> DEVN R100\r\n' "$work/out1.txt"
check "unknown command reply shown" grep -qxF '< ??\r\n' "$work/out1.txt"
check "READ reply shown raw" grep -qxF '< R100    8009800100010000\r\n' "$work/out1.txt"
check "head decoded" grep -qxF '  head R100' "$work/out1.txt"
# The decoded table, one line per device index: device, now, before.
grep -E '^ +[0-9]+ R[0-9]{3} ' "$work/out1.txt" | awk '{print $1, $2, $3, $4}' >"$work/table.txt"
python3 - "$work/expected.txt" <<'EOF'
import sys
on_now = {0, 3, 15, 16, 31}
with open(sys.argv[1], "w") as f:
    for i in range(32):
        dev = "R%03d" % (100 * (1 + i // 16) + i % 16)
        f.write("%d %s %s %s\n" % (i, dev, "ON" if i in on_now else "OFF", "ON" if i == 0 else "OFF"))
EOF
check "READ table: R100 R103 R115 R200 R215 ON now, R100 ON before" diff "$work/expected.txt" "$work/table.txt"

# --- JSON, and raw bytes that hold two lines --------------------------------
: >"$work/peer.log"
"$probe" --port "$work/probe-end" --json --raw 52 --raw-text $'EAD\r\nCPU\r\n' >"$work/out2.json"
rc=$?
check "raw session exits 0" [ "$rc" -eq 0 ]
check "raw bytes framed into two lines at the peer" diff <(printf '%s\n' "b'READ'" "b'CPU'") "$work/peer.log"
python3 - "$work/out2.json" >"$work/json-check.txt" 2>&1 <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["exit"] == 0 and doc["error"] is None, doc
ex = doc["exchanges"]
assert [e["sent"] for e in ex] == ["R", "EAD\r\nCPU\r\n"], ex
assert ex[0]["replies"] == [], "no reply is awaited before a CR LF"
r_read, r_cpu = ex[1]["replies"]
assert r_cpu["reply"] == "KV\r\n" and "read" not in r_cpu
rd = r_read["read"]
assert rd["head"] == "R100" and rd["headField"] == "R100    "
assert rd["current"] == ["8009", "8001"] and rd["previous"] == ["0001", "0000"]
now = [d["device"] for d in rd["devices"] if d["now"] == "ON"]
before = [d["device"] for d in rd["devices"] if d["before"] == "ON"]
assert now == ["R100", "R103", "R115", "R200", "R215"], now
assert before == ["R100"], before
assert [d["index"] for d in rd["devices"]] == list(range(32))
print("json ok")
EOF
check "JSON decoding of a READ sent in raw pieces" grep -qx 'json ok' "$work/json-check.txt" || cat "$work/json-check.txt"

# --- malformed READ replies --------------------------------------------------
for mode in short lower; do
  echo "$mode" >"$work/mode"
  : >"$work/peer.log"
  "$probe" --port "$work/probe-end" --timeout 2000 --json READ CPU >"$work/out-$mode.json"
  rc=$?
  check "$mode READ reply: exit 5" [ "$rc" -eq 5 ]
  check "$mode READ reply: reported as malformed" python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert d["error"].startswith("malformed READ reply"), d
assert len(d["exchanges"]) == 1 and d["exchanges"][0]["replies"][0]["read"] is None, d' "$work/out-$mode.json"
  # A line sent after the probe has ended marks the end of what it sent: the
  # peer logs lines in the order they came.
  "$probe" --port "$work/probe-end" --timeout 2000 --raw-text $'END\r\n' >/dev/null
  wait_for_line "$work/peer.log" "^b'END'$" 20
  check "$mode READ reply: the peer got READ, and no CPU after it" \
    diff <(printf '%s\n' "b'READ'" "b'END'") "$work/peer.log"
done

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

finish
