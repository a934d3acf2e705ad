#!/usr/bin/env python3
"""The fault soak (`make soak`, started by scripts/soak.sh in a private Wine world).

VELDRIX.exe serves monitor-sim on COM7 and over TCP while two peers poll it as
fast as it answers (soak_peers.py) and three schedules of faults run at random,
each drawn from the seed so that a failing run can be replayed:

  the monitor   hidden and shown, minimized and restored, hidden and shown many
                times in a row, closed and reopened by another monitor-sim
                process (VELDRIX must enter its head device into the new window);
  the COM port  removed (its pty pair ended) and made again;
  TCP clients   one that floods READ, clients that vanish mid-line or mid-reply
                or with a reset, one that never reads (VELDRIX must drop it).

Every reply is checked against what the faults made true (soak_model.py). A box
of VELDRIX is looked for every 2 s; VELDRIX's memory (VmRSS of its Wine process),
its Linux file descriptors and threads are sampled every 10 s, its Windows
handle count (and GDI/USER counts where they are counted) every minute; the
traffic log's files are watched for their size. At the end the figures are
printed and written to OUT/summary.txt, the schedule to OUT/faults.txt and the
series to OUT/series.txt. Exit 0 when nothing failed.

  fault_soak.py --minutes M --seed S --win-dir DIR --app-dir DIR --out DIR
                --caption TEXT --pids FILE [--faults monitor,port,tcp]
"""
import argparse
import collections
import datetime
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak_model  # noqa: E402
import soak_peers  # noqa: E402

MONITOR_TITLE = "一括モニタ"
BOX_TITLE = "Veldrix"
COM = 7
MONITOR_ON = "R000,R003,R015,R100,R115"
STALE_LIMIT_MS = 2000     # max(3 x IntervalMs, 2000 ms) with IntervalMs=100 (scripts/soak.sh)
DEFER = 1.5               # a reply is judged once the monitor's log has caught up with it

# What may grow from the first sample to the last before it counts as a leak.
BOUNDS = {"rss_kb": 8192, "fds": 8, "threads": 4, "handles": 32, "gdi": 32, "user": 32}
# Over the second half of the run nothing may grow more than this (a slow leak).
SECOND_HALF_RSS_KB = 2048
LOG_MAX = 1024 * 1024 + 64 * 1024  # the rotation size and the longest line it may end with


# The failures the summary names even when there were none.
SHOWN = (("malformed", "a malformed reply"),
         ("out of order or another line's", "a reply out of order or meant for another line"),
         ("to no line", "a reply to no line"),
         ("lost", "a reply that never came"),
         ("previous words not the last READ's", "a READ whose previous words are not the last READ's on its link"),
         ("READ words the monitor did not show", "READ words the monitor did not show under that head"),
         ("STAT OK stale", "STAT OK with a stale sample"),
         ("STAT OK while the monitor could not be read", "STAT OK from a moment the monitor could not be read"),
         ("STAT NG not the fault", "STAT NG word that is not the fault in place"),
         ("STAT NG in calm", "STAT NG with the monitor in view"))


def now():
    return time.monotonic()


