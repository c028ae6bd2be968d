"""Streaming demo: a small robot-safety model fed by simulated sensors.

Compiles a Kelvo program, streams sensor values into it through writers and a timed
writer, updates the circuit at a fixed rate and shows the targets live; then adapts the
circuit to how often its inputs change, and writes an SVG of the circuit and a PNG plot of
the targets over time.

    python examples/demo.py [PROGRAM_FILE] [--seconds S] [--rate HZ] [--out DIR] [--factorize auto|on|off]

With a program file of your own, every declared source gets a simulated signal of its type.
"""

from __future__ import annotations

import argparse
import math
import os
import random
import re
import sys
import time
from pathlib import Path

import numpy as np

import kelvo

PARTICLES = 200
SVG_ROWS = 2  # rows shown per node in the picture: enough to read, small enough for one screen

DEFAULT_PROGRAM = """
# Inputs: a rain probability, a door switch, a temperature reading, the distance to the
# nearest obstacle as a particle cloud, the weather as a categorical estimate, and a battery
# alarm per robot.
rain <- source("/rain", Probability).
door_open <- source("/door", Boolean).
temp <- source("/temp", Number).
distance <- source("/distance", Density).
{weather(sunny), weather(cloudy), weather(storm)} <- source("/weather", Categorical).
battery_low(r1) <- source("/battery/r1", Probability).
battery_low(r2) <- source("/battery/r2", Probability).

# Facts: the robots we watch.
robot(r1). robot(r2).

# Rules.
slippery <- P(0.8) if rain.
slippery <- P(0.3) if door_open and weather(storm).
overheated if temp > 35.
too_close if distance < 0.5.
stop(X) <- P(0.7) if robot(X) and battery_low(X).
danger <- P(0.6) if slippery and too_close.
danger <- P(0.9) if overheated.

# Queries.
danger -> target("/danger").
slippery -> target("/slippery").
stop(r1) -> target("/stop/r1").
"""


class ParticleFilter:
    """A 1-D particle filter tracking the distance to an obstacle."""

    def __init__(self, n: int, rng: np.random.Generator) -> None:
        self.rng = rng
        self.particles = rng.normal(2.0, 0.5, n)

    def step(self, measured: float) -> tuple[np.ndarray, np.ndarray]:
        self.particles += self.rng.normal(-0.02, 0.05, self.particles.size)
        weights = np.exp(-0.5 * ((self.particles - measured) / 0.3) ** 2) + 1e-12
        weights /= weights.sum()
        idx = self.rng.choice(self.particles.size, self.particles.size, p=weights)
        self.particles = self.particles[idx]
        return self.particles.copy(), np.full(self.particles.size, 0.1)


def source_declarations(program: str):
    """(atom, channel, type) of every source statement, and (channel, n) of categorical ones."""
    sources = re.findall(r'(\w+(?:\([\w\s,]+\))?)\s+<-\s+source\("((?:/\w+)+)",\s+(\w+)\)\.', program)
    categorical = [(topic, len([c for c in cats.split(",") if c.strip()]))
                   for cats, topic in re.findall(r'\{([^}]+)\}\s+<-\s+source\("((?:/\w+)+)",\s+Categorical\)\.',
                                                 program)]
    return [s for s in sources if s[2] != "Categorical"], categorical


