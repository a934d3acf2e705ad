#!/usr/bin/env bash
# monitor-sim under Wine on a private Xvfb: the pixels at the two sample points
# of every row follow the start pattern; the window chain leads to the grid
# pane; clicks and keys from X (xdotool) and from Win32 calls (sim-driver, as
# VELDRIX sends them) change the head device and invert devices, and the log
# records exactly what arrived.
# usage: test_monitor_sim.sh [monitor-sim.exe] [sim-driver.exe]   (run by CTest: tools.monitor_sim)
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

sim=${1:-$WIN_DIR/monitor-sim.exe}
driver=${2:-$WIN_DIR/sim-driver.exe}
for f in "$sim" "$driver"; do [ -f "$f" ] || { echo "missing $f"; exit 1; }; done
shots=$VELDRIX_SCREENSHOT_DIR
mkdir -p "$shots"
work=$(work_dir monitor-sim) || exit 1

sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
at_exit cleanup

# Private Xvfb display and Wine prefix; winenv_down stops exactly those.
winenv_up monitor-sim-test || { echo "winenv_up failed"; exit 1; }

# Reads the rows off a screenshot by the reader's rule, at pane + (724, 46 + 36 i)
# and pane + (490, 46 + 36 i); prints 32 characters 0/1, and the pixels on stderr.
rows_from_png() {  # PNG PANE_X PANE_Y
  convert "$1" -depth 8 ppm:- | python3 "$TESTS_DIR/tools/sim_rows.py" "$2" "$3"
}

# screen_rows PNG ROWS: screenshots into PNG until the rows read ROWS, for up to
# 20 s (Wine hands a window's pixels to the X server a moment after painting);
# prints the last reading, its pixels in $work/pixels.txt.
screen_rows() {
  local png="$1" want="$2" rows="" deadline=$((SECONDS + 20))
  while :; do
    import -window root "$png"
    rows=$(rows_from_png "$png" "$pane_x" "$pane_y" 2>"$work/pixels.txt")
    [ "$rows" = "$want" ] || [ $SECONDS -ge $deadline ] && break
    sleep 0.2
  done
  echo "$rows"
}

winpath() { local p=$1; echo "Z:${p//\//\\}"; }

log=$work/sim.log
wine "$sim" --on R000,R003,R015,R100,R115 --pos 0,0 --log "$(winpath "$log")" >"$work/sim.out" 2>&1 &
sim_pid=$!
wait_for_line "$log" '^ready ' 60
check "monitor-sim says ready" grep -q '^ready ' "$log" || { cat "$work/sim.out"; exit 1; }
read -r pane_x pane_y < <(sed -n 's/^ready pane=\([0-9-]*\),\([0-9-]*\) .*/\1 \2/p' "$log")
check "ready line gives the pane and the start pattern" \
  grep -qx "ready pane=$pane_x,$pane_y size=800x1188 head=R000 on=R000,R003,R015,R100,R115" "$log"

# --- the start pattern on the screen ----------------------------------------
start_rows=$(screen_rows "$shots/monitor-sim.png" 10010000000000011000000000000001)
cp "$work/pixels.txt" "$work/pixels-start.txt"
check "screen rows read R000 R003 R015 R100 R115 ON" [ "$start_rows" = 10010000000000011000000000000001 ] ||
  cat "$work/pixels-start.txt"
# ON rows use the first case exactly; OFF rows match neither.
check "ON row pixels are black lamp and white cell" grep -qx 'row  0 P1 (0, 0, 0) P2 (255, 255, 255)' "$work/pixels-start.txt"
check "OFF row pixels are white lamp and grey cell" grep -qx 'row  1 P1 (255, 255, 255) P2 (192, 192, 192)' "$work/pixels-start.txt"

# --- the window chain and a Win32 screen copy --------------------------------
found=$(wine "$driver" find | tr -d '\r')
check "FindWindowW + GW_CHILD, GW_HWNDNEXT, GW_CHILD reach the grid pane, uncovered" \
  [ "$found" = "pane $pane_x,$pane_y visible=1 class=VeldrixMonitorSimGrid uncovered=1" ] || echo "  got: $found"
read_rows=$(wine "$driver" read | tr -d '\r')
check "BitBlt capture decodes the same rows" [ "$read_rows" = "$start_rows" ] || echo "  got: $read_rows"

