#!/usr/bin/env bash
# The user's language, as a person at a Japanese Windows sees it (under Wine
# LANG=ja_JP.UTF-8 makes the UI language 0x0411) and at an English one: the
# status bar, a box of VELDRIX's own and the usage in Japanese or English,
# from the same exe; the captions and the protocol's replies the same in both.
# Screenshots of the Japanese window at 96 and 144 DPI show that the texts fit.
set -u
source "$(dirname "$0")/../lib.sh"

locale -a 2>/dev/null | grep -qiE '^ja_JP\.utf-?8$' ||
  { fail "the ja_JP.UTF-8 locale is not generated (scripts/install-deps.sh does it)"; finish; }

e2e_up user-language || finish
# A Japanese Windows draws Japanese in its own fonts: under a Japanese locale
# Wine links the UI fonts to MS UI Gothic and MS Gothic in place of the
# template's link, so those names are given the Japanese font installed here.
for face in 'MS UI Gothic' 'MS Gothic' 'MS PGothic'; do
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ /d IPAGothic /f >/dev/null 2>&1 ||
    fail "the font replacement for $face"
done
sim_start --on R000,R003 || finish

# as_user LOCALE COMMAND...: COMMAND with the user's locale; the inspector and
# the monitor keep theirs.
as_user() {
  local locale="$1"
  shift
  local saved_lang="${LANG-}" saved_all="${LC_ALL-}" saved_messages="${LC_MESSAGES-}"
  unset LC_ALL LC_MESSAGES
  export LANG="$locale"
  "$@"
  local rc=$?
  export LANG="$saved_lang"
  [ -n "$saved_all" ] && export LC_ALL="$saved_all"
  [ -n "$saved_messages" ] && export LC_MESSAGES="$saved_messages"
  return $rc
}

# run_session LOCALE NAME: VELDRIX started in LOCALE; its status bar before and
# after START and after a line, as PART0|PART1|PART2 lines in $E2E_DIR/NAME.status,
# the replies to CPU in $E2E_DIR/NAME.replies, the captions in $E2E_DIR/NAME.captions.
run_session() {
  local locale="$1" name="$2" last
  as_user "$locale" app_start || return 1
  wait_status 0 '?*' >/dev/null
  inspect status "$CAPTION" | tr '\n' '|' >"$E2E_DIR/$name.status"
  echo >>"$E2E_DIR/$name.status"
  printf '%s|%s\n' "$(control_text start_stop)" "$(control_text enter_head)" >"$E2E_DIR/$name.captions"
  start_service || return 1
  replies CPU >"$E2E_DIR/$name.replies"
}

# --- Japanese ------------------------------------------------------------------------
run_session ja_JP.UTF-8 ja || finish
expect_eq "Japanese: the status bar before START" "モニタ: 読み取り停止中|ポート: 停止中|応答: 0 行|" \
  "$(head -n 1 "$E2E_DIR/ja.status")"
expect_eq "Japanese: the captions are the window's own" "STOP|先頭デバイス" "$(inspect text "$CAPTION" name=start_stop)|$(control_text enter_head)"
last=$(wait_status 1 'ポート: COM7 接続中') || fail "Japanese: the port part: $last"
last=$(wait_status 0 'モニタ: * ms 前に読み取り') || fail "Japanese: the monitor part: $last"
last=$(wait_status 2 '応答: 1 行、最後 CPU') || fail "Japanese: the lines part: $last"
screenshot user-language/ja-96.png "$CAPTION" || fail "screenshot at 96 DPI"

# A box of VELDRIX's own: a head device it will not type.
set_field head_device "r12" || fail "no head device box"
inspect click "$CAPTION" name=enter_head || fail "no 先頭デバイス button"
if inspect wait "$BOX_TITLE" 10000 '#32770' >/dev/null; then
  box=$(box_contents | tr '\n' '|')
  expect_eq "Japanese: the box of a head device it will not type" \
    "icon|OK|先頭デバイスを入力しませんでした: 「r12」はデバイスアドレスではありません: デバイスは英大文字 A～Z で始まります.|" "$box"
  screenshot user-language/ja-box-96.png "$BOX_TITLE" || fail "screenshot of the box"
  box_ok || fail "the box did not close"
else
  fail "Japanese: no box for a head device it will not type"
fi
# The same problem in the status bar in Japanese; the traffic log would say it in English.
last=$(wait_status 2 '*最後の問題 *: 先頭デバイスを入力しませんでした: *') || fail "Japanese: the last problem: $last"
set_field head_device "R000" || fail "no head device box"
app_close || finish

# 144 DPI: the same window scaled; its texts must still fit their parts. It
# is placed so that all of it is on the screen for the screenshot.
printf '[Form]\r\nLeft=900\r\nTop=20\r\n[Service]\r\nIntervalMs=100\r\n' >"$INI"
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
as_user ja_JP.UTF-8 app_start || finish
last=$(wait_status 0 'モニタ: 読み取り停止中') || fail "Japanese at 144 DPI: $last"
screenshot user-language/ja-144.png "$CAPTION" || fail "screenshot at 144 DPI"
app_close || finish

# The usage of a wrong command line, in Japanese: a box, then exit code 2.
as_user ja_JP.UTF-8 eval '(cd "$APP_DIR" && exec wine ./VELDRIX.exe --bogus >/dev/null 2>&1) & APP_PID=$!'
if inspect wait "$BOX_TITLE" 30000 '#32770' >/dev/null; then
  # The box's text, its lines as they are (a line of `inspect tree` each).
  usage=$(inspect tree "$BOX_TITLE" '#32770' | tr -d '\r' | tr '\n' '|')
  expect_match "Japanese: the usage names the wrong option" '不明なオプションです: --bogus[|][|]VELDRIX\.exe \[--port' "$usage"
  expect_match "Japanese: the usage explains the last option" \
    '--modbus-write[|]    Modbus クライアントからの書き込み（先頭デバイスの入力、デバイスの反転）を許可します' "$usage"
  screenshot user-language/ja-usage-144.png "$BOX_TITLE" || fail "screenshot of the usage"
  box_ok || fail "the usage box did not close"
  app_wait_exit 15
  expect_eq "a wrong command line ends with exit code 2" 2 "$APP_EXIT"
else
  fail "Japanese: no usage box"
  app_stop
fi
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1

# --- English -------------------------------------------------------------------------
run_session en_US.UTF-8 en || finish
expect_eq "English: the status bar before START" "Monitor: not sampled|Port: stopped|Lines: 0|" \
  "$(head -n 1 "$E2E_DIR/en.status")"
last=$(wait_status 1 'Port: COM7 open') || fail "English: the port part: $last"
last=$(wait_status 0 'Monitor: read * ms ago') || fail "English: the monitor part: $last"
last=$(wait_status 2 'Lines: 1, last CPU') || fail "English: the lines part: $last"
app_close || finish

# What is the system's own is the same in both.
expect_eq "the captions before START are the same in both" "$(cat "$E2E_DIR/en.captions")" "$(cat "$E2E_DIR/ja.captions")"
check "a reply to CPU came" test -s "$E2E_DIR/ja.replies"
expect_eq "the protocol's replies are the same in both" "$(cat "$E2E_DIR/en.replies")" "$(cat "$E2E_DIR/ja.replies")"

finish
