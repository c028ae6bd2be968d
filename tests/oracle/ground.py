"""Grounds a parsed program into the choices and ground rules that the possible worlds are made of.

Predicates are CERTAIN when facts and rules over certain predicates alone define them; the rest
(sources, categories, compared atoms, heads of probabilistic rules, and whatever depends on
them) are UNCERTAIN. The certain model is computed once; uncertain rules are grounded against
the POSSIBLE atoms, an over-approximation of what any world can make true.
"""

from dataclasses import dataclass
from itertools import product
from typing import Optional

from .parse import Atom, is_variable

PROBABILISTIC_KINDS = ("Probability", "Boolean")
NUMERIC_KINDS = ("Number", "Density")
THRESHOLD_TOLERANCE = 1e-12


@dataclass(frozen=True)
class Comparison:
    """The ground condition `source op threshold` of one world's interval choice."""

    source: Atom
    op: str
    threshold: float


@dataclass(frozen=True)
class Cause:
    """The independent cause of one probabilistic clause (and of one grounding of its head)."""

    clause: int
    args: tuple = ()


@dataclass(frozen=True)
class GroundRule:
    head: Atom
    positive: tuple      # Atom, Comparison or Cause keys that must hold
    negative: tuple      # Atoms that must not hold


@dataclass(frozen=True)
class Leaf:
    """The circuit leaf an option of a choice multiplies into its worlds: `key` is the leaf's name
    (a source, its complement `-source`, a category or an interval) or, for the cause of a rule,
    the Cause itself (or ("not", cause) for its complement); `value` the probability it holds;
    `truth` its value as a truth: above 0, but a rule's probability counts as a truth of its own,
    so that the complement of a rule of any probability above 0 is false."""

    key: object
    value: float
    truth: bool


@dataclass(frozen=True)
class Choice:
    """One independent choice: a list of (weight, keys made true) options, and the leaf of each."""

    name: str
    options: tuple
    leaves: tuple = ()


def interval_leaf(atom, k):
    """The name of the leaf of interval k of a numeric source."""
    return f"u_{'_'.join((atom.predicate, *atom.args))}_{k}"


def match(pattern, atom, binding):
    """The binding extended so that `pattern` equals the ground `atom`, or None."""
    if pattern.predicate != atom.predicate or len(pattern.args) != len(atom.args):
        return None
    extended = dict(binding)
    for term, value in zip(pattern.args, atom.args):
        if is_variable(term):
            if extended.setdefault(term, value) != value:
                return None
        elif term != value:
            return None
    return extended


def join(literals, candidates, binding=None):
    """Every binding under which each literal's atom matches one of `candidates(literal)`."""
    binding = binding or {}
    if not literals:
        yield binding
        return
    first, rest = literals[0], literals[1:]
    for atom in candidates(first):
        extended = match(first.atom, atom, binding)
        if extended is not None:
            yield from join(rest, candidates, extended)


def complete(binding, variables, constants):
    """Binds the variables `binding` leaves free to every combination of constants."""
    free = sorted(v for v in variables if v not in binding)
    for values in product(constants, repeat=len(free)):
        yield {**binding, **dict(zip(free, values))}


def clause_variables(clause):
    names = set(clause.head.variables)
    for literal in clause.body:
        names |= literal.atom.variables
    return names


