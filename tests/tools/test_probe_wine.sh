#!/usr/bin/env bash
# probe.exe (the COM API and Winsock build) under Wine, on COM7 of a private
# prefix whose other end is the scripted peer, and on TCP to the same peer:
# lines go out with CR LF, replies come back whole, READ and STAT are decoded,
# silence is a timeout, a refused connection exit 3.
# usage: test_probe_wine.sh [probe.exe]   (run by CTest: tools.probe_wine)
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

probe=${1:-$WIN_DIR/probe.exe}
[ -f "$probe" ] || { echo "missing $probe"; exit 1; }
work=$(work_dir probe-wine) || exit 1

peer_pid=""
tcp_pid=""
cleanup() {
  winenv_kill_com 7  # the peer sees the end of its tty
  local p
  for p in $peer_pid $tcp_pid; do
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  rm -rf "$work"
}
at_exit cleanup

winenv_up probe-test || { echo "winenv_up failed"; exit 1; }
winenv_com 7 || exit 1

echo good >"$work/mode"
python3 "$TESTS_DIR/tools/scripted_peer.py" "$WINENV_PEER" "$work/peer.log" "$work/mode" "$work/peer.ready" &
peer_pid=$!
wait_until 60 test -e "$work/peer.ready" || { echo "the peer did not open its end"; exit 1; }

wine "$probe" --port COM7 --timeout 3000 --json CPU READ "DEVN R100" xyz >"$work/out.json" 2>"$work/err.txt"
rc=$?
check "session exits 0" [ "$rc" -eq 0 ] || cat "$work/err.txt" "$work/out.json"
check "peer got the lines" \
  diff <(printf '%s\n' "b'CPU'" "b'READ'" "b'DEVN R100'" "b'xyz'") "$work/peer.log"
check "replies and READ decoding" python3 "$TESTS_DIR/tools/probe_checks.py" wine-serial-json "$work/out.json"

echo silent >"$work/mode"
wine "$probe" --port COM7 --timeout 300 CPU >/dev/null 2>"$work/err2.txt"
rc=$?
check "silence: exit 4" [ "$rc" -eq 4 ]
check "silence: says timeout" grep -q 'timeout after 300 ms' "$work/err2.txt"

wine "$probe" --port COM9 CPU >/dev/null 2>&1
check "a port that does not exist: exit 3" [ $? -eq 3 ]

# TCP through Winsock, to the same kind of peer on a port the system picks.
echo good >"$work/mode"
python3 "$TESTS_DIR/tools/scripted_peer.py" --tcp 0 "$work/tcp.log" "$work/mode" "$work/tcp.ready" &
tcp_pid=$!
wait_until 60 test -s "$work/tcp.ready" || { echo "the TCP peer did not listen"; exit 1; }
tport=$(cat "$work/tcp.ready")
wine "$probe" --tcp "127.0.0.1:$tport" --json CPU READ STAT "BTRV R005" >"$work/tcp.json" 2>"$work/tcp.err"
rc=$?
check "TCP session exits 0" [ "$rc" -eq 0 ] || cat "$work/tcp.err" "$work/tcp.json"
check "TCP peer got the lines" diff <(printf '%s\n' "b'CPU'" "b'READ'" "b'STAT'" "b'BTRV R005'") "$work/tcp.log"
check "TCP replies, READ and STAT decoding" python3 "$TESTS_DIR/tools/probe_checks.py" wine-tcp-json "$work/tcp.json" "$tport"
wine "$probe" --tcp "127.0.0.1:$tport" STAT 2>&1 | tr -d '\r' >"$work/tcp.txt"  # text-mode stdout: CR LF
check "TCP STAT shown plainly" grep -qxF '  sample live, 120 ms old' "$work/tcp.txt"
echo close >"$work/mode"
wine "$probe" --tcp "127.0.0.1:$tport" CPU >/dev/null 2>"$work/tcp-close.err"
check "TCP connection closed by the peer: exit 6" [ $? -eq 6 ]
kill "$tcp_pid" 2>/dev/null
wait "$tcp_pid" 2>/dev/null
tcp_pid=""
wine "$probe" --tcp "127.0.0.1:$tport" CPU >/dev/null 2>"$work/refused.err"
check "TCP refused once the peer is gone: exit 3" [ $? -eq 3 ]
check "TCP refused: names the endpoint" grep -q "cannot connect to 127.0.0.1:$tport" "$work/refused.err"

finish
