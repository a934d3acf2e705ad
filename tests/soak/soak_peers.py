"""The peers of the fault soak: a serial peer and a TCP peer that poll VELDRIX as
fast as it answers, and the TCP clients that misbehave.

A peer sends READ, STAT, CPU, now and then a line that is no command, two lines
in one write, and every few seconds a DEVN or a BTRV (one at a time over both
peers, so that what monitor-sim logs belongs to that line). Each reply must be
of the kind its line asks for, in the order of the lines (`soak_model.kind_of`
tells a reply that belongs to another line); a READ's previous words must be
the current words of the READ before on the same link. What can only be judged
against the monitor and the faults (soak_model.Model) is handed to the driver's
checker with the times the line went out and the reply came.

A reply that does not come within TIMEOUT is lost, unless the driver cut the
line meanwhile (the COM port removed, the TCP peer replaced by another client).
"""
import errno
import os
import random
import select
import socket
import threading
import time
import tty

import soak_model

TIMEOUT = 10.0          # a reply later than this is lost
ACTION_TIMEOUT = 20.0   # DEVN and BTRV drive the monitor for about 0.7 s, behind other lines
DEVN_DEVICES = ("R000", "R100", "R200")
BTRV_DEVICES = ("R105", "R003", "R115")


class LinkGone(Exception):
    pass


