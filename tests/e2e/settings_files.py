#!/usr/bin/env python3
"""Settings files for the end-to-end tests, each a subcommand:

  write FILE EXPR            FILE gets the bytes of the Python expression EXPR (random at hand)
  kept OLD NEW               every line of OLD that is not one of VELDRIX's ten key lines
                             (in its three sections) is in NEW, byte for byte and in order;
                             a last line without a line end may have gained one
  encode FILE ENCODING TEXT  FILE gets TEXT in ENCODING (a Python codec; utf-16 and
                             utf-8-sig write the byte-order mark)
  compare FILE ENCODING TEXT FILE holds exactly TEXT in ENCODING; otherwise says where they differ
Exit 1 when a check fails, with what is wrong on stdout."""
import difflib
import random
import sys

KEYS = {b"form": {b"left", b"top"}, b"com": {b"portindex"},
        b"capt": {b"scale", b"captw", b"capth", b"captl", b"pickxoff", b"pickxoff0", b"pickyoff"}}


def kept(old_path, new_path):
    old = open(old_path, "rb").read().split(b"\n")
    new = open(new_path, "rb").read().split(b"\n")
    section, keep = None, []
    for line in old:
        text = line.rstrip(b"\r").strip(b" \t")
        if text.startswith(b"[") and b"]" in text:
            section = text[1:text.index(b"]")].strip(b" \t").lower()
        elif b"=" in text and not text.startswith(b";") and \
                text.split(b"=")[0].strip(b" \t").lower() in KEYS.get(section, ()):
            continue
        keep.append(line)
    i = 0
    for line in new:
        if i < len(keep) and (line == keep[i] or (i == len(keep) - 1 and line == keep[i] + b"\r")):
            i += 1
    if i != len(keep):
        print("line %d of %d kept lines is missing or out of order: %r" % (i, len(keep), keep[i][:80]))
        return 1
    print("%d lines kept" % len(keep))
    return 0


def compare(path, enc, text):
    want, got = text.encode(enc), open(path, "rb").read()
    if got == want:
        return 0
    print("first differing byte at %d of %d (want %d bytes); start: %r" % (
        next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want))),
        len(got), len(want), got[:4]))
    try:
        shown = got.decode(enc)
    except UnicodeDecodeError as e:
        shown = "(not %s: %s)" % (enc, e)
    for line in difflib.unified_diff(text.split("\r\n"), shown.split("\r\n"), "expected", "written", lineterm=""):
        print(line)
    return 1


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "write":
        open(args[0], "wb").write(eval(args[1], {"random": random}))
        return 0
    if cmd == "kept":
        return kept(args[0], args[1])
    if cmd == "encode":
        open(args[0], "wb").write(args[2].encode(args[1]))
        return 0
    if cmd == "compare":
        return compare(args[0], args[1], args[2])
    sys.exit(__doc__)


sys.exit(main())
