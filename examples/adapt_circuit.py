"""Restructuring a circuit by how often its inputs change.

Every leaf estimates how often its value changes. A change recomputes every node that holds the
leaf and all the nodes above it, so a leaf that changes often should sit near the top and one
that rarely changes can sit deep down. `ReactiveCircuit.adapt` sorts the leaves into frequency
bins and moves them up or down the circuit accordingly; the targets keep their values.

Here a vibration sensor changes ten times a second, a load sensor every half second and a door
every few seconds (in simulated time: every write carries its own timestamp).

    python examples/adapt_circuit.py
"""

import re
import tempfile
import time
from pathlib import Path

import numpy as np

import kelvo

PROGRAM = """
vibration <- source("/vibration", Probability).
load <- source("/load", Probability).
door <- source("/door", Probability).
fault <- P(0.7) if vibration and load.
fault <- P(0.4) if door.
alarm <- P(0.9) if fault.
alarm <- P(0.2) if door.
fault -> target("/fault").
alarm -> target("/alarm").
"""

TICK = 0.1  # seconds of simulated time per step
EVERY = {"vibration": 1, "load": 5, "door": 40}  # a new value every this many ticks
SOURCES = list(EVERY)


def work_per_change(circuit: kelvo.ReactiveCircuit, leaves: list[str]) -> dict[str, tuple[int, int]]:
    """For each leaf, what one change of it recomputes: the nodes that hold it and all their
    ancestors, as (number of nodes, number of factors in their sums of products). Read from the
    circuit's DOT text, where each node is labelled with its formula."""
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "circuit.dot"
        circuit.to_dot(str(path))
        dot = path.read_text()
    labels = dict(re.findall(r'^    (\d+) \[shape="box" style="rounded" label="(.*)"\];$', dot, re.M))
    parents: dict[str, set[str]] = {node: set() for node in labels}
    for parent, child in re.findall(r"^    (\d+) -> (\d+) ", dot, re.M):
        parents[child].add(parent)
    factors = {node: [f for term in label.split("\\n")[-1].split(" + ") for f in term.split("·") if f]
               for node, label in labels.items()}
    work = {}
    for leaf in leaves:
        stack = [node for node in labels if leaf in factors[node]]
        seen: set[str] = set()
        while stack:
            node = stack.pop()
            if node not in seen:
                seen.add(node)
                stack.extend(parents[node])
        work[leaf] = (len(seen), sum(len(factors[node]) for node in seen))
    return work


def main() -> None:
    # Enumerated: each target starts as one node with a row per stable model, every leaf in
    # the same node, which is where moving the often-changing ones pays off most.
    program = kelvo.Kelvo.compile(PROGRAM, factorize=False)
    circuit = program.get_reactive_circuit()
    names = program.get_names()
    writers = {}
    for source in SOURCES:
        writer = program.make_writer("/" + source)
        assert isinstance(writer, kelvo.ProbabilityWriter)
        writers[source] = writer
    rng = np.random.default_rng(5)

    for tick in range(200):
        for source, every in EVERY.items():
            if tick % every:
                continue
            value = round(float(rng.uniform(0.05, 0.95)), 3)
            writers[source].write([value], tick * TICK)
            # Wait until the reader thread has stored it, so that every change is counted.
            # (The values drawn here always differ from the one before.)
            leaf = names.index(source)
            while abs(program.get_values()[leaf][0] - value) > 1e-9:
                time.sleep(0.0005)
        circuit.update()

    frequencies = dict(zip(names, program.get_frequencies()))
    before_values = circuit.full_update()
    before = work_per_change(circuit, SOURCES)

    # Bins 1 change/s wide: 10/s, 2/s and 0.25/s fall into three different bins.
    circuit.adapt(1.0, 12)

    after_values = circuit.full_update()
    after = work_per_change(circuit, SOURCES)
    print("recomputed by one change of a source (nodes / factors of their formulas):")
    print(f"{'source':>10} {'changes/s':>10} {'before adapt':>14} {'after adapt':>14}")
    for source in SOURCES:
        cells = [f"{work[source][0]} / {work[source][1]}" for work in (before, after)]
        print(f"{source:>10} {frequencies[source]:10.2f} {cells[0]:>14} {cells[1]:>14}")
    for label, work in [("before", before), ("after", after)]:
        rate = sum(frequencies[s] * work[s][1] for s in SOURCES)
        print(f"factors recomputed per second {label} adapt: {rate:.0f}")
    for token in sorted(before_values):
        print(f"{token}: {before_values[token][0]:.6f} before, {after_values[token][0]:.6f} after adapt")


if __name__ == "__main__":
    main()
