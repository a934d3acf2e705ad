#!/usr/bin/env python3
"""The serial peer of the end-to-end tests, on the peer end of a pty pair whose
other end is VELDRIX's COM port. Each way of talking is a subcommand:

  burst PEER SECONDS EXPR LINES
      Writes the bytes of the Python expression EXPR (the module random at
      hand), then a STAT line, while reading, until LINES reply lines (CR LF)
      and STAT's have come, or SECONDS in all. Prints the replies escaped, each
      followed by "|", STAT's left out when it is the last (a reply too many
      comes before it, and then it is not); on stderr the time taken and how
      many reply bytes came before the payload's first CR LF had been written
      ("early": a reply to no line).
  feed PEER FIRST SIGNS
      Sends the line FIRST, then "CPU" CR LF every 5 ms until the file
      SIGNS.stop exists (60 s at most), reading all along, and for 1 s after
      that; creates SIGNS.replied once the first reply byte has come. Prints
      every byte received, escaped.
  ask PEER COUNT LENGTH
      COUNT lines of LENGTH bytes ("Z", the line's number in three digits, then
      "Z"s), each sent once the one before has been answered; every one must get
      "??" (too long to be a command). Prints how many were answered so.
  taken PEER APP_END
      Waits until every byte written to PEER has left the pty pair: read by
      socat from PEER's side and by the program on APP_END from its side, so
      that what is written next comes in another read of the port. Exit 1 if
      that does not happen within 10 s.
  flood-then-stop PEER COUNT SIGNS
      Writes COUNT "DEVN R000" lines in one write; once the first "OK" has
      come, creates SIGNS.first and reads on; the replies that come after the
      file SIGNS.clicked appeared (the test pressed STOP) are counted until
      SIGNS.stopped exists and 1 s more has passed. Prints "before N after M".
"""
import fcntl
import os
import random
import re
import select
import struct
import sys
import termios
import threading
import time
import tty


def open_raw(path, nonblock=True):
    flags = os.O_RDWR | os.O_NOCTTY | (os.O_NONBLOCK if nonblock else 0)
    fd = os.open(path, flags)
    tty.setraw(fd)
    return fd


def escape(data, backslash=True):
    named = {13: "\\r", 10: "\\n"}
    if backslash:
        named[92] = "\\\\"
    return "".join(chr(c) if 32 <= c < 127 and c not in named else named.get(c, "\\x%02X" % c) for c in data)


# The reply to STAT, which no other line gets: the sign that every reply before it has come.
STAT_REPLY = re.compile(rb"(OK [0-9]{5}|NG [A-Z]+)")


def burst(peer, limit, expr, want):
    payload = eval(expr, {"random": random})
    first_end = payload.find(b"\r\n") + 2 if b"\r\n" in payload else len(payload)
    payload += b"STAT\r\n"
    want += 1
    fd = open_raw(peer)
    termios.tcflush(fd, termios.TCIOFLUSH)
    got, sent, early = b"", 0, 0
    start = time.monotonic()
    while True:
        now = time.monotonic()
        if now - start > limit:
            break
        if got.count(b"\r\n") >= want and sent == len(payload):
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
    lines = got.split(b"\r\n")
    if len(lines) >= 2 and lines[-1] == b"" and STAT_REPLY.fullmatch(lines[-2]):
        lines = lines[:-2] + [b""]
    print("".join(escape(line) + "\\r\\n|" for line in lines[:-1]) + escape(lines[-1]))
    print("peer: %d bytes sent in %.1f s, %d reply bytes, %d early" % (
        sent, time.monotonic() - start, len(got), early), file=sys.stderr)


def feed(peer, first, signs):
    fd = open_raw(peer)
    termios.tcflush(fd, termios.TCIOFLUSH)
    os.write(fd, first.encode() + b"\r\n")
    got, start, next_send, stop_at = b"", time.monotonic(), time.monotonic() + 0.005, None
    while stop_at is None or time.monotonic() < stop_at + 1.0:
        now = time.monotonic()
        if stop_at is None and (os.path.exists(signs + ".stop") or now - start > 60):
            stop_at = now
        if stop_at is None and now >= next_send:
            try:
                os.write(fd, b"CPU\r\n")
            except (BlockingIOError, OSError):
                pass
            next_send = now + 0.005
        r, _, _ = select.select([fd], [], [], 0.005)
        if r:
            try:
                chunk = os.read(fd, 65536)
            except (BlockingIOError, OSError):
                chunk = b""
            if chunk and not got:
                open(signs + ".replied", "w").close()
            got += chunk
    os.close(fd)
    print(escape(got, backslash=False))


