"""What update() costs from Python beyond the update itself: building the result dict and one
NumPy array per reported target.

A circuit of k targets, each one node reading the same changing leaf, so that every update
reports all k. Per k (median of rounds, microseconds): update_leaf alone; update_leaf then
_update_targets (the update without its result); update_leaf then update(); the difference of
the last two is the cost of the dict and arrays. Target: update() beyond the update itself
under 2 us plus 0.3 us per reported target.

    python bench/update_result_cost.py [--rounds R]
"""
import argparse
import statistics
import time

from kelvo import ReactiveCircuit, _kelvo


def circuit_of(k):
    c = ReactiveCircuit(1, 0.0)
    c.add_leaf([0.5], 0.0, "changing")
    for i in range(k):
        c.add_leaf([0.5], 0.0, f"other{i}")
        c.add_sum_product([[0, i + 1]], f"/target/{i}")
    c.full_update()
    return c


def per_call(c, calls, then):
    start = time.perf_counter()
    for step in range(calls):
        c.update_leaf(0, [0.3 + (step % 2) * 0.1], float(step + 1))
        then(c)
    return (time.perf_counter() - start) / calls * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    rounds = parser.parse_args().rounds
    print(f"{'targets':>8} {'update_leaf':>12} {'+ update':>10} {'+ update()':>11} {'dict+arrays':>12} "
          f"{'allowed':>8}  (us per call)")
    missed = 0
    for k in (1, 10, 100, 1000):
        c = circuit_of(k)
        calls = max(200, 20000 // k)
        figures = {"leaf": [], "bare": [], "dict": []}
        for _ in range(rounds):
            figures["leaf"].append(per_call(c, calls, lambda c: None))
            figures["bare"].append(per_call(c, calls, _kelvo._update_targets))
            figures["dict"].append(per_call(c, calls, ReactiveCircuit.update))
        leaf, bare, full = (statistics.median(figures[key]) for key in ("leaf", "bare", "dict"))
        extra, allowed = full - bare, 2.0 + 0.3 * k
        verdict = "PASS" if extra <= allowed else "MISS"
        missed += verdict == "MISS"
        print(f"{k:>8} {leaf:>12.2f} {bare:>10.2f} {full:>11.2f} {extra:>12.2f} {allowed:>8.1f}  {verdict}")
    print("update() beyond the update itself:", "PASS" if not missed else f"MISS at {missed} sizes")


if __name__ == "__main__":
    main()
