#!/usr/bin/env python3
"""The pointer during DEVN and BTRV: how long it is away from where the person
left it, per action. Reads the watches of scripts/bench.sh's pointer block
(RUN/pointer-x-NAME.txt from bench/pointer_watch, RUN/pointer-wine-NAME.txt from
inspect pointer-watch), prints one line per figure and appends a section to DOC.

  pointer_figures.py RUN DOC ACTIONS

An action's time away is the sum of the watch's away spans that belong to it;
spans belong to one action when each begins less than 300 ms after the first
one of the action began (each action waits 700 ms and more after its click, so two
actions' clicks are that far apart).
"""
import statistics
import sys

RUN, DOC, ACTIONS = sys.argv[1], sys.argv[2], int(sys.argv[3])
LIMIT_MS = 10.0
SAME_ACTION_MS = 300.0


def actions(path):
    """Per action seen: (time away, the first time away, from its first leave to its last return), in ms."""
    groups = []
    for line in open(path):
        f = line.split()
        if not f or f[0] != "away":
            continue
        start, end = float(f[1]), float(f[2])
        if groups and start - groups[-1][0] < SAME_ACTION_MS:
            groups[-1][1] += end - start
            groups[-1][3] = end
        else:
            groups.append([start, end - start, end - start, end])
    return [(away, first_away, last - first) for first, away, first_away, last in groups]


def longest_gap_ms(path):
    for line in open(path):
        f = line.split()
        if f and f[0] == "end":
            return float(f[6]) / 1000
    return float("nan")


def median(values):
    return statistics.median(values) if values else float("nan")


rows, lines = [], []
for name, command in (("devn", "DEVN R000"), ("btrv", "BTRV R005")):
    x = actions(f"{RUN}/pointer-x-{name}.txt")
    wine = actions(f"{RUN}/pointer-wine-{name}.txt")
    # An action the watch did not see kept the pointer away for less than the
    # watch's longest gap between two looks (it was held up now and then on
    # this shared machine): it counts as that long.
    gap = longest_gap_ms(f"{RUN}/pointer-x-{name}.txt")
    times = [a for a, _, _ in x] + [gap] * max(0, ACTIONS - len(x))
    x_med = median(times)
    x_max = max(times, default=float("nan"))
    wine_first = median([f for _, f, _ in wine])
    wine_span = median([s for _, _, s in wine])
    ok = len(x) <= ACTIONS and x_med <= LIMIT_MS
    verdict = "met" if ok else "missed"
    lines.append(f"pointer_away_{name}: {x_med:.2f} ms (median of {ACTIONS} {command}, {len(x)} seen, "
                 f"the others counted as the longest gap between looks, {gap:.2f} ms; max {x_max:.2f} ms; GetCursorPos under Wine: {wine_first:.2f} ms, back for good after {wine_span:.1f} ms)")
    rows.append(f"| Pointer away from the person per {command} (X pointer), median | {x_med:.2f} ms | — | "
                f"{ACTIONS} actions, {len(x)} seen (the others as the longest gap between looks, {gap:.2f} ms), "
                f"max {x_max:.2f} ms | ≤ {LIMIT_MS:.0f} ms | {verdict} |")
    rows.append(f"| The same as GetCursorPos in another program under Wine sees it, first time away | "
                f"{wine_first:.2f} ms | — | {len(wine)} actions seen; back for good {wine_span:.1f} ms after the "
                f"pointer left (median) | (diagnostic) | — |")

print("\n".join(lines))
with open(DOC, "a") as out:
    out.write("""
## The pointer during DEVN and BTRV

| Figure | Value | Baseline | VELDRIX | Target | Verdict |
|---|---|---|---|---|---|
""" + "\n".join(rows) + """

The person's pointer is left at (1500, 1250), beside the monitor and below VELDRIX's window, and looked at
back to back during each DEVN R000 and each BTRV R005 (0.4 s apart), by two watches at once:
`bench/pointer_watch` (native) asks the X server where its pointer is, about every 20 to 60 µs: that is the
pointer the person sees, moves and clicks with, and its time away per action is the figure (an action it did
not see counts as its longest gap between two looks). Under Wine the X pointer stays put in a click whose
point Wine believes the pointer to be at already; the GetCursorPos watch puts the pointer at the person's point
again every 100 ms while it is there, as a resting hand would, so that each click starts from the person. `inspect pointer-watch`
asks Wine's GetCursorPos from another program, about every 200 µs. Under Wine that view shows the click point
once more a few ms after the pointer is back, for up to 100 ms: the monitor's X11 driver takes the move to the
click point from its X events again, until Wine reads the X pointer anew (100 ms after the last change it knows
of). Its first time away per action is the click's own, as in the X pointer's figure.

```
""" + "\n".join(lines) + """
```
""")
