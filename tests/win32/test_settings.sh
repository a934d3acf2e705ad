#!/usr/bin/env bash
# The settings file of the real program: found beside the exe, read at start
# (position, port entry, geometry, the regional decimal separator), written at
# exit with the restored position of a minimized window, and a file that cannot
# be written reported in the standard error box.
source "$(dirname "$0")/../lib.sh"
winenv_up win32-settings || exit 1
app_install

printf '[Form]\r\nLeft=100\r\nTop=50\r\n[COM]\r\nPortIndex=7\r\n[capt]\r\nScale=1.5\r\nCAPTW=500\r\ncaptH=abc\r\n' >"$INI"
check "the window appears" app_start
tree=$(inspect tree "$CAPTION")
expect_eq "placed where the file says" "100	50" "$(field "$(head -1 <<<"$tree")" 4-5)"
expect_eq "scale with the regional full stop" "1.500000" "$(field "$(tree_line "$tree" scale)" 4)"
expect_eq "captW read, names without regard to case" "500" "$(field "$(tree_line "$tree" capture_width)" 4)"
expect_eq "captH that does not parse keeps its default" "1188" "$(field "$(tree_line "$tree" capture_height)" 4)"
expect_eq "PortIndex past the list selects nothing" "ComboBox1" "$(field "$(tree_line "$tree" port_choice)" 4)"

# Moved, then minimized at exit: the position it is restored to is saved, not
# the one it was started at nor where a minimized window sits.
check "the window moves" inspect move "$CAPTION" 321 123
check "the window is minimized" inspect minimize "$CAPTION"
inspect close "$CAPTION"
check "the program ends" app_wait_exit 15
expect_eq "Left of the restored window" "Left=321" "$(grep -a '^Left=' "$INI" | tr -d '\r')"
expect_eq "Top of the restored window" "Top=123" "$(grep -a '^Top=' "$INI" | tr -d '\r')"
check "no selection saved as -1" grep -q $'^PortIndex=-1\r$' "$INI"
check "scale saved with the full stop" grep -q $'^Scale=1.5\r$' "$INI"

# A comma as the regional decimal separator: "1.5" no longer reads, "1,25" does.
wine reg add 'HKCU\Control Panel\International' /v sDecimal /t REG_SZ /d , /f >/dev/null 2>&1
check "the window appears (comma)" app_start
expect_eq "1.5 under a comma separator reads 1" "1,000000" "$(control_text scale)"
inspect close "$CAPTION"
app_wait_exit 15
sed -i 's/^Scale=.*\r$/Scale=1,25\r/' "$INI"
app_start
expect_eq "1,25 under a comma separator" "1,250000" "$(control_text scale)"
inspect close "$CAPTION"
app_wait_exit 15
check "scale saved with the comma" grep -q $'^Scale=1,25\r$' "$INI"
wine reg add 'HKCU\Control Panel\International' /v sDecimal /t REG_SZ /d . /f >/dev/null 2>&1

# The settings file cannot be written: the error box, then a regular exit.
rm -f "$INI"
mkdir "$INI"
check "the window appears (unwritable settings)" app_start
inspect close "$CAPTION"
check "the save error box appears" inspect wait "$BOX_TITLE" 10000 '#32770'
expect_eq "error box: icon, OK, path and message with a full stop" \
  'icon|OK|C:\veldrix\VELDRIX.ini に書き込めません.|' "$(box_contents | tr '\n' '|')"
inspect click "$BOX_TITLE" text=OK
check "the program then ends" app_wait_exit 15
expect_eq "exit code" 0 "$APP_EXIT"

finish
