"""Possible-worlds evaluation: every assignment of the choices, its weight, and its stable model."""

import math
from dataclasses import dataclass
from itertools import groupby, product

from .ground import Grounding
from .parse import as_program


@dataclass(frozen=True)
class TargetValue:
    log_prob: float      # sum of the weights of the worlds where the target holds
    max_product: float   # largest weight of such a world (0 when there is none)

    def under(self, semiring):
        return self.log_prob if semiring == "LogProb" else self.max_product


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


def evaluate(program, values):
    """{target channel: TargetValue} for `program` (text or parsed) given {channel: written value}."""
    program = as_program(program)
    grounding = Grounding(program)
    bit = _Bits()
    strata = [[(bit(r.head), bit(*r.positive), bit(*r.negative)) for r in rules]
              for _, rules in groupby(grounding.rules, key=lambda r: grounding.strata.get(r.head.predicate, 0))]
    options = [[(weight, bit(*keys)) for weight, keys in choice]
               for choice in weighted_options(grounding.choices(values))]
    targets = [(channel, atom in grounding.certain_model, bit(atom)) for atom, channel in program.targets]
    sums = {channel: 0.0 for _, channel in program.targets}
    maxima = dict(sums)
    for world in product(*options):
        weight, true = 1.0, 0
        for w, keys in world:
            weight *= w
            true |= keys
        for rules in strata:
            true = _fixpoint(rules, true)
        for channel, certain, target in targets:
            if certain or true & target:
                sums[channel] += weight
                maxima[channel] = max(maxima[channel], weight)
    return {channel: TargetValue(sums[channel], maxima[channel]) for channel in sums}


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
