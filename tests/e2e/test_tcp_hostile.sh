#!/usr/bin/env bash
# Hostile TCP clients while a serial peer is being served: a client that sends
# 10 MB without CR LF (VELDRIX keeps serving the serial peer, its memory stays
# bounded, and the CR LF that finally comes gets one "??"), then 1,000 clients
# that connect and go (closing, resetting, or leaving half a line), with no
# serial reply lost and no socket left behind.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up tcp-hostile || finish
TCP_PORT=$(free_tcp_port)
sim_start --on R000 || finish
app_start --port COM7 --tcp "$TCP_PORT" --start || finish
last=$(wait_status 1 "Port: COM7 open; TCP 127.0.0.1:$TCP_PORT, no client") || fail "not serving: $last"
reply=$(wait_read '^R000    00010000') || fail "READ never showed R000 ON: $reply"
expect_eq "TCP served" 'KV\r\n' "$(tcp_replies CPU)"
PID=$(app_linux_pid) || { fail "VELDRIX's process not found"; finish; }

# hostile MODE: MODE over TCP while a serial peer asks CPU and READ in turn, every
# reply checked (tests/tcp_peer.py hostile); one "key value" a line.
hostile() { python3 "$TESTS_DIR/tcp_peer.py" hostile "$WINENV_PEER" "$TCP_PORT" "$PID" "$1"; }
value() { sed -n "s/^$1 //p" <<<"$out"; }

# --- 10 MB without CR LF.
out=$(hostile flood)
echo "$out" >&2
expect_eq "after 10 MB, the CR LF gets one ??, then CPU its KV" "b'??\\r\\nKV\\r\\n'" "$(value tcp_got)"
expect_eq "the serial peer: no wrong or missing reply" "[]" "$(value serial_wrong)"
check "the serial peer was served meanwhile ($(value serial_right) replies)" [ "$(value serial_right)" -ge 2 ]
expect_eq "every serial line answered" "$(value serial_sent)" "$(value serial_right)"
growth=$(($(value rss_peak_kb) - $(value rss_before_kb)))
check "memory bounded: ${growth} kB more at the peak while 10 MB came in" [ "$growth" -lt 6144 ]
check "VELDRIX still runs" app_alive

# --- 1,000 clients come and go.
out=$(hostile churn)
echo "$out" >&2
expect_eq "every tenth client served" 10 "$(value served_of_10)"
expect_eq "the client after them served" "b'KV\\r\\n'" "$(value last_client)"
expect_eq "the serial peer: no wrong or missing reply" "[]" "$(value serial_wrong)"
expect_eq "every serial line answered" "$(value serial_sent)" "$(value serial_right)"
check "the serial peer was served meanwhile ($(value serial_right) replies)" [ "$(value serial_right)" -ge 2 ]
fd_growth=$(($(value fds_after) - $(value fds_before)))
check "no socket left behind: ${fd_growth} more file descriptors" [ "$fd_growth" -lt 10 ]
growth=$(($(value rss_after_kb) - $(value rss_before_kb)))
check "memory after 1,000 clients: ${growth} kB more" [ "$growth" -lt 4096 ]
last=$(wait_status 1 "Port: COM7 open; TCP 127.0.0.1:$TCP_PORT, no client") || fail "status bar after the clients: $last"
# A client's socket that VELDRIX never closed stays ESTABLISHED or CLOSE_WAIT on its side.
open_sockets=$(python3 "$TESTS_DIR/tcp_peer.py" open-sockets "$TCP_PORT")
expect_eq "no client socket left open on VELDRIX's side" 0 "$open_sockets"
check "no error box" [ "$(box_count)" = 0 ]
expect_eq "serial still served" 'KV\r\n' "$(replies CPU)"

finish
