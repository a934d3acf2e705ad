#!/usr/bin/env bash
# The whole loop: monitor-sim's states read off the screen and served over the
# serial line; DEVN and BTRV driving the monitor before their OK goes out.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up serial-loop || finish
sim_start --on R000,R003,R015,R100,R115 || finish
app_start || finish
start_service || finish

expect_eq "CPU" 'KV\r\n' "$(replies CPU)"

# First READ after START: the previous words are zero; the current ones come
# from the first sampling cycle (R000, R003, R015 -> 8009; R100, R115 -> 8001).
reply=$(wait_read '^R000    80098001') || fail "READ never showed the monitor's states: $reply"
expect_match "READ layout" '^R000    80098001[0-9A-F]{8}\\r\\n$' "$reply"
expect_eq "READ again: previous words are the last READ's" 'R000    8009800180098001\r\n' "$(replies READ)"

# DEVN: the monitor shows the new head before the OK arrives.
start=$(date +%s%N)
expect_eq "DEVN R100" 'OK\r\n' "$(replies 'DEVN R100')"
took=$(( ($(date +%s%N) - start) / 1000000 ))
expect_match "monitor took the head before OK" 'head R100' "$(cat "$SIM_LOG")"
[ "$took" -ge 700 ] || fail "DEVN answered after ${took} ms; the head entry alone waits 700 ms"
# The entry reads the window it entered: a READ in the DEVN's write, handled
# before the next tick, gives the monitor's states (R100 and R115 ON, channel 2
# all OFF); the previous words are the last READ's.
expect_eq "READ right after DEVN" 'OK\r\n|R100    8001000080098001\r\n|' \
  "$(replies --raw-text $'DEVN R100\r\nREAD\r\n' | tr '\n' '|')"
# The new window: R100 (bit 0) and R115 (bit 15) of channel 1; channel 2 all OFF.
reply=$(wait_read '^R100    80010000') || fail "READ never showed the R100 window: $reply"

# BTRV inverts R105 in the monitor; the next cycle reads it.
expect_eq "BTRV R105" 'OK\r\n' "$(replies 'BTRV R105')"
expect_match "monitor inverted R105" 'invert R105 ON' "$(cat "$SIM_LOG")"
reply=$(wait_read '^R100    80210000') || fail "READ never showed R105 ON: $reply"

screenshot e2e-serial-loop.png
finish
