#!/usr/bin/env bash
# probe.exe (the COM API build) under Wine, on COM7 of a private prefix whose
# other end is the scripted peer: lines go out with CR LF, replies come back
# whole, READ is decoded, and silence is a timeout.
# usage: test_probe_wine.sh [probe.exe]   (run by CTest: tools.probe_wine)
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

probe=${1:-$WIN_DIR/probe.exe}
[ -f "$probe" ] || { echo "missing $probe"; exit 1; }
mkdir -p "$VELDRIX_ROOT/build/test-wine"
work=$(mktemp -d "$VELDRIX_ROOT/build/test-wine/probe.XXXXXX")

peer_pid=""
cleanup() {
  winenv_kill_com 7  # the peer sees the end of its tty
  if [ -n "$peer_pid" ]; then
    kill "$peer_pid" 2>/dev/null
    wait "$peer_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
at_exit cleanup

winenv_up probe-test || { echo "winenv_up failed"; exit 1; }
winenv_com 7 || exit 1

echo good >"$work/mode"
python3 "$VELDRIX_ROOT/tests/tools/serial_peer.py" "$WINENV_PEER" "$work/peer.log" "$work/mode" "$work/peer.ready" &
peer_pid=$!
wait_until 60 test -e "$work/peer.ready" || { echo "the peer did not open its end"; exit 1; }

wine "$probe" --port COM7 --timeout 3000 --json CPU READ "DEVN R100" xyz >"$work/out.json" 2>"$work/err.txt"
rc=$?
check "session exits 0" [ "$rc" -eq 0 ] || cat "$work/err.txt" "$work/out.json"
check "peer got the lines" \
  diff <(printf '%s\n' "b'CPU'" "b'READ'" "b'DEVN R100'" "b'xyz'") "$work/peer.log"
check "replies and READ decoding" python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
ex = d["exchanges"]
assert [e["sent"] for e in ex] == ["CPU\r\n", "READ\r\n", "DEVN R100\r\n", "xyz\r\n"], ex
assert [e["replies"][0]["reply"] for e in ex] == ["KV\r\n", "R100    8009800100010000\r\n", "OK\r\n", "??\r\n"]
rd = ex[1]["replies"][0]["read"]
assert [x["device"] for x in rd["devices"] if x["now"] == "ON"] == ["R100", "R103", "R115", "R200", "R215"], rd
assert [x["device"] for x in rd["devices"] if x["before"] == "ON"] == ["R100"], rd
' "$work/out.json"

echo silent >"$work/mode"
wine "$probe" --port COM7 --timeout 300 CPU >/dev/null 2>"$work/err2.txt"
rc=$?
check "silence: exit 4" [ "$rc" -eq 4 ]
check "silence: says timeout" grep -q 'timeout after 300 ms' "$work/err2.txt"

wine "$probe" --port COM9 CPU >/dev/null 2>&1
check "a port that does not exist: exit 3" [ $? -eq 3 ]

finish
