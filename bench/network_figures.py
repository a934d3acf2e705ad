#!/usr/bin/env python3
"""network_figures.py RUN RTT_CLIENT: the figures of scripts/bench-network.sh from its
samples in RUN: Modbus TCP reads and the TCP line READ, each against its floor."""
import glob, subprocess, sys
run, client = sys.argv[1:3]
def p50(kind):
    out = subprocess.run([client, "stats"] + sorted(glob.glob(f"{run}/{kind}-rtt-*.txt")), capture_output=True, text=True).stdout
    return float(dict(f.split("=") for f in out.split())["p50"])
def rate(kind):
    answered = seconds = wrong = 0.0
    for path in glob.glob(f"{run}/{kind}-rate-*.txt"):
        v = dict(f.split("=") for f in open(path).read().split())
        answered += float(v["answered"]); seconds += float(v["seconds"])
        wrong += sum(float(v[k]) for k in ("lost", "extra", "disorder", "malformed", "chain_breaks"))
    return answered / seconds, int(wrong)
for name, floor, app in (("modbus_read", "floormb", "appmb"), ("read_tcp", "floortcp", "apptcp")):
    f50, a50 = p50(floor), p50(app)
    (frate, _), (arate, wrong) = rate(floor), rate(app)
    print(f"{name}_rtt_p50: {a50 / f50:.2f}x (baseline {f50 / 1000:.3f} ms, VELDRIX {a50 / 1000:.3f} ms; target <= 1.2x)")
    print(f"{name}_rate: {arate / frate:.2f}x (baseline {frate:.1f}/s, VELDRIX {arate:.1f}/s; target >= 0.8x)")
    print(f"{name}_wrong: {wrong}")
