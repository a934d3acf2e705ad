#!/usr/bin/env bash
# The release as a user gets it: the zip holds the seven files, in the form a
# Windows user opens them (stripped programs that import only Windows' DLLs,
# CR LF text, the guides with a byte-order mark); unpacked into an empty folder
# of a private Wine prefix, `cmd /c selftest.cmd` passes every step and exits 0;
# with a VELDRIX or a batch monitor already open, it says so and exits 3
# without touching them.
# usage: test_selftest.sh VELDRIX-<version>.zip PART   (run by CTest as dist.PART)
#   zip        the zip's contents (no Wine)
#   selftest   selftest.cmd passes, and again when the first of its TCP ports is
#              taken; with a VELDRIX or a batch monitor already open, it refuses
# (The runs of selftest.cmd share its fixed TCP ports on 127.0.0.1: one after another.)
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

usage="usage: test_selftest.sh VELDRIX-VERSION.zip zip|selftest"
zip=${1:?$usage}
part=${2:?$usage}
[ -f "$zip" ] || { echo "missing $zip: the Windows build makes it (make dist)"; exit 1; }
work=$(work_dir "dist-$part") || exit 1
at_exit 'rm -rf "$work"'

zip_contents() {
  # --- the zip's contents ------------------------------------------------------------
  unpacked="$work/zip"
  python3 "$TESTS_DIR/dist/zip_checks.py" list-and-extract "$zip" "$unpacked" >"$work/names.txt"
  check "the zip holds the seven files, flat" \
    diff <(printf '%s\n' VELDRIX.exe probe.exe monitor-sim.exe README.txt README-ja.txt selftest.cmd LICENSE) \
    "$work/names.txt"

  # same_program A B: two PE files alike but for the link time stamp and the checksum,
  # which strip writes anew each time.
  same_program() { python3 "$TESTS_DIR/dist/zip_checks.py" same-program "$1" "$2"; }

  allowed=$(grep -v '^#' "$VELDRIX_ROOT/tests/win32/allowed_dlls.txt" | paste -sd'|')
  allowed="^($allowed)\.DLL$"
  for exe in VELDRIX.exe probe.exe monitor-sim.exe; do
    f="$unpacked/$exe"
    check "$exe: no symbol table" eval "x86_64-w64-mingw32-nm '$f' 2>&1 | grep -q 'no symbols'"
    imports=$(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z')
    check "$exe: imports only Windows' own DLLs ($(echo $imports))" \
      eval "[ -n '$imports' ] && ! grep -qvE '$allowed' <<<'$imports'"
    # The very program of this build, stripped.
    x86_64-w64-mingw32-strip -o "$work/$exe.stripped" "$WIN_DIR/$exe"
    check "$exe: the build's own, stripped" same_program "$work/$exe.stripped" "$f"
  done

  # crlf_of FILE: the file's lines end CR LF, every one, and none is a lone CR or LF.
  crlf_only() { python3 "$TESTS_DIR/dist/zip_checks.py" crlf-only "$1"; }
  # same_text ZIPPED SOURCE [BOM]: the zipped file is the source with CR LF line ends (and a BOM).
  same_text() { python3 "$TESTS_DIR/dist/zip_checks.py" same-text "$1" "$2" "${3:-}"; }
  for f in README.txt README-ja.txt selftest.cmd LICENSE; do
    check "$f: CR LF line ends only" crlf_only "$unpacked/$f"
  done
  check "README-ja.txt: docs/README-ja.txt, UTF-8 with a byte-order mark" \
    same_text "$unpacked/README-ja.txt" "$VELDRIX_ROOT/docs/README-ja.txt" bom
  check "selftest.cmd: dist/selftest.cmd" same_text "$unpacked/selftest.cmd" "$VELDRIX_ROOT/dist/selftest.cmd"
  check "LICENSE: the MIT licence of the project" \
    eval "same_text '$unpacked/LICENSE' '$VELDRIX_ROOT/LICENSE' && grep -q 'MIT License' '$unpacked/LICENSE'"
  # README.txt: the user part of README.md, its sections in order, the rest left out.
  python3 "$TESTS_DIR/dist/zip_checks.py" readme "$unpacked/README.txt" >"$work/readme-check.txt" 2>&1
  check "README.txt: the user part of README.md, with a byte-order mark" grep -qx 'readme ok' "$work/readme-check.txt" ||
    cat "$work/readme-check.txt"
}

# --- selftest.cmd under Wine, in the folder the zip was unpacked into ---------------
# selftest_world: the test's Wine world with the zip unpacked into an empty folder
# whose name has a space, as Explorer's "Extract All" often gives.
# Its TCP ports are its own, set where the file says to: a test of another build
# tree on this machine may run selftest.cmd at the same time, and with the same
# ports its probe could reach the other VELDRIX.
selftest_world() {
  winenv_up "dist-$part" || { echo "winenv_up failed"; exit 1; }
  folder="$WINEPREFIX/drive_c/Users Tests/VELDRIX release"
  mkdir -p "$folder"
  python3 "$TESTS_DIR/dist/zip_checks.py" list-and-extract "$zip" "$folder" >/dev/null
  local ports
  ports=$(python3 "$TESTS_DIR/tcp_peer.py" free-port 5 | paste -sd' ')
  sed -i "s/^set \"PORTS=[0-9 ]*\"\r\$/set \"PORTS=$ports\"\r/" "$folder/selftest.cmd"
  check "selftest.cmd set to the free ports $ports" grep -q "^set \"PORTS=$ports\"" "$folder/selftest.cmd"
}

# run_selftest OUT: runs it as `cmd /c selftest.cmd` in its folder (its input from
# nowhere, as from a script); the exit code in SELFTEST_EXIT.
run_selftest() {
  local start=$SECONDS
  (cd "$folder" && exec wine cmd /c selftest.cmd </dev/null >"$1" 2>&1)
  SELFTEST_EXIT=$?
  tr -d '\r' <"$1" >"$1.txt"
  log "selftest.cmd ended with $SELFTEST_EXIT after $((SECONDS - start)) s"
}
# What the steps print when monitor-sim's whole window is on the screen.
cat >"$work/expected-steps.txt" <<'EOF'
PASS  1. CPU answered KV
PASS  2. READ: head R000, R000 R003 R015 ON, words 8009 0084
PASS  3. DEVN R100 answered OK, monitor-sim shows head R100
PASS  4. READ: head R100, R102 R107 ON, words 0084 0000
PASS  5. BTRV R105 answered OK, monitor-sim shows R105 ON
PASS  6. READ: head R100, R102 R105 R107 ON, words 00A4 0000
PASS  7. STAT answered OK
PASS  8. closed: VELDRIX saved selftest.ini and ended, monitor-sim ended
EOF

selftest_passes() {
  # --- it passes ----------------------------------------------------------------------
  run_selftest "$work/run1"
  check "selftest.cmd exits 0" [ "$SELFTEST_EXIT" -eq 0 ] || cat "$work/run1.txt"
  # STAT's age changes from run to run: its line is compared up to the age.
  grep -E '^(PASS|FAIL) ' "$work/run1.txt" | sed -E 's/^(PASS  7\. STAT answered OK) .*/\1/' >"$work/steps1.txt"
  check "every step passed, in order, with the words monitor-sim shows" diff "$work/expected-steps.txt" "$work/steps1.txt"
  check "STAT: a live sample, its age in ms" \
    grep -qE '^PASS  7\. STAT answered OK [0-9]{5}: the last sample is [0-9]+ ms old$' "$work/run1.txt"
  check "the last line says it passed" \
    [ "$(grep -v '^\s*$' "$work/run1.txt" | grep -v '^Press any key' | tail -n 1)" = "SELF-TEST PASSED: all 8 steps passed." ]
  check "no window of either program is left" eval 'inspect gone "$MONITOR_TITLE" 5000 && inspect gone "$CAPTION" 5000'
  check "VELDRIX wrote the self-test's own settings file at exit" \
    grep -q '^\[Capt\]' "$folder/selftest.ini"
  check "no VELDRIX.ini made beside it" [ ! -e "$folder/VELDRIX.ini" ]
  check "VELDRIX served TCP only, on 127.0.0.1" grep -q 'tcp listening on 127\.0\.0\.1:' "$folder/selftest-work/veldrix.log"
  check "the monitor was driven: head R100 entered, R105 inverted" \
    eval "grep -qx 'head R100' '$folder/selftest-work/monitor-sim.log' && grep -qx 'invert R105 ON' '$folder/selftest-work/monitor-sim.log'"

  # --- a port that refuses connections but cannot be listened on either (as Windows
  # keeps some for Hyper-V): VELDRIX is started again on the next port ---------------
  read -r first_port second_port < <(sed -n 's/^set "PORTS=\([0-9]*\) \([0-9]*\) .*/\1 \2/p' "$folder/selftest.cmd")
  python3 "$TESTS_DIR/tcp_peer.py" hold "$first_port" "$work/holder.ready" &
  holder=$!
  holder_stop() {
    [ -n "$holder" ] || return 0
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    holder=""
  }
  at_exit holder_stop
  wait_until 100 test -e "$work/holder.ready" || { echo "could not hold port $first_port"; exit 1; }
  run_selftest "$work/run-port"
  holder_stop
  check "port $first_port held: exit 0" [ "$SELFTEST_EXIT" -eq 0 ] || cat "$work/run-port.txt"
  check "port $first_port held: says so, and starts VELDRIX on $second_port" \
    diff <(printf '%s\n' "Starting VELDRIX on 127.0.0.1:$first_port ..." \
                         "VELDRIX could not listen on 127.0.0.1:$first_port: trying the next port." \
                         "Starting VELDRIX on 127.0.0.1:$second_port ...") \
         <(grep -E '^(Starting VELDRIX|VELDRIX could not)' "$work/run-port.txt")
  grep -E '^(PASS|FAIL) ' "$work/run-port.txt" | sed -E 's/^(PASS  7\. STAT answered OK) .*/\1/' >"$work/steps-port.txt"
  check "port $first_port held: every step passed" diff "$work/expected-steps.txt" "$work/steps-port.txt"
}

selftest_refuses() {
  # --- a VELDRIX already on the desktop: said so, left alone ---------------------------
  app_install
  printf '[Form]\r\nLeft=1040\r\nTop=20\r\n' >"$INI"
  app_start || exit 1
  run_selftest "$work/run2"
  check "with a VELDRIX running: exit 3" [ "$SELFTEST_EXIT" -eq 3 ] || cat "$work/run2.txt"
  check "with a VELDRIX running: it asks for it to be closed" \
    eval "grep -q 'a VELDRIX is already running on this desktop' '$work/run2.txt' && grep -q 'Close it first' '$work/run2.txt'"
  check "with a VELDRIX running: no step run" eval "! grep -qE '^(PASS|FAIL) ' '$work/run2.txt'"
  check "with a VELDRIX running: that VELDRIX still runs" app_alive
  check "with a VELDRIX running: monitor-sim was closed again" inspect gone "$MONITOR_TITLE" 5000
  app_close

  # --- a batch monitor already open: said so, never touched -------------------------
  SIM_LOG="$work/monitor.log"
  : >"$SIM_LOG"
  sim_start || exit 1
  wait_for_line "$SIM_LOG" '^ready ' 30
  run_selftest "$work/run3"
  check "with a batch monitor open: exit 3" [ "$SELFTEST_EXIT" -eq 3 ] || cat "$work/run3.txt"
  check "with a batch monitor open: it asks for it to be closed" \
    grep -q 'A batch monitor window is already open' "$work/run3.txt"
  check "with a batch monitor open: no step run" eval "! grep -qE '^(PASS|FAIL) ' '$work/run3.txt'"
  check "with a batch monitor open: that monitor got no click and no key" \
    eval "! grep -qE '^(click|key|char|head|invert)' '$SIM_LOG'"
  check "with a batch monitor open: no VELDRIX was started" inspect gone "$CAPTION" 2000
  sim_stop
}

case "$part" in
  zip) zip_contents ;;
  selftest)
    selftest_world
    selftest_passes
    selftest_refuses
    ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
finish
