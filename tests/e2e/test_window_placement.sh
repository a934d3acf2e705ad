#!/usr/bin/env bash
# A stored window position from a PC with another monitor layout: a position
# that leaves the title bar off the screen (here 1600 x 1300, one monitor) opens
# the window on the screen, fully visible, at the nearest place; one whose title
# bar can still be grabbed is used as it is. The position in force is what the
# exit writes back.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up window-placement || finish
SCREEN_W=1600
SCREEN_H=1300

on_screen() { [ "$1" -ge 0 ] && [ "$2" -ge 0 ] && [ $(($1 + $3)) -le $SCREEN_W ] && [ $(($2 + $4)) -le $SCREEN_H ]; }

# opens_at WHAT LEFT TOP WANT_LEFT WANT_TOP [partly]: with the stored LEFT, TOP the window opens at
# WANT (a number, or "right"/"bottom" for flush with that screen edge), fully visible
# unless "partly" is given; the exit writes that position.
opens_at() {
  local what="$1" line x y w h want_x want_y
  printf '[Form]\r\nLeft=%s\r\nTop=%s\r\n' "$2" "$3" >"$INI"
  app_start || return 1
  line=$(window_line)
  x=$(cut -f3 <<<"$line")
  y=$(cut -f4 <<<"$line")
  w=$(cut -f5 <<<"$line")
  h=$(cut -f6 <<<"$line")
  want_x=$4
  want_y=$5
  [ "$want_x" = right ] && want_x=$((SCREEN_W - w))
  [ "$want_y" = bottom ] && want_y=$((SCREEN_H - h))
  expect_eq "$what: opens at" "$want_x $want_y" "$x $y"
  if [ "${6:-}" != partly ]; then
    check "$what: fully on the screen (${x},${y} ${w}x${h})" on_screen "$x" "$y" "$w" "$h"
    # Seen by the user: the main window answers a click where it now is.
    inspect click "$CAPTION" name=target_plus_1 >/dev/null || fail "$what: no +1 button"
    expect_eq "$what: a click on the window lands" "R001" "$(wait_text target_device R001 5000)"
  fi
  app_close || return 1
  expect_match "$what: the position in force is saved" $'\\[Form\\]\r\nLeft='"$x"$'\r\nTop='"$y"$'\r\n' "$(cat "$INI")"
}

# One position moved onto the screen and one kept, each with the real screen and
# window: where the rule puts other positions is held by the unit table
# (WindowPlacement.* in tests/unit/app/window_placement_test.cpp); and every other
# end-to-end test starts at a stored position on the screen.
opens_at "a second monitor at the right, now gone" 2500 20 right 20
# Partly off, but the title bar can be grabbed: the stored values as they are.
opens_at "partly off at the right, title bar reachable" 1400 300 1400 300 partly

finish
