#!/usr/bin/env python3
"""TCP clients and helpers of the end-to-end tests, each a subcommand:

  free-port [COUNT]              loopback TCP ports that nothing listens on now
                                 (one, or COUNT different ones), one a line
  hold PORT READY [listen]       binds 127.0.0.1:PORT (and listens, with "listen"),
                                 creates the file READY, and keeps it until killed
  keepalive PORT                 the keep-alive timer kind of the established
                                 connection whose local end is PORT ("02": keep-alive)
  open-sockets PORT              how many connections on local port PORT are
                                 established or waiting to be closed on that side
  taken PORT CLIENT_PORT         waits until the program on PORT has read every byte
                                 its connection from CLIENT_PORT got (its receive queue
                                 is empty); exit 1 after 10 s
  interleave PEER PORT           300 lines to the serial PEER and 300 over TCP at once;
                                 says whether each reply went to its sender in order
  replace PORT                   a second client replaces the first once it has sent a
                                 line; the first's connection is closed with its
                                 unfinished line
  port-check PORT                while a client's DEVN holds VELDRIX, with a line waiting
                                 behind it, connections that close (a port check, as
                                 `nc -z`) or reset at once: the client's replies, then
                                 another line's on the same connection
  queued-reset PORT              while a DEVN holds VELDRIX, one client connects and
                                 resets its connection before VELDRIX took it, and
                                 another connects after it and asks CPU: the DEVN's
                                 reply and the CPU's (or how the connection ended)
  hostile PEER PORT PID MODE     MODE (flood: 10 MB without CR LF; churn: 1,000 clients
                                 that come and go) over TCP while a serial peer on PEER
                                 asks CPU and READ in turn, every reply checked; prints
                                 what it found, one "key value" a line
  noread PEER PORT               a client that sends READ lines and never reads its
                                 replies, while a serial peer on PEER asks CPU every
                                 0.5 s; once VELDRIX has closed the client (60 s at
                                 most), a second client asks CPU. Prints what it
                                 found, one "key value" a line
  turns PEER PORT                ten DEVN lines on the serial PEER; once the first is
                                 answered, CPU over TCP: how many serial replies came
                                 before the TCP one ("serial_before_tcp N")
"""
import os
import random
import select
import socket
import sys
import time

from app_process import PeakRss, fd_count, rss_kb
from serial_peer import STAT_REPLY, Poller, ask_cpu_and_read, open_raw, read_line


def tcp_table():
    """(local port, remote port, state, rx_queue, timer kind) of every IPv4 connection."""
    rows = []
    for line in open("/proc/net/tcp").read().splitlines()[1:]:
        f = line.split()
        local, remote = f[1].split(":"), f[2].split(":")
        rx = int(f[4].split(":")[1], 16)
        rows.append((int(local[1], 16), int(remote[1], 16), f[3], rx, f[5].split(":")[0]))
    return rows