class Grounding:
    """The choices and ground rules of a program, independent of the values written."""

    def __init__(self, program):
        self.program = program
        self.numeric_sources = [a for a, (kind, _) in program.sources.items() if kind in NUMERIC_KINDS]
        self.probabilistic_sources = [a for a, (kind, _) in program.sources.items()
                                      if kind in PROBABILISTIC_KINDS]
        self.category_atoms = [a for _, atoms in program.categoricals for a in atoms]
        self.constants = self._constants()
        self.uncertain = self._uncertain_predicates()
        self.strata = self._strata()
        self.certain_model = self._certain_model()
        self.possible = self._possible_atoms()
        self.domains = {i: self._domain(c) for i, c in enumerate(program.clauses)
                        if c.probability is not None and c.head.variables}
        self.rules = self._ground_rules()
        self.thresholds = self._thresholds()

    # --- predicates ---------------------------------------------------------------------------

    def _constants(self):
        found = set()
        for atom in [*self.program.sources, *self.category_atoms]:
            found.update(atom.args)
        for clause in self.program.clauses:
            if not clause.body:
                found.update(a for a in clause.head.args if not is_variable(a))
        return sorted(found)

    def _uncertain_predicates(self):
        uncertain = {a.predicate for a in [*self.program.sources, *self.category_atoms]}
        for clause in self.program.clauses:
            if clause.probability is not None:
                uncertain.add(clause.head.predicate)
            uncertain.update(l.atom.predicate for l in clause.body if l.is_comparison)
        changed = True
        while changed:
            changed = False
            for clause in self.program.clauses:
                if clause.head.predicate not in uncertain and any(
                        l.atom.predicate in uncertain for l in clause.body):
                    uncertain.add(clause.head.predicate)
                    changed = True
        return uncertain

    def _strata(self):
        """Stratum of every predicate: at least that of a positive dependency, above a negated one."""
        stratum = {}
        limit = len({c.head.predicate for c in self.program.clauses}) + 1
        changed = True
        while changed:
            changed = False
            for clause in self.program.clauses:
                need = max((stratum.get(l.atom.predicate, 0) + (1 if l.negated else 0)
                            for l in clause.body), default=0)
                if need > stratum.get(clause.head.predicate, 0):
                    if need > limit:
                        raise ValueError("program is not stratified (negation in a cycle)")
                    stratum[clause.head.predicate] = need
                    changed = True
        return stratum

    def is_certain(self, literal):
        return literal.atom.predicate not in self.uncertain

    # --- the certain model and the possible atoms -----------------------------------------------

    def _by_stratum(self, clauses):
        return sorted(clauses, key=lambda c: self.strata.get(c.head.predicate, 0))

    def _certain_model(self):
        model = set()
        clauses = self._by_stratum(c for c in self.program.clauses if c.head.predicate not in self.uncertain)
        for level in sorted({self.strata.get(c.head.predicate, 0) for c in clauses}):
            layer = [c for c in clauses if self.strata.get(c.head.predicate, 0) == level]
            changed = True
            while changed:
                changed = False
                for clause in layer:
                    for head in self._certain_heads(clause, model):
                        if head not in model:
                            model.add(head)
                            changed = True
        return model

    def _certain_heads(self, clause, model):
        positive = [l for l in clause.body if not l.negated]
        negative = [l for l in clause.body if l.negated]
        for found in join(positive, lambda l: model):
            for binding in complete(found, clause_variables(clause), self.constants):
                if all(l.atom.substitute(binding) not in model for l in negative):
                    yield clause.head.substitute(binding)

    def _candidates(self, possible):
        """What a positive literal may match: numeric sources for a comparison, else possible atoms."""
        return lambda l: self.numeric_sources if l.is_comparison else possible

    def _bindings(self, clause, possible):
        """Bindings that make every positive literal possible and every negated certain one false."""
        positive = [l for l in clause.body if not l.negated]
        negated_certain = [l for l in clause.body if l.negated and self.is_certain(l)]
        for found in join(positive, self._candidates(possible)):
            for binding in complete(found, clause_variables(clause), self.constants):
                if all(l.atom.substitute(binding) not in self.certain_model for l in negated_certain):
                    yield binding

    def _possible_atoms(self):
        possible = set(self.certain_model) | set(self.probabilistic_sources) | set(self.category_atoms)
        uncertain_clauses = [c for c in self.program.clauses if c.head.predicate in self.uncertain]
        changed = True
        while changed:
            changed = False
            for clause in uncertain_clauses:
                for binding in list(self._bindings(clause, possible)):
                    head = clause.head.substitute(binding)
                    if head not in possible:
                        possible.add(head)
                        changed = True
        return possible

    def _domain(self, clause):
        """The head groundings of a probabilistic clause with variables: one cause each."""
        positive_certain = [l for l in clause.body if not l.negated and self.is_certain(l)]
        negated_certain = [l for l in clause.body if l.negated and self.is_certain(l)]
        bound = set().union(*(l.atom.variables for l in positive_certain))
        needed = set(clause.head.variables).union(*(l.atom.variables for l in negated_certain))
        if needed <= bound:
            literals = positive_certain
        else:
            literals = [l for l in clause.body if not l.negated]
        domain = set()
        for found in join(literals, self._candidates(self.possible)):
            for binding in complete(found, needed, self.constants):
                if all(l.atom.substitute(binding) not in self.certain_model for l in negated_certain):
                    domain.add(clause.head.substitute(binding).args)
        return domain

    # --- ground rules and choices ------------------------------------------------------------------

    def _ground_rules(self):
        rules = []
        for index, clause in enumerate(self.program.clauses):
            if clause.head.predicate in self.uncertain:
                rules.extend(self._ground_clause(index, clause))
        return sorted(rules, key=lambda r: self.strata.get(r.head.predicate, 0))

    def _ground_clause(self, index, clause):
        seen = set()
        for binding in self._bindings(clause, self.possible):
            head = clause.head.substitute(binding)
            positive, negative = [], []
            if clause.probability is not None:
                if clause.head.variables:
                    if head.args not in self.domains[index]:
                        continue
                    positive.append(Cause(index, head.args))
                else:
                    positive.append(Cause(index))
            for literal in clause.body:
                atom = literal.atom.substitute(binding)
                if literal.is_comparison:
                    positive.append(Comparison(atom, literal.op, literal.threshold))
                elif self.is_certain(literal):
                    continue  # already checked against the certain model
                elif literal.negated:
                    negative.append(atom)
                else:
                    positive.append(atom)
            rule = GroundRule(head, tuple(positive), tuple(negative))
            if rule not in seen:
                seen.add(rule)
                yield rule

    def _thresholds(self):
        """Sorted, deduplicated thresholds of every numeric source that some comparison uses."""
        found = {}
        for clause in self.program.clauses:
            for literal in clause.body:
                if literal.is_comparison:
                    for source in self.numeric_sources:
                        if match(literal.atom, source, {}) is not None:
                            found.setdefault(source, []).append(literal.threshold)
        thresholds = {}
        for source, values in found.items():
            unique = []
            for t in sorted(values):
                if not unique or t - unique[-1] > THRESHOLD_TOLERANCE:
                    unique.append(t)
            thresholds[source] = unique
        return thresholds

    def used_probabilistic_sources(self):
        """Probability and Boolean sources that a clause body or a target mentions."""
        patterns = [l.atom for c in self.program.clauses for l in c.body if not l.is_comparison]
        patterns += [atom for atom, _ in self.program.targets]
        return [s for s in self.probabilistic_sources if any(match(p, s, {}) is not None for p in patterns)]

    def choices(self, values):
        """The independent choices for the written `values` (channel -> value)."""
        sources = self.program.sources
        choices = []
        for atom in self.used_probabilistic_sources():
            kind, channel = sources[atom]
            v = float(values[channel]) if kind == "Boolean" else min(1.0, max(0.0, float(values[channel])))
            choices.append(Choice(str(atom), ((v, (atom,)), (1.0 - v, ())),
                                  (Leaf(str(atom), v, v > 0), Leaf(f"-{atom}", 1.0 - v, 1.0 - v > 0))))
        for atom, thresholds in self.thresholds.items():
            choices.append(self._interval_choice(atom, thresholds, float(values[sources[atom][1]])))
        for channel, atoms in self.program.categoricals:
            weights = [float(p) for p in values[channel]]
            choices.append(Choice(channel, tuple((w, (a,)) for w, a in zip(weights, atoms)),
                                  tuple(Leaf(str(a), w, w > 0) for w, a in zip(weights, atoms))))
        for index, clause in enumerate(self.program.clauses):
            if clause.probability is None:
                continue
            p = clause.probability
            groundings = sorted(self.domains[index]) if clause.head.variables else [()]
            for args in groundings:
                cause = Cause(index, args)
                choices.append(Choice(f"cause {index} {args}", ((p, (cause,)), (1.0 - p, ())),
                                      (Leaf(cause, p, p > 0), Leaf(("not", cause), 1.0 - p, not p > 0))))
        return choices

    def _interval_choice(self, atom, thresholds, x):
        """Interval k covers (T[k-1], T[k]]: a value equal to a threshold lies in the interval below."""
        comparisons = {key for rule in self.rules for key in rule.positive
                       if isinstance(key, Comparison) and key.source == atom}
        bounds = [float("-inf"), *thresholds, float("inf")]
        options = []
        for k in range(len(thresholds) + 1):
            weight = 1.0 if bounds[k] < x <= bounds[k + 1] else 0.0
            holding = tuple(c for c in comparisons if self._holds_in_interval(c, thresholds, k))
            options.append((weight, holding))
        leaves = tuple(Leaf(interval_leaf(atom, k), weight, weight > 0) for k, (weight, _) in enumerate(options))
        return Choice(str(atom), tuple(options), leaves)

    @staticmethod
    def _holds_in_interval(comparison, thresholds, k):
        """`> t` holds in the intervals above t, `< t` in those at or below it."""
        j = next(i for i, t in enumerate(thresholds) if abs(t - comparison.threshold) <= THRESHOLD_TOLERANCE)
        return k > j if comparison.op == ">" else k <= j