class Simulation:
    """The simulated signals: one per source, each fed through the writer for its type."""

    def __init__(self, program: kelvo.Kelvo, text: str, rng: np.random.Generator) -> None:
        self.rng = rng
        self.pf = ParticleFilter(PARTICLES, rng)
        self.timed = {}
        self.writers = {}
        self.described: list[tuple[str, str]] = []
        sources, categorical = source_declarations(text)
        for atom, channel, dtype in sources:
            if dtype == "Probability" and not self.timed:
                self.timed[channel] = program.make_timed_writer(channel, 50.0)
                what = "a slow wave between 0.05 and 0.95, re-sent 50 times a second by a timed writer"
            else:
                self.writers[channel] = (dtype, program.make_writer(channel))
                what = {
                    "Probability": "a wave between 0.1 and 0.9, written at every tick",
                    "Boolean": "true at a random 30% of the ticks",
                    "Number": "a reading that swings between 20 and 40 (with noise of 1)",
                    "Density": f"a particle filter ({PARTICLES} particles) tracking an obstacle that "
                               "closes in from 2.0 to 0.2; each particle sends a normal distribution",
                }.get(dtype, "not simulated: no simulation for this type")
            self.described.append((f"{channel} ({atom}, {dtype})", what))
        self.categorical = {channel: (n, program.make_categorical_writer(channel)) for channel, n in categorical}
        for channel, n in categorical:
            self.described.append((f"{channel} (Categorical, {n} categories)",
                                   "a random probability for each category at every tick"))

    def step(self, phase: float) -> None:
        """Writes the values of every source at `phase` (0 at the start of the run, 1 at its end)."""
        for shared in self.timed.values():
            shared.set([0.5 + 0.45 * math.sin(2 * math.pi * phase)])
        for channel, (dtype, w) in self.writers.items():
            if dtype == "Probability":
                w.write([float(np.clip(0.5 + 0.4 * math.cos(3 * phase + len(channel)), 0, 1))], None)
            elif dtype == "Boolean":
                w.write(random.random() < 0.3, None)
            elif dtype == "Number":
                w.write([30.0 + 10.0 * math.sin(2 * math.pi * phase) + self.rng.normal(0, 1)], None)
            elif dtype == "Density":
                means, stds = self.pf.step(2.0 - 1.8 * phase)
                w.write("normal", [means, stds], None)
        for n, w in self.categorical.values():
            w.write(self.rng.dirichlet(np.ones(n)), None)


def bar(p: float, width: int = 12) -> str:
    filled = int(round(max(0.0, min(1.0, p)) * width))
    return "█" * filled + "·" * (width - filled)


