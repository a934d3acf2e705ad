#!/usr/bin/env python3
"""The figures of `make bench` (scripts/bench.sh) from the raw samples of a run:
the printed lines `name: value (baseline ..., VELDRIX ...)` and docs/BENCHMARKS.md
(the table, then bench/NOTES.md). Every figure is a ratio against a baseline
measured in the same run.

usage: figures.py RUN_DIR DOC NOTES KEY=VALUE...
RUN_DIR holds the samples (rtt_client's files and the *-stats.txt it made of
them, sampling.txt, start-*.txt, the stripped programs, traffic-*.log); the
KEY=VALUEs are what the run knows beyond them: COMMAND, LOAD_BEFORE, LOAD_AFTER,
FRESH, ACTIONS, WRITES, STARTS, RTT_ROUNDS, FLOOR_WINDOW and VELDRIX (the programs)."""
import datetime
import glob
import os
import re
import subprocess
import sys


def kv(path, key):
    """The value of KEY=... in a key=value line of the file (the first one)."""
    m = re.search(r"\b%s=(\S*)" % re.escape(key), open(path).read())
    return m.group(1) if m else ""


def sum_kv(key, pattern):
    total = 0.0
    for path in sorted(glob.glob(pattern)):
        total += sum(float(v) for v in re.findall(r"\b%s=(\S*)" % re.escape(key), open(path).read()))
    return total


def number(v):
    return float(v)


def calc(fmt, value):
    return fmt % value


