#!/usr/bin/env bash
# monitor-sim under Wine on a private Xvfb: the pixels at the two sample points
# of every row follow the start pattern; the window chain leads to the grid
# pane; clicks and keys from X (xdotool) and from Win32 calls (sim-driver, as
# VELDRIX sends them) change the head device and invert devices, and the log
# records exactly what arrived.
# usage: test_monitor_sim.sh [monitor-sim.exe] [sim-driver.exe]
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
sim=${1:-$root/build/windows/monitor-sim.exe}
driver=${2:-$root/build/windows/sim-driver.exe}
for f in "$sim" "$driver"; do [ -f "$f" ] || { echo "missing $f"; exit 1; }; done
shots=$root/build/screenshots
mkdir -p "$shots" "$root/build/test-wine"
work=$(mktemp -d "$root/build/test-wine/monitor-sim.XXXXXX")

sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  winenv_down
  rm -rf "$work"
}

# Private Xvfb display and Wine prefix; winenv_down stops exactly those.
# shellcheck source=/dev/null
source "$root/scripts/winenv.sh"
winenv_up monitor-sim-test
up=$?
trap cleanup EXIT  # winenv_up sets its own trap; ours ends with winenv_down
[ "$up" -eq 0 ] || { echo "winenv_up failed"; exit 1; }
export WINEDEBUG=-all

failures=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); return 1; fi
}

# Reads the rows off a screenshot by the reader's rule, at pane + (724, 46 + 36 i)
# and pane + (490, 46 + 36 i); prints 32 characters 0/1, and the pixels on stderr.
rows_from_png() {  # PNG PANE_X PANE_Y
  convert "$1" -depth 8 ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
assert parts[0] == b"P6", parts[0]
w, h = int(parts[1]), int(parts[2])
pix = parts[4]
px, py = int(sys.argv[1]), int(sys.argv[2])
def at(x, y):
    o = 3 * (y * w + x)
    return tuple(pix[o:o + 3])
out = ""
for i in range(32):
    y = py + 46 + 36 * i
    p1, p2 = at(px + 724, y), at(px + 490, y)
    on = (p1 == (0, 0, 0) and p2 == (255, 255, 255)) or \
         (p1 == (255, 255, 255) and p2[0] == 0 and p2[1] != 0 and p2[2] != 0)
    out += "1" if on else "0"
    print("row %2d P1 %s P2 %s" % (i, p1, p2), file=sys.stderr)
print(out)' "$2" "$3"
}

winpath() { local p=$1; echo "Z:${p//\//\\}"; }

log=$work/sim.log
wine "$sim" --on R000,R003,R015,R100,R115 --pos 0,0 --log "$(winpath "$log")" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 300); do grep -q '^ready ' "$log" 2>/dev/null && break; sleep 0.1; done
check "monitor-sim says ready" grep -q '^ready ' "$log" || { cat "$work/sim.out"; exit 1; }
read -r pane_x pane_y < <(sed -n 's/^ready pane=\([0-9-]*\),\([0-9-]*\) .*/\1 \2/p' "$log")
check "ready line gives the pane and the start pattern" \
  grep -qx "ready pane=$pane_x,$pane_y size=800x1188 head=R000 on=R000,R003,R015,R100,R115" "$log"
sleep 0.5

# --- the start pattern on the screen ----------------------------------------
import -window root "$shots/monitor-sim.png"
start_rows=$(rows_from_png "$shots/monitor-sim.png" "$pane_x" "$pane_y" 2>"$work/pixels-start.txt")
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
: >"$log"
xdotool mousemove $((pane_x + 370)) $((pane_y + 46)) click 1
sleep 0.3
xdotool key Return
sleep 0.2
xdotool key --delay 40 r 1 0 0 Return
sleep 0.4
xdotool mousemove $((pane_x + 724)) $((pane_y + 46 + 36 * 5)) click 1
sleep 0.3
xdotool key space
sleep 0.5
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

import -window root "$shots/monitor-sim-driven.png"
driven_rows=$(rows_from_png "$shots/monitor-sim-driven.png" "$pane_x" "$pane_y" 2>"$work/pixels-driven.txt")
# Head R100: R100 and R115 ON from the start, R105 inverted and still selected.
check "after head R100 and inverting R105 the rows read R100 R105 R115 ON" \
  [ "$driven_rows" = 10000100000000010000000000000000 ] || cat "$work/pixels-driven.txt"
check "the selected ON row reads by the second case" \
  grep -qx 'row  5 P1 (255, 255, 255) P2 (0, 128, 128)' "$work/pixels-driven.txt"

# --- driven with keybd_event and mouse_event, as VELDRIX sends them --------
: >"$log"
wine "$driver" head r000 >/dev/null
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
check "Win32 inversion of index 3 and 31" \
  diff <(printf '%s\n' 'click 724,154 row=3' 'key VK=0x20' 'invert R003 OFF' 'char \x20' \
                      'click 724,1162 row=31' 'key VK=0x20' 'invert R115 OFF' 'char \x20') "$log"
rows=$(wine "$driver" read | tr -d '\r')
check "rows after the inversions" [ "$rows" = 10000000000000011000010000000000 ] || echo "  got: $rows"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