def read_line(fd, seconds):
    """One reply up to its CR LF, or what came within SECONDS."""
    got, deadline = b"", time.monotonic() + seconds
    while not got.endswith(b"\r\n") and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.2)[0]:
            got += os.read(fd, 256)
    return got


class Poller:
    """A serial peer in a thread of its own that goes on asking while another
    peer misbehaves. ask(fd, n) sends the n-th line and returns (True, None) for
    a right reply, else (False, what came); the poller stops at the first wrong
    one. A line starts `period` seconds after the one before at the soonest."""

    def __init__(self, peer, ask, period):
        self.peer, self.ask, self.period = peer, ask, period
        self.sent, self.right, self.wrong, self.worst_ms = 0, 0, [], 0.0
        self.stop = threading.Event()
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        fd = open_raw(self.peer, nonblock=False)
        while not self.stop.is_set():
            started = time.monotonic()
            ok, what = self.ask(fd, self.sent)
            took = time.monotonic() - started
            with self.changed:
                self.sent += 1
                if ok:
                    self.right += 1
                    self.worst_ms = max(self.worst_ms, took * 1000)
                else:
                    self.wrong.append(what)
                self.changed.notify_all()
            if not ok:
                break
            self.stop.wait(max(0.0, self.period - took))  # the peer's pace
        os.close(fd)

    def more(self, count, seconds=10):
        """Until COUNT more lines have been asked (or one was wrong), SECONDS at most."""
        with self.changed:
            until = self.sent + count
            self.changed.wait_for(lambda: self.sent >= until or self.wrong, seconds)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def ask_cpu_and_read(fd, n):
    """CPU and READ in turn; READ must show R000's rows with R003 ON."""
    cmd = b"CPU" if n % 2 == 0 else b"READ"
    os.write(fd, cmd + b"\r\n")
    got = read_line(fd, 10)
    ok = got == b"KV\r\n" if cmd == b"CPU" else got.startswith(b"R000    0001") and len(got) == 26
    return ok, (cmd, got)


def ask(peer, count, length):
    fd = open_raw(peer, nonblock=False)
    answered = 0
    for i in range(count):
        os.write(fd, b"Z%03d" % i + b"Z" * (length - 4) + b"\r\n")
        got = read_line(fd, 10)
        if got != b"??\r\n":
            print("line %d got %r" % (i, got))
            break
        answered += 1
    print(answered)


def queued(path, request):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, request, b"\0\0\0\0"))[0]
    finally:
        os.close(fd)


def taken(peer, app_end):
    # Both queues empty several polls in a row: socat relays at once, so a
    # byte between the two queues shows in one of them at the next poll.
    deadline, quiet = time.monotonic() + 10, 0
    while time.monotonic() < deadline:
        if queued(peer, termios.TIOCOUTQ) == 0 and queued(app_end, termios.FIONREAD) == 0:
            quiet += 1
            if quiet >= 10:
                return 0
        else:
            quiet = 0
        time.sleep(0.01)
    return 1


def flood_then_stop(peer, count, signs):
    fd = open_raw(peer, nonblock=False)
    termios.tcflush(fd, termios.TCIOFLUSH)
    os.write(fd, b"DEVN R000\r\n" * count)
    got, before, after = b"", 0, 0
    first_seen = clicked = False
    quiet_from = None
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        if select.select([fd], [], [], 0.05)[0]:
            got += os.read(fd, 4096)
        while b"\r\n" in got:
            _, got = got.split(b"\r\n", 1)
            if clicked:
                after += 1
            else:
                before += 1
        if not first_seen and before > 0:
            first_seen = True
            open(signs + ".first", "w").close()
        if not clicked and os.path.exists(signs + ".clicked"):
            clicked = True
        if clicked and os.path.exists(signs + ".stopped"):
            quiet_from = quiet_from or time.monotonic()
            if time.monotonic() - quiet_from >= 1:
                break
    os.close(fd)
    print("before %d after %d" % (before, after))


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "burst":
        burst(args[0], float(args[1]), args[2], int(args[3]))
    elif cmd == "feed":
        feed(args[0], args[1], args[2])
    elif cmd == "ask":
        ask(args[0], int(args[1]), int(args[2]))
    elif cmd == "taken":
        sys.exit(taken(args[0], args[1]))
    elif cmd == "flood-then-stop":
        flood_then_stop(args[0], int(args[1]), args[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