class Peer(threading.Thread):
    """One polling peer. Subclasses open, write and read their link."""

    def __init__(self, name, soak, seed):
        super().__init__(name=name, daemon=True)
        self.soak = soak
        self.rng = random.Random("%s:%s" % (seed, name))
        self.due = []            # [kind, device, sent, entry]
        self.rx = b""
        self.last_current = None
        self.rtt = []            # READ round trips of the current minute (ms)
        self.rtt_all_max = 0.0
        self.replies = 0
        self.kinds = {}
        self.cut = 0             # lines whose replies a fault took
        self.reconnects = 0
        self.next_action = time.monotonic() + self.rng.uniform(2, 6)
        self.action_held = False

    # --- link, by subclass ------------------------------------------------------
    def open_link(self):
        raise NotImplementedError

    def close_link(self):
        raise NotImplementedError

    def write(self, data):
        raise NotImplementedError

    def read_some(self, timeout):
        raise NotImplementedError

    def pause_now(self):
        """Whether the driver is taking the link away (a fault): the peer lets go of it."""
        return False

    def loss_expected(self):
        """Whether a fault may take the link away now: what was due is cut, not lost."""
        return False

    def wait_resume(self):
        """Until the fault that took the link is over."""

    # --- the lines -----------------------------------------------------------------
    def next_lines(self, now):
        if now >= self.next_action and not self.action_held and self.soak.action_lock.acquire(blocking=False):
            self.action_held = True
            self.next_action = now + self.rng.uniform(2, 6)
            if self.rng.random() < 0.5:
                return [("DEVN", self.rng.choice(DEVN_DEVICES))]
            return [("BTRV", self.rng.choice(BTRV_DEVICES))]
        r = self.rng.random()
        if r < 0.80:
            return [("READ", None)]
        if r < 0.90:
            return [("STAT", None)]
        if r < 0.95:
            return [("CPU", None)]
        if r < 0.96:
            return [("JUNK", None)]
        # Two lines in one write: their replies come in this order.
        return [(self.rng.choice(("CPU", "STAT", "READ")), None), ("READ", None)]

    @staticmethod
    def line_of(kind, device):
        if kind in ("DEVN", "BTRV"):
            return "%s %s" % (kind, device)
        if kind == "JUNK":
            return "XYZZY"
        return kind

    def send(self, lines):
        now = time.monotonic()
        data = b""
        for kind, device in lines:
            entry = None
            if kind == "DEVN":
                with self.soak.lock:
                    entry = self.soak.model.heads.devn_sent(now, device)
            self.due.append([kind, device, now, entry])
            data += self.line_of(kind, device).encode() + b"\r\n"
        self.write(data)

    def release_action(self):
        if self.action_held:
            self.action_held = False
            self.soak.action_lock.release()

    def drop_due(self, honest):
        """The link went away: what was due will not come."""
        if honest:
            self.cut += len(self.due)
        for kind, _, _, entry in self.due:
            if kind in ("DEVN", "BTRV"):
                self.release_action()
        self.due = []
        self.rx = b""
        self.last_current = None

    def on_reply(self, line, now):
        text = line.decode("latin-1")
        if not self.due:
            self.soak.fail("a reply to no line", now, "%s: [%s]" % (self.name, text))
            return
        kind, device, sent, entry = self.due.pop(0)
        problem = soak_model.parse_reply(kind, text)
        if problem:
            others = soak_model.kind_of(text)
            if others:
                self.soak.fail("a reply out of order or meant for another line", now,
                               "%s: [%s] to %s (%s)" % (self.name, text, self.line_of(kind, device), problem))
            else:
                self.soak.fail("a malformed reply", now, "%s: [%s] to %s" % (self.name, text, self.line_of(kind, device)))
            self.resync()
            return
        self.replies += 1
        self.kinds[kind] = self.kinds.get(kind, 0) + 1
        if kind == "READ":
            ms = (now - sent) * 1000
            self.rtt.append(ms)
            self.rtt_all_max = max(self.rtt_all_max, ms)
            current, previous = text[8:16], text[16:24]
            if self.last_current is not None and previous != self.last_current:
                self.soak.fail("a READ whose previous words are not the last READ's on its link", now,
                               "%s: [%s], the READ before gave %s" % (self.name, text, self.last_current))
            self.last_current = current
            self.soak.check(("READ", self.name, sent, now, text))
        elif kind == "STAT":
            self.soak.check(("STAT", self.name, sent, now, text))
        if kind in ("DEVN", "BTRV"):
            self.soak.note("%s %s %s: %s (%.2f s)" % (self.name, kind, device, text, now - sent))
        if kind == "DEVN":
            with self.soak.lock:
                self.soak.model.heads.devn_answered(entry, now)
            self.soak.check(("DEVN", self.name, sent, now, device, text))
            self.release_action()
        elif kind == "BTRV":
            with self.soak.lock:
                heads = self.soak.model.heads.valid(sent, now)
            self.soak.check(("BTRV", self.name, sent, now, device, text, heads))
            self.release_action()

    def resync(self):
        """After a reply that belongs elsewhere: read what else comes for a second, then start afresh."""
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            try:
                self.read_some(0.1)
            except LinkGone:
                break
        self.drop_due(honest=True)

    def take_lines(self):
        now = time.monotonic()
        while b"\r\n" in self.rx:
            line, self.rx = self.rx.split(b"\r\n", 1)
            self.on_reply(line, now)

    def overdue(self, now):
        if not self.due:
            return False
        kind, device, sent, _ = self.due[0]
        limit = ACTION_TIMEOUT if kind in ("DEVN", "BTRV") else TIMEOUT
        return now - sent > limit

    def run(self):
        try:
            self.loop()
        except Exception as e:  # a peer that dies would stop checking: the soak fails
            self.soak.fail("a peer stopped on an error", time.monotonic(), "%s: %r" % (self.name, e))
            self.release_action()

    def loop(self):
        stop = self.soak.stop_peers
        self.open_link()
        while not stop.is_set():
            if self.pause_now():
                self.drop_due(honest=True)
                self.close_link()
                self.wait_resume()
                if stop.is_set():
                    break
                self.open_link()
                self.reconnects += 1
                continue
            try:
                if not self.due:
                    self.send(self.next_lines(time.monotonic()))
                self.read_some(0.05)
            except LinkGone as e:
                self.link_lost(e)
                continue
            self.take_lines()
            now = time.monotonic()
            if self.overdue(now) and not self.loss_expected():
                kind, device, sent, _ = self.due[0]
                self.soak.fail("a reply that never came", now, "%s: %s sent %.1f s before, %d lines due"
                               % (self.name, self.line_of(kind, device), now - sent, len(self.due)))
                self.resync()
        self.close_link()
        self.release_action()

    def link_lost(self, why):
        honest = self.loss_expected()
        if not honest:
            self.soak.fail("the link went away with no fault", time.monotonic(), "%s: %s" % (self.name, why))
        self.drop_due(honest)
        self.close_link()
        if honest:
            self.wait_resume()
        else:
            self.soak.stop_peers.wait(1.0)
        if self.soak.stop_peers.is_set():
            return
        self.open_link()
        self.reconnects += 1

    def minute_figures(self):
        v = sorted(self.rtt)
        self.rtt = []
        if not v:
            return "no READ"
        return "p50 %.2f ms, p99 %.2f ms, max %.1f ms (%d READ)" % (
            v[len(v) // 2], v[min(len(v) - 1, int(len(v) * 0.99))], v[-1], len(v))


class SerialPeer(Peer):
    """On the peer end of the COM port's pty pair; the driver removes the port now and then."""

    def __init__(self, soak, seed):
        super().__init__("serial", soak, seed)
        self.fd = None

    def pause_now(self):
        return self.soak.port_down.is_set()

    def loss_expected(self):
        return self.soak.port_down.is_set()

    def wait_resume(self):
        while self.soak.port_down.is_set() and not self.soak.stop_peers.is_set():
            self.soak.stop_peers.wait(0.05)

    def open_link(self):
        self.fd = os.open(self.soak.peer_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)

    def close_link(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def write(self, data):
        while data:
            try:
                n = os.write(self.fd, data)
                data = data[n:]
            except BlockingIOError:
                select.select([], [self.fd], [], 0.1)
            except OSError as e:
                raise LinkGone(e)

    def read_some(self, timeout):
        r, _, x = select.select([self.fd], [], [self.fd], timeout)
        if not r and not x:
            return
        try:
            chunk = os.read(self.fd, 65536)
        except BlockingIOError:
            return
        except OSError as e:
            if e.errno in (errno.EIO, errno.EBADF):
                raise LinkGone(e)
            raise
        if not chunk:
            raise LinkGone("end of file")
        self.rx += chunk


class TcpPeer(Peer):
    """A TCP client of VELDRIX; another client replaces it now and then (one client at a time)."""

    def __init__(self, soak, seed):
        super().__init__("tcp", soak, seed)
        self.sock = None
        self.replaced_at = []   # how long after the other client came this one was closed (s)

    def loss_expected(self):
        # Replaced: VELDRIX closes this client when another one comes.
        return self.soak.abuser_active.is_set()

    def wait_resume(self):
        pass  # open_link waits for the other client to be done

    def open_link(self):
        with self.soak.tcp_turn:
            while self.soak.abuser_active.is_set() and not self.soak.stop_peers.is_set():
                self.soak.tcp_turn.wait(0.05)
            self.sock = socket.create_connection(("127.0.0.1", self.soak.tcp_port), timeout=10)
        self.sock.setblocking(False)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def close_link(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def write(self, data):
        try:
            self.sock.sendall(data)
        except BlockingIOError:
            raise LinkGone("send buffer full")
        except OSError as e:
            raise LinkGone(e)

    def read_some(self, timeout):
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            self.check_replaced()
            return
        try:
            chunk = self.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError as e:
            self.note_replaced()
            raise LinkGone(e)
        if not chunk:
            self.note_replaced()
            raise LinkGone("closed")
        self.rx += chunk
        self.check_replaced()

    def note_replaced(self):
        came = self.soak.abuser_connected_at
        if self.soak.abuser_active.is_set() and came is not None:
            self.replaced_at.append(time.monotonic() - came)

    def check_replaced(self):
        """Replaced means closed: the old client gets no more replies once another one came."""
        came = self.soak.abuser_connected_at
        if self.soak.abuser_active.is_set() and came is not None and time.monotonic() - came > 5.0:
            self.soak.fail("the old TCP client still served 5 s after another one came", time.monotonic(), self.name)
            self.soak.abuser_connected_at = None


# --- clients that misbehave ---------------------------------------------------------------
def flood(soak, seconds, rng):
    """READ as fast as VELDRIX takes them, pipelined, every reply read and checked; then gone.
    Returns a short account."""
    s = socket.create_connection(("127.0.0.1", soak.tcp_port), timeout=10)
    soak.abuser_connected_at = time.monotonic()
    s.setblocking(False)
    chunk = b"READ\r\n" * 200
    out = b""
    sent_bytes = got = 0
    rx = b""
    last_current = None
    dropped = False
    sent_at = []  # (lines sent so far, when), for the time spans of the checks
    end = time.monotonic() + seconds
    while time.monotonic() < end and not soak.stop_peers.is_set():
        if not out and sent_bytes // 6 - got < 4000:
            out = chunk
        r, w, _ = select.select([s], [s] if out else [], [], 0.05)
        if w:
            try:
                n = s.send(out)
                out = out[n:]
                sent_bytes += n
                sent_at.append((sent_bytes // 6, time.monotonic()))
            except BlockingIOError:
                pass
            except OSError:
                dropped = True
                break
        if r:
            try:
                data = s.recv(262144)
            except OSError:
                dropped = True
                break
            if not data:
                dropped = True
                break
            rx += data
            now = time.monotonic()
            while b"\r\n" in rx:
                line, rx = rx.split(b"\r\n", 1)
                got += 1
                text = line.decode("latin-1")
                if soak_model.parse_reply("READ", text):
                    soak.fail("a malformed reply", now, "flood client: [%s] to READ" % text)
                    continue
                current, previous = text[8:16], text[16:24]
                if last_current is not None and previous != last_current:
                    soak.fail("a READ whose previous words are not the last READ's on its link", now,
                              "flood client: [%s], the READ before gave %s" % (text, last_current))
                last_current = current
                # Checked against the monitor too, every 50th (the flood's lines went out within a batch).
                if got % 50 == 0:
                    t_sent = next((t for n, t in sent_at if n >= got), now)
                    soak.check(("READ", "flood", t_sent, now, text))
                    sent_at = [(n, t) for n, t in sent_at if n >= got]
    s.close()
    return {"sent": sent_bytes // 6, "answered": got, "dropped": dropped}


def vanish(soak, count, rng):
    """Clients that come and go mid-line, mid-reply, or with a reset."""
    ways = {"half": 0, "unread": 0, "reset": 0, "empty": 0}
    for _ in range(count):
        if soak.stop_peers.is_set():
            break
        s = socket.create_connection(("127.0.0.1", soak.tcp_port), timeout=10)
        soak.abuser_connected_at = time.monotonic()
        way = rng.choice(list(ways))
        ways[way] += 1
        try:
            if way == "half":
                s.sendall(rng.choice([b"REA", b"DEVN R1", b"ST", b"READ\r\nRE"]))
            elif way == "unread":
                s.sendall(b"READ\r\n" * rng.randint(1, 300))
            elif way == "reset":
                s.sendall(rng.choice([b"CP", b"READ\r\nSTAT\r\nBT"]))
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        except OSError:
            pass  # replaced by the next one already
        s.close()
        soak.stop_peers.wait(rng.uniform(0, 0.2))
    return ways


def noread(soak, rng, limit=60.0):
    """A client that sends READ lines and never reads: VELDRIX must drop it. Returns the seconds
    it took, None when it was not dropped within `limit`."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(10)
    s.connect(("127.0.0.1", soak.tcp_port))
    came = soak.abuser_connected_at = time.monotonic()
    s.setblocking(False)
    block = b"READ\r\n" * 100
    closed = False
    while time.monotonic() - came < limit and not soak.stop_peers.is_set():
        try:
            s.send(block)
            continue
        except BlockingIOError:
            # Both send buffers full: VELDRIX holds back what it has not answered.
            if select.select([], [s], [s], 0.2)[2]:
                closed = True
        except OSError:
            closed = True
        if not closed and select.select([s], [], [], 0)[0]:
            try:
                s.recv(1, socket.MSG_PEEK)
            except OSError:
                closed = True
        if closed:
            break
    took = time.monotonic() - came
    s.close()
    return took if closed else None
