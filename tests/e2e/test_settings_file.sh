#!/usr/bin/env bash
# Closing VELDRIX writes its settings file beside the exe, sections and keys in
# order, other lines kept (also those edited while it ran); the next start takes
# the values.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up settings || finish
ini="$INI"
printf '; kept by hand\r\n[Other]\r\nKey=1\r\n[capt]\r\nSCALE=1.25\r\ncaptw=$1F4\r\n[Form]\r\nLeft=1000\r\nTop=30\r\n' >"$ini"

app_start || finish
tree=$(inspect tree "$CAPTION")
window=$(grep '^window' <<<"$tree")
expect_eq "window placed from the file" "1000 30" "$(cut -f4,5 <<<"$window" | tr '\t' ' ')"
edits=$(for name in scale capture_width capture_height capture_left second_sample_x first_sample_x row_offset; do
  field "$(tree_line "$tree" "$name")" 4
done | tr '\n' ' ')
expect_eq "geometry shown from the file" '1.250000 500 1188 270 220 454 10 ' "$edits"
# COM7 is always listed here; without PortIndex in the file the first entry is chosen.
items=$(inspect items "$CAPTION" name=port_choice)
com7=$(grep -nx 'COM7\.' <<<"$items" | cut -d: -f1)
check "COM7. is listed" [ -n "$com7" ]
expect_eq "the first entry is chosen" "$(head -n 1 <<<"$items")" "$(field "$(tree_line "$tree" port_choice)" 4)"
app_close

expected=$'; kept by hand\r\n[Other]\r\nKey=1\r\n[capt]\r\nSCALE=1.25\r\ncaptw=500\r\ncaptH=1188\r\ncaptL=270\r\npickXOff=454\r\npickXOff0=220\r\npickYOff=10\r\n[Form]\r\nLeft=1000\r\nTop=30\r\n\r\n[COM]\r\nPortIndex='
actual=$(cat "$ini"; echo x)
actual=${actual%x}
expect_eq "settings file after exit" "${expected}0"$'\r\n' "$actual"

# The user picks COM7. from the list with the keyboard: its position is saved.
app_start || finish
inspect click "$CAPTION" name=port_choice
inspect wait-focus "$CAPTION" name=port_choice
for _ in $(seq 2 "$com7"); do inspect key down; done
expect_eq "COM7. chosen" "COM7." "$(wait_text port_choice COM7.)"
app_close
expect_eq "PortIndex of COM7." "PortIndex=$((com7 - 1))" "$(grep -a '^PortIndex=' "$ini" | tr -d '\r')"

# The user edits the file while VELDRIX runs: [Service] keys changed and added,
# a key and a comment of the user's own. At exit only VELDRIX's keys change: the
# moved window, and captW, which did not parse, with the value in use.
printf '[Form]\r\nLeft=1000\r\nTop=30\r\n[Service]\r\nAutoStart=0\r\nIntervalMs=100\r\n[capt]\r\ncaptW=abc\r\n' >"$ini"
app_start || finish
edited=$'; rig 3, edited while VELDRIX ran\r\n[Form]\r\nLeft=1000\r\nTop=30\r\n[Service]\r\nAutoStart=1\r\nIntervalMs=250\r\nTcpPort=5020\r\nRigName=line 3\r\n[capt]\r\ncaptW=abc\r\n'
printf '%s' "$edited" >"$ini"
check "the window moves" inspect move "$CAPTION" 1040 20
app_close
expected=${edited/Left=1000$'\r\n'Top=30/Left=1040$'\r\n'Top=20}
expected=${expected/captW=abc/captW=475}$'Scale=1\r\ncaptH=1188\r\ncaptL=270\r\npickXOff=454\r\npickXOff0=220\r\npickYOff=10\r\n\r\n[COM]\r\nPortIndex=0\r\n'
actual=$(cat "$ini"; echo x)
actual=${actual%x}
expect_eq "edits made during the run kept, own keys written" "$expected" "$actual"

# A fresh file: sections Form, COM, Capt with the keys in order.
rm -f "$ini"
app_start || finish
app_close
keys=$(tr -d '\r' <"$ini" | sed -e 's/=.*//' | tr '\n' ' ')
expect_eq "new file layout" "[Form] Left Top  [COM] PortIndex  [Capt] Scale captW captH captL pickXOff pickXOff0 pickYOff " "$keys"
expect_match "unchanged geometry saved" $'Scale=1\r\ncaptW=475\r\ncaptH=1188\r\ncaptL=270\r\npickXOff=454\r\npickXOff0=220\r\npickYOff=10' "$(cat "$ini")"

finish
