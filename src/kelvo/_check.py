"""`python -m kelvo check FILE`: what the parser and the compiler make of a program file.

The parser skips statements it cannot read, so a typo can change a model; `Kelvo.compile`
warns about each such fault, and the checker reports the same ones. The checker lists every skipped statement with its line number, and every statement
of which the parser read only a part, then what the program declares and compiles to: the
sources with their types and channels, the targets with their number of stable models, and the
leaves of the compiled circuit. It also names body conditions that nothing can make true (an
atom no source, category or rule defines; a comparison of an atom that is no numeric source).

It also lists every rule whose P(...) lies outside [0, 1], which no probability can.

Each target is compiled as `Kelvo.compile` does by default (`--factorize auto`): enumerated
while its stable models are few, factorized past that budget; the report says per target which
way and why, and counts its models on the factorized circuit when it was not enumerated, so a
program with astronomically many models is checked in the time and memory its size needs. With
`--factorize off` every target is enumerated, within `--max-models` (100,000 unless given).

Exit status: 1 when a statement was skipped or read in part, a rule's probability lies outside
[0, 1], or the program does not compile; 2 when the file cannot be read; 0 otherwise.
"""

from __future__ import annotations

import argparse
import functools
import sys
import warnings
from typing import Any, Callable, Optional, TextIO

from . import _kelvo
from ._compile_options import add_factorize_option, exit_on_signal, factorize_argument

Statement = tuple[int, str, Optional[str], Optional[str], Optional[dict[str, Any]]]


def _conditions_that_never_hold(text: str) -> list[tuple[int, str]]:
    """Body conditions that nothing can make true, as `Kelvo.compile` warns about them: atoms
    that no source, category, fact or rule head defines (by predicate and number of arguments),
    and comparisons of atoms that are no Number or Density source."""
    found: list[tuple[int, str]] = []
    for problem in _kelvo._program_problems(text):
        if problem["kind"] == "undefined_atom":
            entry = (problem["line"], problem["subject"])
        elif problem["kind"] == "non_numeric_comparison":
            entry = (problem["line"], f"{problem['subject']}   ({problem['atom']} is no Number or Density source)")
        else:
            continue
        if entry not in found:
            found.append(entry)
    return found


def _without_program_warnings(report: Callable[..., int]) -> Callable[..., int]:
    """The checker lists what a compile warns about itself: the compile it makes stays quiet."""
    @functools.wraps(report)
    def quiet(*args: Any, **kwargs: Any) -> int:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", _kelvo.ProgramWarning)
            return report(*args, **kwargs)
    return quiet


SVG_ROWS = 3  # rows drawn per node with --svg unless --max-rows says otherwise
# With --factorize off, a target with more stable models than this stops the check unless
# --max-models says otherwise: enumerating them all could take more memory than the machine has.
ENUMERATION_LIMIT = 100_000


def _model_count(models: float) -> str:
    if models < 2.0**53:
        n = int(models)
        return f"{n} stable model{'' if n == 1 else 's'}"
    return f"about {models:.3g} stable models"


