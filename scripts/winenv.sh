#!/usr/bin/env bash
# shellcheck shell=bash
# A private Wine world for one test: its own X display, Wine prefix and pty COM
# ports. Source it, then:
#   winenv_up NAME       Xvfb on a free display (or, with WINENV_USE_DISPLAY=1, the caller's
#                        display when it answers), prefix $VELDRIX_WINE_DIR/NAME from the cached
#                        template; exports DISPLAY, WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES;
#                        installs winenv_down as the EXIT trap unless the caller has one
#                        (TERM, INT and HUP exit through it too)
#   winenv_com N         a socat pty pair; COMn of the prefix is one end, WINENV_PEER the other
#   winenv_kill_com N    ends that socat (the port vanishes)
#   winenv_down          stops everything started here, by pid, and the prefix's wineserver
# Or run it:
#   winenv.sh template             makes the template prefix (once; later calls find it made)
#   winenv.sh run NAME COMMAND...  runs COMMAND in the world NAME, then takes the world down
# Only processes this file started are stopped. Their pids are also noted in
# $VELDRIX_WINE_DIR/NAME.pids, so that when a run was killed before it could clean up,
# the next winenv_up NAME stops what that run left (checked by command line).

# The build tree's folder for the prefixes (CTest and the CMake targets pass it).
WINENV_WINE_DIR="${VELDRIX_WINE_DIR:?is set by CTest and the build targets (ctest --test-dir build/windows -R NAME)}"
WINENV_XVFB_PID=""
WINENV_NAME=""
declare -gA WINENV_COM_PIDS=()

winenv__log() { echo "winenv: $*" >&2; }

# Notes a started process: its pid and a text its command line contains.
winenv__note_pid() { printf '%s\t%s\n' "$1" "$2" >>"$WINENV_WINE_DIR/$WINENV_NAME.pids"; }

