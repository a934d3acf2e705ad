#!/usr/bin/env bash
# The settings file of the real program: found beside the exe, read at start
# (position, port entry, geometry, the regional decimal separator), written at
# exit with the restored position of a minimized window, and a file that cannot
# be written reported in the standard error box.
source "$(dirname "$0")/lib.sh"
winenv_up win32-settings || exit 1
veldrix_install

printf '[Form]\r\nLeft=100\r\nTop=50\r\n[COM]\r\nPortIndex=7\r\n[capt]\r\nScale=1.5\r\nCAPTW=500\r\ncaptH=abc\r\n' >"$INI"
expect_ok "the window appears" veldrix_start
tree=$(inspect tree "$MAIN_TITLE")
expect_eq "placed where the file says" "$(field "$(head -1 <<<"$tree")" 4-5)" "100	50"
expect_eq "scale with the regional full stop" "$(field "$(control_line "$tree" 1015)" 4)" "1.500000"
expect_eq "captW read, names without regard to case" "$(field "$(control_line "$tree" 1016)" 4)" "500"
expect_eq "captH that does not parse keeps its default" "$(field "$(control_line "$tree" 1017)" 4)" "1188"
expect_eq "PortIndex past the list selects nothing" "$(field "$(control_line "$tree" 1026)" 4)" "ComboBox1"

# Minimized at exit: the restored position is saved.
inspect minimize "$MAIN_TITLE"
sleep 0.5
inspect close "$MAIN_TITLE"
expect_ok "the program ends" veldrix_wait_exit 15
expect_ok "Left of the restored window" grep -q $'^Left=100\r$' "$INI"
expect_ok "Top of the restored window" grep -q $'^Top=50\r$' "$INI"
expect_ok "no selection saved as -1" grep -q $'^PortIndex=-1\r$' "$INI"
expect_ok "scale saved with the full stop" grep -q $'^Scale=1.5\r$' "$INI"

# A comma as the regional decimal separator: "1.5" no longer reads, "1,25" does.
wine reg add 'HKCU\Control Panel\International' /v sDecimal /t REG_SZ /d , /f >/dev/null 2>&1
expect_ok "the window appears (comma)" veldrix_start
expect_eq "1.5 under a comma separator reads 1" "$(control_text 1015)" "1,000000"
inspect close "$MAIN_TITLE"
veldrix_wait_exit 15
sed -i 's/^Scale=.*\r$/Scale=1,25\r/' "$INI"
veldrix_start
expect_eq "1,25 under a comma separator" "$(control_text 1015)" "1,250000"
inspect close "$MAIN_TITLE"
veldrix_wait_exit 15
expect_ok "scale saved with the comma" grep -q $'^Scale=1,25\r$' "$INI"
wine reg add 'HKCU\Control Panel\International' /v sDecimal /t REG_SZ /d . /f >/dev/null 2>&1

# The settings file cannot be written: the error box, then a regular exit.
rm -f "$INI"
mkdir "$INI"
expect_ok "the window appears (unwritable settings)" veldrix_start
inspect close "$MAIN_TITLE"
expect_ok "the save error box appears" inspect wait "$BOX_TITLE" 10000 '#32770'
expect_eq "error box: icon, OK, path and message with a full stop" "$(box_contents | tr '\n' '|')" \
  'icon|OK|C:\veldrix\VELDRIX.ini に書き込めません.|'
inspect click "$BOX_TITLE" text=OK
expect_ok "the program then ends" veldrix_wait_exit 15
expect_eq "exit code" "$VELDRIX_EXIT" 0

finish
