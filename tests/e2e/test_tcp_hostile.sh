#!/usr/bin/env bash
# Hostile TCP clients while a serial peer is being served: a client that sends
# 10 MB without CR LF (VELDRIX keeps serving the serial peer, its memory stays
# bounded, and the CR LF that finally comes gets one "??"), then 1,000 clients
# that connect and go (closing, resetting, or leaving half a line), with no
# serial reply lost and no socket left behind.
set -u
source "$(dirname "$0")/../lib.sh"

e2e_up tcp-hostile || finish
TCP_PORT=$(free_tcp_port)
sim_start --on R000 || finish
app_start --port COM7 --tcp "$TCP_PORT" --start || finish
last=$(wait_status 1 "Port: COM7 open; TCP 127.0.0.1:$TCP_PORT, no client") || fail "not serving: $last"
reply=$(wait_read '^R000    00010000') || fail "READ never showed R000 ON: $reply"
expect_eq "TCP served" 'KV\r\n' "$(tcp_replies CPU)"
PID=$(app_linux_pid) || { fail "VELDRIX's process not found"; finish; }

# hostile.py PEER PORT PID MODE: a serial peer asks CPU and READ in turn for as long as MODE
# runs over TCP, every reply checked; prints what it found, one "key value" a line.
cat >"$E2E_DIR/hostile.py" <<'EOF'
import os, select, socket, sys, threading, time, tty
peer, port, pid, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
report = {}

def rss_kb():
    for line in open("/proc/%s/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])

def fds():
    return len(os.listdir("/proc/%s/fd" % pid))

stop = threading.Event()
serial = {"sent": 0, "right": 0, "wrong": []}
def serial_peer():
    fd = os.open(peer, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    while not stop.is_set():
        cmd = b"CPU" if serial["sent"] % 2 == 0 else b"READ"
        os.write(fd, cmd + b"\r\n")
        serial["sent"] += 1
        got, deadline = b"", time.monotonic() + 10
        while not got.endswith(b"\r\n") and time.monotonic() < deadline:
            if select.select([fd], [], [], 0.2)[0]:
                got += os.read(fd, 256)
        if got == b"KV\r\n" if cmd == b"CPU" else got.startswith(b"R000    0001") and len(got) == 26:
            serial["right"] += 1
        else:
            serial["wrong"].append((cmd, got))
            break
        time.sleep(0.005)
    os.close(fd)

peak = {"rss": rss_kb()}
def sampler():
    while not stop.is_set():
        peak["rss"] = max(peak["rss"], rss_kb())
        time.sleep(0.05)

def reply(s, count):
    got = b""
    s.settimeout(30)
    while got.count(b"\r\n") < count:
        chunk = s.recv(4096)
        if not chunk:
            break
        got += chunk
    return got

report["rss_before_kb"] = rss_kb()
report["fds_before"] = fds()
threads = [threading.Thread(target=serial_peer), threading.Thread(target=sampler)]
for t in threads:
    t.start()
started = time.monotonic()
if mode == "flood":
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    chunk = b"A" * 65536
    for _ in range(160):  # 10 MiB, no CR LF
        s.sendall(chunk)
    s.sendall(b"\r\nCPU\r\n")
    got = reply(s, 2)
    time.sleep(0.5)  # a reply too many would come within this
    s.setblocking(False)
    try:
        got += s.recv(4096)
    except BlockingIOError:
        pass
    report["tcp_got"] = repr(got)
    s.close()
else:
    served = 0
    for i in range(1000):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        if i % 100 == 0:
            s.sendall(b"CPU\r\n")
            served += reply(s, 1) == b"KV\r\n"
        elif i % 3 == 1:
            s.sendall(b"REA")  # half a line, then gone
        elif i % 3 == 2:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")  # reset
        s.close()
    report["served_of_10"] = served
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(b"CPU\r\n")
    report["last_client"] = repr(reply(s, 1))
    s.close()
report["seconds"] = round(time.monotonic() - started, 1)
time.sleep(0.5)  # the serial peer goes on a little after the last client
stop.set()
for t in threads:
    t.join()
report["serial_sent"] = serial["sent"]
report["serial_right"] = serial["right"]
report["serial_wrong"] = repr(serial["wrong"][:3])
report["rss_peak_kb"] = peak["rss"]
report["rss_after_kb"] = rss_kb()
report["fds_after"] = fds()
for k, v in report.items():
    print(k, v)
EOF
value() { sed -n "s/^$1 //p" <<<"$out"; }

# --- 10 MB without CR LF.
out=$(python3 "$E2E_DIR/hostile.py" "$WINENV_PEER" "$TCP_PORT" "$PID" flood)
echo "$out" >&2
expect_eq "after 10 MB, the CR LF gets one ??, then CPU its KV" "b'??\\r\\nKV\\r\\n'" "$(value tcp_got)"
expect_eq "the serial peer: no wrong or missing reply" "[]" "$(value serial_wrong)"
check "the serial peer was served meanwhile ($(value serial_right) replies)" [ "$(value serial_right)" -ge 2 ]
expect_eq "every serial line answered" "$(value serial_sent)" "$(value serial_right)"
growth=$(($(value rss_peak_kb) - $(value rss_before_kb)))
check "memory bounded: ${growth} kB more at the peak while 10 MB came in" [ "$growth" -lt 6144 ]
check "VELDRIX still runs" app_alive

# --- 1,000 clients come and go.
out=$(python3 "$E2E_DIR/hostile.py" "$WINENV_PEER" "$TCP_PORT" "$PID" churn)
echo "$out" >&2
expect_eq "every tenth client served" 10 "$(value served_of_10)"
expect_eq "the client after them served" "b'KV\\r\\n'" "$(value last_client)"
expect_eq "the serial peer: no wrong or missing reply" "[]" "$(value serial_wrong)"
expect_eq "every serial line answered" "$(value serial_sent)" "$(value serial_right)"
check "the serial peer was served meanwhile ($(value serial_right) replies)" [ "$(value serial_right)" -ge 2 ]
fd_growth=$(($(value fds_after) - $(value fds_before)))
check "no socket left behind: ${fd_growth} more file descriptors" [ "$fd_growth" -lt 10 ]
growth=$(($(value rss_after_kb) - $(value rss_before_kb)))
check "memory after 1,000 clients: ${growth} kB more" [ "$growth" -lt 4096 ]
last=$(wait_status 1 "Port: COM7 open; TCP 127.0.0.1:$TCP_PORT, no client") || fail "status bar after the clients: $last"
# A client's socket that VELDRIX never closed stays ESTABLISHED or CLOSE_WAIT on its side.
open_sockets=$(python3 - "$TCP_PORT" <<'EOF'
import sys
port = ":%04X" % int(sys.argv[1])
print(sum(1 for line in open("/proc/net/tcp").read().splitlines()[1:]
          if line.split()[1].endswith(port) and line.split()[3] in ("01", "08")))
EOF
)
expect_eq "no client socket left open on VELDRIX's side" 0 "$open_sockets"
check "no error box" [ "$(box_count)" = 0 ]
expect_eq "serial still served" 'KV\r\n' "$(replies CPU)"

finish
