#!/usr/bin/env bash
# Closing VELDRIX writes its settings file beside the exe, sections and keys in
# order, other lines kept; the next start takes the values.
set -u
source "$(dirname "$0")/lib.sh"

e2e_up settings || e2e_finish
ini="$E2E_DIR/app/VELDRIX.ini"
printf '; kept by hand\r\n[Other]\r\nKey=1\r\n[capt]\r\nSCALE=1.25\r\ncaptw=$1F4\r\n[Form]\r\nLeft=1000\r\nTop=30\r\n' >"$ini"

e2e_start_app || e2e_finish
tree=$(e2e_inspect tree "$E2E_TITLE")
window=$(grep '^window' <<<"$tree")
e2e_expect_eq "window placed from the file" "1000 30" "$(cut -f4,5 <<<"$window" | tr '\t' ' ')"
edits=$(awk -F'\t' '$3 == "Edit" && $4 ~ /^[-0-9.,]+$/ {print $4}' <<<"$tree" | tr '\n' ' ')
e2e_expect_match "geometry shown from the file" '1\.250000 500 1188 270 220 454 10' "$edits"
e2e_close_app

expected=$'; kept by hand\r\n[Other]\r\nKey=1\r\n[capt]\r\nSCALE=1.25\r\ncaptw=500\r\ncaptH=1188\r\ncaptL=270\r\npickXOff=454\r\npickXOff0=220\r\npickYOff=10\r\n[Form]\r\nLeft=1000\r\nTop=30\r\n\r\n[COM]\r\nPortIndex='
actual=$(cat "$ini"; echo x)
actual=${actual%x}
# Which port entry is first depends on the serial devices Wine finds here.
e2e_expect_eq "settings file after exit" "$expected" "${actual%PortIndex=*}PortIndex="
e2e_expect_match "port index saved" $'PortIndex=(0|-1)\r\n$' "$actual"

# A fresh file: sections Form, COM, Capt with the keys in order.
rm -f "$ini"
e2e_start_app || e2e_finish
e2e_close_app
keys=$(tr -d '\r' <"$ini" | sed -e 's/=.*//' | tr '\n' ' ')
e2e_expect_eq "new file layout" "[Form] Left Top  [COM] PortIndex  [Capt] Scale captW captH captL pickXOff pickXOff0 pickYOff " "$keys"
e2e_expect_match "unchanged geometry saved" $'Scale=1\r\ncaptW=475\r\ncaptH=1188\r\ncaptL=270\r\npickXOff=454\r\npickXOff0=220\r\npickYOff=10' "$(cat "$ini")"

e2e_finish
