#!/usr/bin/env bash
# Lines split across chunks and several lines in one chunk are each answered
# once, in order; a peer's DEVN can only type A-Z, 0-9, space and Return into
# the monitor, and a BTRV far outside the device window clicks nothing.
set -u
source "$(dirname "$0")/lib.sh"

e2e_up framing || e2e_finish
e2e_start_sim --on R000 || e2e_finish
e2e_start_app || e2e_finish
e2e_start_service || e2e_finish
e2e_wait_read '^R000    00010000' >/dev/null || e2e_fail "READ never showed R000 ON"

# One line in three chunks, then three lines in one chunk.
replies=$(e2e_replies --raw-text 'CP' --raw-text $'U\r' --raw-text $'\nRE' --raw-text $'AD\r\nxyz\r\n' \
          --raw-text $'CPU\r\nREAD\r\n\r\n' | tr '\n' '|')
e2e_expect_eq "chunked lines answered once each, in order" \
  'KV\r\n|R000    0001000000010000\r\n|??\r\n|KV\r\n|R000    0001000000010000\r\n|??\r\n|' "$replies"
# A lone LF does not end a line: CPU LF READ CR LF is one line.
e2e_expect_eq "lone LF" '??\r\n' "$(e2e_replies --raw-text $'CPU\nREAD\r\n')"

# DEVN with a bracket (the Windows key's code), an escape and a control byte.
: >"$E2E_SIM_LOG"
e2e_expect_eq "DEVN with hostile characters" 'OK\r\n' "$(e2e_replies --raw-text $'DEVN r[1\x1b0\x01 0\r\n')"
keys=$(sed -n 's/^key VK=//p' "$E2E_SIM_LOG" | tr '\n' ' ')
# Return for the head cell, then R 1 0 space 0 and the closing Return; nothing else.
e2e_expect_eq "only plain keys reached the monitor" '0x0D 0x52 0x31 0x30 0x20 0x30 0x0D ' "$keys"
bad=$(sed -n 's/^key VK=//p' "$E2E_SIM_LOG" | grep -v -E '^0x(0D|20|3[0-9]|4[1-9A-F]|5[0-9A])$' || true)
e2e_expect_eq "no key outside A-Z, 0-9, space and Return" "" "$bad"

# Put the head back to R000 for a known window, then BTRV a device far below it.
e2e_expect_eq "DEVN R000" 'OK\r\n' "$(e2e_replies 'DEVN R000')"
: >"$E2E_SIM_LOG"
e2e_expect_eq "BTRV far outside" 'OK\r\n' "$(e2e_replies 'BTRV R900')"
e2e_expect_eq "BTRV above the head" 'OK\r\n' "$(e2e_replies 'BTRV R-100')"
e2e_expect_eq "no click and no key reached the monitor" "" "$(grep -E '^(click|key|invert)' "$E2E_SIM_LOG")"
# A BTRV inside the window still works.
e2e_expect_eq "BTRV R101" 'OK\r\n' "$(e2e_replies 'BTRV R101')"
e2e_expect_match "R101 inverted" 'invert R101 ON' "$(cat "$E2E_SIM_LOG")"

e2e_finish
