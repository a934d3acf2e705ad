#!/usr/bin/env bash
# Windows ends the session (shutdown or sign-off at the end of a shift) while
# the service runs: VELDRIX goes through its exit path first (port closed,
# settings saved), so a geometry changed during the day is in the file. The
# save replaces the file in one step: the old file is never rewritten in place,
# and nothing is left beside it. An error box left open does not stop it.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up session-end || finish
printf '; rig 4\r\n[Form]\r\nLeft=1040\r\nTop=20\r\n[Rig]\r\nStation=4\r\n' >"$INI"
cp "$INI" "$E2E_DIR/before.ini"
sim_start --on R000 || finish
app_start --log 'C:\veldrix\traffic.log' || finish
start_service || finish
reply=$(wait_read '^R000    00010000') || fail "READ never showed R000 ON: $reply"

# The change of the day, applied in the 設定 panel.
set_field capture_width 500 || fail "no captW field"
inspect click "$CAPTION" name=apply_geometry >/dev/null || fail "no 更新 button"
expect_eq "captW applied" "500" "$(control_text capture_width)"
reply=$(wait_read '^R000    00010000') || fail "not served with captW 500: $reply"

# A second name for the file as it is now: a save that rewrote the file in
# place would change what this name shows.
ln "$INI" "$E2E_DIR/old-name.ini"

wine wineboot --end-session >/dev/null 2>&1 || fail "wineboot --end-session failed"
app_wait_exit 30 || fail "VELDRIX did not end with the session"

ini=$(cat "$INI")
expect_match "captW saved at session end" $'\r\ncaptW=500\r\n' "$ini"
expect_match "position saved" $'^; rig 4\r\n\\[Form\\]\r\nLeft=1040\r\nTop=20\r\n\\[Rig\\]\r\nStation=4\r\n' "$ini"
expect_match "the other keys saved" $'Scale=1\r\ncaptW=500\r\ncaptH=1188\r\ncaptL=270\r\npickXOff=454\r\npickXOff0=220\r\npickYOff=10\r$' "$ini"
check "the old file was replaced, not rewritten in place" cmp -s "$E2E_DIR/before.ini" "$E2E_DIR/old-name.ini"
expect_eq "nothing left beside the settings file" "VELDRIX.exe VELDRIX.ini traffic.log" \
  "$(ls -A "$APP_DIR" | sort | tr '\n' ' ' | sed 's/ $//')"
# The exit path ran to its end: the log's last event is the program's end.
expect_match "the log ends with VELDRIX's end" $'! VELDRIX ended\r$' "$(tail -n 1 "$APP_DIR/traffic.log")"

# The session end ended monitor-sim too. A new VELDRIX, started without a
# click, takes the port and the saved values.
check "monitor-sim ended with the session" wait_until 10 eval '! kill -0 "$SIM_PID" 2>/dev/null'
sim_stop
sim_start --on R000 || finish
app_start --port COM7 --start || finish
last=$(wait_status 1 'Port: COM7 open') || fail "the port did not open again after the session: $last"
expect_eq "the port opens again after the session" 'KV\r\n' "$(replies CPU)"
expect_eq "captW read back" "500" "$(control_text capture_width)"

# The session ends while an error box is open (a capture scale of 1000 applied
# by mistake, then 先頭デバイス pressed, whose preview fails; the user left):
# the exit path still runs.
set_field capture_width 510 || fail "no captW field"
inspect click "$CAPTION" name=apply_geometry >/dev/null || fail "no 更新 button"
set_field scale 1000 || fail "no scale field"
inspect click "$CAPTION" name=apply_geometry >/dev/null || fail "no 更新 button"
inspect click "$CAPTION" name=enter_head >/dev/null || fail "no 先頭デバイス button"
inspect wait "$BOX_TITLE" 10000 '#32770' >/dev/null || fail "no error box for the head entry with the scale 1000"
wine wineboot --end-session >/dev/null 2>&1 || fail "wineboot --end-session failed"
app_wait_exit 30 || fail "VELDRIX did not end with the session while its box was open"
ini=$(cat "$INI")
expect_match "saved with the box open" $'\r\nScale=1000\r\ncaptW=510\r\n' "$ini"
expect_match "foreign lines kept" $'\[Rig\]\r\nStation=4\r\n' "$ini"

finish
