"""Reads the subset of Kelvo text that the generator writes and the regression programs use.

Anything outside that subset raises ValueError: the oracle never guesses what a statement means.
"""

import re
from dataclasses import dataclass, field
from typing import Optional

NAME = r"[a-z][A-Za-z0-9_]*"
ATOM = rf"{NAME}(?:\([^()]*\))?"
NUMBER = r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?"
CHANNEL = r'"(/[^"]*)"'

SOURCE_KINDS = ("Probability", "Boolean", "Number", "Density")

SOURCE_RE = re.compile(rf"({ATOM})\s*<-\s*source\(\s*{CHANNEL}\s*,\s*({'|'.join(SOURCE_KINDS)})\s*\)")
CATEGORICAL_RE = re.compile(rf"\{{([^}}]*)\}}\s*<-\s*source\(\s*{CHANNEL}\s*,\s*Categorical\s*\)")
TARGET_RE = re.compile(rf"({ATOM})\s*->\s*target\(\s*{CHANNEL}\s*\)")
PROBABILISTIC_RE = re.compile(rf"({ATOM})\s*<-\s*P\(\s*({NUMBER})\s*\)(?:\s+if\s+(.+))?")
RULE_RE = re.compile(rf"({ATOM})\s+if\s+(.+)")
FACT_RE = re.compile(ATOM)

NEGATED_RE = re.compile(rf"not\s+({ATOM})")
COMPARISON_RE = re.compile(rf"({ATOM})\s+([<>])\s+({NUMBER})")
ATOM_PARTS_RE = re.compile(rf"({NAME})(?:\(([^()]*)\))?")
# A statement ends at a dot followed by white space or the end of the text (not inside 0.7).
STATEMENT_END_RE = re.compile(r"\.(?=\s|$)")
# Body literals are separated by `and` or by a comma outside parentheses.
LITERAL_SEPARATOR_RE = re.compile(r"\s+and\s+|,(?![^()]*\))")


def is_variable(term):
    return term[0].isupper()


@dataclass(frozen=True)
class Atom:
    predicate: str
    args: tuple = ()

    def __str__(self):
        return f"{self.predicate}({','.join(self.args)})" if self.args else self.predicate

    @property
    def variables(self):
        return {a for a in self.args if is_variable(a)}

    def substitute(self, binding):
        return Atom(self.predicate, tuple(binding.get(a, a) for a in self.args))


@dataclass(frozen=True)
class Literal:
    """`atom`, `not atom`, or a comparison `atom > threshold` / `atom < threshold`."""

    atom: Atom
    negated: bool = False
    op: Optional[str] = None
    threshold: Optional[float] = None

    @property
    def is_comparison(self):
        return self.op is not None


@dataclass(frozen=True)
class Clause:
    """A fact (no body), a rule, or a probabilistic rule (probability set)."""

    head: Atom
    body: tuple = ()
    probability: Optional[float] = None


@dataclass
class Program:
    sources: dict = field(default_factory=dict)        # Atom -> (kind, channel)
    categoricals: list = field(default_factory=list)   # (channel, (Atom, ...))
    clauses: list = field(default_factory=list)        # Clause
    targets: list = field(default_factory=list)        # (Atom, channel)


def parse_atom(text):
    match = ATOM_PARTS_RE.fullmatch(text.strip())
    if not match:
        raise ValueError(f"not an atom: {text!r}")
    args = () if match.group(2) is None else tuple(a.strip() for a in match.group(2).split(","))
    if any(not re.fullmatch(r"[A-Za-z0-9_]+", a) for a in args):
        raise ValueError(f"bad argument in atom: {text!r}")
    return Atom(match.group(1), args)


def parse_literal(text):
    text = text.strip()
    if match := NEGATED_RE.fullmatch(text):
        return Literal(parse_atom(match.group(1)), negated=True)
    if match := COMPARISON_RE.fullmatch(text):
        return Literal(parse_atom(match.group(1)), op=match.group(2), threshold=float(match.group(3)))
    if FACT_RE.fullmatch(text):
        return Literal(parse_atom(text))
    raise ValueError(f"not a body literal: {text!r}")


def parse_body(text):
    return tuple(parse_literal(part) for part in LITERAL_SEPARATOR_RE.split(text.strip()))


def parse_statement(statement, program):
    if match := SOURCE_RE.fullmatch(statement):
        program.sources[parse_atom(match.group(1))] = (match.group(3), match.group(2))
    elif match := CATEGORICAL_RE.fullmatch(statement):
        atoms = tuple(parse_atom(a) for a in match.group(1).split(","))
        program.categoricals.append((match.group(2), atoms))
    elif match := TARGET_RE.fullmatch(statement):
        program.targets.append((parse_atom(match.group(1)), match.group(2)))
    elif match := PROBABILISTIC_RE.fullmatch(statement):
        body = parse_body(match.group(3)) if match.group(3) else ()
        program.clauses.append(Clause(parse_atom(match.group(1)), body, float(match.group(2))))
    elif match := RULE_RE.fullmatch(statement):
        program.clauses.append(Clause(parse_atom(match.group(1)), parse_body(match.group(2))))
    elif FACT_RE.fullmatch(statement):
        program.clauses.append(Clause(parse_atom(statement)))
    else:
        raise ValueError(f"statement outside the oracle's subset: {statement!r}")


def parse(text):
    """The Program a Kelvo text describes (only the subset above)."""
    program = Program()
    text = re.sub(r"#[^\n]*", "", text)
    for statement in STATEMENT_END_RE.split(text):
        statement = " ".join(statement.split())
        if statement:
            parse_statement(statement, program)
    return program


def as_program(program):
    """A parsed Program from Kelvo text, or the Program itself."""
    return parse(program) if isinstance(program, str) else program
