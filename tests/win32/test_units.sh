#!/usr/bin/env bash
# The unit tests of the Windows layer (win32_tests.exe) under Wine, with a pty
# pair whose two ends are COM5 and COM6, and COM7 a device that is no serial port.
source "$(dirname "$0")/../lib.sh"
winenv_up win32-units || exit 1
winenv_com 5 || exit 1
ln -sfn "$WINENV_PEER" "$WINEPREFIX/dosdevices/com6"
ln -sfn /dev/null "$WINEPREFIX/dosdevices/com7"
VELDRIX_TEST_COM=5 VELDRIX_TEST_PEER_COM=6 VELDRIX_TEST_NOT_A_PORT_COM=7 wine "$WIN_DIR/win32_tests.exe"
