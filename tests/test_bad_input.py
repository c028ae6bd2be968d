"""Bad input at every public entry point: wrong types and shapes, NaN and infinities, empty
strings, huge and negative integers, lone surrogates. Each call gives its documented error or a
defined result, never an internal failure, and the program stays usable afterwards: a correct
write still reaches its leaf and an update still runs (nothing marked the circuit lock
failed). Also: interpreter shutdown with live programs, readers, timed writers and threads
busy in native calls ends cleanly and quickly."""

import math
import os
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import kelvo
from conftest import wait_until
from kelvo import Kelvo, ReactiveCircuit

INTERNAL = kelvo._kelvo.InternalError
NAN, INF = math.nan, math.inf
VS = 2  # value_size of the LogProb program

# Leaves: rain, -rain, alarm, -alarm, u_temp_0..2 (10, 30), u_dist_0..2 (-1, 2), sunny,
# rainy, then the causes. The Density thresholds lie on both sides of 0 (lognormal case).
PROGRAM = """
rain <- source("/rain", Probability).
alarm <- source("/alarm", Boolean).
temp <- source("/temp", Number).
dist <- source("/dist", Density).
{sunny, rainy} <- source("/weather", Categorical).
hot <- P(0.9) if temp > 30.
cold if temp < 10.
near <- P(0.5) if dist < 2.
far if dist > -1.
wet <- P(0.9) if rain.
wet <- P(0.4) if rainy and not hot.
wet <- P(0.3) if alarm and near.
wet -> target("/wet").
"""

# One sample of each kind of bad value; the sweep passes each in place of each argument.
BAD_VALUES = {
    "None": None,
    "str": "x",
    "empty str": "",
    "lone surrogate": "\ud800",
    "NUL": "a\0b",
    "bytes": b"x",
    "float": 1.5,
    "negative int": -1,
    "huge int": 2**64,
    "u32 max": 2**32 - 1,
    "NaN": NAN,
    "inf": INF,
    "-inf": -INF,
    "empty list": [],
    "nested list": [[0.5]],
    "matrix": np.ones((2, 2)),
    "NaN vector": [NAN, INF],
    "object": object(),
    "dict": {"\ud800": "x"},
}

# Exceptions a call may raise for a bad argument (the argument errors, the usage errors and
# OSError for files); an internal failure (InternalError) is never one of them.
USAGE_ERRORS = (TypeError, ValueError, OverflowError, RuntimeError, OSError, MemoryError)


@pytest.fixture
def program():
    k = Kelvo.compile(PROGRAM, value_size=VS)
    yield k
    k.stop_timed_writers()


@pytest.fixture
def gradient_program():
    k = Kelvo.compile(PROGRAM, semiring="ProbGradient")
    yield k
    k.stop_timed_writers()


def assert_usable(k, value):
    """A correct write reaches its leaves and an update still runs."""
    k.make_writer("/rain").write([value] * VS, None)
    k.sync(timeout=60)
    names = k.get_names()
    assert abs(k.get_values()[names.index("rain")][0] - value) < 1e-9, "a correct write no longer reaches its leaf"
    assert "/wet" in k.get_reactive_circuit().full_update()


def writers(k):
    return {
        "probability": k.make_writer("/rain"),
        "boolean": k.make_writer("/alarm"),
        "number": k.make_writer("/temp"),
        "density": k.make_writer("/dist"),
        "categorical": k.make_categorical_writer("/weather"),
        "shared": k.make_timed_writer("/nowhere", 50.0),
    }


