#!/usr/bin/env python3
"""Freshness and pulses with the monitor changing by itself (monitor-sim's
--flip and --pulse, each change logged as "self DEVICE ON|OFF t=MS" on the
performance counter), seen by a peer that sends READ back to back.

usage: self_changes.py PEER SIM_LOG SECONDS OUT_DIR FLIP_DEVICE:ROW PULSE_DEVICE:ROW...

READ on the pty PEER for SECONDS, every reply stamped with its arrival on the
host's raw monotonic clock (the one Wine's performance counter counts). Writes
  OUT_DIR/fresh.txt   for each change of FLIP_DEVICE: the time (us) from its
                      self line to the first READ reply that shows it
  OUT_DIR/pulses.txt  for each pulse device: "DEVICE width=MS logged=N seen=M"
                      (a pulse is seen when a reply between its ON and the
                      device's next ON shows it ON)
  OUT_DIR/clock.txt   offset=MS: the smallest lead of a self line's t over the
                      moment this program first saw the line in the log (the
                      two clocks agree when it is a few ms or less)
A change not shown before the device's change after the next counts as missed
(fresh.missed), and so does one that READ shows already when it comes (the
change before it was never shown)."""
import os
import re
import select
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from serial_peer import open_raw  # noqa: E402

SELF = re.compile(r"^self (\S+) (ON|OFF) t=(\d+)$")


def now_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW) * 1000.0


def main():
    peer, sim_log, seconds, out_dir = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
    watched = [(d, int(r)) for d, r in (w.split(":") for w in sys.argv[5:])]
    flip = watched[0][0]
    rows = dict(watched)
    fd = open_raw(peer, nonblock=False)
    buf = b""
    start = os.path.getsize(sim_log)
    log_size = start
    noticed = []  # (host ms when the log had grown, log size then)
    replies = []  # (host ms of the reply, bits)
    end = now_ms() + seconds * 1000
    while now_ms() < end:
        os.write(fd, b"READ\r\n")
        deadline = time.monotonic() + 3
        while b"\r\n" not in buf:
            r, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
            if not r:
                print("no READ reply", file=sys.stderr)
                return 1
            buf += os.read(fd, 4096)
        t = now_ms()
        line, buf = buf.split(b"\r\n", 1)
        text = line.decode("ascii", "replace")
        if len(text) < 24:
            print("unexpected READ reply [%s]" % text, file=sys.stderr)
            return 1
        replies.append((t, int(text[8:12], 16) | int(text[12:16], 16) << 16))
        size = os.path.getsize(sim_log)
        if size != log_size:
            noticed.append((now_ms(), size))
            log_size = size
    # A last look at the log: lines written after the last READ are not judged.
    with open(sim_log, "rb") as f:
        f.seek(start)
        data = f.read(log_size - start)
    changes = []  # (t ms, device, on, host ms first noticed)
    pos = start
    for raw_line in data.split(b"\n"):
        pos += len(raw_line) + 1
        m = SELF.match(raw_line.decode("ascii", "replace").strip())
        if not m or m.group(1) not in rows:
            continue
        seen_at = next((h for h, size in noticed if size >= pos - 1), None)
        changes.append((int(m.group(3)), m.group(1), m.group(2) == "ON", seen_at))
    if not changes:
        print("monitor-sim logged no change", file=sys.stderr)
        return 1
    leads = [h - t for t, _, _, h in changes if h is not None]
    offset = min(leads)
    # The same clock: a lead of a few ms (the poll's step). Otherwise the
    # smallest lead stands in for the offset between the clocks.
    shift = 0.0 if -1 <= offset <= 20 else offset
    fresh, missed = [], 0
    pulses = {d: [0, 0, []] for d, _ in watched[1:]}
    for i, (t, d, on, _) in enumerate(changes):
        t0 = t + shift
        later = [c[0] + shift for c in changes[i + 1:] if c[1] == d][:2]
        if len(later) < 2:
            continue  # its end is not in the window
        # Until the change after the next: between the two the device is back
        # as it was, so a reply that shows the change then shows it late.
        shown = next((h for h, bits in replies if t0 <= h < later[1] and (bits >> rows[d]) & 1 == on), None)
        # A reply just before it that shows it already shows a change before
        # it (the one between was never shown): this one cannot be told.
        before = [bits for h, bits in replies if h < t0][-1:]
        if before and (before[0] >> rows[d]) & 1 == on:
            shown = None
        nxt = later[0]
        if d == flip:
            if shown is None:
                missed += 1
            else:
                fresh.append(int((shown - t0) * 1000))
        elif on:
            p = pulses[d]
            p[0] += 1
            p[1] += shown is not None
            p[2].append(nxt - t0)
    with open(os.path.join(out_dir, "fresh.txt"), "w") as f:
        f.write("".join("%d\n" % us for us in fresh))
    with open(os.path.join(out_dir, "fresh.missed"), "w") as f:
        f.write("missed=%d\n" % missed)
    with open(os.path.join(out_dir, "pulses.txt"), "w") as f:
        for d, (n, m, widths) in pulses.items():
            width = sorted(widths)[len(widths) // 2] if widths else 0
            f.write("%s width=%.0f logged=%d seen=%d\n" % (d, width, n, m))
    with open(os.path.join(out_dir, "clock.txt"), "w") as f:
        f.write("offset=%.1f shift=%.1f reads=%d changes=%d\n" % (offset, shift, len(replies), len(changes)))
    print("%d changes of %s, %d missed; pulses %s; clock offset %.1f ms over %d READs" % (
        len(fresh) + missed, flip, missed,
        ", ".join("%s %d of %d" % (d, p[1], p[0]) for d, p in pulses.items()), offset, len(replies)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
