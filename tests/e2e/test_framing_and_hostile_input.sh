#!/usr/bin/env bash
# Lines split across chunks and several lines in one chunk are each answered
# once, in order; a peer's DEVN can only type A-Z, 0-9, space and Return into
# the monitor, and a BTRV far outside the device window clicks nothing (and
# is answered "??": nothing was done).
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up framing || finish
sim_start --on R000 || finish
app_start || finish
start_service || finish
wait_read '^R000    00010000' >/dev/null || fail "READ never showed R000 ON"

# One line in three chunks, then three lines in one chunk.
replies=$(replies --raw-text 'CP' --raw-text $'U\r' --raw-text $'\nRE' --raw-text $'AD\r\nxyz\r\n' \
          --raw-text $'CPU\r\nREAD\r\n\r\n' | tr '\n' '|')
expect_eq "chunked lines answered once each, in order" \
  'KV\r\n|R000    0001000000010000\r\n|??\r\n|KV\r\n|R000    0001000000010000\r\n|??\r\n|' "$replies"
# A lone LF does not end a line: CPU LF READ CR LF is one line.
expect_eq "lone LF" '??\r\n' "$(replies --raw-text $'CPU\nREAD\r\n')"

# DEVN and BTRV with a bracket (the Windows key's code), an escape, a control
# byte, a sign, a point, a hex prefix, a number too long: no device address,
# so nothing reaches the monitor.
: >"$SIM_LOG"
for line in $'DEVN r[1\x1b0\x01 0' 'DEVN' 'DEVN R-1' 'DEVN R100.' 'DEVN R0x64' "DEVN R$(printf '1%.0s' {1..50})" \
            'BTRV' 'BTRV ' "BTRV R$(printf '9%.0s' {1..50})" 'BTRV R99999999999' 'BTRV R$5'; do
  expect_eq "no device address: $(printf '%q' "$line")" '??\r\n' "$(replies --raw-text "$line"$'\r\n')"
done
expect_eq "nothing reached the monitor" "" "$(grep -E '^(key|click)' "$SIM_LOG" || true)"

# Put the head back to R000 for a known window, then BTRV a device far below it.
expect_eq "DEVN R000" 'OK\r\n' "$(replies 'DEVN R000')"
: >"$SIM_LOG"
expect_eq "BTRV far outside" '??\r\n' "$(replies 'BTRV R900')"
expect_eq "BTRV above the head" '??\r\n' "$(replies 'BTRV R-100')"
expect_eq "no click and no key reached the monitor" "" "$(grep -E '^(click|key|invert)' "$SIM_LOG")"
# A BTRV inside the window still works.
expect_eq "BTRV R101" 'OK\r\n' "$(replies 'BTRV R101')"
expect_match "R101 inverted" 'invert R101 ON' "$(cat "$SIM_LOG")"

finish
