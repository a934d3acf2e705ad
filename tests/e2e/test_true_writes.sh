#!/usr/bin/env bash
# Writes as the monitor shows them, against pymodbus and mbpoll: a coil written
# twice in one segment (a master's retry) and by two masters at once turns the
# relay once, and reads back at once as written; a write of 32 coils that all
# differ takes a turn a coil, the serial peer served between them; a write of
# the value a coil has sends nothing.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up true-writes || finish
MB_PORT=$(free_tcp_port)
TRAFFIC="$E2E_DIR/traffic.log"
sim_start --on R003,R101 || finish
app_start --port COM7 --modbus "$MB_PORT" --modbus-write --log "$(win_path "$TRAFFIC")" --start || finish
reply=$(wait_read '^R000    00080002') || fail "READ never showed the monitor's states: $reply"

python_checks true_writes.py twice "$MB_PORT" "$SIM_LOG"

# mbpoll writes the value a coil has: nothing reaches the monitor.
: >"$SIM_LOG"
expect_match "mbpoll: coil 3 written ON (it is ON)" 'Written 1 references' "$(mbpoll_write 0 3 1)"
expect_eq "nothing inverted for it" "" "$(grep 'invert ' "$SIM_LOG" || true)"
expect_match "mbpoll: coil 4 written ON" 'Written 1 references' "$(mbpoll_write 0 4 1)"
check "monitor-sim inverted R004" grep -q 'invert R004 ON' "$SIM_LOG"
expect_eq "mbpoll: coils 3..4 read ON at once" "3 1|4 1|" "$(mbpoll_read 0 3 2 | tr '\n' '|')"

python_checks true_writes.py all32 "$MB_PORT" "$WINENV_PEER" "$SIM_LOG"

check "log: each coil write named" grep -q 'write coils 0..31 = ' "$TRAFFIC"
check "no error box" [ "$(box_count)" = 0 ]
finish
