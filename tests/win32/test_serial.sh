#!/usr/bin/env bash
# VELDRIX.exe on pty COM ports under Wine: the port list, START/STOP, line
# framing and replies byte for byte, failed opens, the port selection dialog
# for port 0, a port that vanishes while open, and closing while running.
# (Wine does not refuse a second exclusive open of a COM port, so a port held
# by another program cannot be shown here.)
source "$(dirname "$0")/lib.sh"
winenv_up win32-serial || exit 1
veldrix_install

# COM8 existed and is gone (its device vanished): not listed, and its open fails.
winenv_com 8
winenv_kill_com 8
winenv_com 7
peer_open

expect_ok "the window appears" veldrix_start
items=$(inspect items "$MAIN_TITLE" class=ComboBox)
expect_ok "COM7. is listed" grep -qx 'COM7\.' <<<"$items"
expect_ok "COM8., whose device is gone, is not listed" bash -c '! grep -q "^COM8" <<<"$1"' _ "$items"

set_port_text "COM8."
inspect click "$MAIN_TITLE" text=START
expect_ok "the open error box appears" inspect wait "$BOX_TITLE" 10000 '#32770'
expect_eq "box text, no icon" "$(box_contents | tr '\n' '|')" "OK|ComPort Open Error|"
inspect click "$BOX_TITLE" text=OK
inspect gone "$BOX_TITLE" 5000
expect_eq "running without port: STOP" "$(control_text 1001)" "STOP"
expect_eq "ComboBox1 stays enabled" "$(control_enabled 1026)" 1
inspect click "$MAIN_TITLE" text=STOP
expect_eq "STOP after a failed open" "$(control_text 1001)" "START"

# A port that does not exist at all.
set_port_text "COM31."
inspect click "$MAIN_TITLE" text=START
expect_ok "the open error box for a missing port" inspect wait "$BOX_TITLE" 10000 '#32770'
inspect click "$BOX_TITLE" text=OK
inspect gone "$BOX_TITLE" 5000
inspect click "$MAIN_TITLE" text=STOP

# The real port.
set_port_text "COM7."
inspect click "$MAIN_TITLE" text=START
expect_eq "running: STOP" "$(control_text 1001)" "STOP"
expect_eq "ComboBox1 disabled while the port is open" "$(control_enabled 1026)" 0

peer_send 'CP'
sleep 0.3
peer_send 'U\r\n'
expect_eq "CPU in two chunks" "$(peer_read 4)" "$(hex_of 'KV\r\n')"
peer_send 'CPU\r\nREAD\r\n'
expect_eq "two lines in one chunk, two replies in order" "$(peer_read 30)" "$(hex_of 'KV\r\nR000    0000000000000000\r\n')"
expect_eq "nothing more" "$(peer_read 1 1)" ""
peer_send 'CPU\nREAD\r\n'
expect_eq "a lone LF does not end a line" "$(peer_read 4)" "$(hex_of '??\r\n')"
peer_send '\r\n'
expect_eq "an empty line is answered" "$(peer_read 4)" "$(hex_of '??\r\n')"

inspect click "$MAIN_TITLE" text=STOP
expect_eq "STOP" "$(control_text 1001)" "START"
expect_eq "ComboBox1 enabled again" "$(control_enabled 1026)" 1
peer_send 'CPU\r\n'
expect_eq "no reply while stopped" "$(peer_read 4 1)" ""

# Port 0: the selection dialog. Cancel makes the open fail.
set_port_text "COM0."
inspect click "$MAIN_TITLE" text=START
expect_ok "the Select Port dialog appears" inspect wait "Select Port" 10000 '#32770'
dialog=$(inspect tree "Select Port" '#32770' | cut -f4 | tail -n +2 | tr '\n' '|')
expect_ok "dialog texts" grep -q "^The configured serial port is not valid.|Please choose another port.|COM[0-9]*|.*OK|Cancel|$" <<<"$dialog"
choices=$(inspect items "Select Port" class=ComboBox)
expect_ok "COM7 offered" grep -qx COM7 <<<"$choices"
expect_ok "the vanished COM8 not offered" bash -c '! grep -qx COM8 <<<"$1"' _ "$choices"
expect_eq "first entry preselected" "$(inspect tree "Select Port" '#32770' | grep -P '\tComboBox\t' | cut -f4)" "$(head -1 <<<"$choices")"
inspect click "Select Port" text=Cancel
expect_ok "Cancel: the open error box" inspect wait "$BOX_TITLE" 10000 '#32770'
inspect click "$BOX_TITLE" text=OK
inspect gone "$BOX_TITLE" 5000
inspect click "$MAIN_TITLE" text=STOP

# Port 0 again, COM7 chosen with the keyboard and OK: the port opens.
inspect click "$MAIN_TITLE" text=START
inspect wait "Select Port" 10000 '#32770'
position=$(grep -nx COM7 <<<"$choices" | cut -d: -f1)
for _ in $(seq 2 "$position"); do inspect key down; done
inspect click "Select Port" text=OK
inspect gone "Select Port" 5000
expect_eq "the chosen port runs" "$(control_text 1001)" "STOP"
peer_send 'CPU\r\n'
expect_eq "reply on the chosen port" "$(peer_read 4)" "$(hex_of 'KV\r\n')"

# The port vanishes while open: no crash, no busy loop, STOP still works.
peer_close
winenv_kill_com 7
sleep 1
before=$(cpu_ticks "$VELDRIX_PID")
sleep 3
after=$(cpu_ticks "$VELDRIX_PID")
expect_ok "still running after the port vanished" veldrix_alive
if [ $((after - before)) -lt 60 ]; then pass "idle: $((after - before)) ticks of CPU in 3 s"; else fail "busy: $((after - before)) ticks of CPU in 3 s"; fi
inspect click "$MAIN_TITLE" text=STOP
expect_eq "STOP after the port vanished" "$(control_text 1001)" "START"

# Closing the window while the port is open: the port is closed, settings saved.
winenv_com 9
peer_open
set_port_text "COM9."
inspect click "$MAIN_TITLE" text=START
peer_send 'CPU\r\n'
expect_eq "reply on COM9 (typed, not listed)" "$(peer_read 4)" "$(hex_of 'KV\r\n')"
inspect close "$MAIN_TITLE"
expect_ok "closing while running ends the program" veldrix_wait_exit 15
expect_eq "exit code" "$VELDRIX_EXIT" 0
expect_ok "settings saved" grep -q '^PortIndex=' "$INI"
peer_close

finish
