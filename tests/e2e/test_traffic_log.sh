#!/usr/bin/env bash
# The traffic log of a short session: one UTF-8 line per event with the local
# time in milliseconds, '>' for a line received, '<' for its reply, '!' for an
# event, '*' for a state change; control bytes, NULs, bytes above 0x7F and the
# backslash escaped. VELDRIX appends to what is there; at 1 MB the file becomes
# FILE.1 (replacing the older one) and a new one begins, with no line lost or
# cut. A log that can't be written shows in the status bar and stops nothing;
# [Service] LogFile names a file beside the settings file.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up traffic-log || finish
LOG_DIR="$APP_DIR/logs"
LOG="$LOG_DIR/traffic.log"
mkdir -p "$LOG_DIR"
MB=1048576
# Filler lines up to about 1,500 bytes short of 1 MB, as an earlier session would have left them.
python3 - "$LOG" $((MB - 1500)) <<'EOF'
import sys
path, size = sys.argv[1], int(sys.argv[2])
out, n = bytearray(), 0
while len(out) + 42 <= size:
    out += b"2020-01-01 00:00:00.000 ! filler %07d\r\n" % n
    n += 1
open(path, "wb").write(out)
EOF
cp "$LOG" "$E2E_DIR/prefilled.log"
printf 'an older rotation\r\n' >"$LOG.1"

sim_start --on R000 || finish
app_start --log 'C:\veldrix\logs\traffic.log' || finish
start_service || finish
reply=$(wait_read '^R000    00010000') || fail "READ never showed R000 ON: $reply"

# The session: commands, a change in the monitor, and lines of raw bytes.
expect_eq "session replies" 'KV\r\n|OK\r\n|??\r\n|' "$(replies CPU 'BTRV R001' xyz | tr '\n' '|')"
reply=$(wait_read '^R000    00030000') || fail "READ never showed R001 ON: $reply"
expect_match "STAT" '^OK [0-9]{5}\\r\\n$' "$(replies STAT)"
peer_open
peer_send 'RE\001AD\000\177\033[\377\\\r\n'
expect_eq "a line of control bytes and a NUL" "$(hex_of '??\r\n')" "$(peer_read 4)"
peer_send 'A\rB\nC\r\n'
expect_eq "a line with a lone CR and LF inside" "$(hex_of '??\r\n')" "$(peer_read 4)"
# Long lines, past the 1 MB mark.
for _ in 1 2 3; do
  peer_send "$(printf 'L%.0s' $(seq 1 700))\r\n"
  expect_eq "a 700-byte line" "$(hex_of '??\r\n')" "$(peer_read 4)"
done
peer_close
expect_eq "CPU last" 'KV\r\n' "$(replies CPU)"
check "the last reply is logged" wait_for_line "$LOG" '^[-0-9: .]{23} < KV\\r\\n.$' 10
app_close

# The log checker: the two files' lines (UTF-8, CR LF ends, the filler first), then
# the check read from its standard input, which calls fail(TEXT) for what is wrong.
cat >"$E2E_DIR/log_check.py" <<'EOF'
import datetime, re, sys
path, prefilled = sys.argv[1], open(sys.argv[2], "rb").read()
older, current = open(path + ".1", "rb").read(), open(path, "rb").read()
problems = []
def fail(text):
    problems.append(text)
for name, data in ((".1", older), ("", current)):
    if not data.endswith(b"\r\n"):
        fail("traffic.log%s does not end with CR LF" % name)
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        fail("traffic.log%s is not UTF-8: %s" % (name, e))
if len(older) > 1048576:
    fail("traffic.log.1 has %d bytes, more than 1 MB" % len(older))
lines = (older + current).decode("utf-8", "replace").split("\r\n")[:-1]
filler = [l for l in lines if l.startswith("2020-01-01 00:00:00.000 ! filler ")]
session = lines[len(filler):]
stamp = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ([><!*]) (.*)$")
now, last = datetime.datetime.now(), None
for l in session:
    m = stamp.match(l)
    if not m:
        fail("not a log line: %r" % l[:80])
        continue
    t = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f")
    if abs((now - t).total_seconds()) > 600:
        fail("time %s is not the local time now (%s)" % (m.group(1), now))
    if last and t < last:
        fail("time goes back at %r" % l[:80])
    last = t
events = [(m.group(2), m.group(3)) for m in map(stamp.match, session) if m]
exec(sys.stdin.read())
for p in problems[:10]:
    print(p)
print("%d filler lines, %d session lines" % (len(filler), len(session)))
sys.exit(1 if problems else 0)
EOF
# check_log WHAT < CHECK
check_log() {
  local out
  if out=$(python3 "$E2E_DIR/log_check.py" "$LOG" "$E2E_DIR/prefilled.log"); then pass "$1: $out"; else fail "$1: $out"; fi
}

check_log "rotated once, no line lost or cut, in order" <<'EOF'
if b"an older rotation" in older:
    fail("the older rotation was not replaced")
if not older.startswith(prefilled):
    fail("traffic.log.1 does not begin with what the file held before, whole")
if not current or current.startswith(b"2020-01-01"):
    fail("no new file begun after the rotation")