# Every public method with a valid call: (name, callable taking (program, circuit, writers,
# path) and the argument list, valid arguments).
def _methods(path):
    return [
        ("Kelvo.compile", lambda k, c, w, *a: Kelvo.compile(*a), ["a -> target(\"/a\").", 1, False, None, 1e-3, None]),
        ("Kelvo.read", lambda k, c, w, *a: k.read(*a), [0, "/extra", False]),
        ("Kelvo.make_writer", lambda k, c, w, *a: k.make_writer(*a), ["/temp"]),
        ("Kelvo.make_writer_for", lambda k, c, w, *a: k.make_writer_for(*a), ["dist"]),
        ("Kelvo.make_categorical_writer", lambda k, c, w, *a: k.make_categorical_writer(*a), ["/weather"]),
        ("Kelvo.make_timed_writer", lambda k, c, w, *a: k.make_timed_writer(*a), ["/extra", 100.0]),
        ("Kelvo.source_gradients_for", lambda k, c, w, *a: k.source_gradients_for(*a), [{"rain": 0.1}, "rain"]),
        ("Kelvo.source_gradients", lambda k, c, w, *a: k.source_gradients(*a), [{"rain": 0.1}, "/rain"]),
        ("Kelvo.fit_parameters", lambda k, c, w, *a: k.fit_parameters(*a), [{"wet_cause_0": 0.1}, 0.1, 1.0, None, 5.0]),
        ("ReactiveCircuit", lambda k, c, w, *a: ReactiveCircuit(*a), [2, 1e-3]),
        ("ReactiveCircuit.from_sum_product", lambda k, c, w, *a: ReactiveCircuit.from_sum_product(*a), [1, [[0]], "q"]),
        ("ReactiveCircuit.add_leaf", lambda k, c, w, *a: c.add_leaf(*a), [[0.5] * VS, 1.0, "extra"]),
        ("ReactiveCircuit.add_sum_product", lambda k, c, w, *a: c.add_sum_product(*a), [[[0, 4]], "/other"]),
        ("ReactiveCircuit.update_leaf", lambda k, c, w, *a: c.update_leaf(*a), [2, [0.5] * VS, 3.0]),
        ("ReactiveCircuit.lift_leaf", lambda k, c, w, *a: c.lift_leaf(*a), [0, True]),
        ("ReactiveCircuit.drop_leaf", lambda k, c, w, *a: c.drop_leaf(*a), [0, False]),
        ("ReactiveCircuit.adapt", lambda k, c, w, *a: c.adapt(*a), [1.0, 3, True]),
        ("ReactiveCircuit.fit", lambda k, c, w, *a: c.fit(*a), [{"rain": 0.1}, 0.1, 1.0, None, 5.0]),
        ("ReactiveCircuit.to_dot", lambda k, c, w, *a: c.to_dot(*a), [str(path / "c.dot")]),
        ("ReactiveCircuit.to_svg", lambda k, c, w, *a: c.to_svg(*a), [str(path / "c.svg"), False]),
        ("ReactiveCircuit.to_combined_svg", lambda k, c, w, *a: c.to_combined_svg(*a), [str(path / "all.svg")]),
        ("ProbabilityWriter.write", lambda k, c, w, *a: w["probability"].write(*a), [[0.25] * VS, None]),
        ("BooleanWriter.write", lambda k, c, w, *a: w["boolean"].write(*a), [True, 5.0]),
        ("NumberWriter.write", lambda k, c, w, *a: w["number"].write(*a), [[5.0, 35.0], None]),
        ("DensityWriter.write", lambda k, c, w, *a: w["density"].write(*a), ["normal", [[0.0] * VS, [1.0] * VS], None]),
        ("CategoricalWriter.write", lambda k, c, w, *a: w["categorical"].write(*a), [[0.3] * VS + [0.7] * VS, None]),
        ("SharedVector.set", lambda k, c, w, *a: w["shared"].set(*a), [[0.5] * VS]),
    ]


# Calls whose arguments make no internal state: an internal failure there is documented
# (value_size 0, empty sum_product or token) and nothing shared can be left marked failed.
CONSTRUCTORS = {"Kelvo.compile", "ReactiveCircuit", "ReactiveCircuit.from_sum_product"}
# value_size arguments: a huge one is honoured by allocating that many slots per vector.
SIZES = {("Kelvo.compile", 1), ("ReactiveCircuit", 0), ("ReactiveCircuit.from_sum_product", 0)}


@pytest.mark.parametrize("semiring", ["LogProb", "ProbGradient"])
@pytest.mark.filterwarnings("ignore::kelvo.ProgramWarning")  # a bad model text compiles with warnings
def test_every_method_with_every_bad_argument(semiring, tmp_path, monkeypatch):
    """Each argument of each public method in turn takes each bad value, the others valid."""
    monkeypatch.chdir(tmp_path)  # a bad value that is still a file name ("x") lands here
    k = Kelvo.compile(PROGRAM, value_size=VS if semiring == "LogProb" else 1, semiring=semiring)
    c = k.get_reactive_circuit()
    w = writers(k)
    failures = []
    rain = iter(np.tile([0.2, 0.8], 100))
    for name, call, valid in _methods(tmp_path):
        if semiring != "LogProb" and name.startswith(("ProbabilityWriter", "Kelvo.compile", "ReactiveCircuit.from")):
            continue  # independent of the program's semiring: once is enough
        for position in range(len(valid)):
            for label, bad in BAD_VALUES.items():
                if (name, position) in SIZES and isinstance(bad, int) and bad > 2**16:
                    continue  # a request for memory, not bad input
                args = list(valid)
                args[position] = bad
                try:
                    call(k, c, w, *args)
                except USAGE_ERRORS:
                    pass
                except INTERNAL as e:
                    if name not in CONSTRUCTORS:
                        failures.append(f"{name} argument {position} = {label}: internal failure {e}")
                        break
        try:
            k.stop_timed_writers()
            w["shared"] = k.make_timed_writer("/nowhere", 50.0)
            if semiring == "LogProb":
                assert_usable(k, next(rain))
            else:
                c.full_update()
                k.get_values()
        except (AssertionError, INTERNAL) as e:
            failures.append(f"after {name}: program unusable ({e!r})")
            break
    k.stop_timed_writers()
    assert not failures, "\n".join(failures)


