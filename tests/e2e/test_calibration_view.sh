#!/usr/bin/env bash
# The calibration view: a double-click on the picture opens "VELDRIX
# キャリブレーション", which shows the last capture at 1:1 (its pixels are the
# monitor's pixels at the capture rectangle), the red markers on both sample
# points of every row, and each row's state beside it (green for ON), and
# follows the monitor at the next tick. Closing it changes nothing else:
# VELDRIX goes on serving, and a double-click opens it again.
set -u
source "$(dirname "$0")/../lib.sh"

CALIBRATION_TITLE="VELDRIX キャリブレーション"
# Default geometry: the capture starts 270 px right of the grid pane's top-left
# corner; row k (device index k - 1) is sampled at y = 36 k + 10, at x = 454 and x = 220.
CAPT_L=270

e2e_up calibration-view || finish
sim_start --on R000,R003 || finish
app_start || finish
start_service || finish
reply=$(wait_read '^R000    00090000') || fail "READ never showed R000 and R003 ON: $reply"

# view_matches ON_ROWS: a screenshot of the whole screen, then the view against the
# monitor; what differs (or what was compared) goes into VIEW_REPORT.
view_matches() {
  local on_rows="$1" shot="$E2E_DIR/screen.png" view pane_x pane_y
  VIEW_REPORT="no screenshot"
  import -display "$DISPLAY" -window root "$shot" && convert "$shot" "$E2E_DIR/screen.ppm" || return 1
  VIEW_REPORT="the calibration view is gone"
  view=$(inspect client "$CALIBRATION_TITLE") || return 1
  # The grid pane on the screen: the monitor's client origin plus the pane's place in it.
  read -r pane_x pane_y _ <<<"$(inspect client "$MONITOR_TITLE")"
  local pane
  pane=$(inspect tree "$MONITOR_TITLE" | awk -F'\t' '$3 == "VeldrixMonitorSimGrid"')
  pane_x=$((pane_x + $(field "$pane" 7)))
  pane_y=$((pane_y + $(field "$pane" 8)))
  VIEW_REPORT=$(python3 - "$E2E_DIR/screen.ppm" "$view" "$((pane_x + CAPT_L)) $pane_y" "$on_rows" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
fields, i = [], 0
while len(fields) < 4:
    while data[i:i + 1].isspace():
        i += 1
    j = i
    while not data[j:j + 1].isspace():
        j += 1
    fields.append(data[i:j])
    i = j
width, pixels = int(fields[1]), data[i + 1:]
def at(x, y):
    o = (y * width + x) * 3
    return tuple(pixels[o:o + 3])
vx, vy, vw, vh = map(int, sys.argv[2].split())
cx, cy = map(int, sys.argv[3].split())
on_rows = {int(k) for k in sys.argv[4].split()}
problems, compared = [], 0
rows = [k for k in range(1, 33) if 36 * k + 40 < vh]
if len(rows) < 8:
    problems.append("the view shows only %d rows (client %dx%d)" % (len(rows), vw, vh))
for k in rows:
    y = 36 * k + 10
    # 1:1 copy: the bands between the row lines, away from the markers, are the monitor's pixels.
    for x0, x1 in ((0, 200), (232, 440)):
        for dy in range(4, 30):
            for x in range(x0, x1):
                compared += 1
                if at(vx + x, vy + y + dy) != at(cx + x, cy + y + dy):
                    problems.append("row %d: view (%d,%d) is %s, the monitor's pixel %s" % (
                        k, x, y + dy, at(vx + x, vy + y + dy), at(cx + x, cy + y + dy)))
                    break
            else:
                continue
            break
    # The markers: pure red on both sample points of every row.
    for x in (220, 454):
        if at(vx + x, vy + y - 1) != (255, 0, 0) or at(vx + x - 1, vy + y) != (255, 0, 0):
            problems.append("row %d: no red marker at x %d (%s)" % (k, x, at(vx + x, vy + y - 1)))
    # The state beside the row: its label is green when ON, never when OFF.
    green = sum(1 for x in range(476, vw) for yy in range(y - 12, y + 12) if at(vx + x, vy + yy) == (0, 128, 0))
    if (green > 0) != (k in on_rows):
        problems.append("row %d: %d green label pixels, but it is %s" % (k, green, "ON" if k in on_rows else "OFF"))
for p in problems[:12]:
    print(p)
print("%d pixels compared, %d rows" % (compared, len(rows)))
sys.exit(1 if problems else 0)
EOF
  )
}
# check_view WHAT ON_ROWS: the view shows this within a few sampling periods (it is redrawn at each tick).
check_view() {
  if wait_until 10 view_matches "$2"; then pass "$1: $VIEW_REPORT"; else fail "$1: $VIEW_REPORT"; fi
}

inspect dblclick "$CAPTION" name=picture >/dev/null || fail "no picture to double-click"
inspect wait "$CALIBRATION_TITLE" 10000 >/dev/null || fail "no calibration view after the double-click"
expect_eq "one calibration view" "1" "$(inspect count "$CALIBRATION_TITLE")"
check_view "R000 and R003 ON" "1 4"
screenshot e2e-calibration-view.png "$CALIBRATION_TITLE" || fail "no screenshot of the calibration view"

# The monitor changes; the view follows at the next tick, with no click in it.
expect_eq "BTRV R001" 'OK\r\n' "$(replies 'BTRV R001')"
reply=$(wait_read '^R000    000B0000') || fail "READ never showed R001 ON: $reply"
check_view "R001 ON as well" "1 2 4"

# A second double-click brings the same view back, not a second one.
inspect dblclick "$CAPTION" name=picture >/dev/null
one_view() { [ "$(inspect count "$CALIBRATION_TITLE")" = 1 ]; }
check "still one calibration view" holds_for 1 one_view

# Closed: VELDRIX goes on as before.
inspect close "$CALIBRATION_TITLE" >/dev/null || fail "could not close the calibration view"
inspect gone "$CALIBRATION_TITLE" 10000 >/dev/null || fail "the calibration view did not close"
check "VELDRIX still runs" app_alive
expect_eq "main window still there" "1" "$(inspect count "$CAPTION")"
expect_eq "served after the view closed" 'KV\r\n' "$(replies CPU)"
expect_eq "BTRV R003" 'OK\r\n' "$(replies 'BTRV R003')"
reply=$(wait_read '^R000    00030000') || fail "sampling did not go on after the view closed: $reply"
expect_eq "still STOP" "STOP" "$(control_text start_stop)"
inspect dblclick "$CAPTION" name=picture >/dev/null
inspect wait "$CALIBRATION_TITLE" 10000 >/dev/null || fail "the view did not open again"
check_view "opened again: R000 and R001 ON" "1 2"

finish
