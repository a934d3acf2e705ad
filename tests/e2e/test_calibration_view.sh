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

# The part of the view's client area that shows the capture, on the screen:
# below its buttons and the line under them (that line, then the 8 px gap at 96 DPI).
capture_area() {
  local x y w h note top
  read -r x y w h <<<"$(inspect client "$CALIBRATION_TITLE")" || return 1
  note=$(inspect tree "$CALIBRATION_TITLE" | awk -F'\t' '$3 == "Static"' | head -n 1)
  [ -n "$note" ] || return 1
  top=$(($(field "$note" 8) + $(field "$note" 10) + 8))
  echo "$x $((y + top)) $w $((h - top))"
}

# view_matches ON_ROWS: a screenshot of the whole screen, then the view against the
# monitor; what differs (or what was compared) goes into VIEW_REPORT.
view_matches() {
  local on_rows="$1" shot="$E2E_DIR/screen.png" view pane_x pane_y
  VIEW_REPORT="no screenshot"
  import -display "$DISPLAY" -window root "$shot" && convert "$shot" "$E2E_DIR/screen.ppm" || return 1
  VIEW_REPORT="the calibration view is gone"
  view=$(capture_area) || return 1
  # The grid pane on the screen: the monitor's client origin plus the pane's place in it.
  read -r pane_x pane_y _ <<<"$(inspect client "$MONITOR_TITLE")"
  local pane
  pane=$(inspect tree "$MONITOR_TITLE" | awk -F'\t' '$3 == "VeldrixMonitorSimGrid"')
  pane_x=$((pane_x + $(field "$pane" 7)))
  pane_y=$((pane_y + $(field "$pane" 8)))
  VIEW_REPORT=$(python3 "$TESTS_DIR/e2e/calibration_view.py" "$E2E_DIR/screen.ppm" "$view" \
    "$((pane_x + CAPT_L)) $pane_y" "$on_rows")
}
# check_view WHAT ON_ROWS: the view shows this once it is on the screen (it is redrawn at
# each tick; a loaded machine can take seconds to put a new window's pixels on the X screen).
check_view() {
  if wait_until 30 view_matches "$2"; then pass "$1: $VIEW_REPORT"; else fail "$1: $VIEW_REPORT"; fi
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