def compile_warned(text, skipped):
    """Compiles `text`, which draws one warning per statement of `skipped` (in order)."""
    with pytest.warns(kelvo.ProgramWarning) as caught:
        Kelvo.compile(text)
    assert [str(w.message).split("\n")[0] for w in caught] == [f"line 1: {s}" for s in skipped]


# Documented errors and defined results of particular bad inputs. `expected` is an exception
# class, or None for a call that returns (messages a reader cannot use are dropped).
CASES = [
    # Writers refuse numbers and timestamps that are not finite, categorical values that are no
    # distribution and lengths the leaves never take, before sending.
    ("probability NaN value", lambda k, w: w["probability"].write([NAN, INF], None), ValueError),
    ("probability inf values", lambda k, w: w["probability"].write([INF, -INF], None), ValueError),
    ("probability NaN timestamp", lambda k, w: w["probability"].write([0.5] * VS, NAN), ValueError),
    ("probability timestamp 1e300", lambda k, w: w["probability"].write([0.5] * VS, 1e300), None),
    ("probability negative timestamp", lambda k, w: w["probability"].write([0.5] * VS, -1e300), None),
    ("probability wrong length", lambda k, w: w["probability"].write([0.5] * (VS + 1), None), ValueError),
    ("probability empty vector", lambda k, w: w["probability"].write([], None), ValueError),
    ("probability 2-D value", lambda k, w: w["probability"].write(np.ones((1, VS)), None), TypeError),
    ("probability str value", lambda k, w: w["probability"].write("0.5", None), TypeError),
    ("probability str timestamp", lambda k, w: w["probability"].write([0.5], "now"), TypeError),
    ("boolean int value", lambda k, w: w["boolean"].write(1, None), TypeError),
    ("boolean numpy bool, inf timestamp", lambda k, w: w["boolean"].write(np.bool_(True), INF), ValueError),
    ("number NaN and infinities", lambda k, w: w["number"].write([NAN, -INF], None), ValueError),
    ("number empty vector", lambda k, w: w["number"].write([], None), ValueError),
    ("density too few params", lambda k, w: w["density"].write("normal", [[0.0]], None), ValueError),
    ("density unknown name", lambda k, w: w["density"].write("gauss", [[0.0], [1.0]], None), ValueError),
    ("density empty name", lambda k, w: w["density"].write("", [[0.0], [1.0]], None), ValueError),
    ("density surrogate name", lambda k, w: w["density"].write("\ud800", [[0.0], [1.0]], None), ValueError),
    ("density str params", lambda k, w: w["density"].write("normal", "ab", None), TypeError),
    ("density NaN params", lambda k, w: w["density"].write("normal", [[NAN], [INF]], None), ValueError),
    ("density empty params", lambda k, w: w["density"].write("uniform", [[], []], None), ValueError),
    ("lognormal stds shorter than means", lambda k, w: w["density"].write("lognormal", [[0.0, 1.0], [1.0]], None),
     ValueError),
    ("categorical shorter than its leaves", lambda k, w: w["categorical"].write([0.5], None), ValueError),
    ("categorical empty", lambda k, w: w["categorical"].write([], None), ValueError),
    ("categorical NaN", lambda k, w: w["categorical"].write([NAN] * (2 * VS), None), ValueError),
    ("categorical sums above 1", lambda k, w: w["categorical"].write([1.0] * (2 * VS), None), ValueError),
    ("categorical negative", lambda k, w: w["categorical"].write([-1.0, 2.0], None), ValueError),
    ("shared vector empty", lambda k, w: w["shared"].set([]), None),
    ("shared vector inf", lambda k, w: w["shared"].set([INF]), ValueError),
    ("shared vector str", lambda k, w: w["shared"].set("x"), TypeError),
    # Kelvo methods.
    ("read unknown leaf", lambda k, w: k.read(99, "/x", False), ValueError),
    ("read negative leaf", lambda k, w: k.read(-1, "/x", False), OverflowError),
    ("read leaf 2**32", lambda k, w: k.read(2**32, "/x", False), OverflowError),
    ("read empty channel", lambda k, w: k.read(0, "", True), None),
    ("make_writer empty channel", lambda k, w: k.make_writer(""), RuntimeError),
    ("make_writer surrogate", lambda k, w: k.make_writer("/\ud800"), ValueError),
    ("make_writer_for unknown", lambda k, w: k.make_writer_for("nope"), RuntimeError),
    ("make_categorical_writer on a plain source", lambda k, w: k.make_categorical_writer("/rain"), RuntimeError),
    ("timed writer frequency 0", lambda k, w: k.make_timed_writer("/rain", 0.0), ValueError),
    ("timed writer negative frequency", lambda k, w: k.make_timed_writer("/rain", -5.0), ValueError),
    ("timed writer NaN frequency", lambda k, w: k.make_timed_writer("/rain", NAN), ValueError),
    ("timed writer tiny frequency", lambda k, w: k.make_timed_writer("/rain", 1e-320), ValueError),
    ("timed writer str frequency", lambda k, w: k.make_timed_writer("/rain", "fast"), TypeError),
    ("gradients need ProbGradient", lambda k, w: k.source_gradients_for({"rain": 1.0}, "rain"), RuntimeError),
    ("compile value_size 0", lambda k, w: Kelvo.compile(PROGRAM, value_size=0), ValueError),
    ("compile negative value_size", lambda k, w: Kelvo.compile(PROGRAM, value_size=-1), OverflowError),
    ("compile max_models 0", lambda k, w: Kelvo.compile(PROGRAM, max_models=0, factorize=False), RuntimeError),
    ("compile surrogate text", lambda k, w: Kelvo.compile("\ud800"), ValueError),
    ("compile unknown semiring", lambda k, w: Kelvo.compile(PROGRAM, semiring=""), RuntimeError),
    ("compile NaN threshold", lambda k, w: Kelvo.compile(PROGRAM, update_threshold=NAN), None),
    ("compile NUL and unparseable statements",
     lambda k, w: compile_warned("a\0b. ) <- . x -> target(.", skipped=["a\0b.", ") <- .", "x -> target(."]), None),
    # ReactiveCircuit methods on the program's circuit.
    ("update_leaf NaN value", lambda k, w: k.get_reactive_circuit().update_leaf(0, [NAN] * VS, 1.0), None),
    ("update_leaf timestamp 1e300", lambda k, w: k.get_reactive_circuit().update_leaf(0, [0.9] * VS, 1e300), None),
    ("update_leaf empty value", lambda k, w: k.get_reactive_circuit().update_leaf(0, [], 1.0), ValueError),
    ("update_leaf leaf 2**32 - 1", lambda k, w: k.get_reactive_circuit().update_leaf(2**32 - 1, [0.5], 1.0),
     ValueError),
    ("lift_leaf beyond the leaves", lambda k, w: k.get_reactive_circuit().lift_leaf(2**32 - 1), None),
    ("drop_leaf negative", lambda k, w: k.get_reactive_circuit().drop_leaf(-1), OverflowError),
    ("adapt NaN bin size", lambda k, w: k.get_reactive_circuit().adapt(NAN, 3), ValueError),
    ("adapt negative bin size", lambda k, w: k.get_reactive_circuit().adapt(-1.0, 3), ValueError),
    ("adapt infinite bins", lambda k, w: k.get_reactive_circuit().adapt(1e308, 10), ValueError),
    ("adapt 2**40 bins", lambda k, w: k.get_reactive_circuit().adapt(1.0, 2**40), ValueError),
    ("adapt negative bins", lambda k, w: k.get_reactive_circuit().adapt(1.0, -3), OverflowError),
    ("adapt zero bins", lambda k, w: k.get_reactive_circuit().adapt(0.0, 0), None),
    ("add_sum_product unknown leaf", lambda k, w: k.get_reactive_circuit().add_sum_product([[0, 999]], "t"),
     ValueError),
    ("to_dot into a missing folder", lambda k, w: k.get_reactive_circuit().to_dot("/nonexistent/dir/c.dot"),
     OSError),
    ("to_dot empty path", lambda k, w: k.get_reactive_circuit().to_dot(""), OSError),
    ("ReactiveCircuit value_size 0", lambda k, w: ReactiveCircuit(0), ValueError),
    ("from_sum_product empty", lambda k, w: ReactiveCircuit.from_sum_product(1, [], "q"), ValueError),
]


