"""Full update through kelvo.ReactiveCircuit against the same computation in NumPy/SciPy.

The circuit: 20,000 leaves with value_size 64 and 10,000 targets, each a sum of 4 rows, each
row a product of 2 to 6 distinct random leaves (LogProb). `full_update()` recomputes every
target and returns {token: probabilities}.

What a user would write instead, with the leaves' log-probabilities in one (leaves, 64) array:
  padded   the rows padded to 6 leaves with a column of log(1) = 0, gathered into a
           (targets, 4, 6, 64) array, summed over the leaves of each row, then
           scipy.special.logsumexp over the 4 rows and np.exp to get probabilities back;
  flat     the row entries gathered flat, summed per row with np.add.reduceat, then the same
           logsumexp and exp.
The faster of the two is the NumPy figure.

Figures are ns per (row x column x slot): time / (row entries x 64), where row entries counts
the real (row, leaf) pairs, not the padding. Times are the best of several interleaved runs.
Target: kelvo at least 2x as fast as NumPy.

    python bench/update_vs_numpy.py [--rounds 7]
"""
import argparse
import sys
import time

import numpy as np
from scipy.special import logsumexp

import kelvo

LEAVES = 20_000
TARGETS = 10_000
ROWS = 4
VALUE_SIZE = 64
TARGET_SPEEDUP = 2.0


def make_problem(seed=1):
    rng = np.random.default_rng(seed)
    probs = rng.uniform(0.05, 0.95, size=(LEAVES, VALUE_SIZE))
    rows = []  # per target: ROWS lists of leaf indices
    for _ in range(TARGETS):
        target_rows = []
        for _ in range(ROWS):
            width = int(rng.integers(2, 7))
            target_rows.append([int(x) for x in rng.choice(LEAVES, size=width, replace=False)])
        rows.append(target_rows)
    return probs, rows


def build_circuit(probs, rows):
    circuit = kelvo.ReactiveCircuit(VALUE_SIZE)
    for i in range(LEAVES):
        circuit.add_leaf(probs[i], 0.0, f"l{i}")
    for t, target_rows in enumerate(rows):
        circuit.add_sum_product(target_rows, f"t{t}")
    return circuit


def numpy_padded(logs_padded, index):
    # logs_padded: (LEAVES + 1, VALUE_SIZE), last row zeros; index: (TARGETS, ROWS, 6)
    per_row = logs_padded[index].sum(axis=2)           # (TARGETS, ROWS, VALUE_SIZE)
    return np.exp(logsumexp(per_row, axis=1))          # (TARGETS, VALUE_SIZE)


def numpy_flat(logs, flat_index, row_starts):
    per_row = np.add.reduceat(logs[flat_index], row_starts, axis=0)  # (TARGETS * ROWS, VALUE_SIZE)
    return np.exp(logsumexp(per_row.reshape(TARGETS, ROWS, VALUE_SIZE), axis=1))


def best_of(fn, rounds):
    best = float("inf")
    out = None
    for _ in range(rounds):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    probs, rows = make_problem()
    circuit = build_circuit(probs, rows)
    circuit.full_update()  # first update builds the level cache

    logs = np.log(probs)
    logs_padded = np.vstack([logs, np.zeros((1, VALUE_SIZE))])
    index = np.full((TARGETS, ROWS, 6), LEAVES, dtype=np.intp)
    flat_index, row_starts = [], []
    for t, target_rows in enumerate(rows):
        for r, row in enumerate(target_rows):
            index[t, r, :len(row)] = row
            row_starts.append(len(flat_index))
            flat_index.extend(row)
    flat_index = np.asarray(flat_index, dtype=np.intp)
    row_starts = np.asarray(row_starts, dtype=np.intp)
    entries = len(flat_index)
    cells = entries * VALUE_SIZE

    ours = padded = flat = float("inf")
    for _ in range(args.rounds):  # interleaved, so load from elsewhere hits every variant
        t, result = best_of(circuit.full_update, 1)
        ours = min(ours, t)
        t, ref_padded = best_of(lambda: numpy_padded(logs_padded, index), 1)
        padded = min(padded, t)
        t, ref_flat = best_of(lambda: numpy_flat(logs, flat_index, row_starts), 1)
        flat = min(flat, t)

    got = np.stack([result[f"t{t}"] for t in range(TARGETS)])
    if not (np.allclose(got, ref_padded, rtol=1e-12, atol=0) and
            np.allclose(got, ref_flat, rtol=1e-12, atol=0)):
        sys.exit("kelvo and NumPy results differ")

    numpy_best = min(padded, flat)
    speedup = numpy_best / ours
    ns = lambda seconds: seconds * 1e9 / cells
    print(f"full update, LogProb, value_size {VALUE_SIZE}: {TARGETS} targets x {ROWS} rows, "
          f"{entries} row entries, {LEAVES} leaves")
    print(f"  kelvo ReactiveCircuit.full_update()  {ours * 1e3:9.2f} ms  {ns(ours):7.3f} ns/(row x column x slot)")
    print(f"  NumPy/SciPy padded gather            {padded * 1e3:9.2f} ms  {ns(padded):7.3f} ns/(row x column x slot)")
    print(f"  NumPy/SciPy flat gather + reduceat   {flat * 1e3:9.2f} ms  {ns(flat):7.3f} ns/(row x column x slot)")
    print(f"  kelvo vs best NumPy                  {speedup:9.2f} x   target >= {TARGET_SPEEDUP:.0f}  "
          f"{'PASS' if speedup >= TARGET_SPEEDUP else 'MISS'}")


if __name__ == "__main__":
    main()
