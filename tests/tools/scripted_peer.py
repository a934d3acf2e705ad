#!/usr/bin/env python3
"""A scripted serial peer standing in for VELDRIX: reads CR LF lines from a tty,
logs each (as a Python bytes literal), answers by the mode in MODEFILE:
good (CPU -> KV, READ -> a fixed reply, DEVN/BTRV -> OK, else ??), short or
lower (a malformed READ reply), silent (no answer). Once the tty is open it
creates READYFILE: the sign that the test may start sending.
usage: serial_peer.py TTY LOGFILE MODEFILE READYFILE"""
import os, sys, tty
port, log, modefile, readyfile = sys.argv[1:5]
fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
open(readyfile, "w").close()
buf = b""
with open(log, "a") as out:
    while True:
        try:
            data = os.read(fd, 256)
        except OSError:  # the pty pair went away
            break
        if not data:
            break
        buf += data
        while b"\r\n" in buf:
            line, buf = buf.split(b"\r\n", 1)
            out.write(repr(line) + "\n"); out.flush()
            mode = open(modefile).read().strip()
            text = line.decode("latin-1").strip()
            if mode == "silent":
                continue
            if text == "CPU":
                reply = b"KV\r\n"
            elif text == "READ":
                reply = {"good": b"R100    8009800100010000\r\n",
                         "short": b"R100    80098001\r\n",
                         "lower": b"R100    8009800100010a00\r\n"}[mode]
            elif text.startswith("DEVN") or text.startswith("BTRV"):
                reply = b"OK\r\n"
            else:
                reply = b"??\r\n"
            # In two pieces, as a slow line would bring it.
            os.write(fd, reply[:3]); os.write(fd, reply[3:])