# Stops what an earlier run of this NAME started and left running.
winenv__stop_stale() {
  local file="$WINENV_WINE_DIR/$1.pids" pid marker
  [ -f "$file" ] || return 0
  while IFS=$'\t' read -r pid marker; do
    [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || continue
    if tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$marker"; then
      kill "$pid" 2>/dev/null
    fi
  done <"$file"
  rm -f "$file"
}

# Starts Xvfb on the first display from 90 up that nobody holds. Xvfb writes the
# display number to -displayfd once it accepts clients: that is the sign waited for.
winenv__start_xvfb() {
  local n ready="$WINENV_WINE_DIR/$WINENV_NAME.display"
  for n in $(seq 90 250); do
    [ -e "/tmp/.X$n-lock" ] && continue
    [ -e "/tmp/.X11-unix/X$n" ] && continue
    rm -f "$ready"
    Xvfb ":$n" -screen 0 1600x1300x24 -nolisten tcp -displayfd 3 3>"$ready" >/dev/null 2>&1 &
    local pid=$!
    local deadline=$((SECONDS + 30))
    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
      if [ "$(cat "$ready" 2>/dev/null)" = "$n" ]; then
        rm -f "$ready"
        WINENV_XVFB_PID=$pid
        winenv__note_pid "$pid" "Xvfb :$n "
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.05
    done
    # Lost a race for this display (Xvfb exited), or it never came up: the next one.
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -f "$ready"
  winenv__log "no free X display"
  return 1
}

# Bump when the template's recipe changes, so cached templates are rebuilt.
WINENV_TEMPLATE_VERSION=6

# The template prefix: made once with wineboot; Wine's own Tahoma installed as a
# real font with the Japanese font linked to it, as Windows does; Wine draws
# the title bars itself (Xvfb has no window manager); no stale COM links.
winenv__template() {
  # A folder per recipe: the prefixes of tests still running link into the old one.
  local tpl="$WINENV_WINE_DIR/template-$WINENV_TEMPLATE_VERSION"
  local ready="$tpl/.winenv-ready"
  mkdir -p "$WINENV_WINE_DIR"
  (
    flock 9
    [ -f "$ready" ] && exit 0
    rm -rf "$tpl.tmp" "$tpl"
    winenv__log "creating the template prefix (once)"
    WINEPREFIX="$tpl.tmp" wineboot -i >/dev/null 2>&1 || exit 1
    # Linked by face name: Tahoma for the programs' own texts, Tahoma Bold for the
    # title bars that Wine draws (its caption font, "MS Shell Dlg" in bold).
    local face
    for face in Tahoma 'Tahoma Bold'; do
      WINEPREFIX="$tpl.tmp" wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
        /v "$face" /t REG_MULTI_SZ /d 'ipag.ttf,IPAGothic' /f >/dev/null 2>&1 || exit 1
    done
    WINEPREFIX="$tpl.tmp" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f \
      >/dev/null 2>&1 || exit 1
    # Nor does any window manager manage them: Wine waits 2 s at every window
    # it hides or destroys for a manager to confirm it, which none here does.
    WINEPREFIX="$tpl.tmp" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
      >/dev/null 2>&1 || exit 1
    local font
    for font in tahoma.ttf tahomabd.ttf; do
      [ -f "/usr/share/wine/fonts/$font" ] && cp "/usr/share/wine/fonts/$font" "$tpl.tmp/drive_c/windows/Fonts/"
    done
    WINEPREFIX="$tpl.tmp" wineserver -w
    rm -f "$tpl.tmp"/dosdevices/com*
    touch "$tpl.tmp/.winenv-ready"
    mv "$tpl.tmp" "$tpl"
  ) 9>"$WINENV_WINE_DIR/template.lock"
}

# A test's prefix from the template: the registry, the drive links and every
# folder copied, but the files of the DLL and assembly folders (690 of the
# template's 700 MB, which nothing writes) linked to the template's. A whole
# copy cost a second and 700 MB of writes per test.
WINENV_LINKED_FOLDERS=(drive_c/windows/system32 drive_c/windows/syswow64 drive_c/windows/winsxs)
winenv__new_prefix() {  # TEMPLATE PREFIX
  local tpl="$1" prefix="$2" dir entry folder entries
  mkdir -p "$prefix/drive_c/windows" || return 1
  for dir in . drive_c drive_c/windows; do
    entries=()
    for entry in "$tpl/$dir"/.[!.]* "$tpl/$dir"/*; do
      entry="${entry#"$tpl/./"}"
      entry="$tpl/${entry#"$tpl/"}"
      [ -e "$entry" ] || [ -L "$entry" ] || continue
      case "$entry" in "$tpl/drive_c" | "$tpl/drive_c/windows") continue ;; esac
      for folder in "${WINENV_LINKED_FOLDERS[@]}"; do
        [ "$entry" = "$tpl/$folder" ] && continue 2
      done
      entries+=("$entry")
    done
    cp -a "${entries[@]}" "$prefix/$dir/" || return 1
  done
  for folder in "${WINENV_LINKED_FOLDERS[@]}"; do
    [ ! -d "$tpl/$folder" ] || cp -rs "$tpl/$folder" "$prefix/$folder" || return 1
  done
}

winenv_up() {
  local name="${1:?winenv_up NAME}"
  mkdir -p "$WINENV_WINE_DIR"
  winenv__stop_stale "$name"
  WINENV_NAME="$name"
  [ -n "$(trap -p EXIT)" ] || trap winenv_down EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  trap 'exit 129' HUP
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # WINENV_USE_DISPLAY=1 shows the windows on the caller's own display when it answers.
  if [ "${WINENV_USE_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    winenv__log "using the display $DISPLAY"
  else
    winenv__start_xvfb || return 1
  fi
  winenv__template || { winenv__log "template prefix failed"; return 1; }
  local prefix="$WINENV_WINE_DIR/$name"
  if [ -d "$prefix" ]; then
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null
    rm -rf "$prefix"
  fi
  winenv__new_prefix "$WINENV_WINE_DIR/template-$WINENV_TEMPLATE_VERSION" "$prefix" || return 1
  rm -f "$prefix"/dosdevices/com*
  export WINEPREFIX="$prefix"
  # Started here, quietly and until winenv_down: a server started by the first
  # wine command would write its diagnostics to that command's terminal.
  wineserver -p >/dev/null 2>&1
}

winenv_com() {
  local n="${1:?winenv_com N}"
  local dir="$WINEPREFIX/vcom$n"
  mkdir -p "$dir"
  rm -f "$dir/vcomA" "$dir/vcomB"
  socat "pty,raw,echo=0,link=$dir/vcomA" "pty,raw,echo=0,link=$dir/vcomB" >/dev/null 2>&1 &
  WINENV_COM_PIDS[$n]=$!
  winenv__note_pid "$!" "link=$dir/vcomA"
  # socat makes the two links once both ptys exist.
  local deadline=$((SECONDS + 20))
  while ! { [ -e "$dir/vcomA" ] && [ -e "$dir/vcomB" ]; } && kill -0 "${WINENV_COM_PIDS[$n]}" 2>/dev/null &&
    [ $SECONDS -lt $deadline ]; do
    sleep 0.05
  done
  if [ ! -e "$dir/vcomA" ] || [ ! -e "$dir/vcomB" ]; then
    winenv__log "socat for COM$n did not come up"
    return 1
  fi
  ln -sfn "$dir/vcomA" "$WINEPREFIX/dosdevices/com$n"
  export WINENV_PEER="$dir/vcomB"
}

winenv_kill_com() {
  local n="${1:?winenv_kill_com N}"
  local pid="${WINENV_COM_PIDS[$n]:-}"
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  unset "WINENV_COM_PIDS[$n]"
  return 0
}

# Stops, by pid, what still runs with this prefix once its server is gone: Wine's
# own services, when the server was ended while they were still starting, wait
# for it for ever (and hold the test's output open, so that CTest waits too).
# Each thread is looked at: a process whose main thread has ended shows no
# environment of its own.
winenv__stop_prefix_processes() {
  local file pid
  for file in $(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/task/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%%/*}
    [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] || kill -9 "$pid" 2>/dev/null
  done
  return 0
}

winenv_down() {
  local n
  for n in "${!WINENV_COM_PIDS[@]}"; do
    winenv_kill_com "$n"
  done
  if [ -n "${WINEPREFIX:-}" ] && [ -n "$WINENV_NAME" ]; then
    # Not with SIGKILL, though quicker: Wine's processes would be left half ended.
    wineserver -k 2>/dev/null
    timeout 20 wineserver -w 2>/dev/null
    winenv__stop_prefix_processes
  fi
  if [ -n "$WINENV_XVFB_PID" ]; then
    kill "$WINENV_XVFB_PID" 2>/dev/null
    wait "$WINENV_XVFB_PID" 2>/dev/null
    WINENV_XVFB_PID=""
  fi
  if [ -n "$WINENV_NAME" ]; then
    rm -f "$WINENV_WINE_DIR/$WINENV_NAME.pids"
    # Drop the prefix unless asked to keep it for a look after a failure (WINENV_KEEP=1).
    [ "${WINENV_KEEP:-0}" = 1 ] || rm -rf "${WINENV_WINE_DIR:?}/$WINENV_NAME"
    WINENV_NAME=""
  fi
  return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case "${1:-}" in
    template)
      winenv__template || { winenv__log "template prefix failed"; exit 1; }
      ;;
    run)
      [ $# -ge 3 ] || { echo "usage: $0 run NAME COMMAND..." >&2; exit 2; }
      shift
      winenv_name="$1"
      shift
      winenv_up "$winenv_name" || exit 1
      "$@"
      exit $?
      ;;
    *)
      echo "usage: $0 template | run NAME COMMAND..." >&2
      exit 2
      ;;
  esac
fi
