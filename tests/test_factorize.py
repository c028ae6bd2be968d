"""Factorized compilation (`factorize=True`) against enumeration: the same leaves and the same
target values in every semiring, for random programs and arbitrary leaf values."""

import random

import numpy as np
import pytest

from kelvo import Kelvo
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
