#!/usr/bin/env bash
# Shows VELDRIX at work on this Linux machine: monitor-sim stands in for the
# batch monitor, a pty pair stands in for the serial cable, and probe.exe plays
# a short session as a peer would. `--once` exits after the session.
# Run by `make run` (the demo target of the Windows build, which builds only
# VELDRIX.exe, monitor-sim.exe and probe.exe, and passes the caption and the
# folders; VELDRIX_DEMO_ARGS adds arguments).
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
# shellcheck source=../tests/lib.sh
source "$root/tests/lib.sh"

PEER_COM=8  # the probe's end of the line, in the same prefix
# demo_probe ARGS...: probe.exe on the other end of VELDRIX's line.
demo_probe() { wine "$WIN_DIR/probe.exe" --port "COM$PEER_COM" --timeout 5000 "$@" 2>&1 | tr -d '\r'; }
# demo_read REGEX [SECONDS]: until a READ reply matches.
demo_read() {
  local deadline=$((SECONDS + ${2:-30}))
  until [[ "$(demo_probe READ | sed -n 's/^< //p')" =~ $1 ]]; do
    [ $SECONDS -lt $deadline ] || return 1
  done
}

e2e_up demo || exit 1
ln -sfn "$WINENV_PEER" "$WINEPREFIX/dosdevices/com$PEER_COM"
echo "starting the monitor simulator and VELDRIX (display $DISPLAY) ..."
wine "$WIN_DIR/monitor-sim.exe" --pos 0,0 --on R000,R003,R015,R100,R115 --log "$(win_path "$SIM_LOG")" \
  >/dev/null 2>&1 &
SIM_PID=$!
wait_for_line "$SIM_LOG" '^ready ' 60 || { echo "monitor-sim did not come up" >&2; exit 1; }
# START pressed by VELDRIX itself (--start); its first sampled READ is the sign that it runs.
(cd "$APP_DIR" && exec wine ./VELDRIX.exe --port "COM$TEST_COM" --start >/dev/null 2>&1) &
APP_PID=$!
demo_read '^R000    8009' 60 || { echo "VELDRIX did not serve the monitor's states" >&2; exit 1; }

cat <<MSG

VELDRIX serves COM$TEST_COM of its Wine prefix. The other end of the line is
  $WINENV_PEER
(9600 baud, 8N1; a terminal such as 'picocom -b 9600 --omap crcrlf $WINENV_PEER' can open it).

A short session with the probe:
MSG
for cmd in CPU READ "DEVN R100" READ "BTRV R105"; do
  demo_probe "$cmd"
  echo
done
# The inversion shows in the READ after the next sampling cycle.
demo_read '^R100    8021' 15
demo_probe READ
echo

shot="$VELDRIX_SCREENSHOT_DIR/veldrix-demo.png"
screenshot veldrix-demo.png && convert "$shot" -crop 1500x1260+0+0 +repage "$shot" 2>/dev/null
echo "screenshot: $shot"

if [ "$once" -eq 0 ] && [ -t 0 ]; then
  echo "VELDRIX keeps running; press Ctrl+C to stop."
  trap 'echo; echo stopping ...; exit 0' INT TERM
  while app_alive; do sleep 1; done
fi
exit 0
