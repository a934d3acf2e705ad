#!/usr/bin/env bash
# The pointer stays the person's: while a peer's DEVN or BTRV drives the
# monitor, the pointer a person left beside the monitor is taken for the click
# only and is back with them while the action waits (GetCursorPos, looked at
# as often as the inspector can); a move of theirs during the waits is left
# where they put it. The monitor still gets the click and the keys.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up pointer-stays || finish
sim_start --on R001,R104 || finish
app_start || finish
start_service || finish
reply=$(wait_read '^R000    00020010') || fail "READ never showed R001 and R104 ON: $reply"

PERSON="1500 1250"  # below VELDRIX's window, clear of the monitor
MOVED="1450 1150"
# How long the pointer may be away from the person for the click itself here,
# a mouse_event and a SetCursorPos through the wineserver on a shared machine
# (make bench has the figure, well under this).
CLICK_AWAY_MS=50
# Wine's GetCursorPos in another program can show the click point again for up
# to 100 ms after the pointer went back: the monitor's X11 driver takes the move
# to the click point from its X events once more, until Wine reads the X
# pointer again (100 ms after the last change it knows of). The X pointer
# itself is back at once. So: after the click, the pointer is seen with the
# person from this long after it first left on, while the action still waits
# (200 + 500 ms in the head entry, 100 + 100 + 500 ms in the inversion).
BACK_BY_MS=150

# watch_action NAME COMMAND REPLY [AFTER_MS]: the pointer left at PERSON and
# looked at while the peer sends COMMAND (answered REPLY); with AFTER_MS, the
# person moves it to MOVED that long after it first came back. The watch in
# $E2E_DIR/NAME.txt.
watch_action() {
  local name="$1" command="$2" reply="$3" out="$E2E_DIR/$1.txt" pid
  # shellcheck disable=SC2086  # the points are two numbers each
  if [ -n "${4:-}" ]; then
    wine "$WIN_DIR/inspect.exe" pointer-watch $PERSON 3000 "$4" $MOVED >"$out" 2>/dev/null &
  else
    wine "$WIN_DIR/inspect.exe" pointer-watch $PERSON 3000 >"$out" 2>/dev/null &
  fi
  pid=$!
  wait_for_line "$out" '^ready' 30 || { fail "$name: the pointer watch did not start"; kill "$pid"; wait "$pid"; return 1; }
  expect_eq "$name: $command answered" "$reply" "$(replies "$command")"
  wait "$pid"
  tr -d '\r' <"$out" >"$out.lines"
  sed "s/^/  $name: /" "$out.lines"
}
# The watch's figures: the number of times away; the first time away (ms); the
# span from the first time the pointer left to the last time it came back (ms);
# where it ended; the longest gap between two looks (µs).
away_count() { grep -c '^away ' "$E2E_DIR/$1.txt.lines"; }
first_away_ms() { awk '/^away / { printf "%d", $3 - $2 + 0.999; exit }' "$E2E_DIR/$1.txt.lines"; }
away_span_ms() {
  awk '/^away / { if (!n++) from = $2; to = $3 } END { printf "%d", n ? to - from + 0.999 : 0 }' "$E2E_DIR/$1.txt.lines"
}
end_point() { awk '/^end / { print $2, $3 }' "$E2E_DIR/$1.txt.lines"; }
gap_us() { awk '/^end / { print $7 }' "$E2E_DIR/$1.txt.lines"; }
# check_watch NAME END: the watch looked all along; the pointer left the person
# for the click only, and was with them again soon after, for the rest of the
# action's waits; it ended at END.
check_watch() {
  local name="$1" gap
  gap=$(gap_us "$name")
  # A look can be held up for some 30 ms while another program moves the pointer.
  check "$name: the watch looked at least every 50 ms (longest gap ${gap} µs)" [ "${gap:-999999}" -le 50000 ]
  check "$name: the watch saw VELDRIX's click" [ "$(away_count "$name")" -ge 1 ]
  check "$name: the click took the pointer away for at most $CLICK_AWAY_MS ms ($(first_away_ms "$name") ms)" \
    [ "$(first_away_ms "$name")" -le "$CLICK_AWAY_MS" ]
  check "$name: with the person again within $BACK_BY_MS ms of the click, up to the end ($(away_span_ms "$name") ms)" \
    [ "$(away_span_ms "$name")" -le "$BACK_BY_MS" ]
  expect_eq "$name: the pointer ends where the person has it" "$2" "$(end_point "$name")"
}
HEAD_CELL_CLICK="^click [0-9]+,[0-9]+ row=[0-9-]+ head-cell"

# --- DEVN: the click on the head cell, Return, the keys; the pointer back with the person.
: >"$SIM_LOG"
watch_action devn 'DEVN R100' 'OK\r\n'
check "devn: the monitor got the click on its head cell" grep -qE "$HEAD_CELL_CLICK" "$SIM_LOG"
check "devn: the monitor took the head" grep -q '^head R100' "$SIM_LOG"
check_watch devn "$PERSON"
reply=$(wait_read '^R100    00100000') || fail "devn: READ never showed the R100 window: $reply"

# --- BTRV: the click on the row, Space.
: >"$SIM_LOG"
watch_action btrv 'BTRV R105' 'OK\r\n'
check "btrv: the monitor got the click on R105's row" grep -qE '^click [0-9]+,[0-9]+ row=5$' "$SIM_LOG"
check "btrv: the monitor inverted R105" grep -q '^invert R105 ON' "$SIM_LOG"
check_watch btrv "$PERSON"
reply=$(wait_read '^R100    00300000') || fail "btrv: READ never showed R105 ON: $reply"

# --- The person moves the pointer 30 ms after it came back, while VELDRIX
# still waits (200 ms in the head entry, 100 ms after the inversion's click):
# it stays where they put it.
: >"$SIM_LOG"
watch_action devn-moved 'DEVN R000' 'OK\r\n' 30
check "devn-moved: the monitor took the head" grep -q '^head R000' "$SIM_LOG"
check_watch devn-moved "$MOVED"
: >"$SIM_LOG"
watch_action btrv-moved 'BTRV R005' 'OK\r\n' 30
check "btrv-moved: the monitor inverted R005" grep -q '^invert R005 ON' "$SIM_LOG"
check_watch btrv-moved "$MOVED"

finish
