"""Random programs compiled by kelvo, checked target by target against the possible-worlds oracle
(tests/oracle) in LogProb and MaxProduct, compiled by enumeration and factorized.

ORACLE_PROGRAMS (default 300), ORACLE_SEED (default 0) and ORACLE_MAX_WORLDS (default 2048)
choose the programs; ORACLE_OFF
(comma-separated generator feature names) switches features off to narrow a mismatch down.
`make oracle` runs thousands.
"""

import os
from dataclasses import replace

import pytest

from oracle import evaluate, parse
from oracle.drive import SEMIRINGS, check
from oracle.generate import features_from_environment, generate

PROGRAMS = int(os.environ.get("ORACLE_PROGRAMS", "300"))
SEED = int(os.environ.get("ORACLE_SEED", "0"))
# Worlds of non-zero weight per program: kelvo enumerates every stable model of each target, so
# this bounds the time of a compile (`make oracle` allows more).
MAX_WORLDS = int(os.environ.get("ORACLE_MAX_WORLDS", str(2 ** 11)))
SHOWN = 5  # the run stops after this many mismatching programs and prints them in full

FEATURES = features_from_environment(os.environ)


def mismatches(seed, features):
    generated = generate(seed, features, max_worlds=MAX_WORLDS)
    expected = evaluate(generated.text, generated.values)
    return [m for semiring in SEMIRINGS for factorize in (False, True)
            for m in check(generated.text, generated.values, semiring, expected, factorize=factorize)]


def test_random_programs_match_the_oracle():
    features = FEATURES
    failed = {}
    for seed in range(SEED, SEED + PROGRAMS):
        if found := mismatches(seed, features):
            failed[seed] = found
            if len(failed) == SHOWN:
                break
    shown = "\n\n".join(f"seed {seed}:\n" + "\n".join(map(str, found)) for seed, found in failed.items())
    assert not failed, f"programs that differ from the oracle (seeds {list(failed)}):\n\n{shown}"


SPRINKLER = """
rain <- source("/rain", Probability).
temp <- source("/temp", Number).
{calm, windy} <- source("/wind", Categorical).
wet <- P(0.9) if rain.
wet <- P(0.8) if temp > 25 and not windy.
wet -> target("/wet").
"""
SPRINKLER_VALUES = {"/rain": 0.3, "/temp": 30.0, "/wind": [0.6, 0.4]}


def perturbed_value(values):
    return evaluate(SPRINKLER, {**values, "/rain": values["/rain"] + 1e-6})


def perturbed_probability(values):
    program = parse(SPRINKLER)
    program.clauses[0] = replace(program.clauses[0], probability=0.9 + 1e-6)
    return evaluate(program, values)


@pytest.mark.parametrize("semiring", SEMIRINGS)
@pytest.mark.parametrize("perturb", [perturbed_value, perturbed_probability])
def test_a_wrong_oracle_answer_is_caught(semiring, perturb):
    assert check(SPRINKLER, SPRINKLER_VALUES, semiring) == []
    found = check(SPRINKLER, SPRINKLER_VALUES, semiring, perturb(SPRINKLER_VALUES))
    assert [m.channel for m in found] == ["/wet"]
    assert "rain <- source" in str(found[0]) and "'/rain': 0.3" in str(found[0])
