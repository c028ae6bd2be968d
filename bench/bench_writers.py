"""Cost of one writer call from Python, next to the cheapest way of handing a value to
another thread: putting a NumPy array on a queue.SimpleQueue.

The writer is a ProbabilityWriter of a compiled program, so a live reader thread consumes
every message and updates the leaves, as in an application. The same call on a channel
without reader (a Number source without comparisons) shows what the call costs on the
Python side alone.

Statements are measured in interleaved rounds and each figure is the best round, which
keeps the comparison fair on a busy machine.

    python bench/bench_writers.py [--number N] [--rounds R]
"""

import argparse
import queue
import timeit

import numpy as np

import kelvo

PROGRAM = """
rain <- source("/rain", Probability).
level <- source("/level", Number).
wet if rain.
wet -> target("/wet").
"""


def measure(statements, env, number, rounds):
    best = {stmt: float("inf") for stmt in statements}
    for _ in range(rounds):
        for stmt in statements:
            seconds = timeit.timeit(stmt, globals=env, number=number)
            best[stmt] = min(best[stmt], seconds / number * 1e9)
            while not env["q"].empty():  # keep the queue from growing across rounds
                env["q"].get_nowait()
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--number", type=int, default=100_000, help="calls per round")
    parser.add_argument("--rounds", type=int, default=7, help="rounds per statement")
    args = parser.parse_args()

    program = kelvo.Kelvo.compile(PROGRAM)
    env = {
        "np": np,
        "q": queue.SimpleQueue(),
        "w": program.make_writer("/rain"),  # read by the program's reader thread
        "w_void": program.make_writer("/level"),  # no reader: messages are dropped
        "x": 0.3,
        "a": np.array([0.3]),
    }
    pairs = [
        ("q.put(np.array([x]))", "w.write([x], None)"),
        ("q.put(a)", "w.write(a, None)"),
    ]
    extra = ["w.write([x], 1.0)", "w_void.write([x], None)", "w_void.write(a, None)"]
    statements = [s for pair in pairs for s in pair] + extra
    best = measure(statements, env, args.number, args.rounds)

    print(f"best of {args.rounds} rounds of {args.number} calls, ns per call")
    for reference, call in pairs:
        ratio = best[call] / best[reference]
        print(f"  {reference:26s} {best[reference]:8.0f}")
        print(f"  {call:26s} {best[call]:8.0f}   ({ratio:.2f}x the queue)")
    for stmt in extra:
        print(f"  {stmt:26s} {best[stmt]:8.0f}")


if __name__ == "__main__":
    main()
