"""The MQTT bridge through a local Mosquitto broker.

1. Sustained messages in per second with 1 and 4 publisher processes sending bare numbers as
   fast as they can, next to a bare paho-mqtt subscriber that only decodes (float(payload)),
   and the consumer's peak memory (the reader channels coalesce, so it stays flat).
2. End-to-end latency from publish to the target's message, at 1,000 messages a second into a
   `python -m kelvo serve` process (update rate 1,000 Hz): median and 99th percentile.
3. Where a message's time goes inside the bridge: decode, write, update, publish (per call,
   measured in this process), against the per-message time of the bridge in (1).

    python bench/mqtt_bridge.py [--seconds S]

Aims: at least 50,000 messages in per second, p99 latency under 5 ms. A missed aim prints MISS.
"""

from __future__ import annotations

import argparse
import json
import multiprocessing as mp
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import paho.mqtt.client as mqtt
from paho.mqtt.enums import CallbackAPIVersion

import kelvo
from kelvo.mqtt import Bridge, parse_broker_url
from kelvo.mqtt.local_broker import LocalBroker
from kelvo.mqtt.payload import decoder

PROGRAM = """
a <- source("/s/a", Probability).
b <- source("/s/b", Probability).
c <- source("/s/c", Probability).
d <- source("/s/d", Probability).
x <- P(0.9) if a.
x <- P(0.8) if b.
x <- P(0.7) if c.
x <- P(0.6) if d.
x -> target("/x").
"""
TOPICS = ["s/a", "s/b", "s/c", "s/d"]
LATENCY_PROGRAM = """
rain <- source("/rain", Probability).
wet <- P(0.9) if rain.
wet -> target("/wet").
"""


def connect(url: str) -> mqtt.Client:
    address = parse_broker_url(url)
    client = mqtt.Client(CallbackAPIVersion.VERSION2)
    client.connect(address.host, address.port)
    return client


# ---- throughput -----------------------------------------------------------------------------

def publisher(url: str, topic: str, seconds: float, start: mp.Event, sent: mp.Value) -> None:
    client = connect(url)
    client.loop_start()
    start.wait()
    payloads = [b"0.25", b"0.75"]
    n, deadline = 0, time.monotonic() + seconds
    while time.monotonic() < deadline:
        for _ in range(500):
            info = client.publish(topic, payloads[n & 1])
            n += 1
        info.wait_for_publish(5)  # keeps the client's queue short
    client.loop_stop()
    client.disconnect()
    sent.value = n


def consumer(kind: str, url: str, ready: mp.Event, done: mp.Event, result: mp.Queue) -> None:
    """Counts the messages that arrive: through a Bridge, or a bare client that decodes them."""
    arrivals = [0, 0.0, 0.0]  # count, first, last

    def count() -> None:
        now = time.perf_counter()
        if arrivals[0] == 0:
            arrivals[1] = now
        arrivals[0] += 1
        arrivals[2] = now

    if kind == "bridge":
        bridge = Bridge(PROGRAM, url).start()
        bridge.wait_connected(10)
        feed = bridge._on_message

        def on_message(client, userdata, message):
            feed(client, userdata, message)
            count()

        bridge._client.on_message = on_message
    else:
        client = connect(url)

        def on_message(client, userdata, message):
            float(message.payload)
            count()

        subscribed = threading.Event()
        client.on_message = on_message
        client.on_subscribe = lambda *_: subscribed.set()
        client.subscribe([(t, 0) for t in TOPICS])
        client.loop_start()
        subscribed.wait(10)
    rss_ready = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    ready.set()
    done.wait()
    if kind == "bridge":
        bridge.close()
        dropped = bridge.stats().dropped
    else:
        client.loop_stop()
        dropped = 0
    rss_end = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    count_, first, last = arrivals
    result.put((count_, count_ / max(last - first, 1e-9), dropped, rss_ready, rss_end))


def throughput(url: str, kind: str, publishers: int, seconds: float) -> tuple[int, int, float, int, int, int]:
    ctx = mp.get_context("spawn")
    ready, done, start, result = ctx.Event(), ctx.Event(), ctx.Event(), ctx.Queue()
    consumer_process = ctx.Process(target=consumer, args=(kind, url, ready, done, result))
    consumer_process.start()
    ready.wait(30)
    sent = [ctx.Value("q", 0) for _ in range(publishers)]
    senders = [ctx.Process(target=publisher, args=(url, TOPICS[i % 4], seconds, start, sent[i]))
               for i in range(publishers)]
    for s in senders:
        s.start()
    time.sleep(1.0)  # the publishers connect
    start.set()
    for s in senders:
        s.join()
    time.sleep(0.5)  # the broker hands over what it still holds
    done.set()
    received, rate, dropped, rss_ready, rss_end = result.get(timeout=30)
    consumer_process.join()
    return sum(v.value for v in sent), received, rate, dropped, rss_ready, rss_end


# ---- latency --------------------------------------------------------------------------------

