#!/usr/bin/env python3
"""The traffic log test's side (tests/e2e/test_traffic_log.sh):

  prefill LOG SIZE
      Filler lines up to SIZE bytes, as an earlier session would have left them.
  check LOG PREFILLED CHECK
      Reads LOG.1 and LOG (UTF-8, CR LF ends, the filler first), checks what
      every session line has (a time stamp of now, in order, a mark), then the
      named CHECK; prints what is wrong (and how many lines it read) and exits 1
      when anything is.

CHECKs: rotated-once, session-lines, events, rotated-by-traffic.
"""
import datetime
import re
import sys

MB = 1048576
FILLER = "2020-01-01 00:00:00.000 ! filler "
STAMP = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ([><!*]) (.*)$")


def prefill(path, size):
    out, n = bytearray(), 0
    while len(out) + 42 <= size:
        out += b"2020-01-01 00:00:00.000 ! filler %07d\r\n" % n
        n += 1
    open(path, "wb").write(out)


class Log:
    def __init__(self, path, prefilled_path):
        self.prefilled = open(prefilled_path, "rb").read()
        self.older = open(path + ".1", "rb").read()
        self.current = open(path, "rb").read()
        self.problems = []
        for name, data in ((".1", self.older), ("", self.current)):
            if not data.endswith(b"\r\n"):
                self.fail("traffic.log%s does not end with CR LF" % name)
            try:
                data.decode("utf-8")
            except UnicodeDecodeError as e:
                self.fail("traffic.log%s is not UTF-8: %s" % (name, e))
        if len(self.older) > MB:
            self.fail("traffic.log.1 has %d bytes, more than 1 MB" % len(self.older))
        lines = (self.older + self.current).decode("utf-8", "replace").split("\r\n")[:-1]
        self.filler = [l for l in lines if l.startswith(FILLER)]
        self.session = lines[len(self.filler):]
        now, last = datetime.datetime.now(), None
        for l in self.session:
            m = STAMP.match(l)
            if not m:
                self.fail("not a log line: %r" % l[:80])
                continue
            t = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f")
            if abs((now - t).total_seconds()) > 600:
                self.fail("time %s is not the local time now (%s)" % (m.group(1), now))
            if last and t < last:
                self.fail("time goes back at %r" % l[:80])
            last = t
        self.events = [(m.group(2), m.group(3)) for m in map(STAMP.match, self.session) if m]

    def fail(self, text):
        self.problems.append(text)


def rotated_once(log):
    if b"an older rotation" in log.older:
        log.fail("the older rotation was not replaced")
    if not log.older.startswith(log.prefilled):
        log.fail("traffic.log.1 does not begin with what the file held before, whole")
    if not log.current or log.current.startswith(b"2020-01-01"):
        log.fail("no new file begun after the rotation")


def session_lines(log):
    traffic = [(mark, text) for mark, text in log.events if mark in "<>"]
    reads = [i for i, (mark, text) in enumerate(traffic) if mark == ">" and text == r"READ\r\n"]
    for i in reads:
        if i + 1 >= len(traffic) or not re.fullmatch(r"R000    [0-9A-F]{16}\\r\\n", traffic[i + 1][1]):
            log.fail("READ at %d not followed by its reply: %r" % (i, traffic[i + 1:i + 2]))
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
                log.fail("line %d of %d logged %r, want %r" % (i, len(got), g and (g[0], g[1][:50]),
                                                               w and (w[0], w[1][:50])))
                break


def events(log):
    ev = log.events

    def at(item):
        return ev.index(item) if item in ev else -1
    if at(("!", "VELDRIX started")) != 0:
        log.fail("the first event is not the start: %r" % (ev[:1],))
    if at(("!", "port COM7 open")) < 0:
        log.fail("no port open event")
    if at(("*", "R000 ON")) < 0 or at(("*", "R001 ON")) < 0:
        log.fail("state changes missing: %r" % [e for e in ev if e[0] == "*"])
    if at(("*", "R001 ON")) < at((">", r"BTRV R001\r\n")):
        log.fail("R001 ON logged before the BTRV")
    if ev[-1:] != [("!", "VELDRIX ended")]:
        log.fail("the last event is not the end: %r" % (ev[-1:],))


def rotated_by_traffic(log):
    if b"filler" in log.older:
        log.fail("traffic.log.1 still holds the first rotation")
    zs = [text for mark, text in log.events if mark == ">" and text.startswith("Z")]
    if len(zs) != 300:
        log.fail("%d of the 300 long lines logged" % len(zs))
    if [int(z[1:4]) for z in zs] != list(range(len(zs))):
        log.fail("long lines missing or out of order")
    if any(len(z) != 4000 + 4 for z in zs):
        log.fail("a long line logged cut short")
    if len(log.current) >= MB:
        log.fail("traffic.log did not rotate: %d bytes" % len(log.current))


CHECKS = {"rotated-once": rotated_once, "session-lines": session_lines, "events": events,
          "rotated-by-traffic": rotated_by_traffic}


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "prefill":
        prefill(args[0], int(args[1]))
        return 0
    if cmd == "check":
        log = Log(args[0], args[1])
        CHECKS[args[2]](log)
        for p in log.problems[:10]:
            print(p)
        print("%d filler lines, %d session lines" % (len(log.filler), len(log.session)))
        return 1 if log.problems else 0
    sys.exit(__doc__)


sys.exit(main())
