#!/usr/bin/env bash
# At 144 DPI the window and every control are scaled from their 96-DPI design:
# client 660 x 828, places and sizes multiplied by 1.5 (rounded as MulDiv does),
# controls of GroupBox1 placed from the scaled box.
source "$(dirname "$0")/lib.sh"
winenv_up win32-dpi || exit 1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
veldrix_install

expect_ok "the window appears" veldrix_start
tree=$(inspect tree "$MAIN_TITLE")
expect_eq "client area 660 x 828" "$(field "$(head -1 <<<"$tree")" 8-9)" "660	828"

s() { echo $((($1 * 144 + 48) / 96)); }
# id|in group box|left|top|width|height, design units
while IFS='|' read -r id boxed left topy width height; do
  x=$(s "$left")
  y=$(s "$topy")
  if [ "$boxed" = 1 ]; then
    x=$(($(s 231) + x))
    y=$(($(s 296) + y))
  fi
  expect_eq "control $id scaled" "$(field "$(control_line "$tree" "$id")" 7-10)" "$x	$y	$(s "$width")	$(s "$height")"
done <<'TABLE'
1027|0|8|8|217|536
1001|0|357|8|75|25
1002|0|357|94|75|25
1005|0|309|188|34|22
1019|0|231|98|120|21
1020|0|231|41|121|31
1025|0|358|41|74|31
1026|0|231|10|120|21
1028|0|231|296|201|248
1015|1|86|20|107|21
1023|1|86|182|107|21
1014|1|87|215|90|22
TABLE

inspect close "$MAIN_TITLE"
expect_ok "closing ends the program" veldrix_wait_exit 15
finish
