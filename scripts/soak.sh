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
#   scripts/soak.sh [MINUTES]
set -u
MINUTES="${1:-30}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT" || exit 2
OUT="$ROOT/build/soak"
mkdir -p "$OUT"

for f in build/windows/VELDRIX.exe build/windows/monitor-sim.exe build/windows/inspect.exe build/native/probe; do
  [ -e "$f" ] || { echo "soak: $f is missing; build first (make build)" >&2; exit 2; }
done
if [ ! -x "$OUT/soak_client" ] || [ tests/soak/soak_client.cpp -nt "$OUT/soak_client" ]; then
  g++ -O2 -std=c++17 -Wall -o "$OUT/soak_client" tests/soak/soak_client.cpp || exit 2
fi
if [ ! -e "$OUT/guires.exe" ] || [ tests/soak/guires.cpp -nt "$OUT/guires.exe" ]; then
  x86_64-w64-mingw32-g++ -O2 -static -municode -o "$OUT/guires.exe" tests/soak/guires.cpp || exit 2
fi

# shellcheck source=../tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"
SAMPLER_PID=""
soak_down() {
  [ -n "$SAMPLER_PID" ] && { kill "$SAMPLER_PID" 2>/dev/null; wait "$SAMPLER_PID" 2>/dev/null; }
  e2e_down
}

# One sample: "VmRSS <kB> kB, gdi=.. user=.. handles=.." (n/a where Wine does not count them).
sample() { echo "VmRSS $(e2e_rss_kb "$APP_PID") kB, $(wine "$OUT/guires.exe" "$E2E_TITLE" 2>/dev/null || echo 'gui counts n/a')"; }

e2e_up soak || exit 1
trap soak_down EXIT
e2e_start_sim --on R000,R003,R015,R100,R115 || exit 1
e2e_start_app || exit 1
e2e_start_service || exit 1
e2e_wait_read '^R000    80098001' >/dev/null || { echo "soak: READ never showed the monitor's states" >&2; exit 1; }
APP_PID=$(e2e_app_linux_pid) || { echo "soak: no Linux process for VELDRIX.exe" >&2; exit 1; }

SERIES="$OUT/memory-series.txt"
echo "minute 0: $(sample)" | tee "$SERIES" >&2
rss_start=$(e2e_rss_kb "$APP_PID")
(
  m=0
  while sleep 60; do
    m=$((m + 1))
    echo "minute $m: $(sample)" | tee -a "$SERIES" >&2
  done
) &
SAMPLER_PID=$!

echo "soak: $MINUTES min on $WINENV_PEER; VELDRIX.exe is Linux pid $APP_PID" >&2
# The current words the monitor can show under each head: R000, R003, R015, R100
# and R115 ON, R105 inverted by the BTRVs, 0000 0000 right after a head entry.
"$OUT/soak_client" --port "$WINENV_PEER" --minutes "$MINUTES" --action-every 3 \
  --states R000=00000000,80098001,80098021 --states R100=00000000,80010000,80210000 | tee "$OUT/soak-client.txt"
client_rc=${PIPESTATUS[0]}

kill "$SAMPLER_PID" 2>/dev/null
wait "$SAMPLER_PID" 2>/dev/null
SAMPLER_PID=""
alive=1
kill -0 "$APP_PID" 2>/dev/null || alive=0
rss_end=$(e2e_rss_kb "$APP_PID")
echo "end: $(sample)" | tee -a "$SERIES" >&2
echo "memory series (kB): $(sed -n 's/.*VmRSS \([0-9]*\) kB.*/\1/p' "$SERIES" | tr '\n' ' ')" >&2

# A regular exit after the run: the window closes and the process ends.
e2e_close_app

result=$(grep '^RESULT ' "$OUT/soak-client.txt")
get() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$result"; }
echo "soak: $MINUTES min, $(get read) READ, $(get actions) DEVN/BTRV, $(get lost) lost, $(get duplicated) duplicated, $(get reordered) reordered, memory ${rss_start} -> ${rss_end:-?} kB"
[ "$alive" -eq 1 ] || { echo "soak: VELDRIX.exe ended during the run" >&2; exit 1; }
[ "$E2E_FAILS" -eq 0 ] || exit 1
exit "$client_rc"
