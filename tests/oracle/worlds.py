"""Possible-worlds evaluation: every assignment of the choices, its weight, and its stable model."""

import math
from collections import defaultdict
from dataclasses import dataclass
from itertools import groupby
from typing import Optional

from .ground import Grounding
from .parse import as_program


SCALAR_SEMIRINGS = ("LogProb", "MaxProduct", "Fuzzy", "Boolean")
BEST_TIE = 1e-12  # explanations this close (relatively) to the best one tie with it


@dataclass(frozen=True)
class TargetValue:
    """A target under every semiring, over the worlds where it holds; each world multiplies one
    leaf per choice (see Leaf)."""

    log_prob: float      # sum of the weights of the worlds
    max_product: float   # largest weight of such a world (0 when there is none)
    fuzzy: Optional[float] = None    # largest least leaf value of a world
    boolean: Optional[float] = None  # 1 when some world has only true leaves, else 0
    # The derivative of log_prob by each leaf's value, the leaves taken as independent variables
    # (a complement leaf too): the worlds with that leaf, without its factor.
    gradient: Optional[dict] = None
    # For each world that ties for max_product: its least leaf value, and the keys of the leaves
    # that hold it (the critical leaf of the best explanation is one of them).
    critical: tuple = ()

    def under(self, semiring):
        return {"LogProb": self.log_prob, "MaxProduct": self.max_product,
                "Fuzzy": self.fuzzy, "Boolean": self.boolean}[semiring]


class _Worlds:
    """Adds up the worlds of one target, in every semiring at once."""

    def __init__(self):
        self.log_prob = self.max_product = self.fuzzy = self.boolean = 0.0
        self.gradient = defaultdict(float)
        self.explanations = []  # (weight, least leaf value, keys of the leaves of that value)

    def add(self, weight, leaves, zero):
        """One world: `weight` multiplies its leaves but `zero`, its one leaf of value 0 if any."""
        if zero is not None:
            self.gradient[zero.key] += weight
            return
        self.log_prob += weight
        self.max_product = max(self.max_product, weight)
        self.fuzzy = max(self.fuzzy, min((leaf.value for leaf in leaves), default=1.0))
        if all(leaf.truth for leaf in leaves):
            self.boolean = 1.0
        for leaf in leaves:
            self.gradient[leaf.key] += weight / leaf.value
        least = min((leaf.value for leaf in leaves), default=math.inf)
        self.explanations.append((weight, least, frozenset(l.key for l in leaves if l.value == least)))

    def value(self):
        best = self.max_product * (1.0 - BEST_TIE)
        critical = tuple((least, keys) for weight, least, keys in self.explanations if weight >= best)
        return TargetValue(self.log_prob, self.max_product, self.fuzzy, self.boolean, dict(self.gradient),
                           critical)


def weighted_options(choices):
    """The options of every choice, without those of weight 0 (they add nothing to a sum or a max)."""
    return [[option for option in choice.options if option[0] != 0.0] for choice in choices]


def world_count(program, values):
    """How many worlds of non-zero weight `evaluate` enumerates."""
    choices = Grounding(as_program(program)).choices(values)
    return math.prod(len(options) for options in weighted_options(choices))


class _Bits:
    """One bit per key of a grounding, so that a world is an int and a rule a pair of masks."""

    def __init__(self):
        self.bits = {}

    def __call__(self, *keys):
        mask = 0
        for key in keys:
            mask |= 1 << self.bits.setdefault(key, len(self.bits))
        return mask


def _worlds(choices, bit):
    """(weight, true keys, leaves, zero leaf) of every world with at most one option of weight 0:
    the others add nothing in any semiring, and that one only to the derivative by its leaf, so
    the weight leaves it out."""
    worlds = [(1.0, 0, (), None)]
    for choice in choices:
        options = [(weight, bit(*keys), leaf) for (weight, keys), leaf in zip(choice.options, choice.leaves)]
        extended = []
        for weight, true, leaves, zero in worlds:
            for w, keys, leaf in options:
                if w != 0.0:
                    extended.append((weight * w, true | keys, (*leaves, leaf), zero))
                elif zero is None:
                    extended.append((weight, true | keys, (*leaves, leaf), leaf))
        worlds = extended
    return worlds


def evaluate(program, values):
    """{target channel: TargetValue} for `program` (text or parsed) given {channel: written value}."""
    program = as_program(program)
    grounding = Grounding(program)
    bit = _Bits()
    strata = [[(bit(r.head), bit(*r.positive), bit(*r.negative)) for r in rules]
              for _, rules in groupby(grounding.rules, key=lambda r: grounding.strata.get(r.head.predicate, 0))]
    worlds = _worlds(grounding.choices(values), bit)
    targets = [(channel, atom in grounding.certain_model, bit(atom)) for atom, channel in program.targets]
    sums = {channel: _Worlds() for _, channel in program.targets}
    for weight, true, leaves, zero in worlds:
        for rules in strata:
            true = _fixpoint(rules, true)
        for channel, certain, target in targets:
            if certain or true & target:
                sums[channel].add(weight, leaves, zero)
    return {channel: worlds.value() for channel, worlds in sums.items()}


def _fixpoint(rules, true):
    """The atoms of one stratum that its rules derive from `true` (a rule fires when all its
    positive keys hold and none of its negated atoms does)."""
    changed = True
    while changed:
        changed = False
        for head, positive, negative in rules:
            if not true & head and true & positive == positive and not true & negative:
                true |= head
                changed = True
    return true
