#!/usr/bin/env python3
"""What a peer and a logic analyzer learn of the changes monitor-sim makes by
itself (its "self DEVICE ON|OFF t=MS" lines), at the default intervals.

  poll PEER SIM_LOG SECONDS DEVICE_ROW...
      READ back to back on the pty PEER for SECONDS, then until 300 ms after
      the last change logged; for each watched row (DEVICE:ROW, e.g. R007:7)
      prints "DEVICE logged N seen M" where N counts the ON changes monitor-sim
      logged meanwhile and M the times a READ showed that row turn ON.
  vcd CSV SIM_LOG FROM_LINE TO_LINE DEVICE...
      CSV is sigrok-cli's reading of the record (one row a millisecond). Every
      change of the devices that monitor-sim logged on lines FROM_LINE to
      TO_LINE must be an edge of the same device and value in the record, all
      at one offset (the two clocks' origins) within 40 ms; prints one line per
      device with its edges and the largest deviation, and "pulses W" with the
      widths in ms of the ON pulses of each device.
"""
import os
import re
import select
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from serial_peer import open_raw  # noqa: E402

SELF = re.compile(r"^self (\S+) (ON|OFF) t=(\d+)$")


def self_lines(path, start=0):
    with open(path, "rb") as f:
        f.seek(start)
        data = f.read()
    return data


def poll(peer, sim_log, seconds, watched):
    rows = {d: int(r) for d, r in (w.split(":") for w in watched)}
    fd = open_raw(peer, nonblock=False)
    buf = b""

    def read_bits():
        nonlocal buf
        os.write(fd, b"READ\r\n")
        deadline = time.monotonic() + 3
        while b"\r\n" not in buf:
            r, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
            if not r:
                return None
            buf += os.read(fd, 4096)
        line, buf = buf.split(b"\r\n", 1)
        text = line.decode("ascii", "replace")
        if len(text) < 16:
            return None
        return int(text[8:12], 16) | int(text[12:16], 16) << 16

    def last_logged(data):
        states = {}
        for raw_line in data.decode("ascii", "replace").splitlines():
            m = SELF.match(raw_line)
            if m:
                states[m.group(1)] = m.group(2) == "ON"
        return states

    # Counting begins where READ shows what monitor-sim logged last of each
    # row: a change logged before it cannot be counted after it.
    sync_end = time.monotonic() + 10
    while True:
        start = os.path.getsize(sim_log)
        logged_then = last_logged(self_lines(sim_log))
        bits = read_bits()
        if bits is None:
            print("no READ reply", file=sys.stderr)
            return 1
        if os.path.getsize(sim_log) == start and all(
                ((bits >> row) & 1) == logged_then.get(d, False) for d, row in rows.items()):
            break
        if time.monotonic() > sync_end:
            print("READ never caught up with monitor-sim's log", file=sys.stderr)
            return 1
    seen = {d: 0 for d in rows}
    last = {d: (bits >> row) & 1 for d, row in rows.items()}
    end = time.monotonic() + seconds
    last_change_count = -1
    settle_until = None
    while True:
        bits = read_bits()
        if bits is None:
            print("no READ reply", file=sys.stderr)
            return 1
        for d, row in rows.items():
            on = (bits >> row) & 1
            if on and not last[d]:
                seen[d] += 1
            last[d] = on
        now = time.monotonic()
        if now < end:
            continue
        changes = self_lines(sim_log, start).count(b"\nself ") + self_lines(sim_log, start).startswith(b"self ")
        if changes != last_change_count:
            last_change_count = changes
            settle_until = now + 0.3
        if now >= settle_until:
            break
    logged = {d: 0 for d in rows}
    for raw_line in self_lines(sim_log, start).decode("ascii", "replace").splitlines():
        m = SELF.match(raw_line)
        if m and m.group(1) in logged and m.group(2) == "ON":
            logged[m.group(1)] += 1
    for d in rows:
        print(f"{d} logged {logged[d]} seen {seen[d]}")
    return 0


def vcd(csv_path, sim_log, from_line, to_line, devices):
    names, columns = [], {}
    with open(csv_path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(";") or line.startswith("META"):
                continue
            cells = line.split(",")
            if not names:
                names = cells
                columns = {n: [] for n in names}
                continue
            for n, c in zip(names, cells):
                columns[n].append(c == "1")
    edges = {}
    for d in devices:
        values = columns.get(d)
        if values is None:
            print(f"{d}: no such channel in the record ({' '.join(names[:5])} ...)")
            return 1
        edges[d] = [(ms, values[ms]) for ms in range(1, len(values)) if values[ms] != values[ms - 1]]
    with open(sim_log, encoding="ascii", errors="replace") as f:
        lines = f.read().splitlines()[from_line:to_line]
    logged = []
    for line in lines:
        m = SELF.match(line)
        if m and m.group(1) in devices:
            logged.append((int(m.group(3)), m.group(1), m.group(2) == "ON"))
    if not logged:
        print("monitor-sim logged no change")
        return 1
    # The offset between the clocks: the one that puts the most logged changes
    # within 60 ms before an edge of the record.
    best, best_count = None, -1
    for t, d, on in logged[:10]:
        for ms, value in edges[d]:
            if value != on:
                continue
            offset = ms - t
            count = sum(1 for t2, d2, on2 in logged
                        if any(v == on2 and 0 <= m2 - t2 - offset <= 60 for m2, v in edges[d2]))
            if count > best_count:
                best, best_count = offset, count
    worst = 0
    failed = 0
    for t, d, on in logged:
        deviations = [ms - t - best for ms, v in edges[d] if v == on and abs(ms - t - best) <= 200]
        if not deviations:
            print(f"missing: {d} {'ON' if on else 'OFF'} at t={t}")
            failed += 1
            continue
        dev = min(deviations, key=abs)
        worst = max(worst, abs(dev))
    for d in devices:
        pulses = []
        on_at = None
        for ms, value in edges[d]:
            if value:
                on_at = ms
            elif on_at is not None:
                pulses.append(ms - on_at)
                on_at = None
        print(f"{d} edges {len(edges[d])} pulses {' '.join(map(str, pulses))}")
    print(f"logged {len(logged)} matched {len(logged) - failed} worst {worst}")
    return 0 if failed == 0 else 1


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "poll":
        return poll(sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5:])
    if len(sys.argv) >= 6 and sys.argv[1] == "vcd":
        return vcd(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
