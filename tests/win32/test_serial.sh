#!/usr/bin/env bash
# VELDRIX.exe on pty COM ports under Wine: the port list, START/STOP, line
# framing and replies byte for byte, failed opens, the port selection dialog
# for port 0, a port that vanishes while open, and closing while running.
# (Wine does not refuse a second exclusive open of a COM port, so a port held
# by another program cannot be shown here.)
source "$(dirname "$0")/../lib.sh"
winenv_up win32-serial || exit 1
app_install

# COM8 existed and is gone (its device vanished): not listed, and its open fails.
winenv_com 8
winenv_kill_com 8
winenv_com 7
peer_open

check "the window appears" app_start
items=$(inspect items "$CAPTION" class=ComboBox)
check "COM7. is listed" grep -qx 'COM7\.' <<<"$items"
check "COM8., whose device is gone, is not listed" bash -c '! grep -q "^COM8" <<<"$1"' _ "$items"

check "COM8. typed into the port box" set_port_text "COM8."
check "START clicked" inspect click "$CAPTION" text=START
check "the open error box appears" inspect wait "$BOX_TITLE" 10000 '#32770'
expect_eq "box text, no icon" "OK|ComPort Open Error|" "$(box_contents | tr '\n' '|')"
check "its OK closes it" box_ok
expect_eq "running without port: STOP" "STOP" "$(wait_text start_stop STOP)"
expect_eq "the port box stays enabled" 1 "$(control_enabled port_choice)"
check "STOP clicked" inspect click "$CAPTION" text=STOP
expect_eq "STOP after a failed open" "START" "$(wait_text start_stop START)"

# A port that does not exist at all.
check "COM31. typed into the port box" set_port_text "COM31."
check "START clicked" inspect click "$CAPTION" text=START
check "the open error box for a missing port" inspect wait "$BOX_TITLE" 10000 '#32770'
check "its OK closes it" box_ok
expect_eq "running without the missing port: STOP" "STOP" "$(wait_text start_stop STOP)"
check "STOP clicked" inspect click "$CAPTION" text=STOP
expect_eq "STOP after the missing port" "START" "$(wait_text start_stop START)"

# The real port.
check "COM7. typed into the port box" set_port_text "COM7."
check "START clicked" inspect click "$CAPTION" text=START
expect_eq "running: STOP" "STOP" "$(wait_text start_stop STOP)"
expect_eq "the port box disabled while the port is open" 0 "$(control_enabled port_choice)"

peer_send 'CP'
check "the line's first bytes read on their own" peer_taken
peer_send 'U\r\n'
expect_eq "CPU in two reads of the port" "$(hex_of 'KV\r\n')" "$(peer_read 4)"
peer_send 'CPU\r\nREAD\r\n'
expect_eq "two lines in one chunk, two replies in order" "$(hex_of 'KV\r\nR000    0000000000000000\r\n')" "$(peer_read 30)"
# Nothing more came: the next bytes are the next line's reply.
peer_send 'CPU\r\n'
expect_eq "nothing more: the next reply follows at once" "$(hex_of 'KV\r\n')" "$(peer_read 4)"
peer_send 'CPU\nREAD\r\n'
expect_eq "a lone LF does not end a line" "$(hex_of '??\r\n')" "$(peer_read 4)"
peer_send '\r\n'
expect_eq "an empty line is answered" "$(hex_of '??\r\n')" "$(peer_read 4)"

check "STOP clicked" inspect click "$CAPTION" text=STOP
expect_eq "STOP" "START" "$(wait_text start_stop START)"
expect_eq "the port box enabled again" 1 "$(control_enabled port_choice)"
peer_send 'CPU\r\n'
expect_eq "no reply while stopped" "" "$(peer_read 4 1)"

# Port 0: the selection dialog. Cancel makes the open fail.
check "COM0. typed into the port box" set_port_text "COM0."
check "START clicked" inspect click "$CAPTION" text=START
check "the Select Port dialog appears" inspect wait "Select Port" 10000 '#32770'
dialog=$(inspect tree "Select Port" '#32770' | cut -f4 | tail -n +2 | tr '\n' '|')
check "dialog texts" grep -q "^The configured serial port is not valid.|Please choose another port.|COM[0-9]*|.*OK|Cancel|$" <<<"$dialog"
choices=$(inspect items "Select Port" class=ComboBox)
check "COM7 offered" grep -qx COM7 <<<"$choices"
check "the vanished COM8 not offered" bash -c '! grep -qx COM8 <<<"$1"' _ "$choices"
expect_eq "first entry preselected" "$(head -1 <<<"$choices")" "$(inspect text "Select Port" class=ComboBox)"
check "Cancel clicked" inspect click "Select Port" text=Cancel
check "Cancel: the open error box" inspect wait "$BOX_TITLE" 10000 '#32770'
check "its OK closes it" box_ok
check "STOP clicked" inspect click "$CAPTION" text=STOP
expect_eq "STOP after the cancelled selection" "START" "$(wait_text start_stop START)"

# Port 0 again, COM7 chosen with the keyboard and OK: the port opens.
check "START clicked" inspect click "$CAPTION" text=START
check "the Select Port dialog appears again" inspect wait "Select Port" 10000 '#32770'
position=$(grep -nx COM7 <<<"$choices" | cut -d: -f1)
for _ in $(seq 2 "$position"); do inspect key down; done
expect_eq "COM7 chosen with the keyboard" COM7 "$(inspect text "Select Port" class=ComboBox)"
check "OK clicked" inspect click "Select Port" text=OK
check "the dialog closes" inspect gone "Select Port" 5000
expect_eq "the chosen port runs" "STOP" "$(wait_text start_stop STOP)"
peer_send 'CPU\r\n'
expect_eq "reply on the chosen port" "$(hex_of 'KV\r\n')" "$(peer_read 4)"

# The port vanishes while open: no crash, no busy loop, STOP still works.
peer_close
winenv_kill_com 7
pid=$(app_linux_pid)
# Measured once VELDRIX has found the port gone (what it does then is not measured).
last=$(wait_status 1 'Port: COM7 gone*') || fail "the vanished port never showed in the status bar: $last"
before=$(cpu_ticks "$pid")
sleep 3  # the span measured
after=$(cpu_ticks "$pid")
check "still running after the port vanished" app_alive
if [ $((after - before)) -lt 60 ]; then pass "idle: $((after - before)) ticks of CPU in 3 s"; else fail "busy: $((after - before)) ticks of CPU in 3 s"; fi
check "STOP clicked" inspect click "$CAPTION" text=STOP
expect_eq "STOP after the port vanished" "START" "$(wait_text start_stop START)"

# Closing the window while the port is open: the port is closed, settings saved.
winenv_com 9
peer_open
check "COM9. typed into the port box" set_port_text "COM9."
check "START clicked" inspect click "$CAPTION" text=START
expect_eq "running on COM9" "STOP" "$(wait_text start_stop STOP)"
peer_send 'CPU\r\n'
expect_eq "reply on COM9 (typed, not listed)" "$(hex_of 'KV\r\n')" "$(peer_read 4)"
check "the window's close" inspect close "$CAPTION"
check "closing while running ends the program" app_wait_exit 15
expect_eq "exit code" 0 "$APP_EXIT"
check "settings saved" grep -q '^PortIndex=' "$INI"
peer_close

finish
