"""Factorized compilation (`factorize=True`) against enumeration: the same leaves and the same
target values in every semiring, for random programs and arbitrary leaf values."""

import random
import subprocess
import sys

import numpy as np
import pytest

from conftest import wait_until
from kelvo import Kelvo, _kelvo
from random_programs import random_program

SEMIRINGS = {  # semiring -> value_size
    "LogProb": 1, "MaxProduct": 1, "Fuzzy": 1, "Boolean": 1, "ProbGradient": 1, "CriticalExplanation": 4,
}


def values_after_random_leaves(program, semiring, seed, **options):
    k = Kelvo.compile(program, value_size=SEMIRINGS[semiring], semiring=semiring, update_threshold=0.0, **options)
    circuit = k.get_reactive_circuit()
    rng = random.Random(seed)
    # Every leaf gets a value of its own (a complement leaf too): the two circuits must agree
    # as polynomials in the leaves, not only for consistent inputs.
    for i in range(len(k.get_names())):
        value = rng.choice([0.0, 1.0]) if semiring == "Boolean" else rng.uniform(0.01, 0.99)
        circuit.update_leaf(i, [value], 1.0)
    return k.get_names(), circuit.full_update(), k


def assert_same_values(expected, actual):
    assert expected.keys() == actual.keys()
    for token in expected:
        np.testing.assert_allclose(actual[token], expected[token], rtol=1e-9, atol=1e-9, err_msg=token)


@pytest.mark.parametrize("semiring", SEMIRINGS)
@pytest.mark.parametrize("seed", range(50))
def test_random_programs_agree_with_enumeration(seed, semiring):
    program = random_program(seed)
    names, expected, _ = values_after_random_leaves(program, semiring, seed)
    factorized_names, actual, _ = values_after_random_leaves(program, semiring, seed, factorize=True)
    assert factorized_names == names, program
    assert_same_values(expected, actual)


WEATHER = """
rain <- source("/rain", Probability).
sprinkler <- source("/sprinkler", Probability).
temp <- source("/temp", Number).
{sunny, cloudy, stormy} <- source("/weather", Categorical).
person(a). person(b).
smokes(a) <- source("/s/a", Probability).
smokes(b) <- source("/s/b", Probability).
cancer(X) <- P(0.6) if person(X) and smokes(X).
wet <- P(0.9) if rain.
wet <- P(0.8) if sprinkler and not sunny.
wet <- P(0.3) if temp < 5.
cold <- P(0.6) if temp < 5.
slippery <- P(0.7) if wet and cold.
slippery <- P(0.1) if stormy.
slippery <- P(0.4) if cancer(b).
wet -> target("/wet").
slippery -> target("/slippery").
cancer(a) -> target("/ca").
"""


def both(semiring="LogProb", program=WEATHER):
    """The program compiled both ways, every leaf set to the same random value."""
    out = []
    for factorize in (False, True):
        k = Kelvo.compile(program, semiring=semiring, update_threshold=0.0, factorize=factorize)
        rng = random.Random(5)
        for i in range(len(k.get_names())):
            k.get_reactive_circuit().update_leaf(i, [rng.uniform(0.05, 0.95)], 0.0)
        k.get_reactive_circuit().full_update()
        out.append(k)
    return out


def test_incremental_updates_and_writers_follow_enumeration():
    enumerated, factorized = both()
    assert len(factorized.get_reactive_circuit().full_update()) == 3
    rng = random.Random(1)
    names = factorized.get_names()
    for step in range(40):
        i = rng.randrange(len(names))
        value = [rng.uniform(0.05, 0.95)]
        for k in (enumerated, factorized):
            k.get_reactive_circuit().update_leaf(i, value, float(step))
        expected = enumerated.get_reactive_circuit().full_update()
        changed = factorized.get_reactive_circuit().update()
        for token, v in changed.items():
            np.testing.assert_allclose(v, expected[token], rtol=1e-9)
        assert_same_values(expected, factorized.get_reactive_circuit().full_update())
    # A write through a reader thread reaches the factorized circuit.
    for k in (enumerated, factorized):
        k.make_writer("/rain").write([0.25], None)
        k.make_categorical_writer("/weather").write([0.2, 0.3, 0.5], None)
    assert wait_until(lambda: all(k.get_values()[names.index("rain")][0] == 0.25 for k in (enumerated, factorized)))
    assert wait_until(lambda: all(k.get_values()[names.index("stormy")][0] == 0.5 for k in (enumerated, factorized)))
    assert_same_values(enumerated.get_reactive_circuit().full_update(), factorized.get_reactive_circuit().update()
                       | factorized.get_reactive_circuit().full_update())