@_without_program_warnings
def check(text: str, name: str, svg: Optional[str] = None, max_models: Optional[int] = None,
          out: Optional[TextIO] = None, max_rows: int = SVG_ROWS,
          factorize: Optional[bool] = None) -> int:
    """Reports on the program `text` (read from the file `name`) to `out` (standard output by
    default) and returns the exit status. With `svg`, also draws the compiled circuit there,
    `max_rows` rows per node. `factorize` is passed to `Kelvo.compile`; when it is False and
    `max_models` is None, at most ENUMERATION_LIMIT models are enumerated per target."""
    statements: list[Statement] = _kelvo._parse_statements(text)
    skipped = [s for s in statements if s[2] is None]
    partial = [s for s in statements if s[2] is not None and s[3] != s[1]]

    def say(line: str = "") -> None:
        print(line, file=out or sys.stdout)

    say(f"{name}: {len(statements)} statements, {len(skipped)} skipped, {len(partial)} read in part")
    if skipped:
        say()
        say("Skipped (the parser ignores these statements):")
        for line, stmt, _, _, _ in skipped:
            note = "" if stmt.endswith(".") else "   <- no terminating '.'"
            say(f"  line {line}: {stmt}{note}")
    if partial:
        say()
        say("Read in part (the parser ignores the rest of the statement):")
        for line, stmt, kind, read, _ in partial:
            say(f"  line {line}: {stmt}")
            say(f"  {' ' * len(f'line {line}')}  read as {kind}: {read}")

    out_of_range = [(line, stmt, fields["probability"]) for line, stmt, kind, _, fields in statements
                    if kind == "clause" and fields["probability"] is not None
                    and not 0.0 <= fields["probability"] <= 1.0]
    if out_of_range:
        say()
        say("Probabilities outside [0, 1] (the circuit would compute with them as written):")
        for line, stmt, p in out_of_range:
            say(f"  line {line}: {stmt}   <- P({p})")

    sources = [(s[0], s[4]) for s in statements if s[2] in ("source", "categorical_source") and s[4]]
    say()
    say(f"Sources ({len(sources)}):")
    rows = [("{" + ", ".join(f["categories"]) + "}", "Categorical", f["channel"], line)
            if "categories" in f else (f["atom"], f["type"], f["channel"], line) for line, f in sources]
    width = [max((len(r[i]) for r in rows), default=0) for i in range(3)]
    for atom, dtype, channel, line in rows:
        say(f"  {atom:<{width[0]}}  {dtype:<{width[1]}}  {channel:<{width[2]}}  (line {line})")

    status = 1 if skipped or partial or out_of_range else 0
    if factorize is False and max_models is None:
        max_models = ENUMERATION_LIMIT
    try:
        with exit_on_signal("check", f"compiling {name}"):
            program = _kelvo.Kelvo.compile(text, max_models=max_models, factorize=factorize)
    except (RuntimeError, ValueError, MemoryError, _kelvo.InternalError) as error:
        say()
        say(f"The program does not compile: {error}")
        return 1
    reports: list[dict[str, Any]] = _kelvo._compile_report(program)

    say()
    say(f"Targets ({len(reports)}):")
    width = [max((len(r[key]) for r in reports), default=0) for key in ("atom", "channel")]
    for r in reports:
        note = "   <- the target can never hold" if r["models"] == 0 else ""
        say(f"  {r['atom']:<{width[0]}}  {r['channel']:<{width[1]}}  {_model_count(r['models'])}, "
            f"{r['mode']} ({r['reason']}){note}")
    if any(r["mode"] == "factorized" for r in reports):
        say("  (the stable models of a factorized target are counted on its circuit)")

    undefined = _conditions_that_never_hold(text)
    if undefined:
        say()
        say("Conditions that never hold (nothing defines them):")
        for line, atom in undefined:
            say(f"  line {line}: {atom}")

    names = program.get_names()
    say()
    say(f"Leaves ({len(names)}): {', '.join(names)}")
    size = _kelvo._circuit_size(program.get_reactive_circuit())
    say(f"Circuit: {size['nodes']} nodes, {size['rows']} rows, {size['edges']} edges")

    if svg is not None:
        circuit = program.get_reactive_circuit()
        circuit.full_update()
        try:
            circuit.to_svg(svg, False, max_rows=max_rows)
        except (OSError, _kelvo.InternalError) as error:
            say(f"Could not write {svg}: {error}")
            return 1
        say(f"Wrote the compiled circuit to {svg}")
    return status


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m kelvo check",
        description="Reports what the parser and the compiler make of a Kelvo program file: "
                    "skipped statements, sources, targets, stable models per target, leaves.")
    parser.add_argument("file", help="the program file")
    parser.add_argument("--svg", metavar="OUT", help="also render the compiled circuit as SVG to OUT")
    parser.add_argument("--max-rows", type=int, metavar="N", default=SVG_ROWS,
                        help=f"with --svg: draw the first N rows of each node (default {SVG_ROWS})")
    parser.add_argument("--max-models", type=int, metavar="N",
                        help="give up on enumerating a target with more than N stable models "
                             f"(with --factorize off: {ENUMERATION_LIMIT:,} unless given)")
    add_factorize_option(parser)
    args = parser.parse_args(argv)
    if args.max_rows < 0:
        parser.error("--max-rows must be 0 or more")
    try:
        with open(args.file, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as error:
        print(f"{args.file}: {error}", file=sys.stderr)
        return 2
    return check(text, args.file, args.svg, args.max_models, max_rows=args.max_rows,
                 factorize=factorize_argument(args.factorize))
