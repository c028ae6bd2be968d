"""Runs every benchmark and prints its figures.

C++ benchmarks: one executable per bench/cpp/<name>.cpp, taken from the build directory that
holds the newest copy of it (build/<wheel tag>/ as `make build` leaves it, or any build*/
directory configured with -DKELVO_BUILD_BENCH=ON). Python benchmarks: every bench/*.py
except this file and the helpers whose names start with "_", run with the current interpreter. Each runs with its default arguments.

    python bench/run_all.py [--only NAME ...] [--timeout SECONDS]

Exits with status 1 if a benchmark is missing or ends with a non-zero status (a benchmark that
merely misses a target prints MISS and still ends with 0).
"""
import argparse
import glob
import os
import subprocess
import sys
import time

from _executables import ROOT, newest_executable

HERE = os.path.join(ROOT, "bench")
# Benchmarks built only where a bench-only dependency is installed: name -> how to get it.
OPTIONAL = {"bench_bdd": "needs BuDDy: `make bench-bdd` installs it and builds it"}


def benchmarks():
    found = []
    for source in sorted(glob.glob(os.path.join(HERE, "cpp", "*.cpp"))):
        name = os.path.splitext(os.path.basename(source))[0]
        found.append((name, newest_executable(name), "cpp"))
    for script in sorted(glob.glob(os.path.join(HERE, "*.py"))):
        name = os.path.basename(script)
        if name != os.path.basename(__file__) and not name.startswith("_"):
            found.append((name, script, "py"))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", nargs="*", default=None, help="names to run (e.g. bench_update)")
    parser.add_argument("--timeout", type=float, default=1800)
    args = parser.parse_args()

    failures = []
    for name, path, kind in benchmarks():
        if args.only and not any(o in name for o in args.only):
            continue
        print(f"=== {name}", flush=True)
        if path is None and name in OPTIONAL:
            print(f"    skipped: {OPTIONAL[name]}")
            continue
        if path is None:
            print(f"    not built: configure with -DKELVO_BUILD_BENCH=ON and build {name}")
            failures.append(name)
            continue
        command = [path] if kind == "cpp" else [sys.executable, path]
        load = os.getloadavg()[0]
        start = time.perf_counter()
        try:
            status = subprocess.run(command, cwd=ROOT, timeout=args.timeout).returncode
        except subprocess.TimeoutExpired:
            status = "timeout"
        elapsed = time.perf_counter() - start
        print(f"--- {name}: status {status}, {elapsed:.1f} s, load average at start {load:.2f}"
              f" ({os.path.relpath(path, ROOT)})", flush=True)
        if status != 0:
            failures.append(name)

    if failures:
        print("failed or missing: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