# --- driven from X like a user: head entry, then an inversion ---------------
# Each step waits until the monitor has logged the one before, as a user waits
# to see a click land before typing.
: >"$log"
xdotool mousemove $((pane_x + 370)) $((pane_y + 46)) click 1
wait_for_line "$log" '^click 370,46 ' 20
xdotool key Return
wait_for_line "$log" '^head-entry$' 20
xdotool key --delay 40 r 1 0 0 Return
wait_for_line "$log" '^head R100$' 20
xdotool mousemove $((pane_x + 724)) $((pane_y + 46 + 36 * 5)) click 1
wait_for_line "$log" '^click 724,226 ' 20
xdotool key space
wait_for_line "$log" '^invert R105 ' 20
grep -v '^char ' "$log" >"$work/events.txt"
cat >"$work/expected-events.txt" <<'EOF'
click 370,46 row=0 head-cell
key VK=0x0D
head-entry
key VK=0x52
key VK=0x31
key VK=0x30
key VK=0x30
key VK=0x0D
head R100
click 724,226 row=5
key VK=0x20
invert R105 ON
EOF
check "log holds the X clicks and keys in order" diff "$work/expected-events.txt" "$work/events.txt"
check "log holds the characters too" grep -qx 'char r' "$log"

driven_rows=$(screen_rows "$shots/monitor-sim-driven.png" 10000100000000010000000000000000)
cp "$work/pixels.txt" "$work/pixels-driven.txt"
# Head R100: R100 and R115 ON from the start, R105 inverted and still selected.
check "after head R100 and inverting R105 the rows read R100 R105 R115 ON" \
  [ "$driven_rows" = 10000100000000010000000000000000 ] || cat "$work/pixels-driven.txt"
check "the selected ON row reads by the second case" \
  grep -qx 'row  5 P1 (255, 255, 255) P2 (0, 128, 128)' "$work/pixels-driven.txt"

# --- driven with keybd_event and mouse_event, as VELDRIX sends them --------
: >"$log"
wine "$driver" head r000 >/dev/null
wait_for_line "$log" '^head R000$' 20
grep -v '^char ' "$log" >"$work/events2.txt"
cat >"$work/expected-events2.txt" <<'EOF'
click 370,46 row=0 head-cell
key VK=0x0D
head-entry
key VK=0x52
key VK=0x30
key VK=0x30
key VK=0x30
key VK=0x0D
head R000
EOF
check "Win32 head entry arrives key by key, no modifier" diff "$work/expected-events2.txt" "$work/events2.txt"
rows=$(wine "$driver" read | tr -d '\r')
# Back at R000: the states were kept per device, R105 (index 21) included.
check "states kept per device across head changes" [ "$rows" = 10010000000000011000010000000001 ] ||
  echo "  got: $rows"

: >"$log"
wine "$driver" invert 3 >/dev/null
wine "$driver" invert 31 >/dev/null
log_has_lines() { [ "$(grep -c . "$log")" -ge "$1" ]; }
wait_until 20 log_has_lines 8
check "Win32 inversion of index 3 and 31" \
  diff <(printf '%s\n' 'click 724,154 row=3' 'key VK=0x20' 'invert R003 OFF' 'char \x20' \
                      'click 724,1162 row=31' 'key VK=0x20' 'invert R115 OFF' 'char \x20') "$log"
rows=$(wine "$driver" read | tr -d '\r')
check "rows after the inversions" [ "$rows" = 10000000000000011000010000000000 ] || echo "  got: $rows"

# --- --alone: a second monitor never opens beside one that is open ----------
log2=$work/sim2.log
wine "$sim" --alone --pos 0,0 --log "$(winpath "$log2")" >/dev/null 2>&1
check "--alone with a batch monitor open: exit 3" [ $? -eq 3 ]
check "--alone with a batch monitor open: says so in its log" \
  diff <(echo 'refused: a batch monitor window is open already') "$log2"
found=$(wine "$driver" find | tr -d '\r')
check "--alone: the first monitor is still the one found" \
  [ "$found" = "pane $pane_x,$pane_y visible=1 class=VeldrixMonitorSimGrid uncovered=1" ] || echo "  got: $found"
kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null
sim_pid=""
: >"$log2"
wine "$sim" --alone --pos 0,0 --log "$(winpath "$log2")" >/dev/null 2>&1 &
sim_pid=$!
wait_for_line "$log2" '^ready ' 60
check "--alone with no batch monitor open: opens and says ready" grep -q '^ready ' "$log2"

finish
