"""Seeded random small Kelvo programs, with random values for their sources.

Every feature can be switched off (Features(...), or ORACLE_OFF="a,b" through
features_from_environment) to narrow a failure down to the construct that causes it.
"""

import random
from dataclasses import dataclass, fields, replace

from .worlds import world_count

THRESHOLDS = (5.0, 10.0, 20.0, 25.5, 30.0)
CONSTANTS = ("d1", "d2")


@dataclass(frozen=True)
class Features:
    probability_sources: bool = True
    boolean_sources: bool = True
    number_sources: bool = True          # comparisons with one or two thresholds
    categorical_sources: bool = True
    probabilistic_rules: bool = True     # `d <- P(p) if ...` with a ground head
    plain_rules: bool = True             # `d if ...`
    negation: bool = True                # `not x` of a lower stratum
    chains: bool = True                  # derived atoms in the bodies of later rules
    lifted_rules: bool = True            # facts and `r(X) <- P(p) if drone(X)`
    derived_in_lifted_body: bool = True  # `r(X) <- P(p) if drone(X) and g`
    lifted_comparisons: bool = True      # `hot(X) <- P(p) if drone(X) and temp(X) > 20`
    source_bound_variables: bool = True  # `stop(X) <- P(p) if low(X)`, low(d1) a source
    two_argument_atoms: bool = True      # `near(X, Y) <- P(p) if link(X, Y)`
    two_argument_sources: bool = True    # `seen(d1, d2) <- source(...)`
    duplicate_heads: bool = True         # two P rules with one head (or heads renamed)
    name_clashes: bool = True            # `u <- P(p)` beside `u(X)`; `u(v_w)` beside `u_v(w)`
    clamped_values: bool = True          # Probability values written outside [0, 1]
    target_sources: bool = True
    target_categories: bool = True

    @classmethod
    def names(cls):
        return [f.name for f in fields(cls)]

    def without(self, *names):
        unknown = set(names) - set(self.names())
        if unknown:
            raise ValueError(f"unknown generator features: {sorted(unknown)}")
        return replace(self, **{n: False for n in names})


@dataclass
class Generated:
    text: str
    values: dict           # channel -> value to write (float, bool or list of floats)


