#!/usr/bin/python3
"""Modbus TCP clients of the end-to-end tests, pymodbus (Debian's python3-pymodbus,
for /usr/bin/python3) and raw sockets. Each subcommand prints one line a check,
"ok WHAT" or "FAIL WHAT: what came", and exits 1 when one failed.

  tables PORT VERSION          every table read, monitor-sim showing R000, R003, R101
                               and R115 ON (indexes 0, 3, 17, 31) with the head R000
  writes PORT SIM_LOG          writes with writes on: head entry, inversions, nothing
                               sent for a coil in its state; exceptions 02 and 03
  unable PORT                  the monitor hidden: writes are exception 04, reads go on
  refused PORT                 writes off: every write function is exception 01
  together PORT READY STOP     two clients at once, each its own answers; both stay
                               connected from READY (a file made) until STOP exists
  ninth PORT                   eight clients served, a ninth closed at once
  lengths PORT                 frames with impossible lengths close their client only
  flood PEER PORT PID          a client sends requests without reading the responses
                               while a serial peer on PEER asks CPU and READ
  churn PEER PORT PID          1,000 clients come and go, the serial peer served meanwhile
  resetters PEER PORT          200 clients that reset right after connecting with a
                               request sent, while head entries asked on the serial
                               PEER hold VELDRIX, then 8 masters: every one is served
"""
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from app_process import PeakRss, fd_count, rss_kb  # noqa: E402
from serial_peer import Poller, ask_cpu_and_read, open_raw, read_line  # noqa: E402
from tcp_peer import taken  # noqa: E402

from pymodbus.client import ModbusTcpClient  # noqa: E402
from pymodbus.mei_message import ReadDeviceInformationRequest  # noqa: E402

FAILED = []


def check(what, ok, detail=""):
    if ok:
        print("ok   " + what)
    else:
        print("FAIL %s: %s" % (what, detail))
        FAILED.append(what)
    return ok


def expect(what, want, got):
    return check(what, want == got, "expected %r, got %r" % (want, got))


def client(port):
    c = ModbusTcpClient("127.0.0.1", port=port, timeout=10)
    if not c.connect():
        raise SystemExit("FAIL no connection to 127.0.0.1:%d" % port)
    return c


def bits(response, count):
    return None if response.isError() else list(response.bits[:count])


def registers(response):
    return None if response.isError() else list(response.registers)


def code(response):
    return getattr(response, "exception_code", None) if response.isError() else "no exception"


def states(on):
    return [k in on for k in range(32)]


