#!/usr/bin/env bash
# Shows VELDRIX at work on this Linux machine: monitor-sim stands in for the
# batch monitor, a pty pair stands in for the serial cable, and the probe plays
# a short session as a peer would. `--once` exits after the session.
# Run by `make run` (the demo target of the Windows build, which passes the
# caption and the folders; VELDRIX_DEMO_ARGS adds arguments).
set -u
once=0
# shellcheck disable=SC2086
set -- ${VELDRIX_DEMO_ARGS:-} "$@"
for a in "$@"; do
  case "$a" in
    --once) once=1 ;;
    *) echo "usage: make run [ARGS=--once]" >&2; exit 2 ;;
  esac
done

root="$(cd "$(dirname "$0")/.." && pwd)"
# On the user's own display when there is one; otherwise on a private Xvfb.
export WINENV_USE_DISPLAY=1
source "$root/tests/lib.sh"

e2e_up demo || exit 1
echo "starting the monitor simulator and VELDRIX (display $DISPLAY) ..."
sim_start --on R000,R003,R015,R100,R115 || exit 1
app_start || exit 1
start_service || exit 1
wait_read '^R000    8009' >/dev/null

cat <<MSG

VELDRIX serves COM$TEST_COM of its Wine prefix. The other end of the line is
  $WINENV_PEER
(9600 baud, 8N1; a terminal such as 'picocom -b 9600 --omap crcrlf $WINENV_PEER' can open it).

A short session with the probe:
MSG
for cmd in CPU READ "DEVN R100" READ "BTRV R105"; do
  probe "$cmd"
  echo
done
# The inversion shows in the READ after the next sampling cycle.
wait_read '^R100    8021' >/dev/null
probe READ
echo

screenshot veldrix-demo.png
convert "$root/build/screenshots/veldrix-demo.png" -crop 1500x1260+0+0 +repage "$root/build/screenshots/veldrix-demo.png" 2>/dev/null
echo "screenshot: $root/build/screenshots/veldrix-demo.png"

if [ "$FAILURES" -ne 0 ]; then
  echo "the demonstration did not come up as it should ($FAILURES problem(s) above)" >&2
  exit 1
fi
if [ "$once" -eq 0 ] && [ -t 0 ]; then
  echo "VELDRIX keeps running; press Ctrl+C to stop."
  trap 'echo; echo stopping ...; exit 0' INT TERM
  while app_alive; do sleep 1; done
fi
exit 0