def test_gradients_and_parameter_fitting_follow_enumeration():
    enumerated, factorized = both("ProbGradient")
    g_enumerated = enumerated.get_reactive_circuit().full_gradient_update()
    g_factorized = factorized.get_reactive_circuit().full_gradient_update()
    assert g_enumerated.keys() == g_factorized.keys()
    for token, entry in g_enumerated.items():
        assert g_factorized[token]["probability"] == pytest.approx(entry["probability"], rel=1e-9)
        assert g_factorized[token]["gradients"] == pytest.approx(entry["gradients"], rel=1e-9, abs=1e-12)
    for k in (enumerated, factorized):
        k.fit_parameters(g_enumerated["/slippery"]["gradients"], 0.1, 0.5, None, 1.0)
    for a, b in zip(enumerated.get_values(), factorized.get_values()):
        np.testing.assert_allclose(a, b, rtol=1e-12)
    assert_same_values(enumerated.get_reactive_circuit().full_update(),
                       factorized.get_reactive_circuit().full_update())


@pytest.mark.parametrize("operation", ["lift", "drop", "adapt"])
def test_restructuring_keeps_factorized_values(operation):
    _, factorized = both()
    circuit = factorized.get_reactive_circuit()
    before = circuit.full_update()
    for i in range(0, len(factorized.get_names()), 3):
        if operation == "lift":
            circuit.lift_leaf(i)
        elif operation == "drop":
            circuit.drop_leaf(i, dag=i % 2 == 0)
        else:
            circuit.update_leaf(i, [0.5], 100.0 + i)  # changes often: adapt moves it up
    if operation == "adapt":
        before = circuit.full_update()
        circuit.adapt(1.0, 3, True)
    assert_same_values(before, circuit.update() | circuit.full_update())


def test_rendering_and_size_of_a_factorized_circuit(tmp_path):
    enumerated, factorized = both()
    factorized.get_reactive_circuit().to_dot(str(tmp_path / "c.dot"))
    assert (tmp_path / "c.dot").read_text().count("->") == _kelvo._circuit_size(
        factorized.get_reactive_circuit())["edges"]
    assert _kelvo._circuit_size(enumerated.get_reactive_circuit())["nodes"] == 3


def test_positive_loops_fall_back_to_enumeration(capfd):
    program = """
    a <- source("/a", Probability).
    b <- source("/b", Probability).
    p if q. q if p. p if a.
    r <- P(0.5) if q and not b.
    r -> target("/r").
    """
    enumerated, factorized = both(program=program)
    out = capfd.readouterr().out
    Kelvo.compile(program, factorize=True, verbose=True)
    assert ("Target atom r: enumerated, 1 stable model, it cannot be factorized, as the ground program has a positive loop"
            in capfd.readouterr().out)
    assert_same_values(enumerated.get_reactive_circuit().full_update(), factorized.get_reactive_circuit().full_update())
    del out


# Three targets over two shared derived atoms: each alarm is computed once, for all targets.
SHARED_ALARMS = "\n".join(
    [f's{i} <- source("/s{i}", Probability).' for i in range(6)] +
    [f"alarm{i % 2} <- P(0.6) if s{i}." for i in range(6)] +
    [f"t{k} <- P(0.8) if alarm{g}." for k, gs in enumerate([(0,), (1,), (0, 1)]) for g in gs] +
    [f't{k} -> target("/t{k}").' for k in range(3)])