def latency(url: str, seconds: float, rate: float = 1000.0) -> tuple[list[float], int]:
    """Latencies (s) of the messages whose value reached the target, and how many were sent."""
    with tempfile.TemporaryDirectory() as tmp:
        program = Path(tmp) / "latency.kelvo"
        program.write_text(LATENCY_PROGRAM)
        service = subprocess.Popen([sys.executable, "-m", "kelvo", "serve", str(program), "--broker", url,
                                    "--rate", "1000", "--status-interval", "3600", "--log-level", "WARNING"],
                                   stdout=subprocess.DEVNULL)
        slots = 5000
        sent_at: dict[int, float] = {}
        latencies: list[float] = []
        lock = threading.Lock()

        def on_message(client, userdata, message):
            now = time.perf_counter()
            wet = json.loads(message.payload)["value"][0]
            key = round((wet / 0.9 - 0.1) / 0.8 * slots)
            with lock:
                start = sent_at.pop(key, None)
            if start is not None:
                latencies.append(now - start)

        listener = connect(url)
        subscribed = threading.Event()
        listener.on_message = on_message
        listener.on_subscribe = lambda *_: subscribed.set()
        listener.subscribe("wet")
        listener.loop_start()
        subscribed.wait(10)
        sender = connect(url)
        sender.loop_start()
        time.sleep(2.0)  # the service starts and subscribes
        period, n = 1.0 / rate, int(seconds * rate)
        next_send = time.perf_counter()
        for i in range(n):
            key = i % slots
            time.sleep(max(0.0, next_send - time.perf_counter()))  # no spinning: the listener needs the GIL
            with lock:
                sent_at[key] = time.perf_counter()
            sender.publish("rain", repr(0.1 + 0.8 * key / slots))
            next_send += period
        time.sleep(0.5)
        service.send_signal(signal.SIGTERM)
        service.wait(20)
        for client in (sender, listener):
            client.loop_stop()
            client.disconnect()
    return sorted(latencies), n


# ---- where the time goes -----------------------------------------------------------------------

def per_call(function, n: int) -> float:
    start = time.perf_counter()
    for _ in range(n):
        function()
    return (time.perf_counter() - start) / n


def breakdown(url: str) -> dict[str, float]:
    program = kelvo.Kelvo.compile(PROGRAM)
    circuit = program.get_reactive_circuit()
    decode = decoder("Probability", 1)
    writer = program.make_writer("/s/a")
    n = 100_000
    parts = {"decode": per_call(lambda: decode(b"0.25"), n),
             "write": per_call(lambda: writer.write([0.25], None), n)}
    circuit.full_update()
    updates = 0.0
    for i in range(500):  # an update that recomputes the target after one write
        writer.write([0.25 + 0.5 * (i & 1)], None)
        time.sleep(0.0005)
        start = time.perf_counter()
        circuit.update()
        updates += time.perf_counter() - start
    parts["update"] = updates / 500
    client = connect(url)
    client.loop_start()
    value = circuit.full_update()["/x"]
    parts["publish"] = per_call(lambda: client.publish("x", json.dumps(
        {"value": value.tolist(), "timestamp": time.time()}, separators=(",", ":")).encode(), 0, retain=True), 20_000)
    client.disconnect()
    client.loop_stop()
    return parts


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=3.0)
    args = parser.parse_args()
    with LocalBroker(max_queued_messages=100_000) as broker:
        print("messages in per second (publishers send bare numbers as fast as they can):")
        rates = {}
        for publishers in (1, 4):
            for kind in ("bare", "bridge"):
                sent, received, rate, dropped, rss0, rss1 = throughput(broker.url, kind, publishers, args.seconds)
                rates[kind, publishers] = rate
                print(f"  {publishers} publisher{'s' if publishers > 1 else ' '} -> {kind:6}: "
                      f"{rate:9,.0f} msg/s  ({received:,} of {sent:,} received, {dropped} dropped; "
                      f"peak RSS {rss0 // 1024} MiB ready, {rss1 // 1024} MiB after)")
            ratio = rates["bridge", publishers] / rates["bare", publishers]
            verdict = "ok" if rates["bridge", publishers] >= 50_000 else "MISS (aim 50,000)"
            print(f"  bridge / bare subscriber with {publishers}: {ratio:.2f}   {verdict}")

        lat, n = latency(broker.url, args.seconds)
        median, p99 = statistics.median(lat), lat[int(0.99 * len(lat)) - 1]
        print(f"latency publish -> target message at 1,000 msg/s, update rate 1,000 Hz: "
              f"{len(lat)} of {n} values seen (the others were superseded within one update)")
        print(f"  median {median * 1e3:.2f} ms, p99 {p99 * 1e3:.2f} ms   "
              f"{'ok' if p99 < 0.005 else 'MISS (aim p99 < 5 ms)'}")

        parts = breakdown(broker.url)
        per_message = 1.0 / rates["bridge", 1]
        bare = 1.0 / rates["bare", 1]
        print("where the time goes (per call, this process):")
        for name, seconds in parts.items():
            print(f"  {name:8} {seconds * 1e6:7.2f} us")
        print(f"  per message in the bridge (1 publisher): {per_message * 1e6:.2f} us; "
              f"bare paho subscriber: {bare * 1e6:.2f} us; decode + write: "
              f"{(parts['decode'] + parts['write']) * 1e6:.2f} us "
              f"({(parts['decode'] + parts['write']) / per_message:.0%} of the bridge's time per message)")
        print("  (update and publish run once per update, 20 times a second by default, not per message)")


if __name__ == "__main__":
    main()