EOF
check_log "the lines and replies, escaped" <<'EOF'
traffic = [(mark, text) for mark, text in events if mark in "<>"]
reads = [i for i, (mark, text) in enumerate(traffic) if mark == ">" and text == r"READ\r\n"]
for i in reads:
    if i + 1 >= len(traffic) or not re.fullmatch(r"R000    [0-9A-F]{16}\\r\\n", traffic[i + 1][1]):
        fail("READ at %d not followed by its reply: %r" % (i, traffic[i + 1:i + 2]))
rest = [e for i, e in enumerate(traffic) if i not in reads and i - 1 not in reads]
want = [(">", r"CPU\r\n"), ("<", r"KV\r\n"), (">", r"BTRV R001\r\n"), ("<", r"OK\r\n"),
        (">", r"xyz\r\n"), ("<", r"??\r\n"), (">", r"STAT\r\n"), ("<", "OK nnnnn"),
        (">", r"RE\x01AD\x00\x7F\x1B[\xFF\\\r\n"), ("<", r"??\r\n"),
        (">", r"A\rB\nC\r\n"), ("<", r"??\r\n")] + \
       [(">", "L" * 700 + r"\r\n"), ("<", r"??\r\n")] * 3 + [(">", r"CPU\r\n"), ("<", r"KV\r\n")]
got = [(m, "OK nnnnn" if re.fullmatch(r"OK \d{5}\\r\\n", t) else t) for m, t in rest]
if got != want:
    for i, (g, w) in enumerate(zip(got + [None] * len(want), want + [None] * len(got))):
        if g != w:
            fail("line %d of %d logged %r, want %r" % (i, len(got), g and (g[0], g[1][:50]), w and (w[0], w[1][:50])))
            break
EOF
check_log "events and state changes" <<'EOF'
def at(item):
    return events.index(item) if item in events else -1
if at(("!", "VELDRIX started")) != 0:
    fail("the first event is not the start: %r" % (events[:1],))
if at(("!", "port COM7 open")) < 0:
    fail("no port open event")
if at(("*", "R000 ON")) < 0 or at(("*", "R001 ON")) < 0:
    fail("state changes missing: %r" % [e for e in events if e[0] == "*"])
if at(("*", "R001 ON")) < at((">", r"BTRV R001\r\n")):
    fail("R001 ON logged before the BTRV")
if events[-1] != ("!", "VELDRIX ended"):
    fail("the last event is not the end: %r" % (events[-1:],))
EOF

# --- Rotation by traffic: about 1.2 MB of 4000-byte lines, each answered.
app_start --log 'C:\veldrix\logs\traffic.log' --port COM7 --start || finish
last=$(wait_status 1 'Port: COM7 open') || fail "the port did not open: $last"
answered=$(python3 - "$WINENV_PEER" <<'EOF'
import os, select, sys, termios, time, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
answered = 0
for i in range(300):
    os.write(fd, b"Z%03d" % i + b"Z" * 3996 + b"\r\n")
    got, deadline = b"", time.monotonic() + 10
    while not got.endswith(b"\r\n") and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.5)[0]:
            got += os.read(fd, 64)
    if got != b"??\r\n":
        print("line %d got %r" % (i, got))
        break
    answered += 1
print(answered)
EOF
)
expect_eq "300 lines of 4000 bytes, each answered" 300 "$(tail -n 1 <<<"$answered")"
app_close
check_log "rotated again by traffic" <<'EOF'
if b"filler" in older:
    fail("traffic.log.1 still holds the first rotation")
zs = [text for mark, text in events if mark == ">" and text.startswith("Z")]
if len(zs) != 300:
    fail("%d of the 300 long lines logged" % len(zs))
if [int(z[1:4]) for z in zs] != list(range(len(zs))):
    fail("long lines missing or out of order")
if any(len(z) != 4000 + 4 for z in zs):
    fail("a long line logged cut short")
if len(current) >= 1048576:
    fail("traffic.log did not rotate: %d bytes" % len(current))
EOF

# --- A log that can't be written: said in the status bar; the service runs.
app_start --log 'C:\veldrix\no such folder\traffic.log' --port COM7 --start || finish
last=$(wait_status 1 'Port: COM7 open') || fail "the port did not open: $last"
expect_eq "served with a log that can't be written" 'KV\r\n' "$(replies CPU)"
last=$(wait_status 2 '*log: cannot write*') || fail "the status bar does not say the log can't be written: $last"
expect_eq "still served" 'KV\r\n' "$(replies CPU)"
check "no error box for the log" [ "$(box_count)" = 0 ]
app_close

# --- [Service] LogFile without a folder: beside the settings file.
printf '[Form]\r\nLeft=1040\r\nTop=20\r\n[Service]\r\nLogFile=beside.log\r\n' >"$INI"
app_start --port COM7 --start || finish
last=$(wait_status 1 'Port: COM7 open') || fail "the port did not open: $last"
expect_eq "CPU" 'KV\r\n' "$(replies CPU)"
check "LogFile beside the settings file" wait_for_line "$APP_DIR/beside.log" '^[-0-9: .]{23} < KV\\r\\n.$' 10
app_close
expect_match "LogFile kept in the settings file" $'\r\nLogFile=beside.log\r\n' "$(cat "$INI")"

finish