def until(what, probe, seconds=15):
    """Polls probe() until it returns true; checks that it did."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if probe():
            return check(what, True)
        time.sleep(0.05)
    return check(what, False, "not within %d s" % seconds)


def adu(transaction, unit, pdu):
    return struct.pack(">HHHB", transaction, 0, len(pdu) + 1, unit) + pdu


def read_adu(s):
    """One response ADU, or None when the connection closed."""
    got = b""
    while len(got) < 6 or len(got) < 6 + struct.unpack(">H", got[4:6])[0]:
        try:
            chunk = s.recv(4096)
        except (ConnectionResetError, socket.timeout):
            return None
        if not chunk:
            return None
        got += chunk
    return got


def closed_by_server(s, seconds=10):
    s.settimeout(seconds)
    try:
        return s.recv(4096) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


# --- the tables -----------------------------------------------------------------------
def tables(port, version):
    c = client(port)
    want = states({0, 3, 17, 31})
    expect("02 read discrete inputs 0..31", want, bits(c.read_discrete_inputs(0, 32, slave=1), 32))
    expect("01 read coils 0..31", want, bits(c.read_coils(0, 32, slave=1), 32))
    expect("02 read discrete inputs 16..18", [False, True, False], bits(c.read_discrete_inputs(16, 3, slave=1), 3))
    regs = registers(c.read_input_registers(0, 5, slave=1))
    expect("04 input registers 0..3: READ words, head number, health OK", [0x0009, 0x8002, 0, 0],
           regs and regs[:4])
    check("04 input register 4: the sample's age under 5 s", regs is not None and regs[4] < 5000, regs)
    expect("03 holding register 0: the head number", [0], registers(c.read_holding_registers(0, 1, slave=1)))
    for unit in (0, 17, 255):
        r = c.read_holding_registers(0, 1, slave=unit)
        expect("unit id %d answered and echoed" % unit, unit, None if r.isError() else r.unit_id)
    info = c.execute(ReadDeviceInformationRequest(read_code=1, object_id=0, slave=1))
    expect("43/14 device identification", {0: b"VELDRIX", 1: b"VELDRIX", 2: version.encode()},
           None if info.isError() else dict(info.information))
    c.close()


# --- writes ---------------------------------------------------------------------------
def sim_log(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def writes(port, log_path):
    c = client(port)

    def live():
        return registers(c.read_input_registers(3, 1, slave=1)) == [0]

    def logged(line, since):
        return until("monitor-sim: %s" % line, lambda: line in sim_log(log_path)[since:])

    since = len(sim_log(log_path))
    expect("06 write holding register 0 = 100", False, c.write_register(0, 100, slave=1).isError())
    logged("head R100", since)
    expect("03 holding register 0 reads 100", [100], registers(c.read_holding_registers(0, 1, slave=1)))
    expect("04 input register 2 reads 100", [100], registers(c.read_input_registers(2, 1, slave=1)))
    since = len(sim_log(log_path))
    expect("16 write holding registers 0 = 0", False, c.write_registers(0, [0], slave=1).isError())
    logged("head R000", since)
    until("live again after the head entry", live)

    since = len(sim_log(log_path))
    expect("05 write coil 3 OFF (it is ON)", False, c.write_coil(3, False, slave=1).isError())
    logged("invert R003 OFF", since)
    since = len(sim_log(log_path))
    expect("05 write coil 4 OFF (it is OFF)", False, c.write_coil(4, False, slave=1).isError())
    expect("15 write coils 8..10 = 1 0 1", False, c.write_coils(8, [True, False, True], slave=1).isError())
    logged("invert R010 ON", since)
    log = sim_log(log_path)[since:]
    expect("monitor-sim: only R008 and R010 inverted", ["invert R008 ON", "invert R010 ON"],
           [line.split("] ")[-1].strip() for line in log.splitlines() if "invert " in line])
    until("02 discrete inputs show R003 OFF, R008 and R010 ON",
          lambda: bits(c.read_discrete_inputs(0, 32, slave=1), 32) == states({0, 8, 10, 17, 31}))

    expect("02 exception: discrete inputs 30..33", 2, code(c.read_discrete_inputs(30, 4, slave=1)))
    # R003, R008 and R010 were turned over above, each a change the register counts.
    changes = registers(c.read_input_registers(5, 1, slave=1))
    expect("04 input register 5 counts the relay changes", True, bool(changes) and changes[0] >= 3)
    expect("02 exception: input register 6", 2, code(c.read_input_registers(6, 1, slave=1)))
    expect("03 exception: head number 116 (bit part over 15)", 3, code(c.write_register(0, 116, slave=1)))
    # A quantity of 0 is no request pymodbus makes: sent raw.
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(adu(9, 1, bytes.fromhex("0200000000")))
    expect("03 exception: a quantity of 0", adu(9, 1, bytes.fromhex("8203")), read_adu(s))
    s.close()
    c.close()


def unable(port):
    c = client(port)
    expect("04 health register: HIDDEN", [4], registers(c.read_input_registers(3, 1, slave=1)))
    expect("02 reads the last good states meanwhile", states({0, 8, 10, 17, 31}),
           bits(c.read_discrete_inputs(0, 32, slave=1), 32))
    expect("04 exception: inversion with the monitor hidden", 4, code(c.write_coil(1, True, slave=1)))
    expect("04 exception: head entry with the monitor hidden", 4, code(c.write_register(0, 100, slave=1)))
    expect("04 health register: still HIDDEN", [4], registers(c.read_input_registers(3, 1, slave=1)))
    # R100 waits to be entered: the head served is still the one the monitor
    # took, with the last states read of it, never a table of OFFs.
    expect("04 head register: the head the monitor took", [0], registers(c.read_input_registers(2, 1, slave=1)))
    expect("02 the last states of the head the monitor took", states({0, 8, 10, 17, 31}),
           bits(c.read_discrete_inputs(0, 32, slave=1), 32))
    c.close()


def refused(port):
    c = client(port)
    expect("01 exception: 05 write coil", 1, code(c.write_coil(0, True, slave=1)))
    expect("01 exception: 15 write coils", 1, code(c.write_coils(0, [True, False], slave=1)))
    expect("01 exception: 06 write holding register", 1, code(c.write_register(0, 100, slave=1)))
    expect("01 exception: 16 write holding registers", 1, code(c.write_registers(0, [100], slave=1)))
    expect("reads are served with writes off", [0], registers(c.read_holding_registers(0, 1, slave=1)))
    c.close()


# --- many clients ---------------------------------------------------------------------
def together(port, ready, stop):
    a, b = client(port), client(port)
    wrong = {"a": 0, "b": 0}

    def poll(c, name, unit, fn):
        for _ in range(200):
            r = fn(c, unit)
            if r.isError() or r.unit_id != unit:
                wrong[name] += 1

    threads = [
        threading.Thread(target=poll, args=(a, "a", 1, lambda c, u: c.read_discrete_inputs(0, 32, slave=u))),
        threading.Thread(target=poll, args=(b, "b", 2, lambda c, u: c.read_input_registers(0, 5, slave=u))),
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    expect("two clients at once: 200 + 200 requests, each answered to its sender", {"a": 0, "b": 0}, wrong)
    open(ready, "w").close()
    deadline = time.monotonic() + 30
    while not os.path.exists(stop) and time.monotonic() < deadline:
        time.sleep(0.05)
    expect("both still served", (False, False),
           (a.read_coils(0, 1, slave=1).isError(), b.read_coils(0, 1, slave=1).isError()))
    a.close()
    b.close()


def ninth(port):
    clients = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(8)]
    request = adu(1, 1, bytes.fromhex("0300000001"))
    for s in clients:  # each one taken in before the ninth comes
        s.sendall(request)
        read_adu(s)
    extra = socket.create_connection(("127.0.0.1", port), timeout=10)
    check("a ninth client is closed at once", closed_by_server(extra))
    served = 0
    for s in clients:
        s.sendall(request)
        served += read_adu(s) is not None
    expect("the eight are served", 8, served)
    clients[0].close()
    # The close may reach VELDRIX after the next connect: that one is then the ninth.
    later = None
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        later = socket.create_connection(("127.0.0.1", port), timeout=10)
        later.sendall(request)
        if read_adu(later) is not None:
            break
        later.close()
        later = None
    check("once one has gone, another is served", later is not None)
    for s in clients[1:] + ([later] if later else []):
        s.close()


def lengths(port):
    good = socket.create_connection(("127.0.0.1", port), timeout=10)
    request = adu(1, 1, bytes.fromhex("0200000020"))
    cases = [
        ("length 0", struct.pack(">HHHB", 7, 0, 0, 1)),
        ("length 1", struct.pack(">HHHB", 7, 0, 1, 1)),
        ("length 255", struct.pack(">HHHB", 7, 0, 255, 1) + b"\x02" * 254),
        ("length 65535", struct.pack(">HHHB", 7, 0, 65535, 1) + b"\x00" * 1000),
        ("protocol id 1", struct.pack(">HHHB", 7, 1, 6, 1) + bytes.fromhex("0200000020")),
    ]
    for name, frame in cases:
        bad = socket.create_connection(("127.0.0.1", port), timeout=10)
        bad.sendall(request)
        answered = read_adu(bad) is not None
        try:
            bad.sendall(frame)
        except (BrokenPipeError, ConnectionResetError):
            pass
        check("%s: closed after its good request was answered" % name, answered and closed_by_server(bad))
        bad.close()
        good.sendall(request)
        check("%s: another client is served all the same" % name, read_adu(good) is not None)
    # Cut anywhere, a good request is still one request.
    for cut in (1, 5, 7, 11):
        good.sendall(request[:cut])
        # VELDRIX has read the first part before the rest is sent.
        taken(port, good.getsockname()[1])
        good.sendall(request[cut:])
        check("a request cut after byte %d is answered" % cut, read_adu(good) is not None)
    good.close()


# --- hostile clients with a serial peer -----------------------------------------------
class SerialPeer(Poller):
    """Asks CPU and READ in turn on the serial line, every reply checked; at its
    end, two more exchanges after the hostile part, then the checks."""

    def __init__(self, peer):
        super().__init__(peer, ask_cpu_and_read, 0.005)

    def __exit__(self, *exc):
        self.more(2)
        super().__exit__(*exc)
        expect("serial peer: no wrong or missing reply", [], self.wrong[:3])
        check("serial peer served meanwhile (%d replies)" % self.right, self.right >= 3 and self.right == self.sent,
              "%d of %d" % (self.right, self.sent))


def flood(peer, port, pid):
    before = rss_kb(pid)
    with PeakRss(pid) as rss, SerialPeer(peer) as serial:
        serial.more(1)  # the serial peer is being served when the flood begins
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # reads nothing, takes little
        s.connect(("127.0.0.1", port))
        s.settimeout(30)
        block = adu(1, 1, bytes.fromhex("0200000020")) * 4096
        sent, closed, started = 0, False, time.monotonic()
        while sent < 200 * 1024 * 1024 and time.monotonic() - started < 60:
            try:
                s.sendall(block)
                sent += len(block)
            except (BrokenPipeError, ConnectionResetError):
                closed = True
                break
            except socket.timeout:
                break
        s.close()
        check("a client that reads no responses is closed (after %d kB of requests)" % (sent // 1024), closed)
        c = client(port)
        expect("the next client is served", False, c.read_discrete_inputs(0, 32, slave=1).isError())
        c.close()
    growth = rss.peak - before
    check("memory bounded: %d kB more at the peak" % growth, growth < 6144)


def churn(peer, port, pid):
    fds_before, rss_before = fd_count(pid), rss_kb(pid)
    request = adu(1, 1, bytes.fromhex("0200000020"))
    served = 0
    with SerialPeer(peer):
        for i in range(1000):
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            if i % 100 == 0:
                s.sendall(request)
                served += read_adu(s) is not None
            elif i % 3 == 1:
                s.sendall(request[:5])  # half a request, then gone
            elif i % 3 == 2:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # reset
            s.close()
        expect("every hundredth client served", 10, served)
        c = client(port)
        expect("the client after them served", False, c.read_discrete_inputs(0, 32, slave=1).isError())
        c.close()
    # VELDRIX's sockets of the clients are closed once their ends are seen.
    until("no socket left behind", lambda: fd_count(pid) - fds_before < 10)
    growth = rss_kb(pid) - rss_before
    check("memory after 1,000 clients: %d kB more" % growth, growth < 4096)


def resetters(peer, port):
    request = adu(1, 1, bytes.fromhex("0300000001"))
    # Head entries (0.7 s each) on the serial line hold VELDRIX: the clients
    # connect, send and reset in the listen queue, before VELDRIX takes them.
    fd = open_raw(peer)
    os.write(fd, b"DEVN R000\r\n" * 3)
    check("the serial peer's first head entry answered", read_line(fd, 10) == b"OK\r\n")
    for _ in range(200):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(request)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()  # a reset
    for _ in range(2):
        read_line(fd, 10)
    os.close(fd)
    # Each place they took is freed once VELDRIX has seen the reset (a reset
    # may reach it after the next connect: that one is then refused, and tries
    # again): the eight masters after them are all served within seconds, not
    # the minutes a place held by a vanished client would take.
    masters, served = [], 0
    deadline = time.monotonic() + 10
    while len(masters) < 8 and time.monotonic() < deadline:
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(request)
        if read_adu(s) is None:
            s.close()
            time.sleep(0.05)
            continue
        served += 1
        masters.append(s)
    expect("after 200 clients that reset, 8 masters served", 8, served)
    for s in masters:
        s.close()


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "tables":
        tables(int(args[0]), args[1])
    elif cmd == "writes":
        writes(int(args[0]), args[1])
    elif cmd == "unable":
        unable(int(args[0]))
    elif cmd == "refused":
        refused(int(args[0]))
    elif cmd == "together":
        together(int(args[0]), args[1], args[2])
    elif cmd == "ninth":
        ninth(int(args[0]))
    elif cmd == "lengths":
        lengths(int(args[0]))
    elif cmd == "flood":
        flood(args[0], int(args[1]), args[2])
    elif cmd == "resetters":
        resetters(args[0], int(args[1]))
    elif cmd == "churn":
        churn(args[0], int(args[1]), args[2])
    else:
        sys.exit(__doc__)
    sys.exit(1 if FAILED else 0)


if __name__ == "__main__":
    main()
