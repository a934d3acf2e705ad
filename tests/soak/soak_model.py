"""What the fault soak knows to be true, and the checks of the replies against it.

No I/O here. The driver (fault_soak.py) tells the model what it saw and did,
each with the time it saw or did it (time.monotonic()): monitor-sim's log lines
(the monitor as it really is), the faults it made, the DEVN lines the peers
sent (VELDRIX's head device text). A reply is then checked against what could
have been true between the moment its line was sent and the moment it came:

  READ   the head field is the head the monitor took last (a DEVN it did
         not take changes nothing); the words are the monitor's under that
         head at some moment of the last LOOKBACK seconds (while the monitor
         is hidden, minimized, closed or not entered yet, those read before),
         or 0000 0000 right after the monitor took a new head: never another
         head's words, and never all OFF for a head it did not take.
  STAT   "OK nnnnn" never older than the stale limit, never from a moment the
         monitor could not be read; "NG" with the word of the fault in place
         once it has been in place for a while; in calm only PENDING or STALE.
  DEVN   "OK" only when the monitor took the head; "??" only when a fault was
         in the way.
  BTRV   "OK" only when the monitor inverted that device; "??" only when a
         fault was in the way or the device lies outside the grid under
         VELDRIX's head.

The tests of these checks are in soak_model_test.py.
"""
import collections
import math
import re

# The READ words come from the last sampling cycle: up to the stale limit and a margin old.
LOOKBACK = 5.0
# A line monitor-sim writes is seen by the driver this long after at most.
OBS_LAG = 0.5
# Once a fault is in place, STAT says so within this.
SETTLE_IN = 1.5
# Once a fault has ended, sampling reads the monitor again within this.
SETTLE_OUT = 4.0
# Slack around the moments the driver noted.
MARGIN = 0.1
# The head VELDRIX serves changes once its entry has looked at the new rows:
# this long after monitor-sim logged that it took the head, at most.
HEAD_LAG = 1.5
INF = math.inf

STAT_WORDS = ("STOPPED", "PENDING", "NOWINDOW", "HIDDEN", "MINIMIZED", "COVERED", "CAPTURE", "STALE")
STAT_RE = re.compile(r"^(?:OK (\d{5})|NG (%s))$" % "|".join(STAT_WORDS))
STATUS_RE = re.compile(r"^([\x20-\x7e]{8})([0-9A-F]{8})([0-9A-F]{8})$")
DEVICE_RE = re.compile(r"^([A-Z])(\d+)$")

# The NG word each monitor fault makes true.
FAULT_WORDS = {"hide": "HIDDEN", "minimize": "MINIMIZED", "close": "NOWINDOW", "blink": None}


def parse_device(text):
    m = DEVICE_RE.match(text)
    return (m.group(1), int(m.group(2))) if m else None


def device_name(letter, number):
    return "%s%03d" % (letter, number)


def device_at(head, index):
    """The device of grid row `index` under `head`, as monitor-sim lays out its rows."""
    letter, number = parse_device(head)
    channel = number // 100 + index // 16
    bit = number % 100 + index % 16
    if bit >= 16:
        channel += bit // 16
        bit %= 16
    return device_name(letter, channel * 100 + bit)


def words_of(head, on):
    """The 8 hex digits of a READ reply's current words for the grid under `head`."""
    low = high = 0
    for i in range(32):
        if device_at(head, i) in on:
            if i < 16:
                low |= 1 << i
            else:
                high |= 1 << (i - 16)
    return "%04X%04X" % (low, high)


def in_grid(head, device):
    return any(device_at(head, i) == device for i in range(32))


def parse_reply(kind, reply):
    """None when `reply` is a well formed reply to a line of this kind, else what is wrong."""
    if kind == "CPU":
        return None if reply == "KV" else "not KV"
    if kind == "JUNK":
        return None if reply == "??" else "not ??"
    if kind in ("DEVN", "BTRV"):
        return None if reply in ("OK", "??") else "neither OK nor ??"
    if kind == "READ":
        return None if STATUS_RE.match(reply) else "not a 24-character status"
    if kind == "STAT":
        return None if STAT_RE.match(reply) else "not OK nnnnn or NG <word>"
    raise ValueError(kind)


