#!/usr/bin/env python3
"""The release zip test's checks (tests/dist/test_selftest.sh), one a subcommand:
  zip_checks.py NAME ARGS...   exit 1 (an assertion's traceback) when the check fails.
list-and-extract ZIP DIR: prints the names in the zip, extracts it; same-program A B: two PE
files alike but for the link time stamp and checksum; crlf-only FILE; same-text ZIPPED SOURCE
[bom]; readme README.txt."""
import sys


def list_and_extract():
    import sys, zipfile
    z = zipfile.ZipFile(sys.argv[1])
    for info in z.infolist():
        print(info.filename)
    z.extractall(sys.argv[2])


def same_program():
    import struct, sys
    def norm(path):
        b = bytearray(open(path, "rb").read())
        pe = struct.unpack_from("<I", b, 0x3C)[0]
        assert b[pe:pe + 4] == b"PE\0\0", path
        b[pe + 8:pe + 12] = bytes(4)     # COFF TimeDateStamp
        b[pe + 88:pe + 92] = bytes(4)    # optional header CheckSum
        return bytes(b)
    assert norm(sys.argv[1]) == norm(sys.argv[2])


def crlf_only():
    import sys
    b = open(sys.argv[1], "rb").read()
    assert b.endswith(b"\r\n"), "no CR LF at the end"
    assert b.count(b"\n") == b.count(b"\r\n") == b.count(b"\r"), "a lone LF or CR"


def same_text():
    import sys
    z, src, bom = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), sys.argv[3] == "bom"
    want = (b"\xef\xbb\xbf" if bom else b"") + src.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    assert z == want, "differs from %s" % sys.argv[2]


def readme():
    import sys
    b = open(sys.argv[1], "rb").read()
    assert b.startswith(b"\xef\xbb\xbf# VELDRIX\r\n"), b[:20]
    text = b[3:].decode("utf-8").replace("\r\n", "\n")
    heads = [l for l in text.split("\n") if l.startswith("## ")]
    assert heads[0] == "## Trying it on Windows: the release zip and its self-test", heads
    for h in ("## Running it on Windows", "## The serial protocol", "## The settings file",
              "## Calibrating the capture geometry", "## Troubleshooting"):
        assert h in heads, h
    assert heads[-1] == "## Troubleshooting", heads
    for gone in ("## For developers", "## Fresh Linux machine", "make test", "<!--", "\n!["):
        assert gone not in text, gone
    assert "一括モニタ" in text and "selftest.cmd" in text
    assert "\n\n\n" not in text
    print("readme ok")


CHECKS = {"list-and-extract": list_and_extract, "same-program": same_program, "crlf-only": crlf_only, "same-text": same_text, "readme": readme}

if __name__ == "__main__":
    name = sys.argv.pop(1)
    CHECKS[name]()
