#!/usr/bin/env python3
"""write_client: times VELDRIX's Modbus TCP coil writes (raw sockets, unit 1),
each response checked and each write read back; the monitor's log (monitor-sim's
"invert" lines) must show one inversion for each coil that changed and none for
the others. Times in microseconds, one a line, for `rtt_client stats`.

  write_client.py fc05 HOST:PORT N COIL SIM_LOG CHANGE_OUT SAME_OUT READ_OUT
      N rounds on coil COIL: an FC05 that changes it (ON and OFF in turn, so an
      even N leaves it as it was) into CHANGE_OUT, then SAME writes of the value
      it now has (SAME_OUT), each followed by an FC01 read of the coil (READ_OUT)
  write_client.py fc15 HOST:PORT PEER SIM_LOG READS_OUT WRITES_OUT
      two FC15 writes of coils 0..31, each the inverse of what they show (the
      second puts them back), while a serial peer on the pty PEER sends READ back
      to back: the round trip of every READ that overlapped a write into
      READS_OUT, each write's time into WRITES_OUT
"""
import os
import re
import select
import socket
import struct
import sys
import termios
import threading
import time
import tty

SAME = 5  # writes of the value the coil has (and reads) for each one that changes it
UNIT = 1
_tid = [0]


def fail(what):
    sys.exit("write_client: " + what)


def us_since(t0):
    return (time.monotonic() - t0) * 1e6


def connect(hostport, timeout):
    host, port = hostport.rsplit(":", 1)
    s = socket.create_connection((host, int(port)), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def recv_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            fail("the server closed the connection")
        data += chunk
    return data


def request(s, pdu):
    """One request ADU, its response PDU and the round trip (us)."""
    _tid[0] = (_tid[0] + 1) & 0xFFFF
    tid = _tid[0]
    t0 = time.monotonic()
    s.sendall(struct.pack(">HHHB", tid, 0, len(pdu) + 1, UNIT) + pdu)
    head = recv_exactly(s, 7)
    rtid, proto, length, unit = struct.unpack(">HHHB", head)
    body = recv_exactly(s, length - 1)
    took = us_since(t0)
    if (rtid, proto, unit) != (tid, 0, UNIT):
        fail("response header %r to transaction %d" % ((rtid, proto, unit), tid))
    if body[0] & 0x80:
        fail("exception %02X to function %02X %s" % (body[1], pdu[0], pdu.hex()))
    return body, took


def read_coils(s, start, count):
    body, took = request(s, struct.pack(">BHH", 1, start, count))
    if body[0] != 1 or body[1] != (count + 7) // 8 or len(body) != 2 + body[1]:
        fail("FC01 response %s" % body.hex())
    return [bool(body[2 + i // 8] >> (i % 8) & 1) for i in range(count)], took


def write_coil(s, coil, on):
    pdu = struct.pack(">BHH", 5, coil, 0xFF00 if on else 0)
    body, took = request(s, pdu)
    if body != pdu:
        fail("FC05 response %s to %s" % (body.hex(), pdu.hex()))
    return took


def write_coils(s, start, values):
    packed = bytearray((len(values) + 7) // 8)
    for i, v in enumerate(values):
        packed[i // 8] |= int(v) << (i % 8)
    pdu = struct.pack(">BHHB", 15, start, len(values), len(packed)) + bytes(packed)
    body, took = request(s, pdu)
    if body != pdu[:5]:
        fail("FC15 response %s to %s" % (body.hex(), pdu[:5].hex()))
    return took


class SimLog:
    """The "invert" lines monitor-sim logged since the last call."""

    def __init__(self, path):
        self.path, self.at = path, os.path.getsize(path)

    def inversions(self):
        with open(self.path, "rb") as f:
            f.seek(self.at)
            text = f.read().decode("latin-1")
        self.at += len(text)
        return re.findall(r"invert (R\d{3}) ", text)


def device_of(coil):
    """The device of a coil: 16 to a word, R000..R015 then R100..R115 from the head R000."""
    return "R%d%02d" % (coil // 16, coil % 16)


def save(path, times):
    with open(path, "w") as out:
        out.write("".join("%.1f\n" % t for t in times))


def fc05(hostport, n, coil, sim_log, change_out, same_out, read_out):
    s = connect(hostport, 10)
    log = SimLog(sim_log)
    device = device_of(coil)
    (value,), _ = read_coils(s, coil, 1)
    changes, sames, reads = [], [], []
    for _ in range(n):
        value = not value
        changes.append(write_coil(s, coil, value))
        if log.inversions() != [device]:
            fail("a write that changes %s did not invert it once" % device)
        for _ in range(SAME):
            sames.append(write_coil(s, coil, value))
            (shown,), took = read_coils(s, coil, 1)
            reads.append(took)
            if shown != value:
                fail("%s reads %d after it was written %d" % (device, shown, value))
        if log.inversions():
            fail("a write of the value %s has inverted something" % device)
    s.close()
    save(change_out, changes)
    save(same_out, sames)
    save(read_out, reads)


REPLY = re.compile(rb".{8}[0-9A-F]{16}\r\n", re.S)


def serial_reads(peer, stop, spans, errors):
    """READ back to back until stop is set: (sent, answered) of each."""
    fd = os.open(peer, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    termios.tcflush(fd, termios.TCIOFLUSH)
    try:
        while not stop.is_set():
            sent = time.monotonic()
            os.write(fd, b"READ\r\n")
            got = b""
            while not got.endswith(b"\r\n"):
                if not select.select([fd], [], [], max(0, sent + 10 - time.monotonic()))[0]:
                    errors.append("no READ reply within 10 s")
                    return
                got += os.read(fd, 64)
            spans.append((sent, time.monotonic()))
            if not REPLY.fullmatch(got):
                errors.append("READ reply %r" % got)
                return
    finally:
        os.close(fd)


def fc15(hostport, peer, sim_log, reads_out, writes_out):
    s = connect(hostport, 120)
    log = SimLog(sim_log)
    shown, _ = read_coils(s, 0, 32)
    stop, spans, errors, writes = threading.Event(), [], [], []
    reader = threading.Thread(target=serial_reads, args=(peer, stop, spans, errors))
    reader.start()
    while not spans and not errors:
        time.sleep(0.01)
    try:
        for _ in range(2):
            wanted = [not v for v in shown]
            t0 = time.monotonic()
            took = write_coils(s, 0, wanted)
            writes.append((t0, time.monotonic(), took))
            shown, _ = read_coils(s, 0, 32)
            if shown != wanted:
                fail("coils 0..31 read %r after they were written %r" % (shown, wanted))
            inverted = log.inversions()
            if sorted(inverted) != [device_of(k) for k in range(32)]:
                fail("a write of 32 coils that all differ inverted %r" % inverted)
    finally:
        stop.set()
        reader.join()
    s.close()
    if errors:
        fail("serial peer: " + errors[0])
    during = [(b - a) * 1e6 for a, b in spans if any(a < end and b > start for start, end, _ in writes)]
    save(reads_out, during)
    save(writes_out, [took for _, _, took in writes])


def main():
    cmd, args = sys.argv[1] if len(sys.argv) > 1 else "", sys.argv[2:]
    if cmd == "fc05" and len(args) == 7:
        fc05(args[0], int(args[1]), int(args[2]), *args[3:])
    elif cmd == "fc15" and len(args) == 5:
        fc15(*args)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
