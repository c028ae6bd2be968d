"""Concurrency soak of one compiled program.

For a bounded time, eight threads write through every writer kind (probability, Boolean,
number, density, categorical; now and then a value the writer must refuse or a message the
readers must drop), one thread runs `update()`, one runs `adapt()`, `lift_leaf()` and
`drop_leaf()`, and one starts, feeds and stops timed writers. At the end:

- the writers are stopped and the readers drained (a final known value on every channel is
  waited for), and every target value maintained by the `update()` calls equals a fresh
  `full_update()`;
- after the program, its writers and its circuit are released, the process has as many OS
  threads as before it was compiled (/proc/self/task);
- no thread stalled: a watchdog dumps every thread's stack (faulthandler) and exits with
  status 3 when a worker makes no progress for `--stall` seconds;
- resident memory at the end is less than 10% above its level after the warm-up (skipped
  under a sanitizer runtime, whose allocator keeps freed memory in quarantine).

Usage: python tests/soak.py [--seconds 60] [--stall 30] [--seed 1]
Prints one summary line `soak: ...` and exits 0 when every check held.
"""
import argparse
import faulthandler
import gc
import math
import os
import random
import sys
import threading
import time

import numpy as np

import kelvo
from kelvo import Kelvo

PROGRAM = """
p1 <- source("/p1", Probability).
p2 <- source("/p2", Probability).
b1 <- source("/b1", Boolean).
n1 <- source("/n1", Number).
d1 <- source("/d1", Density).
{sunny, rainy} <- source("/weather", Categorical).
hot if n1 > 30.
cold if n1 < 10.
far if d1 > 5.
wet <- P(0.9) if p1.
wet if rainy and not hot.
alarm <- P(0.8) if wet and b1 and p2.
alarm if cold and far.
walk if sunny and not alarm.
wet -> target("/wet").
alarm -> target("/alarm").
walk -> target("/walk").
"""
VALUE_SIZE = 4
THRESHOLD = 1e-3
WRITER_THREADS = 8


def rss_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def thread_count():
    return len(os.listdir("/proc/self/task"))


def under_sanitizer():
    preload = os.environ.get("LD_PRELOAD", "")
    return "libasan" in preload or "libtsan" in preload


class Heartbeats:
    """Last progress time per named worker; the watchdog reads them."""

    def __init__(self):
        self._lock = threading.Lock()
        self._beats = {}

    def beat(self, name):
        with self._lock:
            self._beats[name] = time.monotonic()

    def retire(self, name):
        with self._lock:
            self._beats.pop(name, None)

    def stalled(self, limit):
        now = time.monotonic()
        with self._lock:
            return [n for n, t in self._beats.items() if now - t > limit]


def start_watchdog(beats, stall, done):
    def watch():
        while not done.wait(0.5):
            stuck = beats.stalled(stall)
            if stuck:
                sys.stderr.write(f"soak: no progress for {stall}s in {stuck}; thread stacks:\n")
                faulthandler.dump_traceback(file=sys.stderr, all_threads=True)
                sys.stderr.flush()
                os._exit(3)

    t = threading.Thread(target=watch, name="watchdog", daemon=True)
    t.start()
    return t


def refused(write, *args):
    """A write the writer must refuse before sending anything."""
    try:
        write(*args)
    except ValueError:
        return
    raise AssertionError(f"a writer accepted {args}")


def writer_loop(k, index, stop, beats, counts, rng):
    """Writes random values through every writer kind; one write in fifty is bad (refused by
    the writer, or with an absurd but finite timestamp)."""
    name = f"writer-{index}"
    p = [k.make_writer("/p1"), k.make_writer("/p2")]
    b = k.make_writer("/b1")
    n = k.make_writer_for("n1")
    d = k.make_writer("/d1")
    cat = k.make_categorical_writer("/weather")
    sent = 0
    while not stop.is_set():
        beats.beat(name)
        kind = rng.randrange(6)
        if rng.random() < 0.02:
            bad = rng.randrange(5)
            if bad == 0:
                refused(p[0].write, np.full(VALUE_SIZE + 1, 0.5), None)  # wrong length
            elif bad == 1:
                refused(cat.write, [0.5], None)                          # shorter than the leaves
            elif bad == 2:
                refused(p[1].write, [0.2] * VALUE_SIZE, math.nan)        # unusable timestamp
            elif bad == 3:
                refused(n.write, [], None)                               # empty vector
            elif rng.random() < 0.5:
                refused(cat.write, [1.0] * (2 * VALUE_SIZE), None)       # categories summing to 2
            else:
                b.write(True, rng.choice([-1e300, 1e300]))               # absurd timestamps
        elif kind == 0:
            p[rng.randrange(2)].write(np.array([rng.random() for _ in range(VALUE_SIZE)]), None)
        elif kind == 1:
            b.write(rng.random() < 0.5, None)
        elif kind == 2:
            n.write([rng.uniform(-5, 45) for _ in range(VALUE_SIZE)], None)
        elif kind == 3:
            d.write("normal", [[rng.uniform(-3, 8)] * VALUE_SIZE, [rng.uniform(0.1, 3)] * VALUE_SIZE], None)
        elif kind == 4:
            sunny = np.array([rng.random() for _ in range(VALUE_SIZE)])
            cat.write(np.concatenate([sunny, 1.0 - sunny]), None)
        else:
            # A fresh writer now and then: writer creation takes the program lock.
            k.make_writer_for("p1").write([rng.random()] * VALUE_SIZE, None)
        sent += 1
        if sent % 64 == 0:
            time.sleep(0)
    counts[name] = sent
    beats.retire(name)