@pytest.mark.parametrize("operation", [None, "lift", "drop", "adapt"])
def test_targets_share_the_nodes_of_shared_atoms(operation):
    enumerated, factorized = both(program=SHARED_ALARMS)
    lines = SHARED_ALARMS.splitlines()
    alone = sum(_kelvo._circuit_size(Kelvo.compile(
        "\n".join(line for line in lines if "target(" not in line or f"/t{k}" in line),
        factorize=True).get_reactive_circuit())["nodes"] for k in range(3))
    together = _kelvo._circuit_size(factorized.get_reactive_circuit())["nodes"]
    assert together < 0.7 * alone, (together, alone)  # 50 against 78 nodes
    circuit, names = factorized.get_reactive_circuit(), factorized.get_names()
    rng = random.Random(3)
    for step in range(30):
        i = rng.randrange(len(names))
        if operation == "lift" and step % 5 == 0:
            circuit.lift_leaf(i)
        elif operation == "drop" and step % 5 == 0:
            circuit.drop_leaf(i, dag=step % 2 == 0)
        elif operation == "adapt" and step % 10 == 9:
            circuit.adapt(1.0, 3, True)
        value = [rng.uniform(0.05, 0.95)]
        for k in (enumerated, factorized):
            k.get_reactive_circuit().update_leaf(i, value, float(step))
        expected = enumerated.get_reactive_circuit().full_update()
        for token, v in circuit.update().items():
            np.testing.assert_allclose(v, expected[token], rtol=1e-9, err_msg=token)
        assert_same_values(expected, circuit.full_update())


NOISY_OR = "\n".join([f's{i} <- source("/s{i}", Probability).' for i in range(400)] +
                     [f"t <- P(0.7) if s{i}." for i in range(400)] + ['t -> target("/t").'])


def test_many_causes_compile_into_a_balanced_circuit():
    k = Kelvo.compile(NOISY_OR, factorize=True, update_threshold=0.0)
    circuit = k.get_reactive_circuit()
    names = k.get_names()
    for i, name in enumerate(names):  # sources at 0.2, causes at 0.7
        p = 0.2 if name.lstrip("-").startswith("s") else 0.7
        circuit.update_leaf(i, [1 - p if name.startswith("-") else p], 0.0)
    assert circuit.full_update()["/t"][0] == pytest.approx(1 - (1 - 0.2 * 0.7) ** 400, rel=1e-12)
    size = _kelvo._circuit_size(circuit)
    assert size["most_dependents"] <= 40, size  # about log2(400) levels, not a chain of 400
    k.make_writer("/s7").write([0.9], None)
    assert wait_until(lambda: k.get_values()[names.index("s7")][0] == 0.9)
    assert circuit.update()["/t"] == pytest.approx(circuit.full_update()["/t"], rel=1e-12)


INTERRUPT = """
import os, signal, sys, threading, time
from kelvo import Kelvo
n = int(sys.argv[2])
# A ring of overlapping pairs: too many models to enumerate and a long factorized compile.
text = "\\n".join([f's{i} <- source("/s{i}", Probability).' for i in range(n)] +
                  [f"t <- P(0.7) if s{i} and s{(i + j) % n}." for i in range(n) for j in (1, 2)] +
                  ['t -> target("/t").'])
threads = threading.active_count()
threading.Timer(1.0, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
start = time.monotonic()
try:
    Kelvo.compile(text, factorize=sys.argv[1] == "1")
    print("finished")
except KeyboardInterrupt:
    late = time.monotonic() - start - 1.0
    time.sleep(0.2)
    print("interrupted", late, threading.active_count() - threads)
"""


@pytest.mark.parametrize("factorize", [False, True])
def test_ctrl_c_stops_a_compile(tmp_path, factorize):
    script = tmp_path / "interrupt.py"
    script.write_text(INTERRUPT)
    done = subprocess.run([sys.executable, str(script), str(int(factorize)), "40"],
                          capture_output=True, text=True, timeout=120)
    words = done.stdout.split()
    assert words and words[0] == "interrupted", done.stdout + done.stderr
    late, extra_threads = float(words[1]), int(words[2])
    assert late < 0.5 and extra_threads == 0
