#!/usr/bin/env bash
# A hostile or broken peer: 10 MB without a line end, NUL and 0xFF bytes inside
# lines, lone CRs and LFs, the line cap at its boundary, a burst of thousands of
# lines. Every line still gets exactly one reply, in order, and VELDRIX's memory
# stays bounded.
set -u
source "$(dirname "$0")/../lib.sh"


e2e_up faults-input || finish

# peer SECONDS EXPR LINES: the bytes of the Python expression EXPR to the port while
# reading, until LINES replies have come (tests/serial_peer.py burst).
peer() { python3 "$TESTS_DIR/serial_peer.py" burst "$WINENV_PEER" "$@"; }

sim_start --on R000,R003 || finish
app_start || finish
start_service || finish
wait_read '^R000    00090000' >/dev/null || fail "READ never showed R000 and R003 ON"
last=$(replies READ)  # the previous words of the next READ
expect_eq "settled READ" 'R000    0009000000090000\r\n' "$last"

pid=$(app_linux_pid) || { fail "no Linux process for VELDRIX.exe"; finish; }
rss_start=$(rss_kb "$pid")

# 10 MB on one line (random bytes, NUL and 0xFF among them, but no CR), then its
# CR LF and a CPU: the over-long line gets one "??" when its CR LF arrives, and
# nothing before that.
flood='bytes(b if b != 13 else 10 for b in random.Random(1).randbytes(10 * 1024 * 1024)) + b"\r\nCPU\r\n"'
out=$(peer 90 "$flood" 2 2>"$E2E_DIR/flood.err")
cat "$E2E_DIR/flood.err" >&2
expect_eq "10 MB line, then CPU" '??\r\n|KV\r\n|' "$out"
expect_match "no reply during the flood" ', 0 early$' "$(cat "$E2E_DIR/flood.err")"
rss_flood=$(rss_kb "$pid")

# How single lines of odd bytes are trimmed, framed and capped is held by the unit
# tables (ParseCommand.TrimsControlCharactersAndMatchesCaseSensitively, the
# LineFramerTest cases, LineLinkTest.OverLongLineIsAnsweredUnknownOnceWithoutReachingTheCommands);
# here, what only the real port shows: the NULs and 0xFF of the flood above and the
# lines below reach VELDRIX as they were sent, a few of those cases in one write.
expect_eq "NULs, 0xFF and a CR in lines, a line at the cap" 'KV\r\n|??\r\n|??\r\n|KV\r\n|KV\r\n|' \
  "$(peer 10 'b"\x00CPU\x00\r\nC\x00PU\r\n\xffCPU\r\n\rCPU\r\n" + b" " * 4091 + b"CPU\r\n"' 5 2>/dev/null)"
# An over-long READ is no READ: the next READ's previous words are still those
# of the last real READ.
expect_eq "over-long READ" '??\r\n|' "$(peer 10 'b"READ" + b" " * 5000 + b"\r\n"' 1 2>/dev/null)"
expect_eq "READ after it" 'R000    0009000000090000\r\n|' "$(peer 10 'b"READ\r\n"' 1 2>/dev/null)"
# NUL and 0xFF inside a READ line make it another line; NUL at its end does not.
expect_eq "READ with NUL at the end" 'R000    0009000000090000\r\n|' "$(peer 10 'b"READ\x00\r\n"' 1 2>/dev/null)"

# A burst of 3000 lines in one write: 3000 replies, in order, none lost or extra.
out=$(peer 120 'b"CPU\r\nxyz\r\n" * 1500' 3000 2>"$E2E_DIR/burst.err")
cat "$E2E_DIR/burst.err" >&2
expected=$(for _ in $(seq 1 1500); do printf 'KV\\r\\n|??\\r\\n|'; done)
expect_eq "3000 lines in one burst, 3000 replies in order" "$(md5sum <<<"$expected")" "$(md5sum <<<"$out")"
expect_eq "burst reply count" 3000 "$(tr '|' '\n' <<<"$out" | grep -c .)"

# Still serving normally afterwards.
expect_eq "CPU after the floods" 'KV\r\n' "$(replies CPU)"
if kill -0 "$pid" 2>/dev/null; then
  rss_end=$(rss_kb "$pid")
  echo "VmRSS of VELDRIX.exe: ${rss_start} kB at start, ${rss_flood} kB after the 10 MB line, ${rss_end} kB at the end" >&2
  growth=$((rss_end - rss_start))
  if [ "$growth" -lt 20480 ]; then
    echo "ok: memory growth ${growth} kB (< 20 MB)" >&2
  else
    fail "memory grew by ${growth} kB over the floods"
  fi
else
  fail "VELDRIX.exe is gone"
fi

finish
