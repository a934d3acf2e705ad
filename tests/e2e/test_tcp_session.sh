#!/usr/bin/env bash
# The protocol over TCP: with --port none a session like the serial one, on
# 127.0.0.1 only, with keep-alive on the client's connection; with a serial
# port beside it, the same bytes get the same replies on both, lines sent to
# both at once are each answered to their sender in order, and a second client
# replaces the first once it has sent a line (the first's connection closed, its
# unfinished line dropped); connections that close at once (port checks) throw
# nobody out.
# A TCP port that is taken leaves the serial service running.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up tcp-session || finish
TCP_PORT=$(free_tcp_port)
sim_start --on R000,R003,R015,R100,R115 || finish

# --- TCP alone.
app_start --port none --tcp "$TCP_PORT" --start || finish
last=$(wait_status 1 "Port: none; TCP 127.0.0.1:$TCP_PORT, no client") || fail "not listening: $last"
expect_eq "CPU" 'KV\r\n' "$(tcp_replies CPU)"
deadline=$((SECONDS + 15))
until [[ "$(tcp_replies READ)" =~ ^R000\ \ \ \ 80098001 ]] || [ $SECONDS -ge $deadline ]; do sleep 0.2; done
# A new connection's first READ has no previous words of another client's.
expect_eq "READ twice: zeros, then the previous words are the last READ's" \
  'R000    8009800100000000\r\n|R000    8009800180098001\r\n|' "$(tcp_replies READ READ | tr '\n' '|')"
: >"$SIM_LOG"
# READ in the DEVN's write, handled before the next tick: the entry's own look
# has read the new window. A new connection: its first READ has no previous
# words of another client's.
expect_eq "DEVN R100, then READ at once" 'OK\r\n|R100    8001000000000000\r\n|' \
  "$(tcp_replies --raw-text $'DEVN R100\r\nREAD\r\n' | tr '\n' '|')"
expect_match "the monitor took the head" 'head R100' "$(cat "$SIM_LOG")"
expect_eq "BTRV R105" 'OK\r\n' "$(tcp_replies 'BTRV R105')"
expect_match "the monitor inverted R105" 'invert R105 ON' "$(cat "$SIM_LOG")"
deadline=$((SECONDS + 15))
until [[ "$(tcp_replies READ)" =~ ^R100\ \ \ \ 80210000 ]] || [ $SECONDS -ge $deadline ]; do sleep 0.2; done
expect_match "READ shows R105 ON" '^R100    80210000' "$(tcp_replies READ)"
expect_match "STAT" '^OK [0-9]{5}\\r\\n$' "$(tcp_replies STAT)"

# While a client is connected: the status bar names it, and its connection has
# keep-alive on (the kernel runs the keep-alive timer on VELDRIX's socket).
exec 4<>"/dev/tcp/127.0.0.1/$TCP_PORT"
last=$(wait_status 1 "Port: none; TCP 127.0.0.1:$TCP_PORT, client 127.0.0.1:*") || fail "status bar: $last"
keepalive=$(python3 "$TESTS_DIR/tcp_peer.py" keepalive "$TCP_PORT")
expect_eq "VELDRIX's end of the connection runs the keep-alive timer" 02 "$keepalive"
exec 4>&-
last=$(wait_status 1 "Port: none; TCP 127.0.0.1:$TCP_PORT, no client") || fail "status bar after the client left: $last"

# Listening on 127.0.0.1 only: another address of this PC refuses. 127.0.0.2 is
# one on every Linux machine (the whole of 127.0.0.0/8 is the loopback's), so
# this never depends on the machine having a network.
other=127.0.0.2
"$PROBE" --tcp "$other:$TCP_PORT" --timeout 2000 CPU >/dev/null 2>&1
expect_eq "no connection on $other" 3 "$?"

# Listening only while the service runs.
inspect click "$CAPTION" text=STOP >/dev/null || fail "no STOP button"
last=$(wait_status 1 'Port: stopped') || fail "status bar after STOP: $last"
tcp_probe CPU >/dev/null 2>&1
expect_eq "no connection after STOP" 3 "$?"
inspect click "$CAPTION" text=START >/dev/null || fail "no START button"
last=$(wait_status 1 "Port: none; TCP 127.0.0.1:$TCP_PORT, no client") || fail "not listening after START: $last"
expect_eq "served again after START" 'KV\r\n' "$(tcp_replies CPU)"
app_close

