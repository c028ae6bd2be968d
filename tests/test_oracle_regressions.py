"""Hand-written programs with their expected numbers, worked out by hand: each is checked against
the oracle (so the oracle is right on them) and against kelvo. `fault` is the number of the
compiler fault a program once showed (None: a case that checks the oracle itself)."""

from dataclasses import dataclass
from typing import Optional

import pytest

from oracle import TargetValue, evaluate
from oracle.drive import check


@dataclass(frozen=True)
class Case:
    name: str
    fault: Optional[int]
    text: str
    values: dict
    expected: dict  # channel -> (LogProb, MaxProduct)


CASES = [
    # An unrelated lifted rule must not change /a; MaxProduct: a true, g true (0.8), cause(d1) true (0.7).
    Case("lifted rule beside an unrelated atom", 1,
         'drone(d1). a <- P(0.5). a -> target("/a"). g <- P(0.8). r(X) <- P(0.7) if drone(X) and g.',
         {}, {"/a": (0.5, 0.5 * 0.8 * 0.7)}),
    Case("source as a target", 2,
         'r <- source("/r", Probability). r -> target("/r").',
         {"/r": 0.3}, {"/r": (0.3, 0.3)}),
    Case("category as a target", 2,
         '{a, b, c} <- source("/w", Categorical). b -> target("/b").',
         {"/w": [0.5, 0.2, 0.3]}, {"/b": (0.2, 0.2)}),
    # A source used only as a target is still a choice: it weighs in the best explanation of /d.
    Case("source target counted in other targets' best explanation", 2,
         's <- source("/s", Probability). d <- P(0.95). d -> target("/d"). s -> target("/s").',
         {"/s": 0.7}, {"/d": (0.95, 0.95 * 0.7), "/s": (0.7, 0.7 * 0.95)}),
    Case("two-argument source", 6,
         'near(r1, r2) <- source("/near", Probability). close <- P(0.9) if near(r1, r2). '
         'close -> target("/close").',
         {"/near": 0.3}, {"/close": (0.27, 0.27)}),
    # Two clauses, two causes: 1 - 0.5 * 0.5; best explanation: one cause true, the other either way.
    Case("equal heads with renamed variables", 7,
         'robot(r1). q(X) <- P(0.5) if robot(X). q(Y) <- P(0.5) if robot(Y). q(r1) -> target("/q").',
         {}, {"/q": (0.75, 0.25)}),
    Case("a(b_c) is not a_b(c)", 8,
         'a(b_c) <- P(0.5). a_b(c) <- P(0.5). both if a(b_c) and a_b(c). both -> target("/both").',
         {}, {"/both": (0.25, 0.25)}),
    Case("stop is not stop(X)", 8,
         'robot(r1). stop <- P(0.3). stop(X) <- P(0.6) if robot(X). stop -> target("/stop").',
         {}, {"/stop": (0.3, 0.3 * 0.6)}),
    # stop(X) is grounded over the source atoms low(r1), low(r2); best: b1, cause(r1), b2, cause(r2).
    Case("variables bound only by source atoms", 10,
         'battery_low(r1) <- source("/b1", Probability). battery_low(r2) <- source("/b2", Probability). '
         'stop(X) <- P(0.7) if battery_low(X). stop(r1) -> target("/s1").',
         {"/b1": 0.4, "/b2": 0.9}, {"/s1": (0.7 * 0.4, 0.4 * 0.7 * 0.9 * 0.7)}),
    # A value equal to a threshold lies in the interval below it: `> 20` fails and `< 20` holds.
    Case("number on a threshold", None,
         'temp <- source("/t", Number). hot if temp > 20. cold if temp < 20. '
         'hot -> target("/hot"). cold -> target("/cold").',
         {"/t": 20.0}, {"/hot": (0.0, 0.0), "/cold": (1.0, 1.0)}),
    Case("probability above 1 is clamped", None,
         'rain <- source("/rain", Probability). wet <- P(0.9) if rain. wet -> target("/wet").',
         {"/rain": 1.5}, {"/wet": (0.9, 0.9)}),
    # Exactly one category holds: q holds for y and z; best explanation: z alone.
    Case("negated category", None,
         '{x, y, z} <- source("/w", Categorical). q if not x. q -> target("/q").',
         {"/w": [0.5, 0.2, 0.3]}, {"/q": (0.5, 0.3)}),
    # robot(X) binds X: one cause per robot, so the cause of hot(r2) weighs max(0.5, 0.5) in /h.
    Case("comparison through a variable", None,
         'temp(r1) <- source("/t", Number). robot(r1). robot(r2). '
         'hot(X) <- P(0.5) if robot(X) and temp(X) > 20. hot(r1) -> target("/h"). hot(r2) -> target("/h2").',
         {"/t": 25.0}, {"/h": (0.5, 0.5 * 0.5), "/h2": (0.0, 0.0)}),
    # broken(r2) keeps r2 out of the causes of go(X).
    Case("negated fact in a lifted rule", None,
         'robot(r1). robot(r2). broken(r2). s <- source("/s", Probability). '
         'go(X) <- P(0.5) if robot(X) and not broken(X) and s. go(r1) -> target("/g1"). go(r2) -> target("/g2").',
         {"/s": 0.4}, {"/g1": (0.2, 0.2), "/g2": (0.0, 0.0)}),
    Case("negation of a derived atom", None,
         's <- source("/s", Probability). a if s. b if not a. c <- P(0.5) if b. c -> target("/c").',
         {"/s": 0.4}, {"/c": (0.6 * 0.5, 0.6 * 0.5)}),
    # Every cause is a choice, related or not: MaxProduct multiplies in max(0.8, 0.2) for b.
    Case("unrelated cause in the best explanation", None,
         'a <- P(0.5). b <- P(0.8). a -> target("/a").',
         {}, {"/a": (0.5, 0.5 * 0.8)}),
]


