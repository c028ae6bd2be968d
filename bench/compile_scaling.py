"""Factorized compilation (`Kelvo.compile(..., factorize=True)`) against enumeration and
against ProbLog's SDD compilation of the same programs. Prints one table per question:

1. noisy-or of n causes (`t <- P(0.7) if sN.`): compile time and peak memory, n = 10 .. 10,000,
   and the ratio to ProbLog's compile;
2. one leaf change on those circuits: nodes the update recomputes and the time of
   update_leaf + update;
3. per input change on programs with shared derived atoms and several targets (5 .. 100
   sources): update_leaf + update against ProbLog re-evaluating its SDD with the new weight,
   timed in C++ (bench_input_change: a source's leaf and its complement set as a reader sets
   them, then update()) and from Python (update_leaf + update);
4. the fleet program (bench/programs/fleet.kelvo): compile time and update after one change;
5. programs small enough to enumerate: factorized vs enumerated compile and full update;
6. the automatic mode (the default, factorize=None): noisy-or n = 4 .. 1,000 compiled in auto
   mode against the faster of the two forced modes (best of several compiles each);
7. the 20-input robot program (bench/programs/robot.kelvo) by default: compile time, and the
   time from starting `python -m kelvo serve` to its first published target on a local
   Mosquitto broker.

ProbLog runs in its own environment, bench/.venv-problog (made on first use with pip; the
columns stay empty when it cannot be made). Each compile runs in a child process, so that its
peak memory is its own.

    python bench/compile_scaling.py [--largest N]
"""
import argparse
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import time

from _executables import newest_executable

HERE = os.path.dirname(os.path.abspath(__file__))
PROBLOG_ENV = os.path.join(HERE, ".venv-problog")
PROBLOG_PYTHON = os.path.join(PROBLOG_ENV, "bin", "python")


def noisy_or(n):
    kelvo = "\n".join([f's{i} <- source("/s{i}", Probability).' for i in range(n)] +
                      [f"t <- P(0.7) if s{i}." for i in range(n)] + ['t -> target("/t").'])
    problog = "".join(f"0.5::s{i}.\n0.7::t :- s{i}.\n" for i in range(n)) + "query(t).\n"
    return kelvo, problog


