"""What a program gets wrong without failing to compile: `Kelvo.compile` warns about each fault
(kelvo.ProgramWarning, naming the line and the statement), `strict=True` refuses the program
listing them all, and `python -m kelvo check` reports the same faults."""

import re
import warnings

import pytest

from programs import SPRINKLER  # line 1 is empty; its statements sit on lines 2 to 6
from kelvo import Kelvo, ProgramWarning, _check

# (program, [(kind, line, statement, what the warning says about it)]) with every fault in
# program order. Each program but the last holds one kind of fault.
FAULTS = {
    "missing final dot": (
        SPRINKLER.replace('wet -> target("/wet").', 'wet -> target("/wet")'),
        [("skipped", 6, 'wet -> target("/wet")', "skipped: it has no terminating '.'")]),
    "misspelled type": (
        SPRINKLER.replace('"/sprinkler", Probability', '"/sprinkler", Probabilty'),
        [("skipped", 3, 'sprinkler <- source("/sprinkler", Probabilty).',
          "skipped: it fits no form of statement (a source is written `name <- source(\"/channel\", Type).`"
          " with Type one of Probability, Boolean, Number, Density"),
         # ... so nothing defines the atom any more
         ("undefined_atom", 5, "wet <- P(0.8) if sprinkler.",
          "nothing defines sprinkler/0 (no source, category, fact or rule head), so `sprinkler` never holds")]),
    "unquoted channel": (
        SPRINKLER + 'dry -> target(/dry).\n',
        [("skipped", 7, "dry -> target(/dry).",
          "(a target is written `name -> target(\"/channel\").`)")]),
    "probability read in part": (
        SPRINKLER + "alarm <- P(.9) if wet.\n",
        [("read_in_part", 7, "alarm <- P(.9) if wet.",
          "read only in part, as the clause `wet.`: the rest of the statement is ignored "
          "(a probability is written with a 0 or 1 before the dot and digits after it, like P(0.9))")]),
    "atom defined nowhere": (
        SPRINKLER + "wet <- P(0.5) if rian.\n",
        [("undefined_atom", 7, "wet <- P(0.5) if rian.",
          "nothing defines rian/0 (no source, category, fact or rule head), so `rian` never holds")]),
    "negated atom defined nowhere": (
        SPRINKLER + "dry if not rian and sprinkler.\n",
        [("undefined_atom", 7, "dry if not rian and sprinkler.", "so `not rian` always holds")]),
    "predicate defined with another arity": (
        "robot(r1).\nstop(X) if robot(X, Y).\nstop(r1) -> target(\"/stop\").\n",
        [("undefined_atom", 2, "stop(X) if robot(X, Y).",
          "nothing defines robot/2 (no source, category, fact or rule head; robot is defined with 1 argument)"
          ", so `robot(X,Y)` never holds")]),
    "comparison of a Probability source": (
        SPRINKLER + "wet <- P(0.7) if sprinkler > 0.5.\n",
        [("non_numeric_comparison", 7, "wet <- P(0.7) if sprinkler > 0.5.",
          "sprinkler is a Probability source, and only Number and Density sources have thresholds, "
          "so `sprinkler > 0.5` never holds")]),
    "comparison of a category": (
        '{sun, rain} <- source("/sky", Categorical).\nbright if sun > 0.5.\nbright -> target("/b").\n',
        [("non_numeric_comparison", 2, "bright if sun > 0.5.", "sun is a category of a Categorical source")]),
    "comparison of an atom that is no source": (
        SPRINKLER + "hot if temp < 30.\n",
        [("non_numeric_comparison", 7, "hot if temp < 30.",
          "temp is no Number or Density source, and only Number and Density sources have thresholds")]),
    "probability above 1": (
        SPRINKLER + "wet <- P(1.5) if rain.\n",
        [("probability_out_of_range", 7, "wet <- P(1.5) if rain.",
          "P(1.5) lies outside [0, 1], so it is no probability")]),
    "several faults, in order": (
        SPRINKLER + "x <- P(1.25) if rian and rain > 0.5 and rian.\nwet <- P(0.5) if rain\n",
        [("probability_out_of_range", 7, "x <- P(1.25) if rian and rain > 0.5 and rian.", "P(1.25)"),
         ("undefined_atom", 7, "x <- P(1.25) if rian and rain > 0.5 and rian.", "`rian` never holds"),
         ("non_numeric_comparison", 7, "x <- P(1.25) if rian and rain > 0.5 and rian.", "`rain > 0.5`"),
         ("skipped", 8, "wet <- P(0.5) if rain", "no terminating '.'")]),
}
IDS = list(FAULTS)


