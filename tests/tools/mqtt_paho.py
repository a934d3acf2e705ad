"""The other side of the MQTT broker test, with paho-mqtt (Debian's python3-paho-mqtt):

  collect PORT FILTER UNTIL READY OUT   subscribe (QoS 1), touch READY once the broker
                                        acknowledged it, write each message to OUT as
                                        "TOPIC PAYLOAD retain=R", and exit 0 when one's
                                        payload is UNTIL (1 after 30 s)
  publish PORT TOPIC PAYLOAD            publish at QoS 1 and exit 0 on its PUBACK
  flood PORT TOPIC PAYLOAD COUNT        publish COUNT times at QoS 1 as fast as the broker takes them,
                                        exit 0 once every one is acknowledged
"""
import sys
import threading

import paho.mqtt.client as mqtt


def connected_client(port):
    client = mqtt.Client(protocol=mqtt.MQTTv311)
    client.connect("127.0.0.1", int(port), keepalive=30)
    return client


def collect(port, topic_filter, until, ready, out):
    done = threading.Event()
    with open(out, "a", buffering=1) as lines:
        client = connected_client(port)

        def on_message(_client, _userdata, message):
            payload = message.payload.decode("utf-8", "replace")
            lines.write(f"{message.topic} {payload} retain={int(message.retain)}\n")
            if payload == until:
                done.set()

        def on_subscribe(_client, _userdata, _mid, _granted):
            open(ready, "w").close()

        client.on_message = on_message
        client.on_subscribe = on_subscribe
        client.subscribe(topic_filter, qos=1)
        client.loop_start()
        ok = done.wait(30)
        client.loop_stop()
        client.disconnect()
    return 0 if ok else 1


def publish(port, topic, payload):
    client = connected_client(port)
    client.loop_start()
    info = client.publish(topic, payload, qos=1)
    info.wait_for_publish()
    client.disconnect()
    client.loop_stop()
    return 0 if info.is_published() else 1


def flood(port, topic, payload, count):
    client = connected_client(port)
    client.max_inflight_messages_set(1000)
    client.max_queued_messages_set(0)
    client.loop_start()
    infos = [client.publish(topic, payload, qos=1) for _ in range(int(count))]
    for info in infos:
        info.wait_for_publish(30)
    client.disconnect()
    client.loop_stop()
    return 0 if all(info.is_published() for info in infos) else 1


def main(argv):
    if len(argv) == 7 and argv[1] == "collect":
        return collect(*argv[2:])
    if len(argv) == 5 and argv[1] == "publish":
        return publish(*argv[2:])
    if len(argv) == 6 and argv[1] == "flood":
        return flood(*argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
