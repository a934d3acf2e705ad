#!/usr/bin/env bash
# The fault soak: VELDRIX.exe serving monitor-sim on a pty COM port and over TCP
# under Wine for MINUTES (default 60) while the monitor is hidden, minimized,
# closed and reopened, the port removed and made again, and TCP clients flood,
# vanish or never read, at random, and a serial and a TCP peer poll it and check
# every reply. tests/soak/fault_soak.py does all of that and prints the figures;
# this script only makes the private Wine world it runs in.
#
#   scripts/soak.sh [MINUTES]   (run by `make soak`, the soak target of the Windows
#                                build; VELDRIX_SOAK_MINUTES gives the minutes,
#                                VELDRIX_SOAK_SEED the seed of the schedule of faults,
#                                VELDRIX_SOAK_FAULTS which schedules run: monitor,port,tcp)
#
# The seed is printed first; the same seed gives the same schedule of faults.
# Exits non-zero when anything failed.
set -u
MINUTES="${1:-${VELDRIX_SOAK_MINUTES:-60}}"
SEED="${VELDRIX_SOAK_SEED:-}"
[ -n "$SEED" ] || SEED=$(((RANDOM << 15) | RANDOM))
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

# shellcheck source=../tests/lib.sh
source "$ROOT/tests/lib.sh"
OUT="$WORK_DIR/soak"
rm -rf "$OUT"
mkdir -p "$OUT"
for f in VELDRIX.exe monitor-sim.exe inspect.exe guires.exe; do
  [ -e "$WIN_DIR/$f" ] || { echo "soak: $WIN_DIR/$f is missing; build first (make windows)" >&2; exit 2; }
done

# The world of the end-to-end tests, but the COM port is the soak's own: it removes and makes it.
winenv_up soak || exit 1
app_install
printf '%s' "$E2E_INI" >"$INI"
python3 "$ROOT/tests/soak/fault_soak.py" --minutes "$MINUTES" --seed "$SEED" --win-dir "$WIN_DIR" \
  --app-dir "$APP_DIR" --out "$OUT" --caption "$CAPTION" --pids "$VELDRIX_WINE_DIR/soak.pids" \
  --faults "${VELDRIX_SOAK_FAULTS:-monitor,port,tcp}" 2>&1 |
  tee "$OUT/soak.txt"
exit "${PIPESTATUS[0]}"
