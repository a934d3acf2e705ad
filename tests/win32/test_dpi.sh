#!/usr/bin/env bash
# At 144 DPI the window and every control are scaled from their 96-DPI design:
# client 660 x 828 plus the status bar, places and sizes multiplied by 1.5 (rounded as MulDiv does),
# controls of the settings panel placed from the scaled panel.
source "$(dirname "$0")/../lib.sh"
winenv_up win32-dpi || exit 1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
app_install

check "the window appears" app_start
tree=$(inspect tree "$CAPTION")
bar=$(tree_line "$tree" status_bar)
bar_height=$(field "$bar" 10)
expect_eq "status bar below the scaled design area" "0	828	660" "$(field "$bar" 7-9)"
check "status bar taller than at 96 DPI" test "${bar_height:-0}" -gt 20
expect_eq "client area 660 x 828 plus the status bar" "660	$((828 + bar_height))" "$(field "$(head -1 <<<"$tree")" 8-9)"

s() { echo $((($1 * 144 + 48) / 96)); }
# name|in the settings panel|left|top|width|height, design units
while IFS='|' read -r name boxed left topy width height; do
  x=$(s "$left")
  y=$(s "$topy")
  if [ "$boxed" = 1 ]; then
    x=$(($(s 231) + x))
    y=$(($(s 296) + y))
  fi
  expect_eq "$name scaled" "$x	$y	$(s "$width")	$(s "$height")" "$(field "$(tree_line "$tree" "$name")" 7-10)"
done <<'TABLE'
picture|0|8|8|217|536
start_stop|0|357|8|75|25
enter_head|0|357|94|75|25
target_plus_1|0|309|188|34|22
head_device|0|231|98|120|21
changed_device|0|231|41|121|31
changed_state|0|358|41|74|31
port_choice|0|231|10|120|21
settings_panel|0|231|296|201|248
scale|1|86|20|107|21
row_offset|1|86|182|107|21
restore_geometry|1|87|215|90|22
TABLE

inspect close "$CAPTION"
check "closing ends the program" app_wait_exit 15
finish