@pytest.mark.parametrize("call, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_documented_error_or_defined_result(program, call, expected):
    w = writers(program)
    if expected is None:
        call(program, w)
    else:
        with pytest.raises(expected):
            call(program, w)
    program.stop_timed_writers()
    assert_usable(program, 0.35)
    assert_usable(program, 0.65)


def test_numpy_arrays_of_rows_are_read_row_by_row(program):
    """2-D NumPy arguments: each row is a new object while it is converted."""
    c = program.get_reactive_circuit()
    c.add_sum_product(np.array([[0, 4]]), "/both")
    # uniform on [0, 4] over the thresholds -1 and 2: intervals 0, 0.5, 0.5.
    program.make_writer("/dist").write("uniform", np.array([[0.0] * VS, [4.0] * VS]), None)
    names = program.get_names()
    expected = [[0.0] * VS, [0.5] * VS, [0.5] * VS]
    assert wait_until(lambda: all(np.allclose(program.get_values()[names.index(f"u_dist_{i}")], expected[i])
                                  for i in range(3)))
    assert "/both" in c.full_update()


def test_a_far_timestamp_does_not_stall_its_leaf(program):
    """A leaf whose first change came with an absurd timestamp keeps taking later values."""
    w = program.make_writer("/rain")
    names = program.get_names()
    rain = lambda: program.get_values()[names.index("rain")][0]  # noqa: E731
    w.write([0.3] * VS, 1e300)
    assert wait_until(lambda: abs(rain() - 0.3) < 1e-9)
    for value in (0.6, 0.1):
        w.write([value] * VS, None)
        assert wait_until(lambda: abs(rain() - value) < 1e-9)
    assert np.all(np.isfinite(program.get_frequencies()))


SHUTDOWN_SCRIPT = textwrap.dedent("""
    import threading, time
    import numpy as np
    from kelvo import Kelvo
    PROGRAM = {program!r}
    keep = []
    for semiring, size in [("LogProb", 8), ("Fuzzy", 2), ("CriticalExplanation", 4), ("ProbGradient", 1)]:
        k = Kelvo.compile(PROGRAM, semiring=semiring, value_size=size)
        c = k.get_reactive_circuit()
        k.read(0, "/extra", True)
        w = k.make_writer("/rain")
        shared = [k.make_timed_writer("/rain", 1000.0), k.make_timed_writer("/nowhere", 20.0)]
        keep.append((k, c, w, shared, k.make_categorical_writer("/weather")))

        def busy(k=k, c=c, w=w, shared=shared):
            # Native calls that release the interpreter lock, in a daemon thread that is
            # still running when the interpreter shuts down.
            i = 0
            while True:
                i += 1
                c.full_update()
                w.write([0.5 + 0.4 * np.sin(i)], None)  # one entry: every slot shares it
                shared[0].set([0.3])
                shared[0].get()
                k.get_values()
                c.lift_leaf(i % 4)

        for _ in range(2):
            threading.Thread(target=busy, daemon=True).start()
    time.sleep(0.3)
    print("ready", flush=True)
""")


def test_interpreter_shutdown_with_busy_programs_is_clean_and_quick():
    # A sanitizer runtime slows every step of the shutdown; the bound scales with it.
    bound = 1.0 * (5 if "san.so" in os.environ.get("LD_PRELOAD", "") else 1)
    for attempt in range(3):  # the daemon threads are caught at a different point each time
        child = subprocess.Popen([sys.executable, "-c", SHUTDOWN_SCRIPT.format(program=PROGRAM)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            assert child.stdout.readline() == "ready\n", child.stderr.read()
            start = time.monotonic()
            rc = child.wait(timeout=30)
            elapsed = time.monotonic() - start
        finally:
            child.kill()
            stderr = child.stderr.read()
            child.stdout.close()
            child.stderr.close()
        assert rc == 0 and stderr == "", f"exit status {rc}: {stderr}"
        assert elapsed < bound, f"shutdown took {elapsed:.2f}s"
