"""What the end-to-end tests see of VELDRIX's Linux process (its Wine process):
VmRSS, open file descriptors, and the peak of VmRSS over a stretch."""
import os
import threading


def rss_kb(pid):
    for line in open("/proc/%s/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def fd_count(pid):
    return len(os.listdir("/proc/%s/fd" % pid))


class PeakRss:
    """VmRSS looked at every 50 ms in a thread of its own, from `with` to its end."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = rss_kb(pid)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.done.wait(0.05):  # a sampling period, not a wait for anything
            self.peak = max(self.peak, rss_kb(self.pid))

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()
