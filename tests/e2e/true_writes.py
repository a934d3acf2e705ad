#!/usr/bin/python3
"""Writes as the monitor shows them, with pymodbus (Debian's python3-pymodbus)
and raw sockets against VELDRIX serving monitor-sim. Each subcommand prints
one line a check, "ok WHAT" or "FAIL WHAT: what came", and exits 1 when one
failed.

  twice PORT SIM_LOG         a coil written ON twice in one segment (a master's retry),
                             then by two masters at the same moment: one inversion each
  all32 PORT PEER SIM_LOG    32 coils that all differ in one write, while the serial
                             peer asks CPU every 0.5 s: every CPU answered within one
                             action, the coils as written, one inversion each
"""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from modbus_check import FAILED, adu, bits, check, client, expect, read_adu, sim_log  # noqa: E402
from serial_peer import Poller, read_line  # noqa: E402

from pymodbus.client import ModbusTcpClient  # noqa: E402


def inversions(log, since):
    return [line.split("] ")[-1].strip() for line in log[since:].splitlines() if "invert " in line]


def twice(port, log_path):
    since = len(sim_log(log_path))
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    on = bytes.fromhex("05 0000 FF00")
    s.sendall(adu(1, 1, on) + adu(2, 1, on))
    expect("FC05 coil 0 ON: the first echoed", adu(1, 1, on), read_adu(s))
    expect("FC05 coil 0 ON: its retry echoed", adu(2, 1, on), read_adu(s))
    s.close()
    expect("one inversion for the write and its retry", ["invert R000 ON"], inversions(sim_log(log_path), since))
    c = client(port)
    expect("coil 0 reads 1 right after the echo", [True], bits(c.read_coils(0, 1, slave=1), 1))

    # Two masters write coil 1 ON at the same moment.
    since = len(sim_log(log_path))
    others = [client(port), client(port)]
    ready = threading.Barrier(2)
    results = []

    def write(m):
        ready.wait()
        results.append(m.write_coil(1, True, slave=1).isError())

    threads = [threading.Thread(target=write, args=(m,)) for m in others]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    expect("two masters: neither answered an error", [False, False], results)
    expect("two masters: one inversion", ["invert R001 ON"], inversions(sim_log(log_path), since))
    expect("coils 0 and 1 read 1", [True, True], bits(c.read_coils(0, 2, slave=1), 2))
    for m in others:
        m.close()
    c.close()


def all32(port, peer, log_path):
    c = client(port)
    before = bits(c.read_coils(0, 32, slave=1), 32)
    wanted = [not b for b in before]
    since = len(sim_log(log_path))

    def cpu(fd, n):
        os.write(fd, b"CPU\r\n")
        got = read_line(fd, 10)
        return got == b"KV\r\n", got

    writer = ModbusTcpClient("127.0.0.1", port=port, timeout=90)
    writer.connect()
    with Poller(peer, cpu, 0.5) as poller:
        started = time.monotonic()
        response = writer.write_coils(0, wanted, slave=1)
        took = time.monotonic() - started
    expect("FC15 of 32 coils answered without an error", False, response.isError())
    expect("every CPU meanwhile answered", [], poller.wrong[:3])
    # A CPU every 0.5 s, each waiting for the action in hand at most.
    check("the serial peer was served all along (%d CPU in %.1f s)" % (poller.right, took),
          poller.right >= int(took / 1.5), "%d answers" % poller.right)
    check("the slowest CPU waited one action at most (%.0f ms)" % poller.worst_ms, poller.worst_ms < 1500)
    expect("the coils as written", wanted, bits(c.read_coils(0, 32, slave=1), 32))
    expect("one inversion for each coil", 32, len(inversions(sim_log(log_path), since)))
    writer.close()
    c.close()


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "twice":
        twice(int(args[0]), args[1])
    elif cmd == "all32":
        all32(int(args[0]), args[1], args[2])
    else:
        sys.exit(__doc__)
    sys.exit(1 if FAILED else 0)


if __name__ == "__main__":
    main()