def expected_values(case):
    return {channel: TargetValue(*pair) for channel, pair in case.expected.items()}


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.name)
def test_oracle_gives_the_worked_out_numbers(case):
    got = evaluate(case.text, case.values)
    assert got.keys() == case.expected.keys()
    for channel, value in expected_values(case).items():
        assert got[channel].log_prob == pytest.approx(value.log_prob, abs=1e-12), channel
        assert got[channel].max_product == pytest.approx(value.max_product, abs=1e-12), channel


def kelvo_case(case, semiring):
    return pytest.param(case, semiring, id=f"{case.name}-{semiring}")


@pytest.mark.parametrize("case, semiring", [kelvo_case(c, s) for c in CASES for s in ("LogProb", "MaxProduct")])
def test_kelvo_gives_the_worked_out_numbers(case, semiring):
    assert check(case.text, case.values, semiring, expected_values(case)) == []


# A ProbGradient leaf keeps a written probability as it is, by design: its slot 0 is the raw
# input and its derivative slot is that of the identity, so a learner sees the value it wrote.
# The oracle clamps written probabilities, so this one case does not apply there (/wet reads
# 1.5 * 0.9 = 1.35, not 0.9).
UNCLAMPED = pytest.mark.skip(reason="ProbGradient keeps written probabilities unclamped by design")


def other_semiring_case(case, semiring):
    marks = UNCLAMPED if semiring == "ProbGradient" and case.name == "probability above 1 is clamped" else ()
    return pytest.param(case, semiring, id=f"{case.name}-{semiring}", marks=marks)


@pytest.mark.parametrize("case, semiring", [other_semiring_case(c, s) for c in CASES
                                            for s in ("Fuzzy", "Boolean", "ProbGradient", "CriticalExplanation")])
def test_kelvo_matches_the_oracle_in_the_other_semirings(case, semiring):
    expected = evaluate(case.text, case.values)
    for factorize in (False, True):
        assert check(case.text, case.values, semiring, expected, factorize=factorize) == []


@dataclass(frozen=True)
class OtherSemirings:
    """A target's value in Fuzzy and Boolean, its derivatives by the named leaves, and the value
    of the least probable leaf of its best explanation."""
    fuzzy: float
    boolean: float
    gradient: dict
    critical: float


WORKED_OUT = [
    # The best world is z alone: its least leaf is z itself. d/dx: no world with x has q.
    ('{x, y, z} <- source("/w", Categorical). q if not x. q -> target("/q").', {"/w": [0.5, 0.2, 0.3]},
     "/q", OtherSemirings(0.3, 1.0, {"x": 0.0, "y": 1.0, "z": 1.0}, 0.3)),
    # Fuzzy: s with the cause (min 0.4) beats -s (0.4 too, but then d fails); Boolean: both leaves
    # of s are possible. d/ds is the cause, d/d-s nothing; best: s and the cause, least leaf s.
    ('s <- source("/s", Probability). d <- P(0.9) if s. d -> target("/d").', {"/s": 0.4},
     "/d", OtherSemirings(0.4, 1.0, {"s": 0.9, "-s": 0.0}, 0.4)),
    # A rule of probability above 0 always holds as a truth: `not a` is false in Boolean.
    ('a <- P(0.3). b if not a. b -> target("/b").', {}, "/b", OtherSemirings(0.7, 0.0, {}, 0.7)),
]


@pytest.mark.parametrize("text, values, channel, want", WORKED_OUT)
def test_oracle_gives_the_worked_out_numbers_in_the_other_semirings(text, values, channel, want):
    got = evaluate(text, values)[channel]
    assert got.fuzzy == pytest.approx(want.fuzzy, abs=1e-12)
    assert got.boolean == want.boolean
    for leaf, derivative in want.gradient.items():
        assert got.gradient.get(leaf, 0.0) == pytest.approx(derivative, abs=1e-12), leaf
    assert [least for least, _ in got.critical] == pytest.approx([want.critical], abs=1e-12)

