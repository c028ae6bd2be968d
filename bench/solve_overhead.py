"""Overhead of kelvo's stable-model enumeration over the clingo Python API.

Runs the C++ benchmark bench_solve, which generates a Kelvo program, encodes its target as an
answer-set program and times `solve` (grounding, enumeration and conversion of every model to
literal texts). The same answer-set program is then enumerated through the clingo Python
package with --models=0, models discarded. Rounds alternate between the two and the best time
of each is compared, which keeps the figures stable on a busy machine.

    python bench/solve_overhead.py [--bench PATH] [--rounds 5] [--repeat 10]

Without --bench it runs the newest bench_solve of the build directories (build/<wheel tag>/
after `make build`).

Prints the ratios against both; the command line prints the text of every model, which is
the same kind of work `solve` does.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import clingo

from _executables import ROOT, newest_executable

LIMIT = 1.2


def find_bench(root=ROOT):
    found = newest_executable("bench_solve", root)
    if found is None:
        sys.exit("bench_solve not found under build*/: run `make build`, or configure with "
                 "-DKELVO_BUILD_BENCH=ON and build it")
    return found


def run_bench(bench, repeat, causes, asp_path):
    out = subprocess.run(
        [bench, "--repeat", str(repeat), "--causes", str(causes), "--write-asp", asp_path],
        check=True, capture_output=True, text=True).stdout
    return {key: float(value) for key, value in (line.split() for line in out.splitlines())}


def enumerate_with_python(text):
    control = clingo.Control(["--models=0"])
    control.add("base", [], text)
    control.ground([("base", [])])
    models = 0
    with control.solve(yield_=True) as handle:
        for _ in handle:
            models += 1
    return models


def enumerate_with_cli(asp_path):
    """The clingo command line enumerating and printing every model (output discarded);
    returns the solver's own time figure, which leaves out interpreter start-up."""
    out = subprocess.run([sys.executable, "-m", "clingo", "--models=0", "--stats", asp_path],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Time"):
            return float(line.split(":")[1].split("s")[0])
    return float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", default=None, help="path of the bench_solve executable")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=10, help="timed runs per round and side")
    parser.add_argument("--causes", type=int, default=3, help="size of the generated program")
    args = parser.parse_args()
    bench = args.bench or find_bench()

    ours = float("inf")
    theirs = float("inf")
    cli = float("inf")
    with tempfile.TemporaryDirectory() as folder:
        asp_path = os.path.join(folder, "target.lp")
        for _ in range(args.rounds):
            figures = run_bench(bench, args.repeat, args.causes, asp_path)
            ours = min(ours, figures["solve_seconds"])
            with open(asp_path) as f:
                text = f.read()
            for _ in range(args.repeat):
                start = time.perf_counter()
                models = enumerate_with_python(text)
                theirs = min(theirs, time.perf_counter() - start)
            cli = min(cli, enumerate_with_cli(asp_path))
            if models != int(figures["models"]):
                sys.exit(f"model counts differ: {int(figures['models'])} and {models}")

    ratio = ours / theirs
    print(f"stable models          {models}")
    print(f"literals per model     {int(figures['literals_per_model'])}")
    print(f"kelvo solve            {ours * 1e3:8.2f} ms")
    print(f"clingo Python API      {theirs * 1e3:8.2f} ms")
    print(f"clingo C, no symbols   {figures['bare_c_seconds'] * 1e3:8.2f} ms")
    print(f"clingo C, symbols only {figures['symbols_c_seconds'] * 1e3:8.2f} ms"
          "  (the size and symbol calls of solve, without text)")
    print(f"clingo command line    {cli * 1e3:8.2f} ms  (printing every model, output discarded)")
    print(f"ratio solve / Python   {ratio:8.3f}  (limit {LIMIT}; the Python API reads no symbols)")
    print(f"ratio solve / CLI      {ours / cli:8.3f}  (limit {LIMIT})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
