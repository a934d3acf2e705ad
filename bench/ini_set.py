#!/usr/bin/env python3
"""ini_set.py FILE SECTION KEY VALUE: KEY=VALUE in [SECTION] of a settings file
(CR LF lines): the key replaced where it is, or added at the end of its section,
or the section added at the end with it."""
import sys

path, section, key, value = sys.argv[1:5]
lines = open(path, "rb").read().decode("latin-1").replace("\r\n", "\n").split("\n")
if lines and lines[-1] == "":
    lines.pop()
out, inside, done = [], False, False
for line in lines:
    if line.startswith("["):
        if inside and not done:
            out.append("%s=%s" % (key, value))
            done = True
        inside = line == "[%s]" % section
    elif inside and line.startswith(key + "="):
        if not done:
            out.append("%s=%s" % (key, value))
            done = True
        continue
    out.append(line)
if not done:
    if not inside:
        out.append("[%s]" % section)
    out.append("%s=%s" % (key, value))
open(path, "wb").write(("\r\n".join(out) + "\r\n").encode("latin-1"))
