#!/usr/bin/env python3
"""The probe test's checks (tests/tools/test_probe.sh, test_probe_wine.sh), one a subcommand:
  probe_checks.py NAME ARGS...   exit 1 (an assertion's traceback) when the check fails."""
import sys


def expected_table():
    import sys
    on_now = {0, 3, 15, 16, 31}
    with open(sys.argv[1], "w") as f:
        for i in range(32):
            dev = "R%03d" % (100 * (1 + i // 16) + i % 16)
            f.write("%d %s %s %s\n" % (i, dev, "ON" if i in on_now else "OFF", "ON" if i == 0 else "OFF"))


def json_raw_read():
    import json, sys
    doc = json.load(open(sys.argv[1]))
    assert doc["exit"] == 0 and doc["error"] is None, doc
    assert doc["transport"] == "serial", doc
    ex = doc["exchanges"]
    assert [e["sent"] for e in ex] == ["R", "EAD\r\nCPU\r\n"], ex
    assert ex[0]["replies"] == [], "no reply is awaited before a CR LF"
    r_read, r_cpu = ex[1]["replies"]
    assert r_cpu["reply"] == "KV\r\n" and "read" not in r_cpu
    rd = r_read["read"]
    assert rd["head"] == "R100" and rd["headField"] == "R100    "
    assert rd["current"] == ["8009", "8001"] and rd["previous"] == ["0001", "0000"]
    now = [d["device"] for d in rd["devices"] if d["now"] == "ON"]
    before = [d["device"] for d in rd["devices"] if d["before"] == "ON"]
    assert now == ["R100", "R103", "R115", "R200", "R215"], now
    assert before == ["R100"], before
    assert [d["index"] for d in rd["devices"]] == list(range(32))
    print("json ok")


def malformed():
    import json, sys
    d, cmd = json.load(open(sys.argv[1])), sys.argv[2]
    assert d["error"].startswith("malformed %s reply" % cmd), d
    assert len(d["exchanges"]) == 1 and d["exchanges"][0]["replies"][0][cmd.lower()] is None, d


def tcp_json():
    import json, sys
    live, notlive, port = json.load(open(sys.argv[1])), json.load(open(sys.argv[2])), sys.argv[3]
    for d in (live, notlive):
        assert d["transport"] == "tcp" and d["port"] == "localhost:" + port and d["exit"] == 0, d
    read, stat = [e["replies"][0] for e in live["exchanges"]]
    assert read["read"]["head"] == "R100" and read["read"]["current"] == ["8009", "8001"], read
    assert "stat" not in read and "read" not in stat, live
    assert stat["reply"] == "OK 00120\r\n" and stat["stat"] == {"live": True, "ageMs": 120}, stat
    ng = notlive["exchanges"][0]["replies"][0]
    assert ng["reply"] == "NG NOWINDOW\r\n", ng
    assert ng["stat"] == {"live": False, "reason": "NOWINDOW", "meaning": "the monitor window is not found"}, ng



def refused_json():
    import json, sys
    d = json.load(open(sys.argv[1]))
    assert d["exit"] == 3 and d["exchanges"] == [] and "cannot connect" in d["error"], d


def wine_serial_json():
    import json, sys
    d = json.load(open(sys.argv[1]))
    ex = d["exchanges"]
    assert [e["sent"] for e in ex] == ["CPU\r\n", "READ\r\n", "DEVN R100\r\n", "xyz\r\n"], ex
    assert [e["replies"][0]["reply"] for e in ex] == ["KV\r\n", "R100    8009800100010000\r\n", "OK\r\n", "??\r\n"]
    rd = ex[1]["replies"][0]["read"]
    assert [x["device"] for x in rd["devices"] if x["now"] == "ON"] == ["R100", "R103", "R115", "R200", "R215"], rd
    assert [x["device"] for x in rd["devices"] if x["before"] == "ON"] == ["R100"], rd



def wine_tcp_json():
    import json, sys
    d = json.load(open(sys.argv[1]))
    assert d["transport"] == "tcp" and d["port"] == "127.0.0.1:" + sys.argv[2], d
    ex = d["exchanges"]
    assert [e["replies"][0]["reply"] for e in ex] == ["KV\r\n", "R100    8009800100010000\r\n", "OK 00120\r\n", "OK\r\n"]
    rd = ex[1]["replies"][0]["read"]
    assert [x["device"] for x in rd["devices"] if x["now"] == "ON"] == ["R100", "R103", "R115", "R200", "R215"], rd
    assert ex[2]["replies"][0]["stat"] == {"live": True, "ageMs": 120}, ex[2]



CHECKS = {"expected-table": expected_table, "json-raw-read": json_raw_read, "malformed": malformed, "tcp-json": tcp_json, "refused-json": refused_json,
          "wine-serial-json": wine_serial_json, "wine-tcp-json": wine_tcp_json}

if __name__ == "__main__":
    name = sys.argv.pop(1)
    CHECKS[name]()
