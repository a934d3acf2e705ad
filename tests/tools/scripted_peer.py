#!/usr/bin/env python3
"""A scripted peer standing in for VELDRIX, on a tty or on TCP: reads CR LF
lines, logs each (as a Python bytes literal), and answers by the mode in
MODEFILE, read afresh for every line:
  good    CPU -> KV, READ -> a fixed reply, STAT -> OK 00120, DEVN/BTRV -> OK, else ??
  notlive the same, but STAT -> NG NOWINDOW
  short   READ -> a reply 8 bytes short, STAT -> OK 12 (malformed)
  lower   READ -> lower-case hex, STAT -> NG nowindow (malformed)
  silent  no answer
  close   (TCP) closes the connection instead of answering
Replies go out in two pieces, as a slow line would bring them.

usage: scripted_peer.py TTY LOGFILE MODEFILE READYFILE
       scripted_peer.py --tcp PORT LOGFILE MODEFILE READYFILE
On a tty, READYFILE is created once the tty is open. On TCP the peer listens on
127.0.0.1:PORT (0: a free port the system picks) and READYFILE receives the
port number once it listens; it serves one connection after another."""
import os, socket, sys, tty

READ = {"good": b"R100    8009800100010000\r\n", "notlive": b"R100    8009800100010000\r\n",
        "short": b"R100    80098001\r\n", "lower": b"R100    8009800100010a00\r\n"}
STAT = {"good": b"OK 00120\r\n", "notlive": b"NG NOWINDOW\r\n", "short": b"OK 12\r\n", "lower": b"NG nowindow\r\n"}


def answer(line, mode):
    text = line.decode("latin-1").strip()
    if text == "CPU":
        return b"KV\r\n"
    if text == "READ":
        return READ[mode]
    if text == "STAT":
        return STAT[mode]
    if text.startswith("DEVN") or text.startswith("BTRV"):
        return b"OK\r\n"
    return b"??\r\n"


def serve(read, write, out, modefile):
    """Answers lines until the other end goes; False when the mode asked to close."""
    buf = b""
    while True:
        try:
            data = read()
        except OSError:  # the pty pair or the connection went away
            return True
        if not data:
            return True
        buf += data
        while b"\r\n" in buf:
            line, buf = buf.split(b"\r\n", 1)
            out.write(repr(line) + "\n"); out.flush()
            mode = open(modefile).read().strip()
            if mode == "silent":
                continue
            if mode == "close":
                return False
            reply = answer(line, mode)
            write(reply[:3]); write(reply[3:])


def main():
    args = sys.argv[1:]
    if args[0] == "--tcp":
        port, log, modefile, readyfile = int(args[1]), args[2], args[3], args[4]
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(4)
        with open(readyfile + ".tmp", "w") as f:
            f.write("%d\n" % listener.getsockname()[1])
        os.rename(readyfile + ".tmp", readyfile)
        with open(log, "a") as out:
            while True:
                conn, _ = listener.accept()
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                serve(lambda: conn.recv(256), conn.sendall, out, modefile)
                conn.close()
    else:
        port, log, modefile, readyfile = args[0:4]
        fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        open(readyfile, "w").close()
        with open(log, "a") as out:
            serve(lambda: os.read(fd, 256), lambda b: os.write(fd, b), out, modefile)


main()