def mean_update_cost(program: kelvo.Kelvo) -> tuple[float, float]:
    """Nodes and rows one leaf change makes the next update evaluate (the nodes that hold the
    leaf and all their ancestors), averaged over the leaves weighted by how often they change."""
    circuit = program.get_reactive_circuit()
    path = Path(os.environ.get("TMPDIR", "/tmp")) / f"kelvo-demo-{os.getpid()}.dot"
    circuit.to_dot(str(path))
    text = path.read_text()
    path.unlink()
    labels = dict(re.findall(r'^    (\d+) \[shape="box" style="rounded" label="(.*)"\];$', text, re.M))
    parents: dict[str, set[str]] = {n: set() for n in labels}
    for src, dst in re.findall(r"^    (\d+) -> (\d+) ", text, re.M):
        parents[dst].add(src)
    names = program.get_names()
    freqs = program.get_frequencies()
    holders: dict[str, list[str]] = {}
    rows: dict[str, int] = {}
    for node, label in labels.items():
        formula = label.split("\\n")[-1]
        rows[node] = formula.count(" + ") + 1 if formula else 0
        for leaf in set(re.split(r" \+ |·", formula)):
            holders.setdefault(leaf, []).append(node)
    nodes = work = weight = 0.0
    for name, f in zip(names, freqs):
        seen: set[str] = set()
        stack = list(holders.get(name, []))
        while stack:
            n = stack.pop()
            if n not in seen:
                seen.add(n)
                stack.extend(parents[n])
        w = max(float(f), 1e-3)
        nodes += w * len(seen)
        work += w * sum(rows[n] for n in seen)
        weight += w
    return (nodes / weight, work / weight) if weight else (0.0, 0.0)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", help="a Kelvo program file (default: the built-in model)")
    parser.add_argument("--seconds", type=float, default=4.0, help="how long to stream (default 4)")
    parser.add_argument("--rate", type=float, default=10.0, help="updates per second (default 10)")
    parser.add_argument("--out", default="out/demo", help="output folder (default out/demo)")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--factorize", choices=("auto", "on", "off"), default="auto",
                        help="how each target is compiled: auto (default) enumerates a target's "
                             "stable models while they are few and factorizes it past that budget")
    args = parser.parse_args(argv)

    text = Path(args.program).read_text() if args.program else DEFAULT_PROGRAM
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(args.seed)
    random.seed(args.seed)

    print(f"The program ({args.program or 'built-in'}):")
    for line in text.strip("\n").splitlines():
        print(f"  | {line}")
    print()

    started = time.perf_counter()
    program = kelvo.Kelvo.compile(text, value_size=PARTICLES,
                                  factorize={"auto": None, "on": True, "off": False}[args.factorize])
    circuit = program.get_reactive_circuit()
    print(f"compiled in {1000 * (time.perf_counter() - started):.0f} ms: {program!r}, "
          f"each value {PARTICLES} slots (one per particle)")

    simulation = Simulation(program, text, rng)
    print("Simulated inputs:")
    width = max((len(source) for source, _ in simulation.described), default=0)
    for source, what in simulation.described:
        print(f"  {source:<{width}}  {what}")
    print()

    first = circuit.full_update()
    tokens = sorted(first)
    history: list[tuple[float, dict[str, float]]] = []
    latest = {t: float(np.mean(first[t])) for t in tokens}
    period = 1.0 / args.rate
    updates = 0
    # On a terminal the live line is redrawn in place; into a file or a pipe it is printed as a
    # new line twice a second.
    live = sys.stdout.isatty()
    printed_at = -math.inf
    print("Targets, mean over the particles:")
    print("  time  " + "  ".join(f"{t:>18}" for t in tokens))
    t0 = time.perf_counter()
    next_tick = t0
    while (now := time.perf_counter()) - t0 < args.seconds:
        simulation.step((now - t0) / max(args.seconds, 1e-9))
        changed = circuit.update()
        updates += 1
        for token, value in changed.items():
            latest[token] = float(np.mean(value))
        history.append((now - t0, dict(latest)))
        cells = "  ".join(f"{bar(latest[t])} {latest[t]:5.3f}" for t in tokens)
        if live:
            print(f"\r{now - t0:5.1f}s  {cells}", end="", flush=True)
        elif now - printed_at >= 0.5:
            print(f"{now - t0:5.1f}s  {cells}", flush=True)
            printed_at = now
        next_tick += period
        time.sleep(max(0.0, next_tick - time.perf_counter()))
    if live:
        print()
    program.stop_timed_writers()
    print(f"streamed {args.seconds:.1f} s, {updates} updates")
    print()

    svg = out / "circuit.svg"
    circuit.to_svg(str(svg), False, max_rows=SVG_ROWS)
    print(f"wrote {svg}: the circuit as compiled, the first {SVG_ROWS} rows of each node")

    before = mean_update_cost(program)
    frequencies = program.get_frequencies()
    top = float(np.max(frequencies)) if len(frequencies) else 1.0
    started = time.perf_counter()
    circuit.adapt(max(top / 4, 1e-6), 4)
    adapt_ms = 1000 * (time.perf_counter() - started)
    after = mean_update_cost(program)
    print("The circuit is made of nodes. A node is one box of the picture: a sum of products,")
    print("one row per product, over leaves (the inputs and the rules' probabilities) and the")
    print("values of the nodes below it. A leaf change re-evaluates every node that holds the leaf")
    print("and every node above those, row by row: fewer nodes and rows make a cheaper update.")
    print(f"adapt moved the often-changing leaves up in {adapt_ms:.0f} ms. Per leaf change, weighted")
    print("by how often each leaf changes, an update evaluates")
    print(f"  before: {before[0]:6.2f} nodes, {before[1]:8.0f} rows")
    print(f"  after:  {after[0]:6.2f} nodes, {after[1]:8.0f} rows")
    print(f"adapted circuit: {circuit!r}")

    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed (pip install 'kelvo[plot]'): no plot written")
    else:
        fig, ax = plt.subplots(figsize=(8, 4))
        times = [t for t, _ in history]
        for token in tokens:
            ax.plot(times, [v[token] for _, v in history], label=token)
        ax.set_xlabel("seconds")
        ax.set_ylabel("probability (mean over particles)")
        ax.set_ylim(-0.02, 1.02)
        ax.legend(loc="upper right")
        fig.tight_layout()
        png = out / "targets.png"
        fig.savefig(png, dpi=120)
        print(f"wrote {png}")
    print(f"output folder: {out.resolve()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
