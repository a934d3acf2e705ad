#!/usr/bin/env bash
# Two rigs on one broker: two VELDRIX, each in a Wine prefix of its own (its
# own wineserver, as two PCs are), named rig-a and rig-b, publish to one
# mosquitto; one subscriber tells them apart by the topics, and when one is
# killed only its status turns offline (their sessions are their own).
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up mqtt-fleet || finish
PORT=$(free_tcp_port)
b_pid=""
B_PREFIX="$WINENV_WINE_DIR/mqtt-fleet-b"
fleet_stop() {
  if [ -n "$b_pid" ]; then
    kill "$b_pid" 2>/dev/null
    wait "$b_pid" 2>/dev/null
  fi
  WINEPREFIX="$B_PREFIX" wineserver -k 2>/dev/null
  WINEPREFIX="$B_PREFIX" timeout 20 wineserver -w 2>/dev/null
  rm -rf "$B_PREFIX"
}
at_exit fleet_stop
statuses() { timeout 20 mosquitto_sub -h 127.0.0.1 -p "$PORT" -t 'veldrix/+/status' -v -C 2 -W 10 2>&1 | sort; }

broker_start "$PORT" broker "allow_anonymous true" || finish

# rig-a in the test's prefix, rig-b in a second one made from the same template.
app_start --port none --mqtt "127.0.0.1:$PORT" --mqtt-name rig-a || finish
last=$(wait_status 1 "*MQTT 127.0.0.1:$PORT connected" 20000) || fail "rig-a not connected: $last"
rm -rf "$B_PREFIX"
winenv__new_prefix "$WINENV_WINE_DIR/template-$WINENV_TEMPLATE_VERSION" "$B_PREFIX" || { fail "second prefix"; finish; }
mkdir -p "$B_PREFIX/drive_c/veldrix"
cp "$WIN_DIR/VELDRIX.exe" "$B_PREFIX/drive_c/veldrix/"
(cd "$B_PREFIX/drive_c/veldrix" && WINEPREFIX="$B_PREFIX" exec wine ./VELDRIX.exe --port none \
  --mqtt "127.0.0.1:$PORT" --mqtt-name rig-b >/dev/null 2>&1) &
b_pid=$!
both_online() { [ "$(statuses | tr '\n' '|')" = "veldrix/rig-a/status online|veldrix/rig-b/status online|" ]; }
check "one subscriber sees both rigs online" wait_until 60 both_online

late=$(timeout 20 mosquitto_sub -h 127.0.0.1 -p "$PORT" -t 'veldrix/+/state' -v -C 2 -W 10 2>&1 | sort)
expect_match "rig-a's state under its own name" '^veldrix/rig-a/state \{"head":"R000"' "$late"
expect_match "rig-b's state under its own name" $'\nveldrix/rig-b/state \\{"head":"R000"' "$late"

# rig-a killed: its will, and rig-b stays online.
linux_pid=$(app_linux_pid) || fail "no Linux process of rig-a"
kill -KILL "$linux_pid" 2>/dev/null
app_wait_exit 20 || app_stop
a_offline() { [ "$(statuses | tr '\n' '|')" = "veldrix/rig-a/status offline|veldrix/rig-b/status online|" ]; }
check "rig-a offline by its will, rig-b still online" wait_until 30 a_offline
check "rig-b still runs" kill -0 "$b_pid"
finish