def free_port(count):
    # All bound at once, so that they differ.
    sockets = [socket.socket() for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    for s in sockets:
        print(s.getsockname()[1])


def hold(port, ready, listen):
    s = socket.socket()
    if listen:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Bound only: the port refuses connections, and a program that asks for
    # SO_REUSEADDR could bind it too if this socket asked for it as well.
    # A program that listened there a moment ago may still be letting it go
    # (its process ending, a connection it closed first in TIME_WAIT): the
    # port is taken as soon as it can be, within 90 s.
    started = time.monotonic()
    seen = set()
    while True:
        try:
            s.bind(("127.0.0.1", port))
            break
        except OSError:
            seen.update(row for row in tcp_table() if row[0] == port)
            if time.monotonic() - started >= 90:
                raise
            time.sleep(0.2)
    if seen:
        # What held it, for whoever reads a slow run's log (states as /proc/net/tcp numbers them).
        print("port %d free after %.1f s; held by %s" % (port, time.monotonic() - started, sorted(seen)),
              file=sys.stderr)
    if listen:
        s.listen(1)
    open(ready, "w").close()
    while True:
        time.sleep(3600)


def keepalive(port):
    for local, _, state, _, timer in tcp_table():
        if local == port and state == "01":
            print(timer)


def open_sockets(port):
    print(sum(1 for local, _, state, _, _ in tcp_table() if local == port and state in ("01", "08")))


def taken(port, client_port):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        rows = [r for r in tcp_table() if r[0] == port and r[1] == client_port]
        if rows and all(rx == 0 for _, _, _, rx, _ in rows):
            return 0
        time.sleep(0.01)
    return 1


def interleave(peer, port):
    fd = open_raw(peer)
    tcp = socket.create_connection(("127.0.0.1", port), timeout=10)
    tcp.setblocking(False)
    rnd = random.Random(7)
    serial_cmds = [rnd.choice([b"CPU", b"Q%d" % i]) for i in range(300)]
    serial_cmds[150] = b"DEVN R000"  # 0.7 s of monitor action in the middle: the TCP lines wait
    tcp_cmds = [rnd.choice([b"READ", b"STAT"]) for i in range(300)]
    want_serial = [b"KV" if c == b"CPU" else b"OK" if c.startswith(b"DEVN") else b"??" for c in serial_cmds]
    got = {"serial": b"", "tcp": b""}

    def pump(timeout):
        r, _, _ = select.select([fd, tcp], [], [], timeout)
        if fd in r:
            try:
                got["serial"] += os.read(fd, 65536)
            except BlockingIOError:
                pass
        if tcp in r:
            got["tcp"] += tcp.recv(65536)
    for s, t in zip(serial_cmds, tcp_cmds):
        os.write(fd, s + b"\r\n")
        tcp.sendall(t + b"\r\n")
        pump(0)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and (got["serial"].count(b"\r\n") < 300 or got["tcp"].count(b"\r\n") < 300):
        pump(0.2)
    pump(0.5)  # anything more would be a reply too many
    serial_replies = got["serial"].split(b"\r\n")[:-1]
    tcp_replies = got["tcp"].split(b"\r\n")[:-1]
    problems = []
    if serial_replies != want_serial:
        i = next((i for i, (a, b) in enumerate(zip(serial_replies, want_serial)) if a != b),
                 min(len(serial_replies), 300))
        problems.append("serial: %d replies, first wrong at %d: %r" % (len(serial_replies), i, serial_replies[i:i + 3]))
    for i, (cmd, reply) in enumerate(zip(tcp_cmds, tcp_replies)):
        ok = (reply.startswith(b"R000    ") and len(reply) == 24) if cmd == b"READ" else \
            reply.startswith(b"OK ") or reply == b"NG PENDING"
        if not ok:
            problems.append("tcp: reply %d to %s is %r" % (i, cmd, reply))
            break
    if len(tcp_replies) != 300:
        problems.append("tcp: %d replies to 300 lines" % len(tcp_replies))
    print("; ".join(problems) or "300 + 300 lines, each answered to its sender in order")


def reply_of(s):
    got = b""
    while not got.endswith(b"\r\n"):
        chunk = s.recv(4096)
        if not chunk:
            return got + b"<closed>"
        got += chunk
    return got


def replace(port):
    first = socket.create_connection(("127.0.0.1", port), timeout=10)
    first.sendall(b"CPU\r\n")
    a = reply_of(first)
    first.sendall(b"CP")  # unfinished
    # Pending for real: VELDRIX has read the partial line before the second client comes.
    if taken(port, first.getsockname()[1]) != 0:
        print("the partial line was never read")
        return
    second = socket.create_connection(("127.0.0.1", port), timeout=10)
    # Live once it has sent a line: only then is the first replaced.
    second.sendall(b"U\r\n")
    b = reply_of(second)
    first.settimeout(10)
    try:
        closed = first.recv(4096) == b""
    except ConnectionResetError:
        closed = True
    except socket.timeout:
        closed = False
    second.sendall(b"CPU\r\n")
    c = reply_of(second)
    print(a, closed, b, c)


def queued_reset(port):
    first = socket.create_connection(("127.0.0.1", port), timeout=10)
    first.sendall(b"DEVN R000\r\n")
    # Taken: VELDRIX is in the head entry (0.7 s), not accepting, while the
    # next two come and wait in the listen queue.
    if taken(port, first.getsockname()[1]) != 0:
        print("the DEVN was never read")
        return
    gone = socket.create_connection(("127.0.0.1", port), timeout=10)
    gone.sendall(b"CP")
    gone.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    gone.close()  # a reset
    last = socket.create_connection(("127.0.0.1", port), timeout=10)
    last.sendall(b"CPU\r\n")
    a = reply_of(first)
    try:
        b = reply_of(last)
    except ConnectionResetError:
        b = b"<reset>"
    except socket.timeout:
        b = b"<no reply>"
    print(a, b)


def port_check(port):
    live = socket.create_connection(("127.0.0.1", port), timeout=10)
    live.sendall(b"DEVN R000\r\nCPU\r\n")
    # Taken: VELDRIX is in the head entry (0.7 s), the CPU waits behind it,
    # while the port checks come and go in the listen queue.
    if taken(port, live.getsockname()[1]) != 0:
        print("the DEVN was never read")
        return
    for i in range(6):
        check = socket.create_connection(("127.0.0.1", port), timeout=10)
        if i % 2:
            check.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        check.close()
    got = b""
    try:
        while got.count(b"\r\n") < 2:
            chunk = live.recv(4096)
            if not chunk:
                got += b"<closed>"
                break
            got += chunk
        live.sendall(b"CPU\r\n")
        after = reply_of(live)
    except (ConnectionResetError, BrokenPipeError):
        after = b"<reset>"
    except socket.timeout:
        after = b"<no reply>"
    print(got, after)


def hostile(peer, port, pid, mode):
    report = {"rss_before_kb": rss_kb(pid), "fds_before": fd_count(pid)}
    with PeakRss(pid) as rss, Poller(peer, ask_cpu_and_read, 0.005) as serial:
        hostile_clients(port, mode, report)
        # The serial peer goes on a little after the last client: at least two more exchanges.
        serial.more(2)
    report["serial_sent"] = serial.sent
    report["serial_right"] = serial.right
    report["serial_wrong"] = repr(serial.wrong[:3])
    report["rss_peak_kb"] = rss.peak
    report["rss_after_kb"] = rss_kb(pid)
    report["fds_after"] = fd_count(pid)
    for k, v in report.items():
        print(k, v)


def replies(s, count):
    """COUNT reply lines, or what came before the connection closed (30 s at most a read)."""
    got = b""
    s.settimeout(30)
    while got.count(b"\r\n") < count:
        chunk = s.recv(4096)
        if not chunk:
            break
        got += chunk
    return got


def hostile_clients(port, mode, report):
    started = time.monotonic()
    if mode == "flood":
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        chunk = b"A" * 65536
        for _ in range(160):  # 10 MiB, no CR LF
            s.sendall(chunk)
        s.sendall(b"\r\nCPU\r\n")
        got = replies(s, 2)
        # STAT's reply, which no other line gets, comes after every reply before it:
        # left out when it is the last, a reply too many shows before it.
        s.sendall(b"STAT\r\n")
        got += replies(s, 1)
        lines = got.split(b"\r\n")
        if len(lines) >= 2 and lines[-1] == b"" and STAT_REPLY.fullmatch(lines[-2]):
            got = b"\r\n".join(lines[:-2] + [b""])
        report["tcp_got"] = repr(got)
        s.close()
    else:
        served = 0
        for i in range(1000):
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            if i % 100 == 0:
                s.sendall(b"CPU\r\n")
                served += replies(s, 1) == b"KV\r\n"
            elif i % 3 == 1:
                s.sendall(b"REA")  # half a line, then gone
            elif i % 3 == 2:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")  # reset
            s.close()
        report["served_of_10"] = served
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(b"CPU\r\n")
        report["last_client"] = repr(replies(s, 1))
        s.close()
    report["seconds"] = round(time.monotonic() - started, 1)


def noread(peer, port):
    report = {}

    def ask_cpu(fd, _):
        os.write(fd, b"CPU\r\n")
        got = read_line(fd, 10)
        return got == b"KV\r\n", got

    with Poller(peer, ask_cpu, 0.5) as serial:
        noread_clients(port, report)
        # Two more exchanges on the serial line after the second client.
        serial.more(2)
    report["serial_asked"] = serial.sent
    report["serial_answered"] = serial.right
    report["serial_worst_ms"] = int(serial.worst_ms)
    report["serial_wrong"] = repr(serial.wrong[:3])
    for k, v in report.items():
        print(k, v)


def noread_clients(port, report):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.setblocking(False)
    sent, closed = 0, False
    deadline = time.monotonic() + 60
    line = b"READ\r\n" * 100
    while time.monotonic() < deadline and not closed:
        try:
            n = s.send(line)
            sent += n // 6
        except BlockingIOError:
            # Our send buffer is full too: VELDRIX holds back what it has not
            # answered. It answers as long as it can send; wait for its close.
            if select.select([], [s], [s], 0.2)[2]:
                closed = True
        except (ConnectionResetError, BrokenPipeError):
            closed = True
        else:
            continue
        # A closed connection shows as readable with nothing (or a reset).
        if select.select([s], [], [], 0)[0]:
            try:
                s.recv(1, socket.MSG_PEEK)
            except (ConnectionResetError, BrokenPipeError):
                closed = True
    s.close()
    report["closed"] = closed
    report["lines_sent"] = sent
    second = socket.create_connection(("127.0.0.1", port), timeout=10)
    second.sendall(b"CPU\r\n")
    report["next_client"] = repr(replies(second, 1))
    second.close()


def turns(peer, port):
    fd = open_raw(peer, nonblock=False)
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    os.write(fd, b"DEVN R000\r\n" * 10)
    got, serial_replies = b"", 0
    while serial_replies == 0:
        got += os.read(fd, 64)
        serial_replies = got.count(b"\r\n")
    s.sendall(b"CPU\r\n")
    tcp_got = b""
    s.setblocking(False)
    deadline = time.monotonic() + 30
    while not tcp_got.endswith(b"\r\n") and time.monotonic() < deadline:
        ready = select.select([fd, s], [], [], 0.5)[0]
        if fd in ready:
            got += os.read(fd, 64)
        if s in ready:
            tcp_got += s.recv(64)
    serial_before = got.count(b"\r\n")
    # The rest of the DEVN lines are answered all the same.
    deadline = time.monotonic() + 30
    while got.count(b"\r\n") < 10 and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.5)[0]:
            got += os.read(fd, 64)
    os.close(fd)
    s.close()
    print("serial_before_tcp %d tcp %r serial_total %d" % (serial_before, tcp_got, got.count(b"\r\n")))


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "free-port":
        free_port(int(args[0]) if args else 1)
    elif cmd == "hold":
        hold(int(args[0]), args[1], len(args) > 2 and args[2] == "listen")
    elif cmd == "keepalive":
        keepalive(int(args[0]))
    elif cmd == "open-sockets":
        open_sockets(int(args[0]))
    elif cmd == "taken":
        sys.exit(taken(int(args[0]), int(args[1])))
    elif cmd == "interleave":
        interleave(args[0], int(args[1]))
    elif cmd == "replace":
        replace(int(args[0]))
    elif cmd == "port-check":
        port_check(int(args[0]))
    elif cmd == "queued-reset":
        queued_reset(int(args[0]))
    elif cmd == "hostile":
        hostile(args[0], int(args[1]), args[2], args[3])
    elif cmd == "noread":
        noread(args[0], int(args[1]))
    elif cmd == "turns":
        turns(args[0], int(args[1]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