class Inspect:
    """tests/win32/inspect.cpp serving one command a line (inspect --serve)."""

    def __init__(self, exe):
        self.proc = subprocess.Popen(["wine", exe, "--serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.seq = 0
        self.buf = b""
        self.lock = threading.Lock()

    def __call__(self, *args, timeout=120):
        with self.lock:
            self.seq += 1
            ident = str(self.seq)
            self.proc.stdin.write(("\t".join(("#" + ident,) + args) + "\n").encode())
            self.proc.stdin.flush()
            out = []
            deadline = now() + timeout
            while True:
                line = self._line(deadline)
                if line is None:
                    raise RuntimeError("inspect gave no answer to %s" % (args,))
                if line.startswith("\x1f"):
                    tag, code = line[1:].rsplit(" ", 1)
                    if tag == ident:
                        return int(code), out
                    out = []
                    continue
                out.append(line)

    def _line(self, deadline):
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buf:
            left = deadline - now()
            if left <= 0:
                return None
            if not select.select([fd], [], [], left)[0]:
                return None
            chunk = os.read(fd, 65536)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode("utf-8", "replace").rstrip("\r")

    def close(self):
        try:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.close()
            self.proc.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


class Tail(threading.Thread):
    """Follows a text file that another program appends to (and, for the traffic log,
    renames at 1 MB); keeps the lines `keep` accepts, each with the time it was seen."""

    def __init__(self, path, keep, on_line=None, period=0.02):
        super().__init__(daemon=True)
        self.path, self.keep, self.on_line, self.period = path, keep, on_line, period
        self.lines = collections.deque(maxlen=5000)
        self.cond = threading.Condition()
        self.stop = threading.Event()
        self.max_size = {}

    def run(self):
        f, ino, rest = None, None, b""
        while not self.stop.wait(self.period):
            if f is None:
                try:
                    f = open(self.path, "rb")
                    ino = os.fstat(f.fileno()).st_ino
                except FileNotFoundError:
                    continue
            data = f.read()
            try:
                st = os.stat(self.path)
                self.max_size[""] = max(self.max_size.get("", 0), st.st_size)
                renamed = st.st_ino != ino
            except FileNotFoundError:
                renamed = True
            if renamed:
                data += f.read()
                f.close()
                f = None
            try:
                self.max_size[".1"] = max(self.max_size.get(".1", 0), os.path.getsize(self.path + ".1"))
            except OSError:
                pass
            if not data:
                continue
            rest += data
            t = now()
            *whole, rest = rest.split(b"\n")
            kept = []
            for raw in whole:
                line = raw.decode("utf-8", "replace").rstrip("\r")
                if self.on_line:
                    self.on_line(t, line)
                if self.keep(line):
                    kept.append((t, line))
            if kept:
                with self.cond:
                    self.lines.extend(kept)
                    self.cond.notify_all()

    def wait_for(self, pattern, after, timeout):
        """The time of the first kept line seen after `after` that matches `pattern`; None at the deadline."""
        rx = re.compile(pattern)
        deadline = now() + timeout
        with self.cond:
            while True:
                for t, line in self.lines:
                    if t >= after and rx.search(line):
                        return t
                left = deadline - now()
                if left <= 0:
                    return None
                self.cond.wait(min(left, 0.2))


class Soak:
    def __init__(self, args):
        self.args = args
        self.t0 = now()
        self.lock = threading.RLock()
        self.model = None
        self.action_lock = threading.Lock()
        self.port_down = threading.Event()
        self.abuser_active = threading.Event()
        self.abuser_connected_at = None
        self.tcp_turn = threading.Condition()
        self.stop_peers = threading.Event()
        self.stop_faults = threading.Event()
        self.fatal = threading.Event()
        self.checks = collections.deque()
        self.early_failures = []
        self.counts = collections.Counter()
        self.series = []
        self.boxes_max = 0
        self.replace_latency = []
        self.noread_drop_s = []
        self.reentry_s = []
        self.port_back_s = []
        self.faults_file = open(os.path.join(args.out, "faults.txt"), "w")
        self.note_lock = threading.Lock()
        self.prefix = os.environ["WINEPREFIX"]
        self.vcom = os.path.join(self.prefix, "vcom%d" % COM)
        self.peer_path = os.path.join(self.vcom, "vcomB")
        self.sim_log = os.path.join(self.prefix, "e2e", "monitor-sim.log")
        self.traffic_log = os.path.join(args.app_dir, "traffic.log")
        self.socat = None
        self.sims = []
        self.app = None
        self.linux_pid = None
        self.tcp_port = None

    # --- telling ------------------------------------------------------------------
    def stamp(self, t=None):
        return "t=%8.2f s %s" % ((t or now()) - self.t0, datetime.datetime.now().strftime("%H:%M:%S.%f")[:-3])

    def note(self, text):
        line = "%s %s" % (self.stamp(), text)
        with self.note_lock:
            self.faults_file.write(line + "\n")
            self.faults_file.flush()

    def say(self, text):
        print("soak: " + text, flush=True)

    def fail(self, what, t, detail):
        with self.lock:
            if self.model is None:
                self.early_failures.append((what, t, detail))
                self.note("FAIL %s: %s" % (what, detail))
            else:
                self.model.failures.add(what, t, detail)

    def check(self, record):
        self.checks.append(record)

    # --- the programs ----------------------------------------------------------------
    def win_path(self, p):
        drive_c = os.path.join(self.prefix, "drive_c") + "/"
        p = "C:/" + p[len(drive_c):] if p.startswith(drive_c) else "Z:" + p
        return p.replace("/", "\\")

    def make_port(self):
        os.makedirs(self.vcom, exist_ok=True)
        a, b = os.path.join(self.vcom, "vcomA"), os.path.join(self.vcom, "vcomB")
        for p in (a, b):
            if os.path.lexists(p):
                os.unlink(p)
        self.socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(self.args.pids, "a") as f:
            f.write("%d\tlink=%s\n" % (self.socat.pid, a))
        deadline = now() + 20
        while not (os.path.exists(a) and os.path.exists(b)):
            if now() > deadline or self.socat.poll() is not None:
                raise RuntimeError("socat for COM%d did not come up" % COM)
            time.sleep(0.02)
        link = os.path.join(self.prefix, "dosdevices", "com%d" % COM)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(a, link)

    def remove_port(self):
        self.socat.terminate()
        self.socat.wait()

    def start_sim(self, pos):
        p = subprocess.Popen(["wine", os.path.join(self.args.win_dir, "monitor-sim.exe"), "--linger", "--pos",
                              "%d,%d" % pos, "--log", self.win_path(self.sim_log), "--on", MONITOR_ON],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.sims.append(p)
        return p

    def stop_sim(self, p):
        p.kill()
        p.wait()
        self.sims.remove(p)

    def find_linux_pid(self):
        want = ("WINEPREFIX=" + self.prefix).encode()
        for d in os.listdir("/proc"):
            if not d.isdigit():
                continue
            try:
                env = open("/proc/%s/environ" % d, "rb").read().split(b"\0")
                cmd = open("/proc/%s/cmdline" % d, "rb").read()
            except OSError:
                continue
            if want in env and b"VELDRIX.exe" in cmd:
                return int(d)
        return None

    # --- resources -----------------------------------------------------------------
    def sample(self, with_handles):
        pid = self.linux_pid
        s = {"t": now() - self.t0}
        try:
            for line in open("/proc/%d/status" % pid):
                if line.startswith("VmRSS:"):
                    s["rss_kb"] = int(line.split()[1])
                elif line.startswith("Threads:"):
                    s["threads"] = int(line.split()[1])
            s["fds"] = len(os.listdir("/proc/%d/fd" % pid))
        except OSError:
            return None
        if with_handles:
            try:
                out = subprocess.run(["wine", os.path.join(self.args.win_dir, "guires.exe"), self.args.caption],
                                     capture_output=True, timeout=120, text=True).stdout
                for key in ("gdi", "user", "handles"):
                    m = re.search(r"\b%s=(\d+)" % key, out)
                    if m:
                        s[key] = int(m.group(1))
            except subprocess.TimeoutExpired:
                pass
        return s

    def sampler(self):
        last_handles = 0
        while not self.stop_peers.wait(10):
            with_handles = now() - last_handles >= 60
            if with_handles:
                last_handles = now()
            s = self.sample(with_handles)
            if s is None:
                self.fail("VELDRIX ended", now(), "its Linux process %d is gone" % self.linux_pid)
                self.fatal.set()
                return
            self.series.append(s)

    def box_watch(self):
        look = Inspect(os.path.join(self.args.win_dir, "inspect.exe"))
        try:
            while not self.stop_peers.wait(2):
                code, out = look("count", BOX_TITLE, "#32770")
                n = int(out[0]) if code == 0 and out else 0
                if n > self.boxes_max:
                    self.boxes_max = n
                    _, tree = look("tree", BOX_TITLE, "#32770")
                    texts = [f.split("\t")[3] for f in tree[1:] if len(f.split("\t")) > 3 and f.split("\t")[3]]
                    self.fail("a box opened", now(), "%d box(es): %s" % (n, " | ".join(texts)))
        finally:
            look.close()

    # --- the checks ----------------------------------------------------------------
    def checker(self):
        last_agree = 0
        last_prune = now()
        while True:
            done = self.stop_peers.is_set()
            t = now()
            with self.lock:
                while self.checks and (done or self.checks[0][3] < t - DEFER):
                    rec = self.checks.popleft()
                    kind = rec[0]
                    if kind == "READ":
                        self.model.check_read(*rec[1:])
                    elif kind == "STAT":
                        self.model.check_stat(*rec[1:])
                    elif kind == "DEVN":
                        self.model.check_devn(*rec[1:])
                    elif kind == "BTRV":
                        self.model.check_btrv(*rec[1:])
                if t - last_agree >= 0.5:
                    last_agree = t
                    self.model.check_heads_agree(t, self.action_lock.locked())
                if t - last_prune > 60:
                    last_prune = t
                    self.model.heads.prune(t - 120)
            if done and not self.checks:
                return
            time.sleep(0.1)

    # --- faults ----------------------------------------------------------------------
    def monitor_faults(self, look):
        rng = random.Random("%s:monitor" % self.args.seed)
        while True:
            gap = rng.uniform(4, 20)
            kind = rng.choice(("hide", "hide", "minimize", "minimize", "close", "close", "blink"))
            hold = rng.uniform(1, 12)
            blinks = rng.randint(3, 12)
            pos = (rng.randint(0, 80), rng.randint(0, 60))
            if self.stop_faults.wait(gap):
                return
            self.monitor_fault(look, kind, hold, blinks, pos)
            self.counts["monitor " + kind] += 1

    def monitor_fault(self, look, kind, hold, blinks, pos):
        self.note("monitor %s%s" % (kind, " x%d" % blinks if kind == "blink" else ", held %.1f s" % hold))
        with self.lock:
            f = self.model.fault_begins(kind, now())
        ok = True
        if kind == "hide":
            ok = look("show", MONITOR_TITLE, "0")[0] == 0
        elif kind == "minimize":
            ok = look("minimize", MONITOR_TITLE)[0] == 0
        elif kind == "close":
            t = now()
            look("close", MONITOR_TITLE)
            ok = self.sim_tail.wait_for(r"^closed$", t, 15) is not None
        else:
            for _ in range(blinks):
                ok = look("show", MONITOR_TITLE, "0")[0] == 0 and look("show", MONITOR_TITLE, "1")[0] == 0 and ok
        if not ok:
            self.fail("a fault could not be made", now(), "monitor %s" % kind)
        with self.lock:
            f.confirmed = now()
        if kind != "blink":
            self.stop_faults.wait(hold)
        with self.lock:
            f.end_issued = now()
        if kind == "hide":
            ok = look("show", MONITOR_TITLE, "1")[0] == 0
        elif kind == "minimize":
            ok = look("restore", MONITOR_TITLE)[0] == 0
        elif kind == "close":
            ok = self.reopen(pos)
        if not ok:
            self.fail("a fault could not be ended", now(), "monitor %s" % kind)
        with self.lock:
            f.ended = now()
        self.note("monitor %s over" % kind)

    def reopen(self, pos):
        """A new monitor-sim in place of the one whose window was closed: VELDRIX must
        find it and enter its head device into it."""
        old = [p for p in self.sims]
        for p in old:
            self.stop_sim(p)
        t = now()
        self.start_sim(pos)
        ready = self.sim_tail.wait_for(r"^ready ", t, 60)
        if ready is None:
            self.fail("a fault could not be ended", now(), "monitor-sim did not start")
            return False
        entered = self.sim_tail.wait_for(r"^head ", ready, 30)
        if entered is None:
            self.fail("a reopened monitor never got the head device", now(), "30 s after it opened")
            return True
        self.reentry_s.append(entered - ready)
        head = [line for t_, line in self.sim_tail.lines if t_ == entered and line.startswith("head ")][0].split()[1]
        with self.lock:
            heads = self.model.heads.valid(ready, entered)
        if head not in heads:
            self.fail("a reopened monitor got another head than VELDRIX's", entered,
                      "head %s entered, VELDRIX's head device %s" % (head, "/".join(sorted(heads))))
        return True

    def port_faults(self):
        rng = random.Random("%s:port" % self.args.seed)
        while True:
            gap = rng.uniform(15, 45)
            hold = rng.uniform(0.3, 8)
            if self.stop_faults.wait(gap):
                return
            self.port_fault(hold)
            self.counts["port removed"] += 1

    def port_fault(self, hold):
        self.note("COM%d removed, back after %.1f s" % (COM, hold))
        self.port_down.set()
        t = now()
        self.remove_port()
        if self.traffic_tail.wait_for(r"! port COM%d gone, retrying" % COM, t, 15) is None:
            self.fail("the port removed was not noticed", now(), "no 'gone, retrying' in the log within 15 s")
        self.stop_faults.wait(hold)
        t = now()
        self.make_port()
        back = self.traffic_tail.wait_for(r"! port COM%d open again" % COM, t, 20)
        if back is None:
            self.fail("the port made again was not opened again", now(), "no 'open again' in the log within 20 s")
            back = self.traffic_tail.wait_for(r"! port COM%d open again" % COM, t, 40)
            if back is None:
                self.fatal.set()
                return
        self.port_back_s.append(back - t)
        self.port_down.clear()
        self.note("COM%d open again after %.1f s" % (COM, back - t))

    def tcp_faults(self):
        rng = random.Random("%s:tcp" % self.args.seed)
        while True:
            gap = rng.uniform(4, 15)
            kind = rng.choice(("flood", "vanish", "noread"))
            seconds = rng.uniform(3, 20)
            count = rng.randint(1, 30)
            sub = random.Random(rng.random())
            if self.stop_faults.wait(gap):
                return
            self.tcp_fault(kind, seconds, count, sub)
            self.counts["tcp " + kind] += 1

    def tcp_fault(self, kind, seconds, count, rng):
        self.note("tcp %s%s" % (kind, " for %.1f s" % seconds if kind == "flood" else
                                " x%d" % count if kind == "vanish" else ""))
        with self.tcp_turn:
            self.abuser_active.set()
        t = now()
        try:
            if kind == "flood":
                r = soak_peers.flood(self, seconds, rng)
                self.counts["flood READ answered"] += r["answered"]
                if r["dropped"]:
                    self.fail("a TCP client that reads was dropped", now(),
                              "flood client after %d READ answered of %d sent" % (r["answered"], r["sent"]))
            elif kind == "vanish":
                for way, n in soak_peers.vanish(self, count, rng).items():
                    self.counts["vanish " + way] += n
            else:
                took = soak_peers.noread(self, rng)
                if took is None:
                    if not self.stop_peers.is_set():
                        self.fail("a TCP client that never reads was not dropped", now(), "within 60 s")
                else:
                    self.noread_drop_s.append(took)
                    if self.traffic_tail.wait_for(r"dropped: it does not read its replies", t, 10) is None:
                        self.fail("a client dropped for not reading, and the log does not say so", now(), "")
        except OSError as e:
            self.fail("a misbehaving client could not connect", now(), "%s: %r" % (kind, e))
        finally:
            with self.tcp_turn:
                self.abuser_active.clear()
                self.abuser_connected_at = None
                self.tcp_turn.notify_all()
        self.note("tcp %s over" % kind)

    def replay(self):
        a = self.args
        only = "" if a.faults == {"monitor", "port", "tcp"} else " FAULTS=" + ",".join(sorted(a.faults))
        return "make soak MINUTES=%g SEED=%s%s" % (a.minutes, a.seed, only)

    # --- the run ----------------------------------------------------------------------
    def run(self):
        a = self.args
        self.say("seed %s, %g min, faults of %s (replay: %s)" % (a.seed, a.minutes, ", ".join(sorted(a.faults)),
                                                               self.replay()))
        os.makedirs(os.path.dirname(self.sim_log), exist_ok=True)
        open(self.sim_log, "w").close()

        def sim_line(t, line):
            with self.lock:
                if self.model is not None:
                    self.model.monitor.on_line(t, line)
                else:
                    self.pre_model.append((t, line))
        self.pre_model = []
        self.sim_tail = Tail(self.sim_log, lambda line: True, sim_line, period=0.01)
        self.traffic_tail = Tail(self.traffic_log, lambda line: " ! " in line[:26], period=0.1)
        self.sim_tail.start()
        self.traffic_tail.start()
        self.make_port()
        look = Inspect(os.path.join(a.win_dir, "inspect.exe"))
        try:
            return self.serve(look)
        finally:
            self.teardown(look)

    def serve(self, look):
        a = self.args
        t = now()
        self.start_sim((0, 0))
        if self.sim_tail.wait_for(r"^ready ", t, 60) is None:
            raise RuntimeError("monitor-sim did not show its window")
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.tcp_port = s.getsockname()[1]
        s.close()
        t = now()
        self.app = subprocess.Popen(["wine", "./VELDRIX.exe", "--port", "COM%d" % COM, "--tcp", str(self.tcp_port),
                                     "--log", "traffic.log", "--start"], cwd=a.app_dir,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if look("wait", a.caption, "30000")[0] != 0:
            raise RuntimeError("VELDRIX did not show its window")
        for sign in (r"! port COM%d open$" % COM, r"! tcp listening on "):
            if self.traffic_tail.wait_for(sign, t, 30) is None:
                raise RuntimeError("VELDRIX's log never said %r" % sign)
        self.linux_pid = self.find_linux_pid()
        if self.linux_pid is None:
            raise RuntimeError("no Linux process for VELDRIX.exe")
        code, out = look("text", a.caption, "name=head_device")
        head = out[0] if code == 0 and out else "R000"
        with self.lock:
            self.model = soak_model.Model(self.t0, head, STALE_LIMIT_MS,
                                          lambda what, example: self.note("FAIL %s: %s" % (what, example)))
            for t_, line in self.pre_model:
                self.model.monitor.on_line(t_, line)
            for what, t_, detail in self.early_failures:
                self.model.failures.add(what, t_, detail)
        self.say("VELDRIX.exe is Linux pid %d, COM%d and TCP 127.0.0.1:%d, head device %s"
                 % (self.linux_pid, COM, self.tcp_port, head))

        peers = [soak_peers.SerialPeer(self, a.seed), soak_peers.TcpPeer(self, a.seed)]
        helpers = [threading.Thread(target=f, daemon=True) for f in (self.checker, self.sampler, self.box_watch)]
        for th in helpers + peers:
            th.start()
        # Live before the first fault: both peers have had READ replies, a STAT said OK.
        deadline = now() + 60
        while not (all(p.kinds.get("READ") for p in peers) and self.model.stat_counts.get("OK")):
            if now() > deadline:
                raise RuntimeError("the peers were never served (READ on both, a STAT OK)")
            time.sleep(0.1)
        start = self.sample(True)
        self.series.append(start)
        self.say("start: %s" % self.describe(start))

        schedules = {"monitor": (self.monitor_faults, (look,)), "port": (self.port_faults, ()),
                     "tcp": (self.tcp_faults, ())}
        tracks = [threading.Thread(target=f, args=args, daemon=True)
                  for name, (f, args) in schedules.items() if name in a.faults]
        for th in tracks:
            th.start()
        begun = now()
        end = begun + a.minutes * 60
        minute = 0
        while now() < end and not self.fatal.is_set():
            self.fatal.wait(min(60 - (now() - begun) % 60, end - now()))
            if now() - begun >= (minute + 1) * 60 - 0.5:
                minute += 1
                self.progress(minute, peers)
        self.stop_faults.set()
        for th in tracks:
            th.join(180)
        # Back to calm: sampling live again (a STAT OK after the last fault), then some calm polling.
        t = now()
        oks = self.model.stat_counts.get("OK", 0)
        while self.model.stat_counts.get("OK", 0) == oks and now() - t < 30 and not self.fatal.is_set():
            time.sleep(0.1)
        self.stop_peers.wait(5)
        final = self.sample(True)
        self.stop_peers.set()
        for th in peers + helpers:
            th.join(60)
        if final:
            self.series.append(final)
        _, status = look("status", a.caption)
        # A regular end: the window closed as a user would, the process ends.
        look("close", a.caption)
        try:
            self.app.wait(20)
        except subprocess.TimeoutExpired:
            self.fail("VELDRIX did not end after its window was closed", now(), "within 20 s")
        return self.report(peers, start, final, status)

    def teardown(self, look):
        self.stop_faults.set()
        self.stop_peers.set()
        look.close()
        for p in list(self.sims):
            self.stop_sim(p)
        if self.app and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        if self.socat and self.socat.poll() is None:
            self.remove_port()
        self.sim_tail.stop.set()
        self.traffic_tail.stop.set()
        # Kept for a look after the run: the prefix goes with the world.
        for src in (self.sim_log, self.traffic_log + ".1", self.traffic_log):
            if os.path.exists(src):
                shutil.copy(src, self.args.out)

    # --- figures ----------------------------------------------------------------------
    @staticmethod
    def describe(s):
        if not s:
            return "n/a"
        parts = ["VmRSS %d kB" % s["rss_kb"], "%d fds" % s["fds"], "%d threads" % s["threads"]]
        for key in ("handles", "gdi", "user"):
            parts.append("%s %s" % (key, s.get(key, "n/a")))
        return ", ".join(parts)

    def progress(self, minute, peers):
        with self.lock:
            failures = self.model.failures.total()
        last = {}
        for s in self.series:
            if s:
                last.update(s)
        self.say("minute %d: %s; %s; %d faults so far; %d failures; %s" % (
            minute, "; ".join("%s %s" % (p.name, p.minute_figures()) for p in peers),
            ", ".join("%s %d" % kv for kv in sorted(self.counts.items()) if not kv[0].startswith(("flood R", "vanish "))),
            sum(n for k, n in self.counts.items() if k.split()[0] in ("monitor", "port", "tcp")), failures,
            self.describe(last)))

    def report(self, peers, start, final, status):
        m = self.model
        lines = []
        say = lines.append
        say("seed %s, %g min, faults of %s (replay: %s)" % (self.args.seed, self.args.minutes,
                                                          ", ".join(sorted(self.args.faults)), self.replay()))
        faults = ", ".join("%s %d" % kv for kv in sorted(self.counts.items()))
        say("faults and clients: %s" % faults)
        for p in peers:
            say("%s peer: %d replies (%s), %d cut by faults, %d reconnects, slowest READ %.0f ms"
                % (p.name, p.replies, ", ".join("%s %d" % kv for kv in sorted(p.kinds.items())), p.cut,
                   p.reconnects, p.rtt_all_max))
        say("checked against the monitor: %d READ (%d with the words cleared by a head entry); STAT %s; %s"
            % (m.read_checked, m.cleared_reads, ", ".join("%s %d" % kv for kv in sorted(m.stat_counts.items())),
               ", ".join("%s %d" % kv for kv in sorted(m.actions.items()))))

        def spread(v, unit="s"):
            return "n/a" if not v else "%.1f to %.1f %s (median %.1f)" % (min(v), max(v), unit, sorted(v)[len(v) // 2])
        say("a reopened monitor got the head after %s; the port served again %s after it was made again; "
            "a client that never reads dropped after %s" % (spread(self.reentry_s), spread(self.port_back_s),
                                                           spread(self.noread_drop_s)))
        tcp = peers[1]
        if tcp.replaced_at:
            say("the TCP peer closed %s after another client came" % spread([x * 1000 for x in tcp.replaced_at], "ms"))
        say("boxes: %d seen at most (looked every 2 s)" % self.boxes_max)
        say("replies: %s" % ", ".join("%s %d" % (name, m.failures.counts.get(what, 0)) for name, what in SHOWN))
        series = [s for s in self.series if s]
        growth_fail = []
        for key, bound in BOUNDS.items():
            values = [s[key] for s in series if key in s]
            if not values or start is None or key not in start or final is None or key not in final:
                say("%s: n/a" % key)
                continue
            say("%s: start %d, peak %d, end %d (bound +%d)" % (key, start[key], max(values), final[key], bound))
            if final[key] - start[key] > bound:
                growth_fail.append("%s grew from %d to %d" % (key, start[key], final[key]))
        # A slow leak: the second quarter against the last, by their medians (a sample taken
        # while the port was away, its reader thread gone, lies about 1 MB lower).
        rss = [s["rss_kb"] for s in series if "rss_kb" in s]
        if len(rss) >= 8:
            q = len(rss) // 4

            def median(v):
                return sorted(v)[len(v) // 2]
            second, last = median(rss[q:2 * q]), median(rss[-q:])
            say("rss_kb over the second half: median %d in the second quarter, %d in the last" % (second, last))
            if last - second > SECOND_HALF_RSS_KB:
                growth_fail.append("VmRSS grew by %d kB over the second half" % (last - second))
        for g in growth_fail:
            self.fail("memory or handles grew", now(), g)
        logs = sorted(f for f in os.listdir(self.args.app_dir) if f.startswith("traffic.log"))
        sizes = {f: os.path.getsize(os.path.join(self.args.app_dir, f)) for f in logs}
        seen = self.traffic_tail.max_size
        say("traffic log: files %s; the largest seen: traffic.log %d, traffic.log.1 %d bytes"
            % (", ".join("%s %d" % kv for kv in sizes.items()), seen.get("", 0), seen.get(".1", 0)))
        if set(logs) - {"traffic.log", "traffic.log.1"} or max(list(seen.values()) + list(sizes.values())) > LOG_MAX:
            self.fail("the traffic log is not bounded by its rotation", now(), "%s" % sizes)
        say("status bar at the end: %s" % " | ".join(status))
        with open(os.path.join(self.args.out, "series.txt"), "w") as f:
            for s in series:
                f.write("%s\n" % " ".join("%s=%s" % kv for kv in sorted(s.items())))
        total = m.failures.total()
        say("failures: %d" % total)
        for what, n in sorted(m.failures.counts.items()):
            say("  %d x %s" % (n, what))
            for example in m.failures.examples[what]:
                say("      %s" % example)
        with open(os.path.join(self.args.out, "summary.txt"), "w") as f:
            for line in lines:
                f.write(line + "\n")
        for line in lines:
            self.say(line)
        return 0 if total == 0 else 1


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--minutes", type=float, required=True)
    p.add_argument("--seed", required=True)
    p.add_argument("--win-dir", required=True)
    p.add_argument("--app-dir", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--caption", required=True)
    p.add_argument("--pids", required=True)
    p.add_argument("--faults", default="monitor,port,tcp",
                   help="the schedules to run, of monitor, port and tcp (to tell which one a failure needs)")
    args = p.parse_args()
    args.faults = set(args.faults.split(","))
    if not args.faults <= {"monitor", "port", "tcp"}:
        p.error("--faults takes monitor, port and tcp")
    os.makedirs(args.out, exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(Soak(args).run())


if __name__ == "__main__":
    main()
