#!/usr/bin/env python3
"""The calibration view against the monitor, in one screenshot of the whole screen.

usage: calibration_view.py SCREEN.ppm "VX VY VW VH" "CX CY" "ON_ROWS"
VX.. the view's client area on the screen, CX CY the top-left corner of the
capture rectangle on the screen, ON_ROWS the rows (1 = device index 0) that are
ON. Row k is sampled at y = 36 k + 10, at x = 454 and x = 220. Checks that the
view copies the monitor's pixels 1:1 between the row lines, shows the red
markers on both sample points of every row, and labels each row green exactly
when it is ON. Prints what differs (or what was compared); exit 1 on a difference."""
import sys
data = open(sys.argv[1], "rb").read()
fields, i = [], 0
while len(fields) < 4:
    while data[i:i + 1].isspace():
        i += 1
    j = i
    while not data[j:j + 1].isspace():
        j += 1
    fields.append(data[i:j])
    i = j
width, pixels = int(fields[1]), data[i + 1:]
def at(x, y):
    o = (y * width + x) * 3
    return tuple(pixels[o:o + 3])
vx, vy, vw, vh = map(int, sys.argv[2].split())
cx, cy = map(int, sys.argv[3].split())
on_rows = {int(k) for k in sys.argv[4].split()}
problems, compared = [], 0
rows = [k for k in range(1, 33) if 36 * k + 40 < vh]
if len(rows) < 8:
    problems.append("the view shows only %d rows (client %dx%d)" % (len(rows), vw, vh))
for k in rows:
    y = 36 * k + 10
    # 1:1 copy: the bands between the row lines, away from the markers, are the monitor's pixels.
    for x0, x1 in ((0, 200), (232, 440)):
        for dy in range(4, 30):
            for x in range(x0, x1):
                compared += 1
                if at(vx + x, vy + y + dy) != at(cx + x, cy + y + dy):
                    problems.append("row %d: view (%d,%d) is %s, the monitor's pixel %s" % (
                        k, x, y + dy, at(vx + x, vy + y + dy), at(cx + x, cy + y + dy)))
                    break
            else:
                continue
            break
    # The markers: pure red on both sample points of every row.
    for x in (220, 454):
        if at(vx + x, vy + y - 1) != (255, 0, 0) or at(vx + x - 1, vy + y) != (255, 0, 0):
            problems.append("row %d: no red marker at x %d (%s)" % (k, x, at(vx + x, vy + y - 1)))
    # The state beside the row: its label is green when ON, never when OFF.
    green = sum(1 for x in range(476, vw) for yy in range(y - 12, y + 12) if at(vx + x, vy + yy) == (0, 128, 0))
    if (green > 0) != (k in on_rows):
        problems.append("row %d: %d green label pixels, but it is %s" % (k, green, "ON" if k in on_rows else "OFF"))
for p in problems[:12]:
    print(p)
print("%d pixels compared, %d rows" % (compared, len(rows)))
sys.exit(1 if problems else 0)