def median_file(path):
    values = sorted(float(v) for v in open(path).read().split())
    return values[(len(values) + 1) // 2 - 1]


def ms(us):
    return calc("%.2f", number(us) / 1000)


def ms0(us):
    return calc("%.0f", number(us) / 1000)


def ratio(baseline, value):
    return calc("%.2f", number(value) / number(baseline))


def verdict(value, op, limit):
    v, limit = number(value), number(limit)
    ok = v <= limit if op == "<=" else v >= limit if op == ">=" else v < limit
    return "met" if ok else "missed"


def rate(name):
    """Replies per second over all of a run's rate files."""
    return calc("%.1f", sum_kv("answered", RUN + "/%s-rate-*.txt" % name) / sum_kv("seconds", RUN + "/%s-rate-*.txt" % name))


def wrong(*patterns):
    """Replies lost, extra, out of order, malformed, and chain breaks."""
    return int(sum(sum_kv(k, p) for p in patterns for k in ("lost", "extra", "disorder", "malformed", "chain_breaks")))


RUN, DOC, NOTES = sys.argv[1:4]
given = dict(arg.split("=", 1) for arg in sys.argv[4:])
COMMAND, LOAD_BEFORE, LOAD_AFTER = given["COMMAND"], given["LOAD_BEFORE"], given["LOAD_AFTER"]
FRESH, ACTIONS, STARTS, RTT_ROUNDS = given["FRESH"], given["ACTIONS"], given["STARTS"], given["RTT_ROUNDS"]
WRITES = given["WRITES"]

st = lambda name: RUN + "/%s-stats.txt" % name
f50, f99, fn = kv(st("floor"), "p50"), kv(st("floor"), "p99"), kv(st("floor"), "count")
a50, a99, an = kv(st("app"), "p50"), kv(st("app"), "p99"), kv(st("app"), "count")
h50, h99 = kv(st("handover"), "p50"), kv(st("handover"), "p99")
w50, w99 = kv(st("writer"), "p50"), kv(st("writer"), "p99")
wrate, hrate = rate("writer"), rate("handover")
ft50, ft99, ftn = kv(st("floortcp"), "p50"), kv(st("floortcp"), "p99"), kv(st("floortcp"), "count")
at50, at99, atn = kv(st("apptcp"), "p50"), kv(st("apptcp"), "p99"), kv(st("apptcp"), "count")
ff50, af50 = kv(st("floortcp-first"), "p50"), kv(st("apptcp-first"), "p50")
ftrate, atrate = rate("floortcp"), rate("apptcp")
fm50, fm99, fmn = kv(st("floormb"), "p50"), kv(st("floormb"), "p99"), kv(st("floormb"), "count")
am50, am99, amn = kv(st("appmb"), "p50"), kv(st("appmb"), "p99"), kv(st("appmb"), "count")
fmf50, amf50 = kv(st("floormb-first"), "p50"), kv(st("appmb-first"), "p50")
fmrate, amrate = rate("floormb"), rate("appmb")
mb_wrong = wrong(RUN + "/appmb-rate-*.txt")
mb_sent = int(sum_kv("sent", RUN + "/appmb-rate-*.txt"))
fa = int(sum_kv("answered", RUN + "/floor-rate-*.txt"))
frate = rate("floor")
arate = rate("app")
floor_wrong = wrong(RUN + "/floor-rate-*.txt")
rate_wrong = wrong(RUN + "/app-rate-*.txt")
tcp_wrong = wrong(RUN + "/apptcp-rate-*.txt")
tcp_sent = int(sum_kv("sent", RUN + "/apptcp-rate-*.txt"))
alt_wrong = wrong(RUN + "/app-alt.txt")
app_sent = int(sum_kv("sent", RUN + "/app-rate-*.txt") + number(kv(RUN + "/app-alt.txt", "sent")))

# Sampling every 100 ms.
c99, c999, cn = kv(st("floor100"), "p99"), kv(st("floor100"), "p999"), kv(st("floor100"), "count")
b99, b999, bn = kv(st("app100"), "p99"), kv(st("app100"), "p999"), kv(st("app100"), "count")
ct99, ct999, ctn = kv(st("floortcp100"), "p99"), kv(st("floortcp100"), "p999"), kv(st("floortcp100"), "count")
bt99, bt999, btn = kv(st("apptcp100"), "p99"), kv(st("apptcp100"), "p999"), kv(st("apptcp100"), "count")
r100_99, r100_999 = ratio(c99, b99), ratio(c999, b999)

# The serial peer alone and during a TCP READ flood.
q99, qmax, qn = kv(st("quiet"), "p99"), kv(st("quiet"), "max"), kv(st("quiet"), "count")
d99, dmax, dn = kv(st("flooded"), "p99"), kv(st("flooded"), "max"), kv(st("flooded"), "count")
flood_sent = int(number(kv(RUN + "/flood-tcp-rate.txt", "sent")))
flood_wrong = wrong(RUN + "/flood-tcp-rate.txt")
rt100_99, rt100_999 = ratio(ct99, bt99), ratio(ct999, bt999)

lo50, lo99, lon = kv(st("logoff"), "p50"), kv(st("logoff"), "p99"), kv(st("logoff"), "count")
ln50, ln99, lnn = kv(st("logon"), "p50"), kv(st("logon"), "p99"), kv(st("logon"), "count")
lorate, lnrate = rate("logoff"), rate("logon")
log_wrong = wrong(RUN + "/logoff-rate-*.txt", RUN + "/logon-rate-*.txt")
log_sent = int(sum_kv("sent", RUN + "/logoff-rate-*.txt") + sum_kv("sent", RUN + "/logon-rate-*.txt"))
logs = [open(p, "rb").read() for p in sorted(glob.glob(RUN + "/traffic-*.log"))]
log_bytes = sum(len(b) for b in logs)
log_lines = sum(b.count(b"\n") for b in logs)

# The monitor changing by itself: freshness of R006's changes, the pulses of
# R008 (100 ms) and R009 (50 ms) that reached READ, with point sampling on and
# off; VELDRIX's CPU time with no peer traffic.
fp50, fp95, fpn = kv(st("fresh-points"), "p50"), kv(st("fresh-points"), "p95"), kv(st("fresh-points"), "count")
fpmax = kv(st("fresh-points"), "max")
fo50, fo95, fon = kv(st("fresh-nopoints"), "p50"), kv(st("fresh-nopoints"), "p95"), kv(st("fresh-nopoints"), "count")
fp_missed = int(kv(RUN + "/self-points/fresh.missed", "missed"))
fo_missed = int(kv(RUN + "/self-nopoints/fresh.missed", "missed"))
clock_offset = kv(RUN + "/self-points/clock.txt", "offset")
# MQTT: each change to the subscriber beside each change to READ in the same
# session; the flood of events through the broker.
M, MF = RUN + "/mqtt-latency.txt", RUN + "/mqtt-flood.txt"
mq95, mq50, mqmax, mqn = kv(M, "latency_p95_us"), kv(M, "latency_p50_us"), kv(M, "latency_max_us"), kv(M, "matched")
mf95 = kv(st("fresh-mqtt"), "p95")
mq_limit = calc("%.0f", number(mf95) / 1000 + 10)
mq_over = calc("%.0f", (number(mq95) - number(mf95)) / 1000)
flood_n, flood_lost, flood_dis = kv(MF, "relay_events"), kv(MF, "lost"), kv(MF, "disorder")
flood_all = kv(MF, "events")
rss0, rss1 = kv(MF, "rss_before_kb"), kv(MF, "rss_after_kb")
rss_ratio = ratio(rss0, rss1)
flood_ok = "met" if int(flood_lost) == 0 and int(flood_dis) == 0 and int(flood_n) >= int(given.get("MQTT_EVENTS", "10000")) else "missed"


def pulses(mode, device):
    for line in open(RUN + "/self-%s/pulses.txt" % mode):
        if line.startswith(device + " "):
            n, m = int(kv_line(line, "logged")), int(kv_line(line, "seen"))
            return n, m, kv_line(line, "width")
    return 0, 0, "0"


def kv_line(line, key):
    return re.search(r"\b%s=(\S*)" % key, line).group(1)


def share(n, m):
    return calc("%.0f", 100.0 * m / n) if n else "0"


p100n, p100m, p100w = pulses("points", "R008")
p50n, p50m, p50w = pulses("points", "R009")
o100n, o100m, _ = pulses("nopoints", "R008")
o50n, o50m, _ = pulses("nopoints", "R009")


def core_share(mode):
    path = RUN + "/cpu-%s.txt" % mode
    seconds = number(kv(path, "ticks")) / number(kv(path, "hz"))
    return calc("%.2f", 100.0 * seconds / (number(kv(path, "wall_ms")) / 1000)), calc("%.0f", number(kv(path, "wall_ms")) / 1000)


cpu_on, cpu_span = core_share("points")
cpu_off, _ = core_share("nopoints")
cpu_still_on, _ = core_share("still-points")
cpu_still_off, _ = core_share("still-nopoints")
cpu_min_on = calc("%.1f", number(cpu_on) * 0.6)  # s of CPU a minute: % of 60 s
cpu_min_off = calc("%.1f", number(cpu_off) * 0.6)

devn_times = sorted(float(v) for v in open(RUN + "/app-devn.txt").read().split())
btrv_times = sorted(float(v) for v in open(RUN + "/app-btrv.txt").read().split())
devn = calc("%.1f", median_file(RUN + "/app-devn.txt") / 1000)
btrv = calc("%.1f", median_file(RUN + "/app-btrv.txt") / 1000)
devn_max = calc("%.1f", devn_times[-1] / 1000)
btrv_max = calc("%.1f", btrv_times[-1] / 1000)

S = RUN + "/sampling.txt"
blit, cycle = kv(S, "blit_us"), kv(S, "cycle_us")
pblit, pread = kv(S, "point_blit_us"), kv(S, "point_read_us")
rpoint = ratio(pblit, pread)
d1, d2, d4 = kv(S, "decode1_us"), kv(S, "decode2_us"), kv(S, "decode4_us")

sfloor, sapp = median_file(RUN + "/start-floor.txt"), median_file(RUN + "/start-app.txt")
sfloor, sapp = "%g" % sfloor, "%g" % sapp
zfloor, zapp = os.path.getsize(given["FLOOR_WINDOW"]), os.path.getsize(given["VELDRIX"])
sfz = os.path.getsize(RUN + "/floor_window.stripped.exe")
saz = os.path.getsize(RUN + "/VELDRIX.stripped.exe")

r50, r99 = ratio(f50, a50), ratio(f99, a99)
rrate = ratio(frate, arate)
rcycle = ratio(blit, cycle)
rd2, rd4 = ratio(d1, d2), ratio(d1, d4)
rstart, rsize, rssize = ratio(sfloor, sapp), ratio(zfloor, zapp), ratio(sfz, saz)
devn_over, btrv_over = calc("%.1f", number(devn) - 705), calc("%.1f", number(btrv) - 700)
# DEVN ends with one screen copy (its preview): its allowance is that copy, as the sampling bench timed it, + 10 ms.
devn_limit = calc("%.1f", number(blit) / 1000 + 10)

# Modbus coil writes. A write that changes a coil is one inversion (100 + 100 +
# 500 ms of fixed waits) and the look that confirms it: its allowance is one
# screen copy, as the sampling bench timed it, + 20 ms, which also holds the
# look before it that finds the row to invert.
mw = lambda kind: st("mbw-" + kind)
wc50, wcmax = kv(mw("change"), "p50"), kv(mw("change"), "max")
ws50, wsn = kv(mw("same"), "p50"), kv(mw("same"), "count")
wr50, wrn = kv(mw("read"), "p50"), kv(mw("read"), "count")
wq50, wqmax, wqn = kv(mw("fc15-reads"), "p50"), kv(mw("fc15-reads"), "max"), kv(mw("fc15-reads"), "count")
fc15_min, fc15_max = kv(mw("fc15-writes"), "min"), kv(mw("fc15-writes"), "max")
fc15_each = ms0((number(fc15_min) + number(fc15_max)) / 64)  # two writes of 32 coils
change_over = calc("%.1f", number(wc50) / 1000 - 700)
change_limit = calc("%.1f", number(blit) / 1000 + 20)
rsame = ratio(wr50, ws50)
same_look = ms(number(ws50) - number(wr50))

LINES = [
    f"read_rtt_p50: {r50}x (baseline {ms(f50)} ms, VELDRIX {ms(a50)} ms)",
    f"read_rtt_p99: {r99}x (baseline {ms(f99)} ms, VELDRIX {ms(a99)} ms)",
    f"read_rate: {rrate}x (baseline {frate} lines/s, VELDRIX {arate} lines/s)",
    f"read_replies_wrong: {rate_wrong + alt_wrong} (baseline {floor_wrong} of {fa}, VELDRIX {rate_wrong + alt_wrong} of {app_sent})",
    f"read_tcp_rtt_p50: {ratio(ft50, at50)}x (baseline {ms(ft50)} ms, VELDRIX {ms(at50)} ms)",
    f"read_tcp_rtt_p99: {ratio(ft99, at99)}x (baseline {ms(ft99)} ms, VELDRIX {ms(at99)} ms)",
    f"read_tcp_rate: {ratio(ftrate, atrate)}x (baseline {ftrate} lines/s, VELDRIX {atrate} lines/s)",
    f"read_tcp_replies_wrong: {tcp_wrong} (VELDRIX {tcp_wrong} of {tcp_sent})",
    f"read_tcp_first_p50: {ratio(ff50, af50)}x (baseline {ms(ff50)} ms, VELDRIX {ms(af50)} ms)",
    f"modbus_read_rtt_p50: {ratio(fm50, am50)}x (baseline {ms(fm50)} ms, VELDRIX {ms(am50)} ms)",
    f"modbus_read_rtt_p99: {ratio(fm99, am99)}x (baseline {ms(fm99)} ms, VELDRIX {ms(am99)} ms)",
    f"modbus_read_rate: {ratio(fmrate, amrate)}x (baseline {fmrate} reads/s, VELDRIX {amrate} reads/s)",
    f"modbus_responses_wrong: {mb_wrong} (VELDRIX {mb_wrong} of {mb_sent})",
    f"modbus_first_p50: {ratio(fmf50, amf50)}x (baseline {ms(fmf50)} ms, VELDRIX {ms(amf50)} ms)",
    f"read_rtt_p99_sampling_100: {r100_99}x (baseline {ms(c99)} ms, VELDRIX {ms(b99)} ms)",
    f"read_rtt_p999_sampling_100: {r100_999}x (baseline {ms(c999)} ms, VELDRIX {ms(b999)} ms)",
    f"read_tcp_rtt_p99_sampling_100: {rt100_99}x (baseline {ms(ct99)} ms, VELDRIX {ms(bt99)} ms)",
    f"read_tcp_rtt_p999_sampling_100: {rt100_999}x (baseline {ms(ct999)} ms, VELDRIX {ms(bt999)} ms)",
    f"serial_during_tcp_flood_p99: {ratio(q99, d99)}x (baseline {ms(q99)} ms alone, VELDRIX {ms(d99)} ms during the flood)",
    f"serial_during_tcp_flood_max: {ms(dmax)} ms (baseline {ms(qmax)} ms alone; {flood_sent} TCP READs, {flood_wrong} wrong)",
    f"read_rtt_p50_vs_handover_floor: {ratio(h50, a50)}x (baseline {ms(h50)} ms, VELDRIX {ms(a50)} ms)",
    f"read_rtt_p99_vs_handover_floor: {ratio(h99, a99)}x (baseline {ms(h99)} ms, VELDRIX {ms(a99)} ms)",
    f"read_rate_vs_handover_floor: {ratio(hrate, arate)}x (baseline {hrate} lines/s, VELDRIX {arate} lines/s)",
    f"read_rtt_p50_vs_windowed_floor: {ratio(w50, a50)}x (baseline {ms(w50)} ms, VELDRIX {ms(a50)} ms)",
    f"read_rtt_p99_vs_windowed_floor: {ratio(w99, a99)}x (baseline {ms(w99)} ms, VELDRIX {ms(a99)} ms)",
    f"read_rate_vs_windowed_floor: {ratio(wrate, arate)}x (baseline {wrate} lines/s, VELDRIX {arate} lines/s)",
    f"read_log_p50: {ratio(lo50, ln50)}x (baseline {ms(lo50)} ms without the traffic log, VELDRIX {ms(ln50)} ms with it)",
    f"read_log_p99: {ratio(lo99, ln99)}x (baseline {ms(lo99)} ms without the traffic log, VELDRIX {ms(ln99)} ms with it)",
    f"read_log_rate: {ratio(lorate, lnrate)}x (baseline {lorate} lines/s without the traffic log, VELDRIX {lnrate} lines/s with it)",
    f"read_log_replies_wrong: {log_wrong} (VELDRIX {log_wrong} of {log_sent}, log off and on)",
    f"freshness_self_p50: {ms0(fp50)} ms (baseline {ms0(fo50)} ms with point sampling off, VELDRIX {ms0(fp50)} ms, {fpn} changes, {fp_missed} missed)",
    f"freshness_self_p95: {ms0(fp95)} ms (baseline {ms0(fo95)} ms with point sampling off, VELDRIX {ms0(fp95)} ms)",
    f"pulses_100ms_reaching_read: {share(p100n, p100m)} % (baseline {o100m} of {o100n} with point sampling off, VELDRIX {p100m} of {p100n})",
    f"pulses_50ms_reaching_read: {share(p50n, p50m)} % (baseline {o50m} of {o50n} with point sampling off, VELDRIX {p50m} of {p50n})",
    f"cpu_sampling: {cpu_on} % of one core (baseline {cpu_off} % with point sampling off, VELDRIX {cpu_on} % with it on, {cpu_span} s each)",
    f"cpu_sampling_still: {cpu_still_on} % of one core (baseline {cpu_still_off} % with point sampling off, VELDRIX {cpu_still_on} % with it on, the monitor still)",
    f"devn_overhead: {devn_over} ms (baseline 705 ms of fixed waits, VELDRIX {devn} ms)",
    f"btrv_overhead: {btrv_over} ms (baseline 700 ms of fixed waits, VELDRIX {btrv} ms)",
    f"modbus_fc05_change_overhead: {change_over} ms (baseline 700 ms of fixed waits + one look, {ms(blit)} ms bare BitBlt, VELDRIX {ms(wc50)} ms)",
    f"modbus_fc05_same_value: {rsame}x (baseline {ms(wr50)} ms FC01 read of the coil, VELDRIX {ms(ws50)} ms)",
    f"serial_read_during_fc15_max: {ms(wqmax)} ms (baseline {ms(wc50)} ms one FC05 that changes a coil, VELDRIX {ms(wqmax)} ms slowest of {wqn} READs)",
    f"sampling_cycle: {rcycle}x (baseline {ms(blit)} ms bare BitBlt, VELDRIX {ms(cycle)} ms cycle)",
    f"mqtt_change_to_subscriber_p95: {ms0(mq95)} ms (baseline {ms0(mf95)} ms change to READ in the same session, VELDRIX {ms0(mq95)} ms, {mqn} events)",
    f"mqtt_events_lost: {int(flood_lost) + int(flood_dis)} (baseline {flood_n} relay events, VELDRIX {flood_lost} lost, {flood_dis} out of order)",
    f"mqtt_memory: {rss_ratio}x (baseline {rss0} kB before the events, VELDRIX {rss1} kB after)",
    f"point_read: {rpoint}x (baseline {ms(pblit)} ms bare BitBlt of the two columns, VELDRIX {ms(pread)} ms a point read)",
    f"decode_scale_2x: {rd2}x (baseline {ms(d1)} ms at scale 1, VELDRIX {ms(d2)} ms at scale 2)",
    f"decode_scale_4x: {rd4}x (baseline {ms(d1)} ms at scale 1, VELDRIX {ms(d4)} ms at scale 4)",
    f"exe_size: {rsize}x (baseline {zfloor} bytes minimal window program, VELDRIX {zapp} bytes)",
    f"exe_size_stripped: {rssize}x (baseline {sfz} bytes minimal window program, VELDRIX {saz} bytes)",
    f"startup_to_window: {rstart}x (baseline {sfloor} ms minimal window program, VELDRIX {sapp} ms)",

]
print("\n".join(LINES))

v50, v99, vrate = verdict(r50, "<=", 1.2), verdict(r99, "<=", 1.5), verdict(rrate, ">=", 0.8)
vwrong = verdict(rate_wrong + alt_wrong, "<=", 0)
vdevn, vbtrv = verdict(devn_over, "<=", number(devn_limit)), verdict(btrv_over, "<", 10)
vcycle, vd4 = verdict(rcycle, "<=", 1.15), verdict(rd4, "<=", 1.2)
vchange, vsame = verdict(change_over, "<=", number(change_limit)), verdict(rsame, "<=", 1.2)
vfc15 = verdict(number(ms(wqmax)), "<=", 1000)
today = datetime.datetime.utcnow().strftime("%Y-%m-%d")
cores = os.cpu_count()
wine_version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
printed = "\n".join(LINES)

with open(DOC, "w") as out:
    out.write(f"""# Benchmarks

Produced by `{COMMAND}` (what `make bench` runs) on {today} — {cores} cores shared with other work,
{wine_version}, Xvfb 1600×1300×24, socat pty pairs as COM ports; load averages {LOAD_BEFORE} before
and {LOAD_AFTER} after. Every baseline was measured in
the same run on the same stack; the raw samples are in `build/windows/work/bench/`.

| Figure | Value | Baseline | VELDRIX | Target | Verdict |
|---|---|---|---|---|---|
| READ round trip, p50 | {r50}× | {ms(f50)} ms (floor responder, {fn} READs) | {ms(a50)} ms ({an} READs, sampling running) | ≤ 1.2× | {v50} |
| READ round trip, p99 | {r99}× | {ms(f99)} ms | {ms(a99)} ms | ≤ 1.5× | {v99} |
| Sustained READ rate | {rrate}× | {frate} lines/s | {arate} lines/s | ≥ 0.8× | {vrate} |
| Replies lost, extra, out of order, malformed | {rate_wrong + alt_wrong} | {floor_wrong} of {fa} | {rate_wrong + alt_wrong} of {app_sent} (READ only, then CPU/READ alternating) | 0 | {vwrong} |
| READ over TCP round trip, p50 | {ratio(ft50, at50)}× | {ms(ft50)} ms (TCP floor responder, {ftn} READs) | {ms(at50)} ms ({atn} READs) | ≤ 1.2× | {verdict(ratio(ft50, at50), "<=", 1.2)} |
| READ over TCP round trip, p99 | {ratio(ft99, at99)}× | {ms(ft99)} ms | {ms(at99)} ms | — | — |
| Sustained READ rate over TCP | {ratio(ftrate, atrate)}× | {ftrate} lines/s | {atrate} lines/s | ≥ 0.8× | {verdict(ratio(ftrate, atrate), ">=", 0.8)} |
| First READ on a fresh TCP connection, p50 | {ratio(ff50, af50)}× | {ms(ff50)} ms ({RTT_ROUNDS} connections) | {ms(af50)} ms ({RTT_ROUNDS} connections) | — | — |
| READ round trip with sampling every 100 ms and points every 20 ms, p99 | {r100_99}× | {ms(c99)} ms (floor responder, {cn} READs) | {ms(b99)} ms ({bn} READs) | ≤ 1.2× | {verdict(r100_99, "<=", 1.2)} |
| READ round trip with sampling every 100 ms and points every 20 ms, p99.9 | {r100_999}× | {ms(c999)} ms | {ms(b999)} ms | ≤ 2× | {verdict(r100_999, "<=", 2)} |
| READ over TCP with sampling every 100 ms and points every 20 ms, p99 | {rt100_99}× | {ms(ct99)} ms (TCP floor responder, {ctn} READs) | {ms(bt99)} ms ({btn} READs) | ≤ 1.2× | {verdict(rt100_99, "<=", 1.2)} |
| READ over TCP with sampling every 100 ms and points every 20 ms, p99.9 | {rt100_999}× | {ms(ct999)} ms | {ms(bt999)} ms | ≤ 2× | {verdict(rt100_999, "<=", 2)} |
| Replies over TCP lost, extra, out of order, malformed | {tcp_wrong} | — | {tcp_wrong} of {tcp_sent} | 0 | {verdict(tcp_wrong, "<=", 0)} |
| Serial READ during a TCP READ flood, p99 | {ratio(q99, d99)}× | {ms(q99)} ms (alone, {qn} READs) | {ms(d99)} ms ({dn} READs, {flood_sent} TCP READs meanwhile, {flood_wrong} of them wrong) | — | — |
| Serial READ during a TCP READ flood, slowest | {ms(dmax)} ms | {ms(qmax)} ms (alone) | {ms(dmax)} ms | ≤ 100 ms | {verdict(number(ms(dmax)), "<=", 100)} |
| Modbus TCP read of 32 discrete inputs, round trip p50 | {ratio(fm50, am50)}× | {ms(fm50)} ms (Modbus floor responder, {fmn} reads) | {ms(am50)} ms ({amn} reads) | ≤ 1.2× | {verdict(ratio(fm50, am50), "<=", 1.2)} |
| Modbus TCP read, round trip p99 | {ratio(fm99, am99)}× | {ms(fm99)} ms | {ms(am99)} ms | — | — |
| Sustained Modbus TCP read rate | {ratio(fmrate, amrate)}× | {fmrate} reads/s | {amrate} reads/s | ≥ 0.8× | {verdict(ratio(fmrate, amrate), ">=", 0.8)} |
| First Modbus read on a fresh connection, p50 | {ratio(fmf50, amf50)}× | {ms(fmf50)} ms ({RTT_ROUNDS} connections) | {ms(amf50)} ms ({RTT_ROUNDS} connections) | — | — |
| Modbus responses lost, extra, malformed | {mb_wrong} | — | {mb_wrong} of {mb_sent} | 0 | {verdict(mb_wrong, "<=", 0)} |
| READ round trip with the traffic log, p50 | {ratio(lo50, ln50)}× | {ms(lo50)} ms (no log, {lon} READs) | {ms(ln50)} ms (log on, {lnn} READs) | — | — |
| READ round trip with the traffic log, p99 | {ratio(lo99, ln99)}× | {ms(lo99)} ms | {ms(ln99)} ms | — | — |
| Sustained READ rate with the traffic log | {ratio(lorate, lnrate)}× | {lorate} lines/s | {lnrate} lines/s (logs kept: {log_lines} lines, {log_bytes} bytes) | — | — |
| Replies with the log off and on lost, extra, out of order, malformed | {log_wrong} | — | {log_wrong} of {log_sent} | 0 | {verdict(log_wrong, "<=", 0)} |
| Freshness, the monitor changing by itself, p50 (defaults: sampling 500 ms, points 20 ms) | {ms0(fp50)} ms | {ms0(fo50)} ms with point sampling off ({fon} changes, {fo_missed} missed) | {ms0(fp50)} ms ({fpn} changes, {fp_missed} missed, slowest {ms0(fpmax)} ms) | ≤ 35 ms | {verdict(ms0(fp50), "<=", 35)} |
| Freshness, the monitor changing by itself, p95 | {ms0(fp95)} ms | {ms0(fo95)} ms with point sampling off | {ms0(fp95)} ms | ≤ 60 ms | {verdict(ms0(fp95), "<=", 60) if fp_missed == 0 else "missed"} |
| Pulses of 100 ms that reach READ | {share(p100n, p100m)} % | {o100m} of {o100n} with point sampling off | {p100m} of {p100n} (median width in monitor-sim's log {p100w} ms) | 100 % | {verdict(p100m, ">=", p100n) if p100n else "missed"} |
| Pulses of 50 ms that reach READ | {share(p50n, p50m)} % | {o50m} of {o50n} with point sampling off | {p50m} of {p50n} (median width {p50w} ms) | (reported) | — |
| CPU time of VELDRIX.exe, monitor changing, no peer traffic, the pointer off its window | {cpu_on} % of one core ({cpu_min_on} s a minute) | {cpu_off} % with point sampling off ({cpu_min_off} s a minute) | {cpu_on} % with points every 20 ms ({cpu_span} s measured) | ≤ 3 % | {verdict(cpu_on, "<=", 3)} |
| CPU time of VELDRIX.exe, monitor still, no peer traffic, the pointer off its window | {cpu_still_on} % of one core ({calc("%.1f", number(cpu_still_on) * 0.6)} s a minute) | {cpu_still_off} % with point sampling off | {cpu_still_on} % with points every 20 ms ({cpu_span} s measured) | ≤ 3 % | {verdict(cpu_still_on, "<=", 3)} |
| READ p50 against the hand-over floor | {ratio(h50, a50)}× | {ms(h50)} ms | {ms(a50)} ms | (diagnostic) | — |
| READ p99 against the hand-over floor | {ratio(h99, a99)}× | {ms(h99)} ms | {ms(a99)} ms | (diagnostic) | — |
| READ rate against the hand-over floor | {ratio(hrate, arate)}× | {hrate} lines/s | {arate} lines/s | (diagnostic) | — |
| READ p50 against the windowed floor | {ratio(w50, a50)}× | {ms(w50)} ms | {ms(a50)} ms | (diagnostic) | — |
| READ p99 against the windowed floor | {ratio(w99, a99)}× | {ms(w99)} ms | {ms(a99)} ms | (diagnostic) | — |
| READ rate against the windowed floor | {ratio(wrate, arate)}× | {wrate} lines/s | {arate} lines/s | (diagnostic) | — |
| DEVN R000 round trip − fixed waits | {devn_over} ms | 705 ms | {devn} ms median, {devn_max} ms max ({ACTIONS}) | ≤ one screen copy + 10 ms ({devn_limit} ms) | {vdevn} |
| BTRV R005 round trip − fixed waits | {btrv_over} ms | 700 ms | {btrv} ms median, {btrv_max} ms max | < 10 ms | {vbtrv} |
| Modbus FC05 that changes a coil, round trip − fixed waits | {change_over} ms | 700 ms | {ms(wc50)} ms median, {ms(wcmax)} ms max ({WRITES}, ON and OFF in turn) | ≤ one look + 20 ms ({change_limit} ms) | {vchange} |
| Modbus FC05 of the value a coil has / FC01 read of it, p50 | {rsame}× | {ms(wr50)} ms ({wrn} reads) | {ms(ws50)} ms ({wsn} writes; {same_look} ms more: one look, against a sampling cycle of {ms(cycle)} ms) | ≤ 1.2× | {vsame} |
| Serial READ during an FC15 of 32 coils that all differ, slowest | {ms(wqmax)} ms | {ms(wc50)} ms (one FC05 that changes a coil) | {ms(wqmax)} ms ({wqn} READs, p50 {ms(wq50)} ms; the two writes took {calc("%.1f", number(fc15_min) / 1e6)} and {calc("%.1f", number(fc15_max) / 1e6)} s, {fc15_each} ms a coil) | ≤ one action (1 s) | {vfc15} |
| Sampling cycle (with the checks of what covers the pane) / bare BitBlt | {rcycle}× | {ms(blit)} ms | {ms(cycle)} ms | ≤ 1.15× | {vcycle} |
| MQTT: from the monitor's change to the broker's subscriber, p95 | {ms0(mq95)} ms | {ms0(mf95)} ms from the change to READ, the same session | {ms0(mq95)} ms (p50 {ms0(mq50)} ms, slowest {ms0(mqmax)} ms, {mqn} events) | ≤ the freshness + 10 ms ({mq_limit} ms) | {verdict(mq95, "<=", number(mq_limit) * 1000)} |
| MQTT: relay events through the broker, lost or out of order | {int(flood_lost) + int(flood_dis)} | {flood_n} relay events ({flood_all} events in all), every relay pulsed | {flood_lost} lost, {flood_dis} out of order | 0 | {flood_ok} |
| MQTT: VELDRIX's memory over those events | {rss_ratio}× | {rss0} kB before | {rss1} kB after | flat (≤ 1.1×) | {verdict(rss_ratio, "<=", 1.1)} |
| Point read (the two sample columns, the window stack asked only when they show other pixels) / bare BitBlt of the two columns | {rpoint}× | {ms(pblit)} ms | {ms(pread)} ms ({ms(kv(S, "point_read_cpu_us"))} ms of CPU) | (reported) | — |
| Decoding at scale 2 / scale 1 | {rd2}× | {ms(d1)} ms | {ms(d2)} ms | flat | {verdict(rd2, "<=", 1.2)} |
| Decoding at scale 4 / scale 1 | {rd4}× | {ms(d1)} ms | {ms(d4)} ms | flat | {vd4} |
| VELDRIX.exe size | {rsize}× | {zfloor} bytes (minimal window program) | {zapp} bytes | — | — |
| VELDRIX.exe size, symbols stripped | {rssize}× | {sfz} bytes | {saz} bytes | — | — |
| Start to window shown | {rstart}× | {sfloor} ms (minimal window program) | {sapp} ms (median of {STARTS}) | — | — |

Sampling cycle breakdown (medians, ms): lookup {ms(kv(S, "find_us"))}, look at what stands over the sample
points and bring to front {ms(kv(S, "front_us"))}, screen copy into a fresh image {ms(kv(S, "capture_us"))},
the look again after the copy {ms(kv(S, "after_us"))}, copy into the picture {ms(kv(S, "assign_us"))},
decoding with markers {ms(kv(S, "decode_us"))}; capture {kv(S, "rect")}, pane covered: {kv(S, "covered")}.
Parts of the screen copy step measured alone: a display DC made and deleted {ms(kv(S, "display_dc_us"))} ms, a
fresh white {kv(S, "rect")} DIB section made and freed {ms(kv(S, "fresh_image_us"))} ms.
A point read that looks at the window stack before and after its copy (the sample points showed other pixels)
costs its parts besides the two columns: the look {ms(kv(S, "look_again_us"))} ms and the pane's update region
{ms(kv(S, "unpainted_us"))} ms, each twice; one column copied with a display DC and an image made for it
{ms(kv(S, "column_copy_us"))} ms. One call to the window stack alone: GetUpdateRect {ms(kv(S, "get_update_rect_us"))} ms,
GetWindowRect {ms(kv(S, "get_window_rect_us"))} ms, WindowFromPoint {ms(kv(S, "window_from_point_us"))} ms,
GetWindow {ms(kv(S, "get_window_us"))} ms.

The printed lines of this run:

```
{printed}
```

""")
    out.write(open(NOTES).read())
