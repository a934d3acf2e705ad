#!/usr/bin/env python3
"""The events VELDRIX publishes through a broker, as a subscriber (paho-mqtt,
QoS 1) hears them, against monitor-sim's own log of the changes it made by
itself ("self DEVICE ON|OFF t=MS" on the performance counter).

usage: mqtt_events.py PORT TOPIC SIM_LOG COUNT SECONDS READY OUT

Subscribes to TOPIC on 127.0.0.1:PORT, touches READY once the broker has
acknowledged the subscription, and takes every message, stamped with its
arrival on the host's raw monotonic clock (the one Wine's performance counter
counts), until COUNT relay changes came or SECONDS went by. Writes key=value
lines to OUT:
  events=N relay_events=M      what came
  lost=L disorder=D            sequence numbers missing between the first and
                               the last, and messages whose number is not above
                               the one before
  latency_p50_us= latency_p95_us= latency_max_us= matched=K
                               for each relay change: from monitor-sim's change
                               of that device to that state (the last one
                               before the message) to the message's arrival
  unmatched=U                  relay changes monitor-sim's log has no change for
"""
import json
import re
import sys
import threading
import time

import paho.mqtt.client as mqtt

SELF = re.compile(r"^self (\S+) (ON|OFF) t=(\d+)$")


def now_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW) * 1000.0


def percentile(values, share):
    if not values:
        return 0.0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main(argv):
    port, topic, sim_log, count, seconds, ready, out = argv[1:8]
    count, seconds = int(count), float(seconds)
    got = []  # (arrival ms, payload)
    relays = [0]
    done = threading.Event()
    lock = threading.Lock()

    client = mqtt.Client(protocol=mqtt.MQTTv311)

    def on_message(_client, _userdata, message):
        t = now_ms()
        payload = message.payload.decode("utf-8", "replace")
        with lock:
            got.append((t, payload))
            if '"kind":"relay' in payload or '"state":' in payload:
                relays[0] += 1
                if relays[0] >= count:
                    done.set()

    def on_subscribe(_client, _userdata, _mid, _granted):
        open(ready, "w").close()

    client.on_message = on_message
    client.on_subscribe = on_subscribe
    client.connect("127.0.0.1", int(port), keepalive=30)
    client.subscribe(topic, qos=1)
    client.loop_start()
    done.wait(seconds)
    client.loop_stop()
    client.disconnect()

    changes = {}  # (device, state) -> [t, ...] in the log's order
    with open(sim_log, encoding="utf-8", errors="replace") as log:
        for line in log:
            m = SELF.match(line.strip())
            if m:
                changes.setdefault((m.group(1), m.group(2)), []).append(float(m.group(3)))

    seqs, latencies, unmatched, relay_events = [], [], 0, 0
    with lock:
        messages = list(got)
    for arrival, payload in messages:
        try:
            event = json.loads(payload)
        except ValueError:
            continue
        seqs.append(int(event.get("seq", 0)))
        if "state" not in event:
            continue
        relay_events += 1
        times = [t for t in changes.get((event.get("device"), event["state"]), []) if t <= arrival]
        if not times:
            unmatched += 1
            continue
        latencies.append((arrival - times[-1]) * 1000.0)
    disorder = sum(1 for a, b in zip(seqs, seqs[1:]) if b <= a)
    lost = (max(seqs) - min(seqs) + 1 - len(set(seqs))) if seqs else 0
    with open(out, "w") as f:
        f.write(f"events={len(messages)} relay_events={relay_events}\n")
        f.write(f"lost={lost} disorder={disorder}\n")
        f.write(f"latency_p50_us={percentile(latencies, 0.50):.0f} latency_p95_us={percentile(latencies, 0.95):.0f} "
                f"latency_max_us={max(latencies) if latencies else 0:.0f} matched={len(latencies)}\n")
        f.write(f"unmatched={unmatched}\n")
    return 0 if messages else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
