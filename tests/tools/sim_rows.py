#!/usr/bin/env python3
"""Reads monitor-sim's rows off a screenshot by the reader's rule: row i is ON when
the pixels at pane + (724, 46 + 36 i) and pane + (490, 46 + 36 i) are black and
white, or white and a dark cyan (the selected row). A binary PPM on stdin.

usage: sim_rows.py PANE_X PANE_Y < SCREEN.ppm
Prints 32 characters 0/1, and each row's two pixels on stderr."""
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
assert parts[0] == b"P6", parts[0]
w, h = int(parts[1]), int(parts[2])
pix = parts[4]
px, py = int(sys.argv[1]), int(sys.argv[2])
def at(x, y):
    o = 3 * (y * w + x)
    return tuple(pix[o:o + 3])
out = ""
for i in range(32):
    y = py + 46 + 36 * i
    p1, p2 = at(px + 724, y), at(px + 490, y)
    on = (p1 == (0, 0, 0) and p2 == (255, 255, 255)) or \
         (p1 == (255, 255, 255) and p2[0] == 0 and p2[1] != 0 and p2[2] != 0)
    out += "1" if on else "0"
    print("row %2d P1 %s P2 %s" % (i, p1, p2), file=sys.stderr)
print(out)
