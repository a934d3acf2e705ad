#!/usr/bin/env bash
# Another program in the way of the monitor: VELDRIX clicks and types only into
# the monitor, answers "??" to what did not reach it, and serves only the
# monitor's pixels as relay states.
#  - an always-on-top window over the grid pane: READ keeps the last states,
#    STAT says NG COVERED and the status bar names the window; DEVN and BTRV
#    are refused ("??"), the window gets no click and no key; the head the
#    monitor did not take is not served, and is entered once the window is
#    gone;
#  - a program that takes the foreground back within a few ms: five DEVN, each
#    "??", not one key for it;
#  - a BTRV whose row lies outside the pane: "??", nothing sent.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up in-the-way || finish
sim_start --on R001,R104 || finish
wait_for_line "$SIM_LOG" '^ready pane=' 30 || { fail "monitor-sim did not say where its pane is"; finish; }
read -r PANE_X PANE_Y < <(sed -n 's/^ready pane=\([0-9-]*\),\([0-9-]*\) .*/\1 \2/p' "$SIM_LOG" | head -n 1)
app_start --log traffic.log || finish
TRAFFIC="$APP_DIR/traffic.log"
start_service || finish
reply=$(wait_read '^R000    00020010') || fail "READ never showed R001 and R104 ON: $reply"


# What the intruder got: its click and key lines.
intruder_inputs() { grep -cE '^(click|key|char)' "$INTRUDER_LOG"; }
IN_THE_WAY='"Intruder" \(VeldrixTestIntruder, intruder.exe\)'

# --- An always-on-top window over the pane, its corner left free: over the
# head cell, over the row of index 5, and over the sample points of rows 0 to 18.
state_changes() { grep -c ' \* ' "$TRAFFIC"; }
changes_before=$(state_changes)
intruder_start pinned --topmost --rect "$((PANE_X + 300)),$((PANE_Y + 30)),500,700" || finish
: >"$SIM_LOG"
reply=$(wait_stat '^NG COVERED\\r\\n$') || fail "covered: STAT says $reply"
expect_match "covered: READ keeps the last states (R001 under the window stays ON)" '^R000    00020010' \
  "$(replies READ)"
last=$(wait_status 0 "Monitor: * rows covered by \"Intruder\" (VeldrixTestIntruder, intruder.exe)*") ||
  fail "covered: the status bar says $last"
check "covered: the log tells once that rows are covered" \
  eval "[ \"\$(grep -cE '! monitor: rows covered by $IN_THE_WAY' '$TRAFFIC')\" -eq 1 ]"
expect_eq "covered: no state change logged while covered" "$changes_before" "$(state_changes)"
expect_eq "covered: BTRV R005 refused" '??\r\n' "$(replies 'BTRV R005')"
expect_eq "covered: DEVN R100 refused" '??\r\n' "$(replies 'DEVN R100')"
expect_eq "covered: the window in the way got no click and no key" 0 "$(intruder_inputs)"
expect_eq "covered: the monitor got nothing either" "" "$(grep -E '^(click|key|char|head|invert)' "$SIM_LOG")"
expect_eq "covered: DEVN still set the head device text" "R100" "$(control_text head_device)"
check "covered: the log says what was in the way" \
  grep -qE "! input refused \(head entry\): $IN_THE_WAY is over the click point" "$TRAFFIC"
check "covered: and for the inversion, whose row could not be read" \
  grep -qE "! nothing sent: the row of R005 cannot be read \(Monitor: [0-9]+ rows covered by $IN_THE_WAY\)" "$TRAFFIC"
# The monitor still shows R000's rows: READ serves the head it took, with its
# last states, and it is not read until it has taken R100, which VELDRIX
# tries again by itself.
reply=$(wait_stat '^NG PENDING\\r\\n$') || fail "covered: after the refused DEVN, STAT says $reply"
expect_match "covered: READ serves the head the monitor took" '^R000    00020010' "$(replies READ)"
last=$(wait_status 0 "Monitor: head device R100 not entered yet*") || fail "covered: the status bar says $last"
check "covered: no box" [ "$(box_count)" -eq 0 ]
intruder_stop
# Gone: VELDRIX enters R100 into the monitor by itself, then reads it (R104 ON).
check "the monitor took R100 once the window was gone" wait_for_line "$SIM_LOG" '^head R100' 20
reply=$(wait_stat "$STAT_LIVE" 20) || fail "STAT never live again once the window was gone: $reply"
reply=$(wait_read '^R100    00100000') || fail "READ never showed R100's rows: $reply"
check "the log tells once that all rows are in view again" grep -q '! monitor: all rows in view again' "$TRAFFIC"
expect_eq "DEVN R000 goes through again" 'OK\r\n' "$(replies 'DEVN R000')"
last=$(wait_status 0 'Monitor: read * ms ago') || fail "the status bar still says $last"

# --- A program that takes the foreground back within a few ms (a person
# typing in it), clear of the pane: the clicks reach the monitor, no key goes.
intruder_start stealer --steal --rect 1100,700,300,200 || finish
for i in 1 2 3 4 5; do
  expect_eq "foreground taken back: DEVN R100 ($i) refused" '??\r\n' "$(replies 'DEVN R100')"
done
expect_eq "foreground taken back: the program got no key" 0 "$(intruder_inputs)"
expect_eq "foreground taken back: five refusals logged" 5 \
  "$(grep -cE "! input refused \(head entry\): the keyboard went to $IN_THE_WAY" "$TRAFFIC")"
last=$(wait_status 0 "*input refused: the keyboard went to \"Intruder\"*") ||
  fail "foreground taken back: the status bar says $last"
intruder_stop
# VELDRIX's own tries to enter R100 again go through once the program is gone.
reply=$(wait_stat "$STAT_LIVE" 20) || fail "STAT never live again once the program was gone: $reply"
expect_eq "foreground back: the program got no key all along" 0 "$(intruder_inputs)"

# --- A BTRV of a device beyond the device window: nothing is sent.
: >"$SIM_LOG"
expect_eq "BTRV R9915: refused" '??\r\n' "$(replies 'BTRV R9915')"
expect_eq "BTRV R9915: nothing reached the monitor" "" "$(grep -E '^(click|key|char|invert)' "$SIM_LOG")"
check "BTRV R9915: the log says why" grep -qE "! inversion not sent: R9915 is not among the 32 devices from R[0-9]+" "$TRAFFIC"

screenshot e2e-in-the-way.png
finish
