"""Random programs compiled by kelvo, checked target by target against the possible-worlds oracle
(tests/oracle), compiled by enumeration, factorized and in the automatic mode (which takes
both ways, by the number of a target's models): every program in LogProb and MaxProduct,
and in one of Fuzzy, Boolean, ProbGradient and CriticalExplanation by turns (all six with
ORACLE_ALL_SEMIRINGS=1), so that the run stays near a minute.

ORACLE_PROGRAMS (default 300), ORACLE_SEED (default 0) and ORACLE_MAX_WORLDS (default 2048)
choose the programs; ORACLE_OFF
(comma-separated generator feature names) switches features off to narrow a mismatch down.
`make oracle` runs thousands, in all six semirings.
"""

import os
from collections import Counter
from dataclasses import replace

import pytest

from oracle import evaluate, parse
from oracle.drive import SEMIRINGS, channel_kinds, check
from oracle.generate import features_from_environment, generate

PROGRAMS = int(os.environ.get("ORACLE_PROGRAMS", "300"))
SEED = int(os.environ.get("ORACLE_SEED", "0"))
# Worlds of non-zero weight per program: kelvo enumerates every stable model of each target, so
# this bounds the time of a compile (`make oracle` allows more).
MAX_WORLDS = int(os.environ.get("ORACLE_MAX_WORLDS", str(2 ** 11)))
SHOWN = 5  # the run stops after this many mismatching programs and prints them in full
ALL_SEMIRINGS = os.environ.get("ORACLE_ALL_SEMIRINGS") == "1"
BY_TURNS = SEMIRINGS[2:]

FEATURES = features_from_environment(os.environ)


def semirings_of(seed):
    return SEMIRINGS if ALL_SEMIRINGS else ("LogProb", "MaxProduct", BY_TURNS[seed % len(BY_TURNS)])


def clamped(text, values):
    """The values with every Probability source's value clamped into [0, 1]: a ProbGradient leaf
    keeps a written probability as it is, where the other semirings clamp it (see
    test_oracle_regressions), and the oracle clamps."""
    kinds = channel_kinds(text)
    return {channel: min(1.0, max(0.0, v)) if kinds[channel] == "Probability" else v
            for channel, v in values.items()}


def mismatches(seed, features, auto_modes):
    generated = generate(seed, features, max_worlds=MAX_WORLDS)
    expected = evaluate(generated.text, generated.values)
    found = []
    for semiring in semirings_of(seed):
        values = clamped(generated.text, generated.values) if semiring == "ProbGradient" else generated.values
        for factorize in (False, True, None):
            found += check(generated.text, values, semiring, expected, factorize=factorize,
                           modes=auto_modes if factorize is None else None)
    return found


def test_random_programs_match_the_oracle():
    features = FEATURES
    failed = {}
    auto_modes = Counter()
    for seed in range(SEED, SEED + PROGRAMS):
        if found := mismatches(seed, features, auto_modes):
            failed[seed] = found
            if len(failed) == SHOWN:
                break
    shown = "\n\n".join(f"seed {seed}:\n" + "\n".join(map(str, found)) for seed, found in failed.items())
    assert not failed, f"programs that differ from the oracle (seeds {list(failed)}):\n\n{shown}"
    # The automatic mode met targets on both sides of its budget.
    if PROGRAMS >= 20:
        assert auto_modes["enumerated"] and auto_modes["factorized"], auto_modes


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
    # The wind moves the least leaf of the best Fuzzy world (calm).
    return evaluate(SPRINKLER, {**values, "/rain": values["/rain"] + 1e-6, "/wind": [0.6 + 1e-6, 0.4 - 1e-6]})


def perturbed_probability(values):
    program = parse(SPRINKLER)
    program.clauses[0] = replace(program.clauses[0], probability=0.9 + 1e-6)
    return evaluate(program, values)


def falsified(values):
    """The values of a world with /wet false: Boolean values move only with a truth."""
    return evaluate(SPRINKLER, {**values, "/rain": 0.0, "/temp": 20.0})


# A small change of a rule's probability leaves the Fuzzy value alone (no leaf of a rule is the
# least one of the best world), and no small change moves a Boolean value.
PERTURBATIONS = ([(s, perturbed_value) for s in SEMIRINGS if s != "Boolean"] +
                 [(s, perturbed_probability) for s in SEMIRINGS if s not in ("Fuzzy", "Boolean")] +
                 [("Boolean", falsified)])


@pytest.mark.parametrize("semiring, perturb", PERTURBATIONS)
def test_a_wrong_oracle_answer_is_caught(semiring, perturb):
    assert check(SPRINKLER, SPRINKLER_VALUES, semiring) == []
    found = check(SPRINKLER, SPRINKLER_VALUES, semiring, perturb(SPRINKLER_VALUES))
    assert found and all(m.channel.startswith("/wet") for m in found)
    assert "rain <- source" in str(found[0]) and "'/rain': 0.3" in str(found[0])