def kind_of(reply):
    """What kinds of line `reply` could answer (for telling a reply that belongs elsewhere)."""
    kinds = set()
    if reply == "KV":
        kinds.add("CPU")
    if reply in ("OK", "??"):
        kinds |= {"DEVN", "BTRV"}
    if reply == "??":
        kinds.add("JUNK")
    if STATUS_RE.match(reply):
        kinds.add("READ")
    if STAT_RE.match(reply):
        kinds.add("STAT")
    return kinds


class Failures:
    """Failures by kind: how many, and the first few with their time."""

    EXAMPLES = 8

    def __init__(self, t0=0.0, told=None):
        self.t0 = t0
        self.counts = {}
        self.examples = {}
        self.told = told  # called with each example as it comes

    def add(self, what, t, detail):
        self.counts[what] = self.counts.get(what, 0) + 1
        shown = self.examples.setdefault(what, [])
        if len(shown) < self.EXAMPLES:
            shown.append("t=%.2f s: %s" % (t - self.t0, detail))
            if self.told:
                self.told(what, shown[-1])

    def total(self):
        return sum(self.counts.values())


class State:
    __slots__ = ("t", "epoch", "head", "on", "words")

    def __init__(self, t, epoch, head, on):
        self.t, self.epoch, self.head, self.on = t, epoch, head, frozenset(on)
        self.words = words_of(head, self.on)


class Monitor:
    """monitor-sim as its log tells it: one epoch per process, its head and ON devices over time."""

    def __init__(self):
        self.states = []        # State, in the order seen
        self.head_entries = []  # (t, epoch, head)
        self.entered = []       # (t, head): the heads typed into it ("head" lines)
        self.inverts = []       # (t, epoch, device)
        self.epoch = 0
        self.raw = collections.deque(maxlen=400)  # (t, line): what a failure shows of the log

    def on_line(self, t, line):
        self.raw.append((t, line))
        if line.startswith("ready "):
            fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
            self.epoch += 1
            on = [d for d in fields.get("on", "").split(",") if d]
            self.states.append(State(t, self.epoch, fields["head"], on))
            self.head_entries.append((t, self.epoch, fields["head"]))
        elif not self.states:
            return
        elif line.startswith("head "):
            head = line.split()[1]
            self.states.append(State(t, self.epoch, head, self.states[-1].on))
            self.head_entries.append((t, self.epoch, head))
            self.entered.append((t, head))
        elif line.startswith("invert "):
            _, device, now = line.split()
            on = set(self.states[-1].on)
            if now == "ON":
                on.add(device)
            else:
                on.discard(device)
            self.states.append(State(t, self.epoch, self.states[-1].head, on))
            self.inverts.append((t, self.epoch, device))

    def current(self):
        return self.states[-1] if self.states else None

    def log_between(self, a, b):
        return " / ".join(line for t, line in self.raw if a <= t <= b + OBS_LAG) or "nothing"

    def states_between(self, a, b):
        """The states the monitor may have shown at some moment of [a, b]."""
        found = []
        for i in range(len(self.states) - 1, -1, -1):
            s = self.states[i]
            end = self.states[i + 1].t if i + 1 < len(self.states) else INF
            if end <= a:
                break
            if s.t < b + OBS_LAG:
                found.append(s)
        return found

    def head_at(self, t):
        """The head the monitor showed at t, as far as its log tells."""
        for s in reversed(self.states):
            if s.t <= t:
                return s.head
        return None

    def head_entry_between(self, a, b, head=None):
        for t, _, h in reversed(self.head_entries):
            if t < a:
                return False
            if t <= b + OBS_LAG and (head is None or h == head):
                return True
        return False

    def inverts_between(self, a, b):
        found = []
        for t, _, d in reversed(self.inverts):
            if t < a:
                break
            if t <= b + OBS_LAG:
                found.append(d)
        return found


class Fault:
    """A fault of the monitor window: when it was asked for, in place, asked to end, ended."""

    def __init__(self, kind, issued):
        self.kind, self.word = kind, FAULT_WORDS[kind]
        self.issued, self.confirmed, self.end_issued, self.ended = issued, None, None, None

    def window(self):
        """Everything the fault can make true, its coming and going included."""
        return self.issued - MARGIN, (self.ended if self.ended is not None else INF) + SETTLE_OUT

    def held(self):
        """While STAT must say the fault's word."""
        if self.word is None or self.confirmed is None:
            return None
        return self.confirmed + SETTLE_IN, (self.end_issued if self.end_issued is not None else INF)

    def unreadable(self):
        """While no sampling cycle can read the monitor."""
        if self.word is None or self.confirmed is None:
            return None
        return self.confirmed + MARGIN, (self.end_issued if self.end_issued is not None else INF) - MARGIN


