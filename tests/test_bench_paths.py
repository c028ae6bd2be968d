"""The benchmarks find their C++ programs wherever `make build` or a hand-made build put them."""
import os
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parent.parent / "bench"


@pytest.fixture
def solve_overhead(monkeypatch):
    monkeypatch.syspath_prepend(str(BENCH))
    import solve_overhead
    return solve_overhead


def executable(path, mtime):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/bin/sh\n")
    path.chmod(0o755)
    os.utime(path, (mtime, mtime))
    return str(path)


@pytest.mark.parametrize("layout", [
    ["build/cp311-cp311-linux_x86_64/bench_solve"],  # a fresh clone after `make build`
    ["build-lang/bench_solve"],
    ["build-lang/bench_solve", "build/cp312-cp312-linux_x86_64/bench_solve"],  # the newest wins
])
def test_solve_overhead_finds_the_newest_bench_solve(tmp_path, solve_overhead, layout):
    paths = [executable(tmp_path / rel, 1_000_000 + i) for i, rel in enumerate(layout)]
    assert solve_overhead.find_bench(str(tmp_path)) == paths[-1]


def test_solve_overhead_explains_a_missing_build(tmp_path, solve_overhead):
    (tmp_path / "build").mkdir()
    (tmp_path / "build" / "bench_solve").write_text("not executable")
    with pytest.raises(SystemExit, match="bench_solve not found.*make build"):
        solve_overhead.find_bench(str(tmp_path))
