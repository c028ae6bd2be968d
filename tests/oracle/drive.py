"""Runs a generated program through kelvo and compares its targets with the oracle's."""

import time
from dataclasses import dataclass

import kelvo

from .ground import Grounding, interval_leaf
from .parse import as_program
from .worlds import SCALAR_SEMIRINGS, evaluate

TOLERANCE = 1e-9
SEMIRINGS = ("LogProb", "MaxProduct", "Fuzzy", "Boolean", "ProbGradient", "CriticalExplanation")
VALUE_SIZE = {"CriticalExplanation": 4}  # one cell: probability, best explanation, its critical leaf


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
            for k in range(len(bounds) - 1):
                leaves[interval_leaf(atom, k)] = 1.0 if bounds[k] < x <= bounds[k + 1] else 0.0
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
    """Writes the values, waits for the readers, and returns ({target channel: value vector}, the
    source leaves that never received their value)."""
    write_values(program, text, values)
    stale = settle(program, text, values)
    result = program.get_reactive_circuit().full_update()
    return {channel: [float(x) for x in value] for channel, value in result.items()}, stale


@dataclass
class Mismatch:
    text: str
    values: dict
    semiring: str  # with " factorized" for a factorized compile
    channel: str
    expected: object  # a float (or what the oracle has for a derivative or a critical leaf)
    got: object       # likewise, None when the target is missing, or the compile error

    def __str__(self):
        return (f"{self.semiring} {self.channel}: oracle {self.expected!r}, kelvo {self.got!r}\n"
                f"{self.text.rstrip()}\n# written: {self.values!r}")


def close(want, have):
    return have == want or abs(have - want) <= TOLERANCE * max(1.0, abs(want))


def named_leaves(text):
    """The leaf names the oracle knows by name: sources and their complements, categories and
    intervals. Every other leaf of a compiled program is the cause of a rule (or its complement)."""
    grounding = Grounding(as_program(text))
    names = set()
    for atom in grounding.probabilistic_sources:
        names |= {str(atom), f"-{atom}"}
    names.update(str(atom) for atom in grounding.category_atoms)
    names.update(interval_leaf(atom, k) for atom, bounds in grounding.thresholds.items()
                 for k in range(len(bounds) + 1))
    return names


def leaf_key(name):
    """A compiled leaf's name as the oracle writes it (no space after a comma)."""
    return name.replace(", ", ",")


def gradient_differences(value, have, names, known):
    """(what, expected, got) for the probability and each derivative of a ProbGradient value. The
    derivatives by the causes of rules, which the oracle does not name, are compared as sorted
    lists, padded with zeros (a cause in no world of the target)."""
    found = [("value", value.log_prob, have[0])] if not close(value.log_prob, have[0]) else []
    ours = [(leaf_key(name), have[1 + i]) for i, name in enumerate(names)]
    causes_got = sorted(d for key, d in ours if key not in known)
    causes_want = sorted(d for key, d in value.gradient.items() if not isinstance(key, str))
    width = max(len(causes_got), len(causes_want))
    causes_got = sorted(causes_got + [0.0] * (width - len(causes_got)))
    causes_want = sorted(causes_want + [0.0] * (width - len(causes_want)))
    for key, d in ours:
        if key in known and not close(value.gradient.get(key, 0.0), d):
            found.append((f"d/d {key}", value.gradient.get(key, 0.0), d))
    if not all(close(w, g) for w, g in zip(causes_want, causes_got)):
        found.append(("d/d causes", causes_want, causes_got))
    return found


def critical_differences(value, have, names, known):
    """(what, expected, got) for a CriticalExplanation cell: probability, best explanation, and its
    critical leaf, which must be a least probable leaf of one of the best explanations."""
    p, best, tag, weight = have[:4]
    found = [(what, want, got) for what, want, got in (("probability", value.log_prob, p),
                                                         ("best", value.max_product, best))
             if not close(want, got)]
    if value.max_product == 0.0 or found:
        return found
    key = leaf_key(names[int(tag)]) if 0 <= tag < len(names) else None

    def names_a_candidate(least, keys):
        if least == float("inf"):
            return weight == float("inf")
        held = key in keys if key in known else any(not isinstance(k, str) for k in keys)
        return key is not None and held and close(least, weight)

    if not any(names_a_candidate(least, keys) for least, keys in value.critical):
        found.append(("critical leaf", [(least, sorted(map(str, keys))) for least, keys in value.critical],
                      (key, weight)))
    return found


def differences(semiring, value, have, names, known):
    if semiring == "ProbGradient":
        return gradient_differences(value, have, names, known)
    if semiring == "CriticalExplanation":
        return critical_differences(value, have, names, known)
    want = value.under(semiring)
    return [] if close(want, have[0]) else [("value", want, have[0])]


def compare(text, values, semiring, expected, got, names=()):
    """Mismatches between the oracle's {channel: TargetValue} and kelvo's {channel: value vector};
    `names` are the compiled program's leaf names, in order."""
    known = named_leaves(text)
    found = []
    for channel, value in expected.items():
        have = got.get(channel)
        if have is None:
            want = value.under(semiring) if semiring in SCALAR_SEMIRINGS else value.log_prob
            found.append(Mismatch(text, values, semiring, channel, want, None))
            continue
        for what, want, got_value in differences(semiring, value, have, names, known):
            label = channel if what == "value" else f"{channel} {what}"
            found.append(Mismatch(text, values, semiring, label, want, got_value))
    return found


MODE_NAMES = {False: "", True: " factorized", None: " auto"}


def check(text, values, semiring, expected=None, factorize=False, modes=None):
    """Compiles `text` under `semiring` (by enumeration, factorized, or with factorize=None, the
    automatic choice per target), writes `values`, and lists the mismatches of its targets with
    `expected` ({channel: TargetValue}, by default the oracle's for the same program). `modes`,
    a Counter, counts how the targets were compiled."""
    expected = expected if expected is not None else evaluate(text, values)
    try:
        # A threshold of 0 applies every written value exactly: the default one (1e-3) lets a
        # reader skip a change smaller than that, which the comparison would see. The generated
        # programs can hold positive loops, which cannot be factorized: in automatic mode a
        # max_models lets such a target past the budget be enumerated.
        program = kelvo.Kelvo.compile(text, semiring=semiring, value_size=VALUE_SIZE.get(semiring, 1),
                                      update_threshold=0.0, factorize=factorize,
                                      max_models=None if factorize is not None else 1 << 20)
    except (RuntimeError, ValueError, kelvo._kelvo.InternalError) as error:
        return [Mismatch(text, values, semiring + MODE_NAMES[factorize], "(compile)", float("nan"),
                         f"error: {error}")]
    if modes is not None:
        modes.update(r["mode"] for r in kelvo._kelvo._compile_report(program))
    got, stale = kelvo_targets(program, text, values)
    found = compare(text, values, semiring, expected, got, program.get_names())
    for mismatch in found:
        mismatch.semiring += MODE_NAMES[factorize]
    if stale:
        found.append(Mismatch(text, values, semiring, "(leaves never written)", float("nan"), stale))
    return found