def updater_loop(circuit, stop, beats, maintained, counts):
    updates = 0
    while not stop.is_set():
        beats.beat("updater")
        for token, value in circuit.update().items():
            maintained[token] = value
        updates += 1
    counts["updates"] = updates
    beats.retire("updater")


def adapter_loop(circuit, n_leaves, stop, beats, counts, rng):
    ops = 0
    while not stop.is_set():
        beats.beat("adapter")
        op = rng.randrange(3)
        if op == 0:
            circuit.adapt(rng.choice([0.5, 1.0, 5.0, 20.0]), rng.randrange(1, 5), rng.random() < 0.8)
        elif op == 1:
            circuit.lift_leaf(rng.randrange(n_leaves), rng.random() < 0.8)
        else:
            circuit.drop_leaf(rng.randrange(n_leaves), rng.random() < 0.8)
        ops += 1
        time.sleep(0.002)
    counts["restructures"] = ops
    beats.retire("adapter")


def timed_loop(k, stop, beats, counts, rng):
    restarts = 0
    while not stop.is_set():
        beats.beat("timed")
        shared = [k.make_timed_writer(rng.choice(["/p2", "/b1", "/nowhere"]), rng.choice([50.0, 200.0, 1000.0]))
                  for _ in range(rng.randrange(1, 4))]
        until = time.monotonic() + rng.uniform(0.02, 0.2)
        while time.monotonic() < until and not stop.is_set():
            for s in shared:
                # Now and then a length no leaf takes: the reader drops and counts it.
                s.set([rng.random()] * (VALUE_SIZE + (rng.random() < 0.05)))
            time.sleep(0.005)
        k.stop_timed_writers()
        restarts += 1
    counts["timed_restarts"] = restarts
    beats.retire("timed")


def wait_until(predicate, timeout, beats, name):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        beats.beat(name)
        if predicate():
            return True
        time.sleep(0.005)
    return predicate()


def drain(k, beats):
    """Sends one known value on every channel and waits until every reader has applied it."""
    names = k.get_names()
    slots = VALUE_SIZE
    final = {
        "p1": [0.123] * slots, "-p1": [0.877] * slots,
        "p2": [0.456] * slots, "-p2": [0.544] * slots,
        "b1": [1.0] * slots, "-b1": [0.0] * slots,
        # temp 20 lies between the thresholds 10 and 30: the middle interval.
        "u_n1_0": [0.0] * slots, "u_n1_1": [1.0] * slots, "u_n1_2": [0.0] * slots,
        # uniform on [1, 2] lies below the threshold 5: the lower interval.
        "u_d1_0": [1.0] * slots, "u_d1_1": [0.0] * slots,
        "sunny": [0.3] * slots, "rainy": [0.7] * slots,
    }
    k.make_writer("/p1").write([0.123] * slots, None)
    k.make_writer("/p2").write([0.456] * slots, None)
    k.make_writer("/b1").write(True, None)
    k.make_writer("/n1").write([20.0] * slots, None)
    k.make_writer("/d1").write("uniform", [[1.0] * slots, [2.0] * slots], None)
    k.make_categorical_writer("/weather").write([0.3] * slots + [0.7] * slots, None)

    def applied():
        values = dict(zip(names, k.get_values()))
        return all(np.allclose(values[n], v, rtol=0, atol=THRESHOLD + 1e-9) for n, v in final.items())

    return wait_until(applied, 30.0, beats, "main")


