#!/usr/bin/env bash
# The main window under Wine: caption, client size, frame, every control's place,
# size, caption and style, Button4 hidden, the tab order, speed buttons that take
# no focus, the settings panel, and the settings file written at close.
source "$(dirname "$0")/lib.sh"
winenv_up win32-window || exit 1
veldrix_install
rm -f "$INI"

expect_ok "the window appears" veldrix_start
tree=$(inspect tree "$MAIN_TITLE")
top=$(head -1 <<<"$tree")
expect_eq "window class and caption" "$(field "$top" 2-3)" "TForm4	$MAIN_TITLE"
expect_eq "client area 440 x 552" "$(field "$top" 8-9)" "440	552"
style=$((16#$(field "$top" 10)))
# caption, system menu, minimize box and sizeable frame; no maximize box
expect_eq "title bar and frame" $((style & 0x00ce0000)) $((0x00ce0000))
expect_eq "no maximize box" $((style & 0x00010000)) 0

# First start without a settings file: centred on the 1600 x 1300 screen.
outer_w=$(field "$top" 6)
outer_h=$(field "$top" 7)
expect_eq "centred on the primary screen" "$(field "$top" 4-5)" "$(((1600 - outer_w) / 2))	$(((1300 - outer_h) / 2))"

# id|class|text|visible|left|top|width|height, rects in client coordinates.
# Ids are 1000 + the control's number in the program; GroupBox1's controls
# are given from the window's client area (the box is at 231, 296).
expected=$(cat <<'TABLE'
1027|TImage||1|8|8|217|536
1005|Button|+1|1|309|188|34|22
1006|Button|-1|1|349|188|35|22
1007|Button|+100|1|231|188|34|22
1008|Button|-100|1|271|188|35|22
1009|Button|+100|1|311|125|33|22
1010|Button|+1000|1|232|125|33|22
1011|Button|-100|1|349|125|35|22
1012|Button|-1000|1|270|125|35|22
1002|Button|先頭デバイス|1|357|94|75|25
1019|Edit|R000|1|231|98|120|21
1003|Button|現在値取得|0|357|216|75|25
1004|Button|反転|1|357|159|75|25
1028|Button|設定|1|231|296|201|248
1013|Button|更新|1|263|511|49|22
1014|Button|規定値に戻す|1|318|511|90|22
1015|Edit|1.000000|1|317|316|107|21
1016|Edit|475|1|317|343|107|21
1017|Edit|1188|1|317|370|107|21
1018|Edit|270|1|317|397|107|21
1021|Edit|220|1|317|424|107|21
1022|Edit|454|1|317|451|107|21
1023|Edit|10|1|317|478|107|21
1024|Edit|R000|1|231|161|120|21
1020|Edit||1|231|41|121|31
1001|Button|START|1|357|8|75|25
1025|Edit||1|358|41|74|31
TABLE
)
while IFS='|' read -r id cls text vis left topy width height; do
  line=$(control_line "$tree" "$id")
  expect_eq "control $id ($text)" "$(field "$line" 3-10 | cut -f1-3,5-8)" "$cls	$text	$vis	$left	$topy	$width	$height"
done <<<"$expected"

# Labels size to their caption; the aligned edge and the line stay where designed.
# id|caption|alignment|anchored edge|top|design width
labels=$(cat <<'TABLE'
2001|全体の尺度：|left|245|319|64
2002|captW :|right|309|346|38
2003|captH :|right|309|373|35
2004|captL :|right|309|400|33
2005|pickXOff0 :|right|309|426|53
2006|pickXOff1 :|right|309|453|53
2007|pickYOff :|right|309|481|47
TABLE
)
while IFS='|' read -r id text align edge topy width; do
  line=$(control_line "$tree" "$id")
  l=$(field "$line" 7); t=$(field "$line" 8); w=$(field "$line" 9); h=$(field "$line" 10)
  st=$((16#$(field "$line" 11)))
  expect_eq "label $id caption" "$(field "$line" 3-4)" "Static	$text"
  if [ "$align" = left ]; then
    expect_eq "label $id left edge, top, height, left-aligned" "$l $t $h $((st & 3))" "$edge $topy 13 0"
  else
    expect_eq "label $id right edge, top, height, right-aligned" "$((l + w)) $t $h $((st & 3))" "$edge $topy 13 2"
  fi
  if [ $((w - width)) -le 12 ] && [ $((width - w)) -le 12 ]; then pass "label $id width $w near $width"; else fail "label $id width $w far from $width"; fi
done <<<"$labels"

combo=$(control_line "$tree" 1026)
expect_eq "ComboBox1 place and size" "$(field "$combo" 3 ; field "$combo" 7-10)" "ComboBox
231	10	120	21"
expect_eq "ComboBox1 is a drop-down with an edit field" $((16#$(field "$combo" 11) & 3)) 2
combo_text=$(field "$combo" 4)
if [ -n "$(inspect items "$MAIN_TITLE" class=ComboBox)" ]; then
  expect_eq "with ports, the first entry is selected" "$combo_text" "$(inspect items "$MAIN_TITLE" class=ComboBox | head -1)"
else
  expect_eq "without ports, the design text" "$combo_text" "ComboBox1"
fi
if [[ "$combo_text" =~ ^COM[0-9]+\.$|^ComboBox1$ ]]; then pass "port entries read COMn."; else fail "port entry [$combo_text]"; fi

# Styles: tab stops, read-only, right-aligned geometry edits, speed buttons without focus.
has_style() { [ $((16#$(field "$(control_line "$tree" "$1")" 11) & $2)) -ne 0 ]; }
lacks_style() { ! has_style "$@"; }
for id in 1002 1019 1004 1024 1020 1001 1026 1015 1016 1017 1018 1021 1022 1023; do
  expect_ok "control $id is a tab stop" has_style "$id" 0x00010000
done
for id in 1005 1006 1007 1008 1009 1010 1011 1012 1013 1014 1025; do
  expect_ok "control $id is no tab stop" lacks_style "$id" 0x00010000
done
expect_ok "Edit12 is read-only" has_style 1025 0x0800
for id in 1015 1016 1017 1018 1021 1022 1023; do
  expect_ok "geometry edit $id is right-aligned" has_style "$id" 0x0002
done

# The Tab key: Button3, Edit5, Button5, the settings panel, Edit11, Edit7,
# Button1, ComboBox1 and round again; Button4 and Edit12 are passed over.
inspect focus >/dev/null 2>&1
inspect focus "$MAIN_TITLE"
walk=$(inspect focus-walk "$MAIN_TITLE" 15 | tr '\n' ' ')
expect_eq "tab order" "$walk" "1002 1019 1004 1015 1016 1017 1018 1021 1022 1023 1024 1020 1001 1026 1002 1019 "

# A speed button runs its handler and leaves the focus where it was.
inspect click "$MAIN_TITLE" id=1019  # Edit5
inspect click "$MAIN_TITLE" text=+1
after=$(inspect tree "$MAIN_TITLE")
expect_eq "SpeedButton1 steps the target device" "$(field "$(control_line "$after" 1024)" 4)" "R001"
expect_eq "the focus stays in Edit5" "$(inspect focus-walk "$MAIN_TITLE" 0 | tr -d '\n')" "1019"

# The settings panel: a new captW applied with 更新 reaches the settings file at exit.
inspect click "$MAIN_TITLE" id=1016
inspect key home
inspect key shift+end
inspect type 500
inspect click "$MAIN_TITLE" text=更新

screenshot "$MAIN_TITLE" "$WT_ROOT/build/screenshots/veldrix-window.png" &&
  pass "screenshot in build/screenshots/veldrix-window.png" || fail "screenshot"

inspect close "$MAIN_TITLE"
expect_ok "closing ends the program" veldrix_wait_exit 15
expect_eq "exit code" "$VELDRIX_EXIT" 0

port_index=-1
[ "$combo_text" != ComboBox1 ] && port_index=0
expected_ini=$(printf '[Form]\r\nLeft=%d\r\nTop=%d\r\n\r\n[COM]\r\nPortIndex=%d\r\n\r\n[Capt]\r\nScale=1\r\ncaptW=500\r\ncaptH=1188\r\ncaptL=270\r\npickXOff=454\r\npickXOff0=220\r\npickYOff=10\r\n' \
  $(((1600 - outer_w) / 2)) $(((1300 - outer_h) / 2)) "$port_index" | hex)
expect_eq "VELDRIX.ini beside the exe, keys in order" "$(hex <"$INI" 2>/dev/null)" "$expected_ini"

finish
