"""The MQTT bridge through a local Mosquitto broker.

1. Sustained messages in per second with 1 and 4 publishers (mosquitto_pub processes, from the
   Debian package mosquitto-clients) offering 5,000, 10,000, 20,000, ... messages a second: the
   highest rate the consumer keeps up with, for the bridge and for a bare paho-mqtt subscriber
   that only decodes (float(payload)), with the CPU time each spends per message and its peak
   memory (flat: the reader channels coalesce).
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
from multiprocessing.connection import Connection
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

def consumer(kind: str, url: str, conn: Connection) -> None:
    """Receives the source topics through a Bridge, or through a bare client that only decodes
    the payloads; answers each request on `conn` with (messages so far, CPU seconds so far,
    peak RSS in KiB) until it receives None."""
    if kind == "bridge":
        bridge = Bridge(PROGRAM, url).start()
        bridge.wait_connected(10)
        received = lambda: bridge.stats().messages_in  # noqa: E731
    else:
        client = connect(url)
        count = [0]

        def on_message(client: mqtt.Client, userdata: object, message: mqtt.MQTTMessage) -> None:
            float(message.payload)
            count[0] += 1

        subscribed = threading.Event()
        client.on_message = on_message
        client.on_subscribe = lambda *_: subscribed.set()
        client.subscribe([(t, 0) for t in TOPICS])
        client.loop_start()
        subscribed.wait(10)
        received = lambda: count[0]  # noqa: E731
    while conn.recv() is not None:
        conn.send((received(), time.process_time(), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
    if kind == "bridge":
        bridge.close()
    else:
        client.disconnect()
        client.loop_stop()


def publish(url: str, topics: list[str], rate: float, seconds: float) -> int:
    """mosquitto_pub processes (C, so that the publishers leave the cores to the consumer), one
    per topic, publishing bare numbers at `rate` messages a second in all for `seconds`;
    returns the number of messages sent."""
    address = parse_broker_url(url)
    processes = [subprocess.Popen(["mosquitto_pub", "-h", address.host, "-p", str(address.port), "-t", t,
                                   "-q", "0", "-l"], stdin=subprocess.PIPE) for t in topics]
    time.sleep(0.3)  # they connect
    tick = 0.01
    per_tick = max(1, round(rate * tick / len(topics)))
    chunk = b"0.25\n0.75\n" * (per_tick // 2) + b"0.5\n" * (per_tick % 2)
    ticks = int(seconds / tick)
    start = time.perf_counter()
    for i in range(ticks):
        for p in processes:
            assert p.stdin is not None
            p.stdin.write(chunk)
            p.stdin.flush()
        time.sleep(max(0.0, start + (i + 1) * tick - time.perf_counter()))
    for p in processes:
        assert p.stdin is not None
        p.stdin.close()
        p.wait(30)
    return ticks * per_tick * len(topics)


def sustained(url: str, kind: str, publishers: int, seconds: float) -> tuple[float, float, int, int]:
    """Offers 5,000, 10,000, 20,000, ... messages a second until the consumer receives less than
    95% of them; returns the highest rate it kept up with, its CPU time per message there, and
    its peak RSS (KiB) before and after."""
    ctx = mp.get_context("spawn")
    here, there = ctx.Pipe()
    process = ctx.Process(target=consumer, args=(kind, url, there))
    process.start()
    here.send("start")
    _, _, rss_ready = here.recv()
    best, best_cpu, rate = 0.0, 0.0, 5_000.0
    while rate <= 160_000:
        here.send("mark")
        n0, cpu0, _ = here.recv()
        sent = publish(url, TOPICS[:publishers], rate, seconds)
        time.sleep(0.3)  # the broker hands over what it still holds
        here.send("mark")
        n1, cpu1, rss_end = here.recv()
        if n1 - n0 < 0.95 * sent:
            break
        best, best_cpu = rate, (cpu1 - cpu0) / (n1 - n0)
        rate *= 2
    here.send(None)
    process.join()
    return best, best_cpu, rss_ready, rss_end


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
    parser.add_argument("--seconds", type=float, default=2.0, help="per step of the rate sweep, and of the latency run")
    args = parser.parse_args()
    with LocalBroker(max_queued_messages=100_000) as broker:
        print("sustained messages in per second (the highest of 5,000, 10,000, 20,000, ... offered "
              "that the consumer receives 95% of):")
        rates, cpus = {}, {}
        for publishers in (1, 4):
            for kind in ("bare", "bridge"):
                rate, cpu, rss0, rss1 = sustained(broker.url, kind, publishers, args.seconds)
                rates[kind, publishers], cpus[kind, publishers] = rate, cpu
                print(f"  {publishers} publisher{'s' if publishers > 1 else ' '} -> {kind:6}: {rate:8,.0f} msg/s, "
                      f"{cpu * 1e6:5.1f} us CPU per message; peak RSS {rss0 // 1024} MiB ready, "
                      f"{rss1 // 1024} MiB after")
            verdict = "ok" if rates["bridge", publishers] >= 50_000 else "MISS (aim 50,000)"
            print(f"  bridge / bare subscriber with {publishers}: {rates['bridge', publishers] / rates['bare', publishers]:.2f} "
                  f"the rate, {cpus['bridge', publishers] / cpus['bare', publishers]:.2f} the CPU per message   {verdict}")

        lat, n = latency(broker.url, args.seconds)
        median, p99 = statistics.median(lat), lat[int(0.99 * len(lat)) - 1]
        print(f"latency publish -> target message at 1,000 msg/s, update rate 1,000 Hz: "
              f"{len(lat)} of {n} values seen (the others were superseded within one update)")
        print(f"  median {median * 1e3:.2f} ms, p99 {p99 * 1e3:.2f} ms   "
              f"{'ok' if p99 < 0.005 else 'MISS (aim p99 < 5 ms)'}")

        parts = breakdown(broker.url)
        per_message, bare = cpus["bridge", 1], cpus["bare", 1]
        print("where the time goes (wall time per call, measured in this process):")
        for name, seconds in parts.items():
            print(f"  {name:8} {seconds * 1e6:7.2f} us" + ("   once per update and target, not per message"
                                                          if name in ("update", "publish") else ""))
        added = per_message - bare
        in_caller = parts["decode"] + parts["write"]
        print(f"  CPU per message (1 publisher): bridge {per_message * 1e6:.1f} us = bare paho subscriber "
              f"{bare * 1e6:.1f} us ({bare / per_message:.0%}) + {added * 1e6:.1f} us added by the bridge: "
              f"decode + write {in_caller * 1e6:.1f} us, the rest {(added - in_caller) * 1e6:.1f} us (the "
              f"reader thread applying each value, thread hand-offs)")

if __name__ == "__main__":
    main()