def compile_recording(text, **options):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        program = Kelvo.compile(text, **options)
    return program, caught


@pytest.mark.parametrize("text, faults", FAULTS.values(), ids=IDS)
def test_compile_warns_once_per_fault_naming_line_and_statement(text, faults):
    program, caught = compile_recording(text)
    assert [w.category for w in caught] == [ProgramWarning] * len(faults)
    for warning, (_, line, statement, says) in zip(caught, faults):
        message = str(warning.message)
        assert message.startswith(f"line {line}: {statement}\n    "), message
        assert says in message
        assert warning.filename == __file__  # the warning points at the caller's line
    assert program.get_reactive_circuit() is not None  # compiled all the same


@pytest.mark.parametrize("text, faults", FAULTS.values(), ids=IDS)
def test_strict_refuses_the_program_listing_every_fault(text, faults):
    with pytest.raises(ValueError) as caught:
        Kelvo.compile(text, strict=True)
    message = str(caught.value)
    count = f"{len(faults)} problem{'s' if len(faults) > 1 else ''}"
    assert message.startswith(f"argument 'model': {count} in the program (strict=True):\n")
    listed = message.split("\n  line ")[1:]
    assert len(listed) == len(faults)
    for entry, (_, line, statement, says) in zip(listed, faults):
        assert entry.startswith(f"{line}: {statement}\n    ") and says in entry


# What `python -m kelvo check` lists per kind of fault: the heading of its section.
CHECK_SECTIONS = {
    "skipped": "Skipped",
    "read_in_part": "Read in part",
    "probability_out_of_range": "Probabilities outside [0, 1]",
    "undefined_atom": "Conditions that never hold",
    "non_numeric_comparison": "Conditions that never hold",
}


def check_listing(tmp_path, capsys, text):
    """{section heading: [line numbers listed under it]} of the checker's report."""
    path = tmp_path / "program.kelvo"
    path.write_text(text)
    status = _check.main([str(path)])
    listed, section = {}, None
    for line in capsys.readouterr().out.splitlines():
        if line and not line.startswith(" "):
            section = next((h for h in set(CHECK_SECTIONS.values()) if line.startswith(h)), None)
        elif section and (found := re.match(r"  line (\d+): ", line)):
            listed.setdefault(section, []).append(int(found.group(1)))
    return status, listed


@pytest.mark.parametrize("text, faults", FAULTS.values(), ids=IDS)
def test_check_reports_what_compile_warns_about(tmp_path, capsys, text, faults):
    _, caught = compile_recording(text)
    assert len(caught) == len(faults)
    warned = {}
    for warning, (kind, _, _, _) in zip(caught, faults):
        line = int(re.match(r"line (\d+): ", str(warning.message)).group(1))
        warned.setdefault(CHECK_SECTIONS[kind], []).append(line)
    status, listed = check_listing(tmp_path, capsys, text)
    assert listed == warned
    # The exit status stays as it was: 1 for what the parser or a probability gets wrong.
    assert status == (1 if {"skipped", "read_in_part", "probability_out_of_range"} & {f[0] for f in faults} else 0)


CLEAN = [
    SPRINKLER,
    # numeric sources compared, a Density source among them, with variables too
    'temp <- source("/t", Number). dist <- source("/d", Density).\n'
    "hot <- P(0.9) if temp > 30. near if dist < 1.5 and not hot.\n"
    "room(a). warm(X) if room(X) and temp > 20.\n"
    'near -> target("/near"). warm(a) -> target("/warm").\n',
    # categories in bodies, a fact of two arguments, probabilities at both ends of [0, 1]
    '{sun, rain} <- source("/sky", Categorical).\nlink(a, b).\n'
    "go(X) <- P(1.0) if link(X, Y) and sun. go(X) <- P(0.0) if link(X, Y) and not rain.\n"
    'go(a) -> target("/go").\n',
    "",
]


@pytest.mark.parametrize("text", CLEAN, ids=["sprinkler", "numeric", "categories and facts", "empty"])
def test_a_clean_program_draws_no_warning(text):
    _, caught = compile_recording(text)
    assert caught == []
    Kelvo.compile(text, strict=True)


def test_a_warning_the_filter_makes_an_error_stops_the_compile():
    with warnings.catch_warnings():
        warnings.simplefilter("error", ProgramWarning)
        with pytest.raises(ProgramWarning, match="line 7: wet <- P[(]0.5[)] if rian."):
            Kelvo.compile(SPRINKLER + "wet <- P(0.5) if rian.\n")
