#!/usr/bin/env bash
# Calibration against monitor-sim drawing grids other than the default one:
# `VELDRIX.exe --calibrate` finds the rows, the sample columns and the scale,
# writes the [Capt] keys (every other line of the file kept) and ends with exit
# code 0, and VELDRIX started afterwards reads the relays right; what it cannot
# be sure of ends with a code of its own and the file untouched. Then the
# calibration view's button does the same for a person: found, shown, applied
# only when "Use these values" is clicked, READ right after.
set -u
source "$(dirname "$0")/../lib.sh"

CALIBRATION_TITLE="VELDRIX キャリブレーション"

# calibrate: VELDRIX.exe --calibrate; its exit code in CAL_EXIT, what it printed in CAL_OUT.
calibrate() {
  local out="$E2E_DIR/calibrate.out"
  (cd "$APP_DIR" && exec wine ./VELDRIX.exe --calibrate "$@" >"$out" 2>/dev/null)
  CAL_EXIT=$?
  CAL_OUT=$(tr -d '\r' <"$out")
}
# The settings file without its [Capt] section.
without_capt() { tr -d '\r' <"$INI" | awk '/^\[/ { keep = ($0 != "[Capt]") } keep'; }

e2e_up calibrate || finish
printf '%s' $'; the rig\r\n[Form]\r\nLeft=1040\r\nTop=20\r\n[Service]\r\nIntervalMs=100\r\n[Mine]\r\nnote=kept\r\n' >"$INI"
users_lines=$(without_capt)

# --- rows 30 px apart, the state cell at x 560 and the lamp at x 760 ----------------
sim_start --row-pitch 30 --columns 560,760 --on R000,R005 || finish
calibrate
expect_eq "--calibrate found the 30 px grid: exit code" 0 "$CAL_EXIT"
expect_match "it says what it found" 'Found: rows 30 px apart, 2 of 32 ON' "$CAL_OUT"
expect_match "and where it wrote it" 'Written to C:\\veldrix\\VELDRIX.ini' "$CAL_OUT"
expect_match "the [Capt] keys written" $'\\[Capt\\]' "$(cat "$INI")"
expect_eq "every other line as the user wrote it" "$users_lines" "$(without_capt)"
app_start || finish
start_service || finish
reply=$(wait_read '^R000    00210000') && pass "READ after --calibrate: R000 and R005 ON" ||
  fail "READ after --calibrate is not R000 and R005 ON: $reply"
expect_eq "BTRV R001" 'OK\r\n' "$(replies 'BTRV R001')"
reply=$(wait_read '^R000    00230000') && pass "R001 turned ON is read" || fail "R001 ON not read: $reply"

# While VELDRIX runs, --calibrate leaves the file alone: VELDRIX writes its own values back when it ends.
before=$(md5sum <"$INI")
calibrate
expect_eq "--calibrate while VELDRIX runs: exit code" 17 "$CAL_EXIT"
expect_match "it says why" 'VELDRIX is running' "$CAL_OUT"
expect_eq "the file untouched" "$before" "$(md5sum <"$INI")"
app_close
sim_stop

# --- what it cannot be sure of ---------------------------------------------------------
before=$(md5sum <"$INI")
calibrate
expect_eq "no monitor: exit code" 3 "$CAL_EXIT"
expect_match "it says why" 'No batch monitor' "$CAL_OUT"
sim_start --row-pitch 30 --columns 560,760 || finish
calibrate
expect_eq "every relay OFF: exit code" 11 "$CAL_EXIT"
expect_eq "the file untouched by both" "$before" "$(md5sum <"$INI")"
sim_stop

# --- 28 px rows at 125 %, a traffic log told -------------------------------------------
sim_start --row-pitch 28 --columns 480,620 --scale 1.25 --on R002,R114 || finish
calibrate --log cal.log
expect_eq "--calibrate found the grid at 125 %: exit code" 0 "$CAL_EXIT"
# captH stays 1188 (33 bands of 36 px), so rows 35 px apart on the screen are the scale 35/36.
expect_match "it found the scale" 'Scale 0\.97,' "$CAL_OUT"
expect_match "the traffic log tells it" 'calibrate: Found: rows 35 px apart.*\(exit code 0\)' "$(cat "$APP_DIR/cal.log")"
app_start || finish
start_service || finish
reply=$(wait_read '^R000    00044000') && pass "READ after --calibrate at 125 %: R002 and R114 ON" ||
  fail "READ after --calibrate at 125 % is not R002 and R114 ON: $reply"
app_close
sim_stop

# --- the calibration view's button -----------------------------------------------------
# VELDRIX starts with the default values, which do not read a grid of 32 px rows.
printf '%s' "$E2E_INI" >"$INI"
sim_start --row-pitch 32 --columns 520,700 --on R001,R004 || finish
app_start || finish
start_service || finish
scale_before=$(control_text scale)
inspect dblclick "$CAPTION" name=picture >/dev/null || fail "no picture to double-click"
inspect wait "$CALIBRATION_TITLE" 10000 >/dev/null || fail "no calibration view after the double-click"
expect_eq "nothing to use before a search" 0 "$(field "$(inspect tree "$CALIBRATION_TITLE" | awk -F'\t' '$4 == "Use these values"')" 6)"
# A person's click: the mouse at the button's centre.
inspect click "$CALIBRATION_TITLE" "text=Find the grid" || fail "no Find the grid button"
found_view() { inspect text "$CALIBRATION_TITLE" class=Static:0 | grep -q '^Found: rows 32 px apart, 2 of 32 ON'; }
check "the view says what it found" wait_until 15 found_view
use_enabled() { [ "$(field "$(inspect tree "$CALIBRATION_TITLE" | awk -F'\t' '$4 == "Use these values"')" 6)" = 1 ]; }
check "Use these values can be clicked" wait_until 10 use_enabled
screenshot e2e-calibration-found.png "$CALIBRATION_TITLE" || fail "no screenshot of the view with what was found"
expect_eq "nothing applied before the person accepts" "$scale_before" "$(control_text scale)"
inspect click "$CALIBRATION_TITLE" "text=Use these values" || fail "no Use these values button"
in_use() { inspect text "$CALIBRATION_TITLE" class=Static:0 | grep -q '^The values found are in use'; }
check "the view says the values are in use" wait_until 10 in_use
scale_shown() { [ "$(control_text scale)" != "$scale_before" ]; }
check "the settings panel shows the values found (scale $(control_text scale))" wait_until 10 scale_shown
reply=$(wait_read '^R000    00120000') && pass "READ after the view's button: R001 and R004 ON" ||
  fail "READ after the view's button is not R001 and R004 ON: $reply"
app_close
expect_match "saved when VELDRIX ended" 'Scale=0\.[0-9]+' "$(cat "$INI")"

finish
