#!/usr/bin/env bash
# The serial device vanishes while the service runs (a pulled USB adapter) and
# comes back: VELDRIX shows "gone, retrying", keeps sampling (a TCP client sees
# STAT live and a change read meanwhile), and once the port can be opened again
# serves lines on it with no click. STOP ends the retries.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up port-reconnect || finish
TCP_PORT=$(free_tcp_port)
sim_start --on R000,R003 || finish
app_start --tcp "$TCP_PORT" --log 'C:\veldrix\traffic.log' || finish
start_service || finish
last=$(wait_status 1 "Port: COM7 open; TCP 127.0.0.1:$TCP_PORT, *") || fail "status bar: $last"
expect_eq "CPU before the port vanishes" 'KV\r\n' "$(replies CPU)"
reply=$(wait_read '^R000    00090000') || fail "READ never showed R000 and R003 ON: $reply"
LOG="$APP_DIR/traffic.log"
no_box() { [ "$(box_count)" = 0 ]; }

# --- Pulled.
winenv_kill_com "$TEST_COM"
last=$(wait_status 1 'Port: COM7 gone, retrying*') || fail "status bar never said the port was gone: $last"
expect_eq "the service still runs" STOP "$(control_text start_stop)"
check "the log tells" wait_for_line "$LOG" '! port COM7 gone, retrying' 5
# Sampling goes on while the port is away: over TCP, STAT is live and a change is read.
expect_match "STAT over TCP while the port is away" '^OK [0-9]{5}\\r\\n$' "$(tcp_replies STAT)"
expect_eq "BTRV R001 over TCP" 'OK\r\n' "$(tcp_replies 'BTRV R001')"
deadline=$((SECONDS + 15))
until [[ "$(tcp_replies READ)" =~ ^R000\ \ \ \ 000B ]] || [ $SECONDS -ge $deadline ]; do sleep 0.2; done
expect_match "READ over TCP shows R001 ON" '^R000    000B' "$(tcp_replies READ)"
# Retries every 2 s find nothing, quietly.
retrying() { [[ "$(status_text 1)" == "Port: COM7 gone, retrying"* ]]; }
check "still retrying over two retry periods" holds_for 5 retrying
check "no error box for the retries" no_box

# --- Plugged back: served with no click.
winenv_com "$TEST_COM" || finish
last=$(wait_status 1 'Port: COM7 open*' 15000) || fail "the port was not opened again: $last"
expect_eq "CPU after the port came back" 'KV\r\n' "$(replies CPU)"
expect_match "READ after the port came back: the change made meanwhile" '^R000    000B0000' "$(replies READ)"
check "the log tells it is open again" wait_for_line "$LOG" '! port COM7 open again' 5

# --- A quick re-plug, within one retry period.
winenv_kill_com "$TEST_COM"
last=$(wait_status 1 'Port: COM7 gone, retrying*') || fail "second pull not seen: $last"
winenv_com "$TEST_COM" || finish
last=$(wait_status 1 'Port: COM7 open*' 15000) || fail "the port was not opened again after a quick re-plug: $last"
expect_eq "lines in order after the second re-plug" 'KV\r\n|??\r\n|OK\r\n|' "$(replies CPU xyz 'BTRV R001' | tr '\n' '|')"
reply=$(wait_read '^R000    00090000') || fail "R001 OFF again never read: $reply"

# --- STOP while retrying: the retries end, the port stays closed when it comes back.
winenv_kill_com "$TEST_COM"
last=$(wait_status 1 'Port: COM7 gone, retrying*') || fail "third pull not seen: $last"
inspect click "$CAPTION" text=STOP >/dev/null || fail "no STOP button"
last=$(wait_status 1 'Port: stopped') || fail "status bar after STOP: $last"
winenv_com "$TEST_COM" || finish
stopped() { [ "$(status_text 1)" = "Port: stopped" ]; }
check "no retry after STOP, over two retry periods" holds_for 5 stopped
"$PROBE" --port "$WINENV_PEER" --timeout 1000 CPU >/dev/null 2>&1
expect_eq "no reply on the port after STOP (the probe times out)" 4 "$?"
start_service || finish
last=$(wait_status 1 'Port: COM7 open*') || fail "START did not open the port: $last"
expect_eq "served after START" 'KV\r\n' "$(replies CPU)"
check "no error box all along" no_box

finish