def shared(n):
    """n sources in groups of 5, each group raising one shared alarm; a target per three
    neighbouring alarms."""
    groups = max(1, n // 5)
    kelvo = [f's{i} <- source("/s{i}", Probability).' for i in range(n)]
    kelvo += [f"alarm{i % groups} <- P(0.6) if s{i}." for i in range(n)]
    problog = [f"0.5::s{i}.\n0.6::alarm{i % groups} :- s{i}." for i in range(n)]
    targets = max(2, groups)
    for k in range(targets):
        for g in {k % groups, (k + 1) % groups, (k + 2) % groups}:
            kelvo.append(f"t{k} <- P(0.8) if alarm{g}.")
            problog.append(f"0.8::t{k} :- alarm{g}.")
        kelvo.append(f't{k} -> target("/t{k}").')
        problog.append(f"query(t{k}).")
    return "\n".join(kelvo), "\n".join(problog) + "\n"


def worker(text, factorize, changes):
    """In a child: compile, then time `changes` leaf changes each followed by update()."""
    from kelvo import Kelvo, _kelvo
    start = time.perf_counter()
    k = Kelvo.compile(text, factorize=factorize, update_threshold=0.0)
    compile_seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    circuit = k.get_reactive_circuit()
    names = k.get_names()
    sources = [i for i, name in enumerate(names) if name.startswith("s") or name.startswith(("battery", "link"))]
    circuit.full_update()  # the first update also starts the worker pool
    start = time.perf_counter()
    for _ in range(10):
        circuit.full_update()
    full_seconds = (time.perf_counter() - start) / 10
    size = _kelvo._circuit_size(circuit)
    rng = random.Random(1)
    times = []
    for step in range(changes):
        leaf, value = rng.choice(sources), [rng.uniform(0.05, 0.95)]
        start = time.perf_counter()
        circuit.update_leaf(leaf, value, float(step))
        circuit.update()
        times.append(time.perf_counter() - start)
    change_seconds = statistics.median(times)
    print(json.dumps({"compile": compile_seconds, "peak_mb": peak, "change": change_seconds,
                      "full": full_seconds, **size}))


def compile_times(text, modes, repeats):
    """In a child: the best of `repeats` compiles of `text` per factorize mode, interleaved."""
    from kelvo import Kelvo
    best = {mode: float("inf") for mode in modes}
    for _ in range(repeats):
        for mode in modes:
            start = time.perf_counter()
            Kelvo.compile(text, factorize=mode)
            best[mode] = min(best[mode], time.perf_counter() - start)
    print(json.dumps({json.dumps(mode): seconds for mode, seconds in best.items()}))


def best_compiles(text, modes, repeats=15, timeout=600):
    done = subprocess.run([sys.executable, __file__, "--compile-times", json.dumps(modes), str(repeats)],
                          input=text, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"compile worker failed ({done.returncode}): {done.stderr}")
    return {json.loads(k): v for k, v in json.loads(done.stdout.splitlines()[-1]).items()}


def serve_first_target(path, topic, timeout=30.0):
    """Seconds from starting `python -m kelvo serve` to the first message on `topic`, or None
    when Mosquitto or paho-mqtt is missing."""
    try:
        import paho.mqtt.client as mqtt
        from kelvo.mqtt.local_broker import LocalBroker, find_mosquitto
    except ImportError:
        return None
    if find_mosquitto() is None:
        return None
    with LocalBroker() as broker:
        got = []
        client = mqtt.Client(mqtt.CallbackAPIVersion.VERSION2)
        client.on_message = lambda *_: got.append(time.perf_counter())
        client.connect("127.0.0.1", broker.port)
        client.subscribe(topic)
        client.loop_start()
        time.sleep(0.2)
        start = time.perf_counter()
        service = subprocess.Popen([sys.executable, "-m", "kelvo", "serve", path, "--broker", broker.url],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while not got and time.perf_counter() - start < timeout:
                time.sleep(0.005)
        finally:
            service.terminate()
            service.wait(timeout=10)
            client.loop_stop()
        return got[0] - start if got else None


def measure(text, factorize, changes=200, timeout=600):
    done = subprocess.run([sys.executable, __file__, "--worker", str(int(factorize)), str(changes)],
                          input=text, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"worker failed ({done.returncode}): {done.stdout} {done.stderr}")
    return json.loads(done.stdout.splitlines()[-1])


def cpp_change(text, changes=5000, timeout=600):
    """bench_input_change on `text`: its JSON line, or None when the program is not built."""
    program = newest_executable("bench_input_change")
    if program is None:
        return None
    done = subprocess.run([program, "-", str(changes)], input=text, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"bench_input_change failed ({done.returncode}): {done.stderr}")
    return json.loads(done.stdout.splitlines()[-1])


def problog_ready():
    if os.path.exists(PROBLOG_PYTHON):
        return True
    try:
        subprocess.run([sys.executable, "-m", "venv", PROBLOG_ENV], check=True, capture_output=True)
        subprocess.run([PROBLOG_PYTHON, "-m", "pip", "install", "-q", "problog", "pysdd"], check=True,
                       capture_output=True, timeout=900)
        return True
    except (subprocess.SubprocessError, OSError):
        return False


def problog(text, changes=200, timeout=600):
    done = subprocess.run([PROBLOG_PYTHON, os.path.join(HERE, "problog", "measure.py"), str(changes)],
                          input=text, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        return None
    return json.loads(done.stdout.splitlines()[-1])


def table(title, header, rows):
    print(f"\n{title}")
    widths = [max(len(str(x)) for x in column) for column in zip(header, *rows)]
    for row in [header, *rows]:
        print("  " + "  ".join(str(x).rjust(w) for x, w in zip(row, widths)))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        worker(sys.stdin.read(), sys.argv[2] == "1", int(sys.argv[3]))
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--compile-times":
        compile_times(sys.stdin.read(), json.loads(sys.argv[2]), int(sys.argv[3]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--largest", type=int, default=10_000, help="largest noisy-or size")
    args = parser.parse_args()
    with_problog = problog_ready()
    if not with_problog:
        print("ProbLog could not be installed in bench/.venv-problog: its columns stay empty")

    rows, change_rows = [], []
    for n in [n for n in (10, 100, 1000, 10_000) if n <= args.largest]:
        kelvo, pl = noisy_or(n)
        ours = measure(kelvo, True)
        theirs = problog(pl, changes=20) if with_problog else None
        rows.append((n, f"{ours['compile'] * 1e3:.1f}", f"{ours['peak_mb']:.0f}", ours["nodes"],
                     f"{theirs['compile'] * 1e3:.1f}" if theirs else "-",
                     f"{theirs['compile'] / ours['compile']:.1f}x" if theirs else "-"))
        change_rows.append((n, f"{ours['mean_dependents']:.1f}", ours["most_dependents"],
                            f"{ours['change'] * 1e6:.1f}"))
    table("noisy-or of n causes: factorized compile (ms), peak memory of the process (MB), nodes; "
          "ProbLog SDD compile (ms) and how much longer it takes",
          ("n", "compile ms", "peak MB", "nodes", "ProbLog ms", "ProbLog/ours"), rows)
    table("one leaf change on the noisy-or circuits: nodes recomputed (mean, most) and "
          "update_leaf + update (us)", ("n", "nodes mean", "nodes most", "change us"), change_rows)

    rows = []
    for n in (5, 10, 20, 50, 100):
        kelvo, pl = shared(n)
        ours = measure(kelvo, True, changes=2000)
        native = cpp_change(kelvo)
        theirs = problog(pl, changes=200) if with_problog else None

        def us(seconds):
            return f"{seconds * 1e6:.1f}" if seconds is not None else "-"

        def ratio(seconds):
            return f"{theirs['change'] / seconds:.0f}x" if theirs and seconds else "-"

        native_change = native["change_median"] if native else None
        rows.append((n, kelvo.count("target("), f"{ours['mean_dependents']:.0f}", us(native_change),
                     us(ours["change"]), us(theirs["change"] if theirs else None), ratio(native_change),
                     ratio(ours["change"])))
    table("per input change, shared derived atoms: nodes a leaf reaches (mean); one change in C++ "
          "(median us) and from Python (update_leaf + update, median us) vs ProbLog set_weight + evaluate "
          "of every query (median us)",
          ("sources", "targets", "nodes", "C++ us", "Python us", "ProbLog us", "ProbLog/C++", "ProbLog/Python"),
          rows)

    with open(os.path.join(HERE, "programs", "fleet.kelvo"), encoding="utf-8") as f:
        fleet = f.read()
    ours = measure(fleet, True, changes=2000)
    table("fleet program (22 statements, 4 targets), factorized",
          ("compile ms", "nodes", "change us", "full update us"),
          [(f"{ours['compile'] * 1e3:.1f}", ours["nodes"], f"{ours['change'] * 1e6:.1f}",
            f"{ours['full'] * 1e6:.1f}")])

    rows = []
    for name, text in [("noisy-or 4", noisy_or(4)[0]), ("noisy-or 7", noisy_or(7)[0]),
                       ("shared 5", shared(5)[0])]:
        flat, factored = measure(text, False), measure(text, True)
        rows.append((name, f"{flat['compile'] * 1e3:.1f}", f"{factored['compile'] * 1e3:.1f}",
                     f"{flat['full'] * 1e6:.1f}", f"{factored['full'] * 1e6:.1f}",
                     flat["rows"], factored["rows"]))
    table("small programs: enumerated vs factorized compile (ms), full update (us), rows",
          ("program", "enum ms", "fact ms", "enum full us", "fact full us", "enum rows", "fact rows"), rows)

    rows = []
    for n in (2, 3, 4, 5, 6, 8, 10, 20, 50, 100, 1000):
        # Enumeration past 7 causes takes seconds to hours (4^n - 3^n models): the faster forced
        # mode there is the factorized one, by far.
        modes = [None, True, False] if n <= 7 else [None, True]
        best = best_compiles(noisy_or(n)[0], modes, repeats=15 if n <= 100 else 5)
        faster = min(best[True], best.get(False, float("inf")))
        rows.append((n, f"{best[None] * 1e3:.2f}", f"{best[True] * 1e3:.2f}",
                     f"{best[False] * 1e3:.2f}" if False in best else "-",
                     f"{best[None] / faster:.2f}x"))
    table("automatic mode (the default): noisy-or of n causes, best compile (ms) in auto mode, "
          "factorized and enumerated, and auto against the faster forced mode (aim: at most 1.2x)",
          ("n", "auto ms", "fact ms", "enum ms", "auto/faster"), rows)

    robot = os.path.join(HERE, "programs", "robot.kelvo")
    with open(robot, encoding="utf-8") as f:
        best = best_compiles(f.read(), [None], repeats=10)
    first = serve_first_target(robot, "robot/stop")
    table("the 20-input robot program (bench/programs/robot.kelvo), default compile (aim: under "
          "100 ms) and serve's first published target after start (aim: within 1 s)",
          ("compile ms", "serve to first target s"),
          [(f"{best[None] * 1e3:.1f}", f"{first:.2f}" if first is not None else "- (no broker)")])


if __name__ == "__main__":
    main()
