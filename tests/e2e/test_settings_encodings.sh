#!/usr/bin/env bash
# A settings file saved as "Unicode" (UTF-16LE with its byte-order mark) or as
# UTF-8 with its mark, as Notepad does: VELDRIX reads its values, and at exit
# writes it back in the same encoding with the same mark, every foreign line
# (Japanese text, a character beyond the BMP, a foreign key inside [Capt])
# kept byte for byte, its own keys updated in place.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up settings-encodings || finish

# The file the user wrote, and what it must be after a session in which the
# user applied captH 1100: keys updated where they are, the missing ones at the
# end of their section, the new section at the end.
written=$'; VELDRIX 設定 — 手で編集 \U0001F680\r\n[Form]\r\nLeft=300\r\nTop=40\r\n\r\n[Foreign]\r\n名前=値 ü €\r\npath=C:\\フォルダ\\a.txt\r\n[Capt]\r\n; 倍率\r\nScale=1\r\ncaptW=490\r\nnote=横幅 “quoted”\r\ncaptH=1188\r\npickYOff=12\r\n[COM]\r\nPortIndex=-1\r\n'
expected=$'; VELDRIX 設定 — 手で編集 \U0001F680\r\n[Form]\r\nLeft=300\r\nTop=40\r\n\r\n[Foreign]\r\n名前=値 ü €\r\npath=C:\\フォルダ\\a.txt\r\n[Capt]\r\n; 倍率\r\nScale=1\r\ncaptW=490\r\nnote=横幅 “quoted”\r\ncaptH=1100\r\npickYOff=12\r\ncaptL=270\r\npickXOff=454\r\npickXOff0=220\r\n[COM]\r\nPortIndex=-1\r\n'

# encode ENCODING TEXT: the bytes of TEXT (UTF-8 in the shell) in ENCODING, mark first.
encode() { python3 "$TESTS_DIR/e2e/settings_files.py" encode /dev/stdout "$1" "$2"; }

# compare WHAT ENCODING FILE TEXT: FILE holds exactly TEXT in ENCODING; otherwise says where they differ.
compare() {
  local why
  if why=$(python3 "$TESTS_DIR/e2e/settings_files.py" compare "$3" "$2" "$4"); then
    pass "$1"
  else
    fail "$1: $why"
  fi
}

round_trip() {  # NAME ENCODING (a Python codec that writes the mark)
  local name="$1" enc="$2"
  encode "$enc" "$written" >"$INI"
  app_start || return 1
  local tree
  tree=$(inspect tree "$CAPTION")
  expect_eq "$name: window placed from the file" "300 40" "$(grep '^window' <<<"$tree" | cut -f4,5 | tr '\t' ' ')"
  expect_eq "$name: geometry read from the file" "490 1188 12" \
    "$(for n in capture_width capture_height row_offset; do field "$(tree_line "$tree" "$n")" 4; done | tr '\n' ' ' | sed 's/ $//')"
  set_field capture_height 1100 || fail "$name: no captH field"
  inspect click "$CAPTION" name=apply_geometry >/dev/null || fail "$name: no 更新 button"
  app_close || return 1
  compare "$name: written back in its encoding, byte for byte" "$enc" "$INI" "$expected"
  # And read again as written: the next start takes the new value.
  app_start || return 1
  expect_eq "$name: the saved value read back" "1100" "$(control_text capture_height)"
  app_close
  compare "$name: unchanged by a second session" "$enc" "$INI" "$expected"
}

round_trip "UTF-16LE with its mark" utf-16  # Python's utf-16 writes FF FE on this machine
check "the UTF-16 file starts with FF FE" [ "$(head -c 2 "$INI" | hex)" = "ff fe" ]
round_trip "UTF-8 with its mark" utf-8-sig
check "the UTF-8 file starts with EF BB BF" [ "$(head -c 3 "$INI" | hex)" = "ef bb bf" ]

# A value beyond ASCII in a UTF-16 file is used as written: the log file's name.
encode utf-16 $'[Form]\r\nLeft=1040\r\nTop=20\r\n[Service]\r\nLogFile=通信ログ.log\r\n' >"$INI"
app_start --port COM7 --start || finish
last=$(wait_status 1 'Port: COM7 open') || fail "the port did not open: $last"
expect_eq "CPU" 'KV\r\n' "$(replies CPU)"
check "the log under its Japanese name" wait_for_line "$APP_DIR/通信ログ.log" '< KV' 10
app_close

finish