def run(seconds, stall, seed):
    rng = random.Random(seed)
    gc.collect()
    threads_before = thread_count()
    faulthandler.enable()
    # Backstop for a hang the watchdog cannot see (for example in the final checks).
    faulthandler.dump_traceback_later(seconds + 10 * stall, exit=True)

    k = Kelvo.compile(PROGRAM, value_size=VALUE_SIZE, update_threshold=THRESHOLD)
    circuit = k.get_reactive_circuit()
    n_leaves = len(k.get_names())
    maintained = dict(circuit.full_update())

    beats, done, stop = Heartbeats(), threading.Event(), threading.Event()
    beats.beat("main")
    watchdog = start_watchdog(beats, stall, done)
    counts = {}
    workers = [threading.Thread(target=writer_loop, args=(k, i, stop, beats, counts, random.Random(rng.random())),
                                name=f"writer-{i}") for i in range(WRITER_THREADS)]
    workers += [
        threading.Thread(target=updater_loop, args=(circuit, stop, beats, maintained, counts), name="updater"),
        threading.Thread(target=adapter_loop, args=(circuit, n_leaves, stop, beats, counts,
                                                    random.Random(rng.random())), name="adapter"),
        threading.Thread(target=timed_loop, args=(k, stop, beats, counts, random.Random(rng.random())),
                         name="timed"),
    ]
    for w in workers:
        w.start()

    start = time.monotonic()
    warmup = min(5.0, seconds * 0.2)
    rss_warm, rss_peak = None, rss_bytes()
    while time.monotonic() - start < seconds:
        beats.beat("main")
        time.sleep(0.1)
        rss_peak = max(rss_peak, rss_bytes())
        if rss_warm is None and time.monotonic() - start >= warmup:
            gc.collect()
            rss_warm = rss_bytes()
    stop.set()
    for w in workers:
        while w.is_alive():
            beats.beat("main")  # a worker that hangs is reported by its own heartbeat
            w.join(0.1)
    k.stop_timed_writers()

    failures = []
    k_dropped = k.get_dropped_messages()
    if not drain(k, beats):
        failures.append("readers did not apply the final values")
    for token, value in circuit.update().items():
        maintained[token] = value
    full = circuit.full_update()
    for token, value in full.items():
        if token not in maintained or not np.allclose(maintained[token], value, rtol=1e-9, atol=1e-12,
                                                      equal_nan=True):
            failures.append(f"target {token}: maintained {maintained.get(token)} != full update {value}")
    gc.collect()
    rss_end = rss_bytes()
    rss_peak = max(rss_peak, rss_end)
    if rss_warm is None:
        rss_warm = rss_end
    growth = rss_end / rss_warm - 1.0
    sanitized = under_sanitizer()
    if not sanitized and growth >= 0.10:
        failures.append(f"resident memory grew by {growth:.1%} after the warm-up")

    del k, circuit
    gc.collect()
    # The watchdog and faulthandler's timer thread go too, so the count can be compared with
    # the one before compilation; this last wait is bounded by itself.
    done.set()
    watchdog.join()
    faulthandler.cancel_dump_traceback_later()
    deadline = time.monotonic() + 10.0
    while thread_count() != threads_before and time.monotonic() < deadline:
        time.sleep(0.01)
    threads_after = thread_count()
    if threads_after != threads_before:
        failures.append(f"{threads_after - threads_before} OS thread(s) left running")

    dropped = sum(k_dropped.values())
    messages = sum(v for key, v in counts.items() if key.startswith("writer-"))
    elapsed = time.monotonic() - start
    print(f"soak: {elapsed:.1f}s, {messages} messages written ({messages / seconds:.0f}/s) by "
          f"{WRITER_THREADS} threads, {dropped} dropped by readers, {counts.get('updates', 0)} updates, "
          f"{counts.get('restructures', 0)} adapt/lift/drop, {counts.get('timed_restarts', 0)} timed-writer "
          f"restarts; RSS warm {rss_warm / 2**20:.1f} MiB, end {rss_end / 2**20:.1f} MiB "
          f"({growth:+.1%}{', not checked under a sanitizer' if sanitized else ''}), "
          f"peak {rss_peak / 2**20:.1f} MiB; threads before {threads_before}, after {threads_after}; "
          f"{'FAILED: ' + '; '.join(failures) if failures else 'ok'}", flush=True)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=float(os.environ.get("SOAK_SECONDS", 60)))
    parser.add_argument("--stall", type=float, default=30.0,
                        help="seconds without progress after which a worker counts as deadlocked")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    sys.exit(run(args.seconds, args.stall, args.seed))


if __name__ == "__main__":
    main()
