#!/usr/bin/env bash
# The main window under Wine: caption, client size with the status bar, frame, every control's place,
# size, caption and style, Button4 hidden, the tab order, speed buttons that take
# no focus, the settings panel, and the settings file written at close.
source "$(dirname "$0")/../lib.sh"
winenv_up win32-window || exit 1
app_install
rm -f "$INI"

check "the window appears" app_start
tree=$(inspect tree "$CAPTION")
top=$(head -1 <<<"$tree")
expect_eq "window class and caption" "TForm4	$CAPTION" "$(field "$top" 2-3)"
# The design's 440 x 552 with the status bar below it, across the whole width.
bar=$(tree_line "$tree" status_bar)
bar_height=$(field "$bar" 10)
expect_eq "status bar below the design area" "msctls_statusbar32	1	0	552	440" "$(field "$bar" 3,5,7-9)"
check "status bar has a height" test "${bar_height:-0}" -gt 0
expect_eq "client area 440 x 552 plus the status bar" "440	$((552 + bar_height))" "$(field "$top" 8-9)"
style=$((16#$(field "$top" 10)))
# caption, system menu, minimize box and sizeable frame; no maximize box
expect_eq "title bar and frame" $((0x00ce0000)) $((style & 0x00ce0000))
expect_eq "no maximize box" 0 $((style & 0x00010000))

# First start without a settings file: centred on the 1600 x 1300 screen.
outer_w=$(field "$top" 6)
outer_h=$(field "$top" 7)
expect_eq "centred on the primary screen" "$(((1600 - outer_w) / 2))	$(((1300 - outer_h) / 2))" "$(field "$top" 4-5)"

# name|class|text|visible|left|top|width|height, rects in client coordinates;
# the settings panel's controls are given from the window's client area (the
# panel is at 231, 296).
expected=$(cat <<'TABLE'
picture|TImage||1|8|8|217|536
target_plus_1|Button|+1|1|309|188|34|22
target_minus_1|Button|-1|1|349|188|35|22
target_plus_100|Button|+100|1|231|188|34|22
target_minus_100|Button|-100|1|271|188|35|22
head_plus_100|Button|+100|1|311|125|33|22
head_plus_1000|Button|+1000|1|232|125|33|22
head_minus_100|Button|-100|1|349|125|35|22
head_minus_1000|Button|-1000|1|270|125|35|22
enter_head|Button|先頭デバイス|1|357|94|75|25
head_device|Edit|R000|1|231|98|120|21
sample|Button|現在値取得|0|357|216|75|25
invert|Button|反転|1|357|159|75|25
settings_panel|Button|設定|1|231|296|201|248
apply_geometry|Button|更新|1|263|511|49|22
restore_geometry|Button|規定値に戻す|1|318|511|90|22
scale|Edit|1.000000|1|317|316|107|21
capture_width|Edit|475|1|317|343|107|21
capture_height|Edit|1188|1|317|370|107|21
capture_left|Edit|270|1|317|397|107|21
second_sample_x|Edit|220|1|317|424|107|21
first_sample_x|Edit|454|1|317|451|107|21
row_offset|Edit|10|1|317|478|107|21
target_device|Edit|R000|1|231|161|120|21
changed_device|Edit||1|231|41|121|31
start_stop|Button|START|1|357|8|75|25
changed_state|Edit||1|358|41|74|31
TABLE
)
while IFS='|' read -r name cls text vis left topy width height; do
  line=$(tree_line "$tree" "$name")
  expect_eq "$name ($text)" "$cls	$text	$vis	$left	$topy	$width	$height" "$(field "$line" 3-10 | cut -f1-3,5-8)"
done <<<"$expected"

# Labels size to their caption; the aligned edge and the line stay where designed.
# name|caption|alignment|anchored edge|top|design width
labels=$(cat <<'TABLE'
scale_label|全体の尺度：|left|245|319|64
capture_width_label|captW :|right|309|346|38
capture_height_label|captH :|right|309|373|35
capture_left_label|captL :|right|309|400|33
second_sample_x_label|pickXOff0 :|right|309|426|53
first_sample_x_label|pickXOff1 :|right|309|453|53
row_offset_label|pickYOff :|right|309|481|47
TABLE
)
while IFS='|' read -r name text align edge topy width; do
  line=$(tree_line "$tree" "$name")
  l=$(field "$line" 7); t=$(field "$line" 8); w=$(field "$line" 9); h=$(field "$line" 10)
  st=$((16#$(field "$line" 11)))
  expect_eq "$name caption" "Static	$text" "$(field "$line" 3-4)"
  if [ "$align" = left ]; then
    expect_eq "$name left edge, top, height, left-aligned" "$edge $topy 13 0" "$l $t $h $((st & 3))"
  else
    expect_eq "$name right edge, top, height, right-aligned" "$edge $topy 13 2" "$((l + w)) $t $h $((st & 3))"
  fi
  if [ $((w - width)) -le 12 ] && [ $((width - w)) -le 12 ]; then pass "$name width $w near $width"; else fail "$name width $w far from $width"; fi
done <<<"$labels"

combo=$(tree_line "$tree" port_choice)
expect_eq "port box place and size" "ComboBox
231	10	120	21" "$(field "$combo" 3 ; field "$combo" 7-10)"
expect_eq "port box is a drop-down with an edit field" 2 $((16#$(field "$combo" 11) & 3))
combo_text=$(field "$combo" 4)
items=$(inspect items "$CAPTION" name=port_choice)
if [ -n "$items" ]; then
  expect_eq "with ports, the first entry is selected" "$(head -1 <<<"$items")" "$combo_text"
else
  expect_eq "without ports, the design text" "ComboBox1" "$combo_text"
fi
if [[ "$combo_text" =~ ^COM[0-9]+\.$|^ComboBox1$ ]]; then pass "port entries read COMn."; else fail "port entry [$combo_text]"; fi

# Styles: tab stops, read-only, right-aligned geometry edits, speed buttons without focus.
has_style() { [ $((16#$(field "$(tree_line "$tree" "$1")" 11) & $2)) -ne 0 ]; }
lacks_style() { ! has_style "$@"; }
for name in enter_head head_device invert target_device changed_device start_stop port_choice \
            scale capture_width capture_height capture_left second_sample_x first_sample_x row_offset; do
  check "$name is a tab stop" has_style "$name" 0x00010000
done
for name in target_plus_1 target_minus_1 target_plus_100 target_minus_100 head_plus_100 head_plus_1000 \
            head_minus_100 head_minus_1000 apply_geometry restore_geometry changed_state; do
  check "$name is no tab stop" lacks_style "$name" 0x00010000
done
check "changed_state is read-only" has_style changed_state 0x0800
for name in scale capture_width capture_height capture_left second_sample_x first_sample_x row_offset; do
  check "geometry edit $name is right-aligned" has_style "$name" 0x0002
done

# The Tab key goes round the head entry, the inversion, the settings panel, the
# change display, START and the port box; the hidden sample button and the
# read-only state box are passed over.
inspect focus >/dev/null 2>&1
inspect focus "$CAPTION"
walk=$(inspect focus-walk "$CAPTION" 15 | tr '\n' ' ')
expect_eq "tab order" "enter_head head_device invert scale capture_width capture_height capture_left \
second_sample_x first_sample_x row_offset target_device changed_device start_stop port_choice enter_head head_device " "$walk"

# A speed button runs its handler and leaves the focus where it was.
inspect click "$CAPTION" name=head_device
inspect wait-focus "$CAPTION" name=head_device
inspect click "$CAPTION" name=target_plus_1
expect_eq "+1 steps the target device" "R001" "$(wait_text target_device R001)"
expect_eq "the focus stays in the head device box" "head_device" "$(inspect focus-walk "$CAPTION" 0 | tr -d '\n')"

# The settings panel: a new captW applied with 更新 reaches the settings file at exit.
set_field capture_width 500
inspect click "$CAPTION" name=apply_geometry

check "screenshot veldrix-window.png" screenshot veldrix-window.png "$CAPTION"

inspect close "$CAPTION"
check "closing ends the program" app_wait_exit 15
expect_eq "exit code" 0 "$APP_EXIT"

port_index=-1
[ "$combo_text" != ComboBox1 ] && port_index=0
expected_ini=$(printf '[Form]\r\nLeft=%d\r\nTop=%d\r\n\r\n[COM]\r\nPortIndex=%d\r\n\r\n[Capt]\r\nScale=1\r\ncaptW=500\r\ncaptH=1188\r\ncaptL=270\r\npickXOff=454\r\npickXOff0=220\r\npickYOff=10\r\n' \
  $(((1600 - outer_w) / 2)) $(((1300 - outer_h) / 2)) "$port_index" | hex)
expect_eq "VELDRIX.ini beside the exe, keys in order" "$expected_ini" "$(hex <"$INI" 2>/dev/null)"

finish