# Another address, as the user's explicit choice: served there, not on 127.0.0.1.
app_start --port none --tcp "$other:$TCP_PORT" --start || finish
last=$(wait_status 1 "Port: none; TCP $other:$TCP_PORT, no client") || fail "not listening on $other: $last"
expect_eq "served on $other" 'KV\r\n' "$("$PROBE" --tcp "$other:$TCP_PORT" --timeout 5000 CPU | sed -n 's/^< //p')"
tcp_probe CPU >/dev/null 2>&1
expect_eq "no connection on 127.0.0.1 then" 3 "$?"
app_close

# --- Serial and TCP together.
app_start --port COM7 --tcp "$TCP_PORT" --start || finish
last=$(wait_status 1 "Port: COM7 open; TCP 127.0.0.1:$TCP_PORT, no client") || fail "not serving both: $last"
# The same bytes, the same replies (each run begins with a live sample; the
# head entry at its end makes STAT pending until the next tick).
same=(CPU '  CPU  ' cpu 'READ' 'STAT' 'BTR V' 'READ ' 'xyz' --raw 010D0A 'DEVN R000')
live() { [[ "$("$@" STAT | sed -n 's/^< //p')" =~ ^OK ]]; }
wait_until 15 live probe || fail "STAT never live on the serial port"
serial=$(probe "${same[@]}" | sed -n 's/^< //p' | sed -E 's/^OK [0-9]{5}/OK n/')
wait_until 15 live tcp_probe || fail "STAT never live over TCP"
tcp=$(tcp_probe "${same[@]}" | sed -n 's/^< //p' | sed -E 's/^OK [0-9]{5}/OK n/')
expect_eq "ten lines answered" 10 "$(wc -l <<<"$tcp")"
# Each link keeps its own previous READ words: compare all but those.
expect_eq "the same replies on both" "$(sed -E 's/^(R...    ........)......../\1/' <<<"$serial")" \
  "$(sed -E 's/^(R...    ........)......../\1/' <<<"$tcp")"

# Interleaved: lines to both at once, each reply to its sender in order. The
# serial side asks CPU and unknown lines (KV, ??), TCP asks READ and STAT, so a
# reply that went to the wrong sender or out of order shows.
out=$(python3 "$TESTS_DIR/tcp_peer.py" interleave "$WINENV_PEER" "$TCP_PORT")
expect_eq "interleaved serial and TCP lines" "300 + 300 lines, each answered to its sender in order" "$out"

# A second client replaces the first once it has sent a line: the first sees its
# connection closed, its unfinished line is dropped; the second is served from a
# fresh line.
out=$(python3 "$TESTS_DIR/tcp_peer.py" replace "$TCP_PORT")
expect_eq "first client served, then closed; the second from a fresh line" "b'KV\\r\\n' True b'??\\r\\n' b'KV\\r\\n'" "$out"
expect_eq "serial still served" 'KV\r\n' "$(replies CPU)"

# Port checks (connections that close or reset at once) while a client's DEVN
# holds VELDRIX: the client keeps being served, the line behind the DEVN too.
out=$(python3 "$TESTS_DIR/tcp_peer.py" port-check "$TCP_PORT")
expect_eq "the client served through the port checks" "b'OK\\r\\nKV\\r\\n' b'KV\\r\\n'" "$out"

# A client that resets its connection while it waits to be taken (VELDRIX in a
# DEVN) is no failure of the listener: the client after it is served at once.
out=$(python3 "$TESTS_DIR/tcp_peer.py" queued-reset "$TCP_PORT")
expect_eq "a reset in the listen queue; the next client served" "b'OK\\r\\n' b'KV\\r\\n'" "$out"
app_close

# --- A TCP port already taken: said in the status bar; the serial port is served.
python3 "$TESTS_DIR/tcp_peer.py" hold "$TCP_PORT" "$E2E_DIR/taken" listen &
holder=$!
holder_stop() {
  [ -n "$holder" ] || return 0
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  holder=""
}
at_exit holder_stop
wait_until 10 test -e "$E2E_DIR/taken" || fail "the port holder did not start"
app_start --port COM7 --tcp "$TCP_PORT" --start || finish
last=$(wait_status 1 "Port: COM7 open; TCP 127.0.0.1:$TCP_PORT failed, retrying") ||
  fail "status bar with the TCP port taken: $last"
expect_eq "serial served with the TCP port taken" 'KV\r\n' "$(replies CPU)"
check "no error box for it" [ "$(box_count)" = 0 ]
# The other program lets the port go: VELDRIX listens by itself within a retry.
holder_stop
last=$(wait_status 1 "Port: COM7 open; TCP 127.0.0.1:$TCP_PORT, no client" 10000) ||
  fail "the listener did not come back once the port was free: $last"
expect_eq "TCP served once the port was free" 'KV\r\n' "$(tcp_replies CPU)"

finish