class _Builder:
    def __init__(self, rng, features):
        self.rng = rng
        self.f = features
        self.lines = []
        self.values = {}
        self.pool = []          # ground literal texts usable positively (sources, categories, derived)
        self.negatable = []     # atoms that `not` may take (everything in the pool but comparisons)
        self.targetable = []    # derived ground atoms
        self.source_targets = []    # Probability sources that may be targets
        self.category_targets = []  # categories that may be targets
        self.names = 0
        self.channels = 0

    # --- small helpers ---------------------------------------------------------------------------

    def name(self, prefix):
        self.names += 1
        return f"{prefix}{self.names}"

    def channel(self):
        self.channels += 1
        return f"/s{self.channels}"

    def probability(self):
        return self.rng.choice((0.1, 0.25, 0.3, 0.5, 0.6, 0.7, 0.75, 0.9, 0.95))

    def offer(self, atom, negatable=True):
        self.pool.append(atom)
        if negatable:
            self.negatable.append(atom)

    def body(self, size):
        """`size` literals from the pool (some negated), joined by `and` or `, `."""
        literals = []
        for _ in range(size):
            if self.f.negation and self.negatable and self.rng.random() < 0.3:
                literals.append("not " + self.rng.choice(self.negatable))
            elif self.pool:
                literals.append(self.rng.choice(self.pool))
        literals = list(dict.fromkeys(literals))
        return (" and " if self.rng.random() < 0.7 else ", ").join(literals)

    # --- sources ---------------------------------------------------------------------------------

    def probability_source(self, atom=None):
        atom = atom or self.name("s")
        channel = self.channel()
        self.lines.append(f'{atom} <- source("{channel}", Probability).')
        value = self.rng.random()
        if self.f.clamped_values and self.rng.random() < 0.15:
            value = self.rng.choice((-0.25, 1.5))
        elif self.rng.random() < 0.1:
            value = self.rng.choice((0.0, 1.0))
        self.values[channel] = value
        return atom

    def boolean_source(self):
        atom, channel = self.name("b"), self.channel()
        self.lines.append(f'{atom} <- source("{channel}", Boolean).')
        self.values[channel] = self.rng.random() < 0.5
        return atom

    def number_source(self):
        atom, channel = self.name("n"), self.channel()
        self.lines.append(f'{atom} <- source("{channel}", Number).')
        thresholds = self.rng.sample(THRESHOLDS, self.rng.choice((1, 2)))
        # Values on a threshold check which interval it belongs to.
        value = self.rng.choice([*thresholds, *(t + self.rng.choice((-0.5, 0.5)) for t in thresholds)])
        self.values[channel] = float(value)
        for t in thresholds:
            self.pool.append(f"{atom} {self.rng.choice('<>')} {t:g}")
        return atom

    def categorical_source(self):
        group = self.name("k")
        atoms = [f"{group}{c}" for c in "xyz"[: self.rng.choice((2, 3))]]
        channel = self.channel()
        self.lines.append(f'{{{", ".join(atoms)}}} <- source("{channel}", Categorical).')
        weights = [self.rng.random() for _ in atoms]
        if self.rng.random() < 0.2:
            weights[self.rng.randrange(len(weights))] = 0.0
        total = sum(weights) or 1.0
        self.values[channel] = [w / total for w in weights]
        return atoms

    def sources(self):
        f, rng = self.f, self.rng
        for _ in range(rng.randint(1, 3) if f.probability_sources else 0):
            atom = self.probability_source()
            self.offer(atom)
            self.source_targets.append(atom)
        if f.two_argument_sources and f.probability_sources and rng.random() < 0.3:
            atom = self.probability_source(f"{self.name('seen')}({CONSTANTS[0]}, {CONSTANTS[1]})")
            self.offer(atom)
            self.source_targets.append(atom)
        for _ in range(rng.randint(0, 1) if f.boolean_sources else 0):
            self.offer(self.boolean_source())
        for _ in range(rng.randint(0, 2) if f.number_sources else 0):
            self.number_source()
        if f.categorical_sources and rng.random() < 0.6:
            for atom in self.categorical_source():
                self.offer(atom)
                self.category_targets.append(atom)

    # --- rules -----------------------------------------------------------------------------------

    def ground_rule(self):
        head = self.name("d")
        clauses = 2 if self.f.duplicate_heads and self.rng.random() < 0.3 else 1
        for _ in range(clauses):
            probabilistic = self.f.probabilistic_rules and (not self.f.plain_rules or self.rng.random() < 0.6)
            body = self.body(self.rng.randint(0 if probabilistic else 1, 3))
            if probabilistic:
                self.lines.append(f"{head} <- P({self.probability()})" + (f" if {body}." if body else "."))
            elif body:
                self.lines.append(f"{head} if {body}.")
        if self.f.chains:
            self.offer(head)
        self.targetable.append(head)

    def lifted_rules(self):
        """Facts over constants and P rules with variables over them."""
        f, rng = self.f, self.rng
        kind = self.name("drone")
        self.lines.append(" ".join(f"{kind}({c})." for c in CONSTANTS))
        head = self.name("r")
        extra = f" and {rng.choice(self.pool)}" if f.derived_in_lifted_body and self.pool else ""
        self.lines.append(f"{head}(X) <- P({self.probability()}) if {kind}(X){extra}.")
        if f.duplicate_heads and rng.random() < 0.5:
            var = rng.choice(("X", "Y"))
            self.lines.append(f"{head}({var}) <- P({self.probability()}) if {kind}({var}).")
        self.lifted_atoms(head)
        if f.lifted_comparisons and f.number_sources:
            self.lifted_comparison(kind)
        if f.two_argument_atoms:
            link, near = self.name("link"), self.name("near")
            self.lines.append(f"{link}({CONSTANTS[0]}, {CONSTANTS[1]}).")
            self.lines.append(f"{near}(X, Y) <- P({self.probability()}) if {link}(X, Y).")
            self.offer(f"{near}({CONSTANTS[0]}, {CONSTANTS[1]})")
            self.targetable.append(f"{near}({CONSTANTS[0]}, {CONSTANTS[1]})")
        if f.negation and f.plain_rules:
            ok = self.name("ok")
            self.lines.append(f"{ok}(X) if {kind}(X) and not {head}(X).")
            self.lifted_atoms(ok)

    def lifted_comparison(self, kind):
        """`level(c) <- source(..., Number)` for some constants, compared through a variable."""
        level, alert = self.name("level"), self.name("alert")
        threshold = self.rng.choice(THRESHOLDS)
        for c in self.rng.sample(CONSTANTS, self.rng.randint(1, 2)):
            channel = self.channel()
            self.lines.append(f'{level}({c}) <- source("{channel}", Number).')
            self.values[channel] = threshold + self.rng.choice((-1.0, 0.0, 1.0))
        op = self.rng.choice("<>")
        self.lines.append(f"{alert}(X) <- P({self.probability()}) if {kind}(X) and {level}(X) {op} {threshold:g}.")
        self.lifted_atoms(alert)

    def source_bound_rules(self):
        """A predicate whose groundings are all sources: the variables of the rule bind to them."""
        low, stop = self.name("low"), self.name("stop")
        for c in self.rng.sample(CONSTANTS, self.rng.randint(1, 2)):
            self.probability_source(f"{low}({c})")
        self.lines.append(f"{stop}(X) <- P({self.probability()}) if {low}(X).")
        self.lifted_atoms(stop)

    def name_clash_rules(self):
        u = self.name("u")
        if self.f.lifted_rules and self.rng.random() < 0.5:
            kind = self.name("robot")
            self.lines.append(f"{kind}({CONSTANTS[0]}).")
            self.lines.append(f"{u} <- P({self.probability()}).")
            self.lines.append(f"{u}(X) <- P({self.probability()}) if {kind}(X).")
            atoms = [u, f"{u}({CONSTANTS[0]})"]
        else:
            self.lines.append(f"{u}(v_w) <- P({self.probability()}).")
            self.lines.append(f"{u}_v(w) <- P({self.probability()}).")
            atoms = [f"{u}(v_w)", f"{u}_v(w)"]
        for atom in atoms:
            self.offer(atom)
            self.targetable.append(atom)

    def lifted_atoms(self, predicate):
        for c in CONSTANTS:
            self.offer(f"{predicate}({c})")
            self.targetable.append(f"{predicate}({c})")

    # --- the whole program -------------------------------------------------------------------------

    def build(self):
        f, rng = self.f, self.rng
        self.sources()
        steps = []
        if f.lifted_rules:
            steps.append(self.lifted_rules)
        if f.source_bound_variables and f.probability_sources:
            steps.append(self.source_bound_rules)
        if f.name_clashes and f.probabilistic_rules:
            steps.append(self.name_clash_rules)
        steps = rng.sample(steps, rng.randint(0, min(2, len(steps))))
        if f.probabilistic_rules or f.plain_rules:
            steps += [self.ground_rule] * rng.randint(1, 4)
        rng.shuffle(steps)
        for step in steps:
            step()
        self.targets()
        return Generated("\n".join(self.lines) + "\n", self.values)

    def targets(self):
        candidates = list(dict.fromkeys(self.targetable))
        fixed = ((self.source_targets if self.f.target_sources else [])
                 + (self.category_targets if self.f.target_categories else []))
        chosen = rng_sample(self.rng, candidates, self.rng.randint(1, 3))
        chosen += rng_sample(self.rng, fixed, self.rng.randint(0, 1))
        if not chosen and self.pool:
            chosen = [self.negatable[0]] if self.negatable else []
        for i, atom in enumerate(chosen):
            self.lines.append(f'{atom} -> target("/t{i}").')


def rng_sample(rng, items, k):
    return rng.sample(items, min(k, len(items)))


def generate(seed, features=Features(), max_worlds=2 ** 14):
    """A random program and the values to write, reproducible from `seed`; at most `max_worlds`
    possible worlds (of non-zero weight), so that enumerating them stays cheap."""
    rng = random.Random(seed)
    while True:
        generated = _Builder(rng, features).build()
        if world_count(generated.text, generated.values) <= max_worlds:
            return generated


def features_from_environment(environ):
    """All features, less those named in ORACLE_OFF (comma-separated)."""
    off = [n.strip() for n in environ.get("ORACLE_OFF", "").split(",") if n.strip()]
    return Features().without(*off)
