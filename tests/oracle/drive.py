"""Runs a generated program through kelvo and compares its targets with the oracle's."""

import time
from dataclasses import dataclass

import kelvo

from .ground import Grounding
from .parse import as_program
from .worlds import evaluate

TOLERANCE = 1e-9
SEMIRINGS = ("LogProb", "MaxProduct")


def channel_kinds(text):
    """Channel -> Probability, Boolean, Number, Density or Categorical."""
    parsed = as_program(text)
    kinds = {channel: kind for kind, channel in parsed.sources.values()}
    kinds.update((channel, "Categorical") for channel, _ in parsed.categoricals)
    return kinds


def write_values(program, text, values):
    kinds = channel_kinds(text)
    for channel, value in values.items():
        kind = kinds[channel]
        if kind == "Categorical":
            program.make_categorical_writer(channel).write(list(value), None)
        elif kind == "Boolean":
            program.make_writer(channel).write(bool(value), None)
        else:
            program.make_writer(channel).write([float(value)], None)


def leaf_names(atom):
    """The names a leaf of `atom` may carry: the atom as written (one space after each comma)
    or without spaces."""
    return {str(atom), str(atom).replace(",", ", ")}


def expected_leaves(text, values):
    """Leaf name -> the value a reader stores once it has applied the written values."""
    parsed = as_program(text)
    thresholds = Grounding(parsed).thresholds
    leaves = {}
    for atom, (kind, channel) in parsed.sources.items():
        if channel not in values:
            continue
        if kind in ("Probability", "Boolean"):
            v = min(1.0, max(0.0, float(values[channel])))
            for name in leaf_names(atom):
                leaves[name], leaves["-" + name] = v, 1.0 - v
        elif atom in thresholds:
            bounds = [float("-inf"), *thresholds[atom], float("inf")]
            x = float(values[channel])
            stem = "_".join((atom.predicate, *atom.args))
            for k in range(len(bounds) - 1):
                leaves[f"u_{stem}_{k}"] = 1.0 if bounds[k] < x <= bounds[k + 1] else 0.0
    for channel, atoms in parsed.categoricals:
        if channel in values:
            leaves.update((name, float(p)) for a, p in zip(atoms, values[channel]) for name in leaf_names(a))
    return leaves


def settle(program, text, values, timeout=5.0):
    """Waits until the reader threads have applied the written values; returns the source leaves
    still not holding theirs when the deadline passed ({} once settled)."""
    if hasattr(program, "sync"):
        program.sync()
        return {}
    want = expected_leaves(text, values)
    deadline = time.monotonic() + timeout
    while True:
        current = dict(zip(program.get_names(), (v[0] for v in program.get_values())))
        stale = {name: (v, current[name]) for name, v in want.items()
                 if name in current and not abs(current[name] - v) < 1e-12}
        if not stale or time.monotonic() > deadline:
            return stale
        time.sleep(0.0005)


def kelvo_targets(program, text, values):
    """Writes the values, waits for the readers, and returns ({target channel: value}, the source
    leaves that never received their value)."""
    write_values(program, text, values)
    stale = settle(program, text, values)
    result = program.get_reactive_circuit().full_update()
    return {channel: float(value[0]) for channel, value in result.items()}, stale


@dataclass
class Mismatch:
    text: str
    values: dict
    semiring: str  # with " factorized" for a factorized compile
    channel: str
    expected: float
    got: object      # a float, None when the target is missing, or the compile error

    def __str__(self):
        return (f"{self.semiring} {self.channel}: oracle {self.expected!r}, kelvo {self.got!r}\n"
                f"{self.text.rstrip()}\n# written: {self.values!r}")


def compare(text, values, semiring, expected, got):
    """Mismatches between the oracle's {channel: TargetValue} and kelvo's {channel: float}."""
    found = []
    for channel, value in expected.items():
        want = value.under(semiring)
        have = got.get(channel)
        if have is None or not abs(have - want) <= TOLERANCE:
            found.append(Mismatch(text, values, semiring, channel, want, have))
    return found


def check(text, values, semiring, expected=None, factorize=False):
    """Compiles `text` under `semiring` (factorized or by enumeration), writes `values`, and lists
    the mismatches of its targets with `expected` ({channel: TargetValue}, by default the
    oracle's for the same program)."""
    expected = expected if expected is not None else evaluate(text, values)
    try:
        # A threshold of 0 applies every written value exactly: the default one (1e-3) lets a
        # reader skip a change smaller than that, which the comparison would see.
        program = kelvo.Kelvo.compile(text, semiring=semiring, update_threshold=0.0, factorize=factorize)
    except (RuntimeError, ValueError, kelvo._kelvo.InternalError) as error:
        return [Mismatch(text, values, semiring, "(compile)", float("nan"), f"error: {error}")]
    got, stale = kelvo_targets(program, text, values)
    found = compare(text, values, semiring, expected, got)
    if factorize:
        for mismatch in found:
            mismatch.semiring += " factorized"
    if stale:
        found.append(Mismatch(text, values, semiring, "(leaves never written)", float("nan"), stale))
    return found
