#!/usr/bin/env bash
# Soak run: VELDRIX.exe serving monitor-sim on a pty COM port under Wine for
# MINUTES (default 30). The peer (tests/soak/soak_client.cpp) sends READ at the
# full rate and a DEVN or BTRV every few seconds, and checks every reply; each
# minute VELDRIX's memory (VmRSS of its Wine process) and, where Wine reports
# them, its GDI/USER object and handle counts are sampled and printed.
# Ends with
#   soak: <minutes> min, <N> READ, <M> DEVN/BTRV, <a> lost, <b> duplicated, <c> reordered, memory <start> -> <end> kB
# and exits non-zero when a reply was lost, duplicated, reordered or malformed.
#
#   scripts/soak.sh [MINUTES]   (run by `make soak`, the soak target of the Windows
#                                build; VELDRIX_SOAK_MINUTES gives the minutes)
set -u
MINUTES="${1:-${VELDRIX_SOAK_MINUTES:-30}}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

# shellcheck source=../tests/lib.sh
source "$ROOT/tests/lib.sh"
OUT="$WORK_DIR/soak"
mkdir -p "$OUT"
for f in "$WIN_DIR/VELDRIX.exe" "$WIN_DIR/monitor-sim.exe" "$WIN_DIR/inspect.exe" "$WIN_DIR/guires.exe" \
         "$PROBE" "$HOST_DIR/soak_client"; do
  [ -e "$f" ] || { echo "soak: $f is missing; build first (make build)" >&2; exit 2; }
done
SAMPLER_PID=""
stop_sampler() {
  [ -n "$SAMPLER_PID" ] || return 0
  kill "$SAMPLER_PID" 2>/dev/null
  wait "$SAMPLER_PID" 2>/dev/null
  SAMPLER_PID=""
}
at_exit stop_sampler

# One sample: "VmRSS <kB> kB, gdi=.. user=.. handles=.." (n/a where Wine does not count them).
sample() { echo "VmRSS $(rss_kb "$LINUX_PID") kB, $(wine "$WIN_DIR/guires.exe" "$CAPTION" 2>/dev/null || echo 'gui counts n/a')"; }

e2e_up soak || exit 1
sim_start --on R000,R003,R015,R100,R115 || exit 1
app_start || exit 1
start_service || exit 1
wait_read '^R000    80098001' >/dev/null || { echo "soak: READ never showed the monitor's states" >&2; exit 1; }
LINUX_PID=$(app_linux_pid) || { echo "soak: no Linux process for VELDRIX.exe" >&2; exit 1; }

SERIES="$OUT/memory-series.txt"
echo "minute 0: $(sample)" | tee "$SERIES" >&2
rss_start=$(rss_kb "$LINUX_PID")
(
  m=0
  while sleep 60; do
    m=$((m + 1))
    echo "minute $m: $(sample)" | tee -a "$SERIES" >&2
  done
) &
SAMPLER_PID=$!

echo "soak: $MINUTES min on $WINENV_PEER; VELDRIX.exe is Linux pid $LINUX_PID" >&2
# The current words the monitor can show under each head: R000, R003, R015, R100
# and R115 ON, R105 inverted by the BTRVs, 0000 0000 right after a head entry.
"$HOST_DIR/soak_client" --port "$WINENV_PEER" --minutes "$MINUTES" --action-every 3 \
  --states R000=00000000,80098001,80098021 --states R100=00000000,80010000,80210000 | tee "$OUT/soak-client.txt"
client_rc=${PIPESTATUS[0]}

stop_sampler
alive=1
kill -0 "$LINUX_PID" 2>/dev/null || alive=0
rss_end=$(rss_kb "$LINUX_PID")
echo "end: $(sample)" | tee -a "$SERIES" >&2
echo "memory series (kB): $(sed -n 's/.*VmRSS \([0-9]*\) kB.*/\1/p' "$SERIES" | tr '\n' ' ')" >&2

# A regular exit after the run: the window closes and the process ends.
app_close

result=$(grep '^RESULT ' "$OUT/soak-client.txt")
get() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$result"; }
echo "soak: $MINUTES min, $(get read) READ, $(get actions) DEVN/BTRV, $(get lost) lost, $(get duplicated) duplicated, $(get reordered) reordered, memory ${rss_start} -> ${rss_end:-?} kB"
[ "$alive" -eq 1 ] || { echo "soak: VELDRIX.exe ended during the run" >&2; exit 1; }
[ "$FAILURES" -eq 0 ] || exit 1
exit "$client_rc"
