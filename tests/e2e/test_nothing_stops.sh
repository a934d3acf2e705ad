#!/usr/bin/env bash
# Nothing stops the service, with peers that misbehave and a user's box open:
#  - a TCP client that sends READ and never reads its replies, while the
#    serial peer asks CPU every 0.5 s: no box, every CPU answered, sampling
#    live, the client dropped (status bar and log), the next client served;
#  - a flood of DEVN on the serial line and one CPU over TCP: the TCP reply
#    waits one action at most;
#  - a box of the user's left open while a BTRV comes over the line: the BTRV
#    is answered and READ shows it, sampled while the box is open;
#  - 300 DEVN lines in one write, then STOP: no head entry after the one in hand.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up nothing-stops || finish
sim_start --on R000,R003 || finish
wait_for_line "$SIM_LOG" '^ready pane=' 30 || { fail "monitor-sim did not say where its pane is"; finish; }
read -r PANE_X PANE_Y < <(sed -n 's/^ready pane=\([0-9-]*\),\([0-9-]*\) .*/\1 \2/p' "$SIM_LOG" | head -n 1)
TCP_PORT=$(free_tcp_port)
app_start --log traffic.log --port COM7 --tcp "$TCP_PORT" --start || finish
TRAFFIC="$APP_DIR/traffic.log"
last=$(wait_status 1 "Port: COM7 open; TCP 127.0.0.1:$TCP_PORT*") || fail "the service did not start: $last"
reply=$(wait_read '^R000    00090000') || fail "READ never showed R000 and R003 ON: $reply"
no_box() { [ "$(box_count)" = 0 ]; }
at_most() { [ -n "$1" ] && [ "$1" -le "$2" ]; }

# --- A TCP client that never reads, the serial peer polling meanwhile.
out=$(python3 "$TESTS_DIR/tcp_peer.py" noread "$WINENV_PEER" "$TCP_PORT")
value() { sed -n "s/^$1 //p" <<<"$out"; }
expect_eq "the client that does not read is closed" True "$(value closed)"
expect_eq "the next client is served" "b'KV\\r\\n'" "$(value next_client)"
expect_eq "every CPU of the serial peer answered" "$(value serial_asked)" "$(value serial_answered)"
expect_eq "and answered right" "[]" "$(value serial_wrong)"
echo "info the serial peer's slowest CPU reply meanwhile: $(value serial_worst_ms) ms ($(value lines_sent) READ lines sent by the client)"
check "the log says why the client was dropped" \
  grep -qE '! tcp client 127\.0\.0\.1:[0-9]+ dropped: it does not read its replies' "$TRAFFIC"
last=$(wait_status 2 '*last problem *: tcp client 127.0.0.1:* dropped: it does not read its replies*') ||
  fail "the status bar does not tell: $last"
check "no box" no_box
expect_match "sampling went on: STAT live" "$STAT_LIVE" "$(replies STAT)"

# --- Turns: a flood of DEVN on the serial line holds a TCP client's CPU for one action at most.
out=$(python3 "$TESTS_DIR/tcp_peer.py" turns "$WINENV_PEER" "$TCP_PORT")
before=$(sed -n 's/^serial_before_tcp \([0-9]*\) .*/\1/p' <<<"$out")
check "the TCP reply came after at most one more DEVN ($out)" at_most "$before" 2
expect_match "the TCP client got its KV, the serial peer all ten OKs" "tcp b'KV\\\\r\\\\n' serial_total 10$" "$out"

# --- A user's box open: the service goes on behind it. Another program's
# window over the head cell only (not over the rows' sample points) refuses
# the user's 先頭デバイス with one box.
intruder_start over-head-cell --topmost --rect "$((PANE_X + 340)),$((PANE_Y + 30)),60,30" || finish
inspect click "$CAPTION" name=enter_head >/dev/null || fail "no 先頭デバイス button"
inspect wait "$BOX_TITLE" 10000 '#32770' >/dev/null || fail "no box for the refused head entry"
expect_match "the box says why" 'Input to the monitor was refused' "$(box_contents)"
: >"$SIM_LOG"
expect_eq "BTRV R005 while the box is open" 'OK\r\n' "$(replies 'BTRV R005')"
check "the monitor inverted R005" wait_for_line "$SIM_LOG" '^invert R005' 10
reply=$(wait_read '^R000    00290000') || fail "READ never showed R005 ON while the box was open: $reply"
# The box itself may lie over some rows (they are then not read, and STAT says
# so); what matters is that the words are not left to go stale behind it.
expect_match "STAT answered, not stale, while the box is open" '^(OK [0-9]{5}|NG (COVERED|PENDING))\\r\\n$' \
  "$(replies STAT)"
expect_eq "still one box" 1 "$(box_count)"
box_ok || fail "the box did not close"
intruder_stop

# --- 300 DEVN lines in one write, then STOP: it takes effect after the action in hand.
signs="$E2E_DIR/flood"
python3 "$TESTS_DIR/serial_peer.py" flood-then-stop "$WINENV_PEER" 300 "$signs" >"$E2E_DIR/flood.out" &
flooder=$!
wait_until 30 test -e "$signs.first" || fail "the first DEVN of the flood was never answered"
: >"$SIM_LOG"
touch "$signs.clicked"
# Clicked as a person clicks: VELDRIX moves the pointer for each head entry,
# and the press and the release carry STOP's point all the same. The button
# is found by its name: asking for its text would wait for VELDRIX to be
# between two entries, which a person's click does not.
inspect click "$CAPTION" name=start_stop >/dev/null || fail "no STOP button"
wait_text start_stop START 10000 >/dev/null || fail "STOP did not take effect"
# From here on nothing may reach the monitor but the last key of the entry
# that was in hand, on its way through monitor-sim's queue.
: >"$SIM_LOG"
touch "$signs.stopped"
wait "$flooder"
out=$(cat "$E2E_DIR/flood.out")
after=$(sed -n 's/.* after \([0-9]*\)$/\1/p' <<<"$out")
# The press reaches VELDRIX while one entry is in hand, and may find the next begun.
check "at most two DEVN answered after STOP was pressed, of 300 ($out)" at_most "$after" 2
heads=$(grep -c '^head R' "$SIM_LOG")
check "no head entry once STOP had taken effect ($heads)" at_most "$heads" 1
check "the log tells the lines left unanswered" grep -qE '! [0-9]+ lines left unanswered at STOP' "$TRAFFIC"
check "no box" no_box

finish