class Heads:
    """VELDRIX's head device text over time: a DEVN sets it when VELDRIX takes the line,
    whether or not the monitor takes it, so between the line and its reply both are possible."""

    def __init__(self, t, head):
        self.entries = [[t, None, head]]  # [from, to, head]; to None: still possible

    def devn_sent(self, t, head):
        entry = [t, None, head]
        self.entries.append(entry)
        return entry

    def devn_answered(self, entry, t):
        for e in self.entries:
            if e is not entry and e[1] is None:
                e[1] = t

    def valid(self, a, b):
        return {h for f, to, h in self.entries if f <= b + MARGIN and (to is None or to >= a - MARGIN)}

    def settled(self):
        """The head text when only one is possible now, else None."""
        open_ = [h for _, to, h in self.entries if to is None]
        return open_[0] if len(open_) == 1 else None

    def prune(self, before):
        self.entries = [e for e in self.entries if e[1] is None or e[1] >= before]


class Model:
    """The truth and the checks. The driver holds `lock` around every call."""

    def __init__(self, t0, head, stale_limit_ms, told=None):
        self.failures = Failures(t0, told)
        self.monitor = Monitor()
        self.heads = Heads(t0, head)
        self.initial_head = head
        self.faults = []
        self.stale_limit_ms = stale_limit_ms
        self.stat_counts = {}
        self.read_checked = 0
        self.cleared_reads = 0
        self.actions = {}  # "DEVN OK" -> count
        self.mismatch_since = None
        self.mismatch_told = False

    # --- faults ---------------------------------------------------------------
    def fault_begins(self, kind, t):
        f = Fault(kind, t)
        self.faults.append(f)
        return f

    def in_fault(self, a, b):
        """The faults whose window meets [a, b]. The faults of the monitor come one after another."""
        found = []
        for f in reversed(self.faults):
            start, end = f.window()
            if end < a:
                break
            if start <= b:
                found.append(f)
        return found

    def lookback_start(self, t):
        start = t - LOOKBACK
        for _ in range(len(self.faults)):
            hit = self.in_fault(start, t)
            if not hit:
                break
            earliest = min(f.issued for f in hit) - LOOKBACK
            if earliest >= start:
                break
            start = earliest
        return start

    def served_heads(self, a, b):
        """The heads VELDRIX may serve in [a, b]: the one the monitor took last
        before it, and any it took meanwhile or just before."""
        before, during = self.initial_head, set()
        for t, h in self.monitor.entered:
            if t <= a - HEAD_LAG:
                before = h
            elif t <= b + OBS_LAG:
                during.add(h)
        return {before} | during

    # --- checks ---------------------------------------------------------------
    def check_read(self, source, ts, tr, reply):
        m = STATUS_RE.match(reply)
        head, words = m.group(1).rstrip(" "), m.group(2)
        self.read_checked += 1
        heads = self.served_heads(ts, tr)
        if head not in heads:
            self.failures.add("READ head field is not the head the monitor took", tr,
                              "%s: [%s], the monitor took %s" % (source, reply, "/".join(sorted(heads))))
            return
        # The words may be older than the line: back to before a fault that kept them.
        start = self.lookback_start(ts)
        faulted = bool(self.in_fault(ts, tr))
        states = self.monitor.states_between(start, tr)
        for s in states:
            if s.words == words and s.head == head:
                return
        # Cleared by the entry of a new head, before its look read the rows.
        if words == "00000000" and self.monitor.head_entry_between(start, tr, head):
            self.cleared_reads += 1
            return
        shown = sorted({"%s %s" % (s.head, s.words) for s in self.monitor.states_between(start, tr)})
        self.failures.add("READ words the monitor did not show under that head", tr,
                          "%s: [%s]; the monitor showed %s%s" % (source, reply, ", ".join(shown),
                                                                 " (a fault of the monitor meanwhile)" if faulted else ""))

    def check_stat(self, source, ts, tr, reply):
        m = STAT_RE.match(reply)
        key = "OK" if m.group(1) else "NG " + m.group(2)
        self.stat_counts[key] = self.stat_counts.get(key, 0) + 1
        faults = self.in_fault(ts, tr)
        if m.group(1):
            age = int(m.group(1)) / 1000.0
            if age * 1000 > self.stale_limit_ms:
                self.failures.add("STAT OK with a stale sample", tr, "%s: [%s], the limit is %d ms"
                                  % (source, reply, self.stale_limit_ms))
                return
            read_from, read_to = ts - age, tr - age
            for f in self.in_fault(read_from, read_to):
                u = f.unreadable()
                if u and u[0] <= read_from and read_to <= u[1]:
                    self.failures.add("STAT OK from a moment the monitor could not be read", tr,
                                      "%s: [%s] says it was read %.2f s before, while it was %s (%.2f to %.2f s)"
                                      % (source, reply, age, f.kind, u[0] - self.failures.t0,
                                         u[1] - self.failures.t0))
                    return
            return
        word = m.group(2)
        if word == "STOPPED":
            self.failures.add("STAT NG STOPPED while the service runs", tr, "%s: [%s]" % (source, reply))
            return
        for f in faults:
            h = f.held()
            if h and h[0] <= ts and tr <= h[1]:
                if word not in (f.word, "STALE"):
                    self.failures.add("STAT NG word that is not the fault in place", tr,
                                      "%s: [%s] while the monitor was %s (NG %s due)" % (source, reply, f.kind, f.word))
                return
        if faults:
            return  # a fault coming or going: any honest NG
        if word not in ("PENDING", "STALE"):
            self.failures.add("STAT NG with the monitor in view", tr, "%s: [%s], no fault of the monitor" % (source, reply))

    def check_devn(self, source, ts, tr, device, reply):
        self.actions["DEVN " + reply] = self.actions.get("DEVN " + reply, 0) + 1
        took = self.monitor.head_entry_between(ts, tr, device)
        if reply == "OK" and not took:
            self.failures.add("DEVN OK but the monitor did not take the head", tr, "%s: DEVN %s (%.2f s), the monitor logged: %s"
                              % (source, device, tr - ts, self.monitor.log_between(ts, tr)))
        elif reply == "??" and not self.in_fault(ts, tr):
            self.failures.add("DEVN ?? with the monitor in view", tr, "%s: DEVN %s (the monitor %s it)"
                              % (source, device, "took" if took else "did not take"))

    def check_btrv(self, source, ts, tr, device, reply, heads):
        self.actions["BTRV " + reply] = self.actions.get("BTRV " + reply, 0) + 1
        inverted = self.monitor.inverts_between(ts, tr)
        if reply == "OK":
            if device not in inverted:
                self.failures.add("BTRV OK but the monitor did not invert that device", tr,
                                  "%s: BTRV %s (%.2f s), the monitor logged: %s"
                                  % (source, device, tr - ts, self.monitor.log_between(ts, tr)))
            return
        outside = any(not in_grid(h, device) for h in heads)
        if not outside and not self.in_fault(ts, tr):
            self.failures.add("BTRV ?? with the monitor in view and the device in its grid", tr,
                              "%s: BTRV %s under head %s (the monitor inverted %s)"
                              % (source, device, "/".join(sorted(heads)), inverted or "nothing"))

    def check_heads_agree(self, t, action_in_flight):
        """In calm, the monitor shows VELDRIX's head device: told once each time it does not for 2 s."""
        head = self.heads.settled()
        cur = self.monitor.current()
        calm = not action_in_flight and not self.in_fault(t, t)
        if not calm or head is None or cur is None or cur.head == head:
            self.mismatch_since = None
            self.mismatch_told = False
            return
        if self.mismatch_since is None:
            self.mismatch_since = t
        elif t - self.mismatch_since >= 2.0 and not self.mismatch_told:
            self.mismatch_told = True
            self.failures.add("the monitor shows another head than VELDRIX's, with no fault", t,
                              "monitor head %s, VELDRIX's head device %s, for %.1f s"
                              % (cur.head, head, t - self.mismatch_since))
