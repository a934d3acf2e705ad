#!/usr/bin/env bash
# A hostile or broken peer: 10 MB without a line end, NUL and 0xFF bytes inside
# lines, lone CRs and LFs, the line cap at its boundary, a burst of thousands of
# lines. Every line still gets exactly one reply, in order, and VELDRIX's memory
# stays bounded.
set -u
source "$(dirname "$0")/../lib.sh"


e2e_up faults-input || finish

# peer.py PATH TIMEOUT EXPR LINES: writes the bytes of the Python expression EXPR
# to the pty while reading, until LINES reply lines (CR LF) have come and 0.3 s
# more have passed. Prints the replies escaped, each followed by "|", then on
# stderr the time taken and how many reply bytes came before the payload's first
# CR LF had been written ("early": a reply to no line).
PEER="$E2E_DIR/peer.py"
cat >"$PEER" <<'EOF'
import os, random, select, sys, termios, time, tty
path, limit, expr, want = sys.argv[1], float(sys.argv[2]), sys.argv[3], int(sys.argv[4])
payload = eval(expr, {"random": random})
fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
tty.setraw(fd)
termios.tcflush(fd, termios.TCIOFLUSH)
got, sent, early = b"", 0, 0
first_end = payload.find(b"\r\n") + 2 if b"\r\n" in payload else len(payload)
start = time.monotonic()
done_at = None
while True:
    now = time.monotonic()
    if now - start > limit:
        break
    if got.count(b"\r\n") >= want and sent == len(payload):
        done_at = done_at or now
        if now - done_at > 0.3:
            break
    r, w, _ = select.select([fd], [fd] if sent < len(payload) else [], [], 0.05)
    if r:
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            chunk = b""
        if chunk and sent < first_end:
            early += len(chunk)
        got += chunk
    if w:
        try:
            sent += os.write(fd, payload[sent:sent + 65536])
        except BlockingIOError:
            pass
os.close(fd)
def esc(b):
    return "".join(chr(c) if 32 <= c < 127 and c != 92 else {13: "\\r", 10: "\\n", 92: "\\\\"}.get(c, "\\x%02X" % c) for c in b)
lines = got.split(b"\r\n")
out = "".join(esc(l) + "\\r\\n|" for l in lines[:-1]) + esc(lines[-1])
print(out)
print("peer: %d bytes sent in %.1f s, %d reply bytes, %d early" % (sent, time.monotonic() - start, len(got), early), file=sys.stderr)
EOF
peer() { python3 "$PEER" "$WINENV_PEER" "$@"; }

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

# One case per line: the bytes sent and the reply expected. Trimming removes
# bytes up to 32 at both ends only; the cap is 4096 bytes with the CR LF.
cases=(
  'b"\x00CPU\x00\r\n"|KV\r\n'
  'b"\x00\x00\x00\x00CPU\r\n"|KV\r\n'
  'b"C\x00PU\r\n"|??\r\n'
  'b"CPU\xff\r\n"|??\r\n'
  'b"\xffCPU\r\n"|??\r\n'
  'b"\xff\xfe\x00\r\n"|??\r\n'
  'b"\x00\x00\r\n"|??\r\n'
  'b"\rCPU\r\n"|KV\r\n'
  'b"\n\n\nCPU\r\n"|KV\r\n'
  'b"CPU\r\r\r\n"|KV\r\n'
  'b"CPU\n\r\n"|KV\r\n'
  'b"CP\rU\r\n"|??\r\n'
  'b"\r" * 10000 + b"\n"|??\r\n'
  'b"\n" * 10000 + b"CPU\r\n"|??\r\n'
  'b" " * 4091 + b"CPU\r\n"|KV\r\n'
  'b" " * 4092 + b"CPU\r\n"|??\r\n'
  'b"CPU" + b" " * 4091 + b"\r\n"|KV\r\n'
  'b"CPU" + b" " * 4092 + b"\r\n"|??\r\n'
)
for c in "${cases[@]}"; do
  expr=${c%%|*}
  expect_eq "$expr" "${c#*|}|" "$(peer 10 "$expr" 1 2>/dev/null)"
done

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
