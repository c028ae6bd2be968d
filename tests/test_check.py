"""`python -m kelvo check`: the parser's verdict on every statement, with line numbers, and what
the program compiles to."""

import subprocess
import sys

import pytest

from programs import SPRINKLER
from kelvo import Kelvo, _check, _kelvo

# Statements the parser skips or reads only in part, among good ones, over lines that exercise
# the joining rules: comments (also holding dots), CRLF line ends, a statement over two lines,
# two statements on one line, and text without a terminating dot at the end.
TRICKY = (
    "# Sensors. Two of them.\r\n"                              # 1
    "rain <- source(\"/rain\", Probability).\r\n"              # 2
    "temp <- source(\"/temp\", Numbr).  # typo in the type\n"  # 3
    "\n"                                                       # 4
    "wet <- P(0.9)\n"                                          # 5
    "   if rain.   hot if temp > 30.\n"                        # 6
    "alarm <- P(.9) if hot.\n"                                 # 7
    "{sun, cloud} <- source(\"/sky\", Categorical).\n"         # 8
    "wet -> target(\"/wet\"). dry -> target(/dry).\n"          # 9
    "damp -> target(\"/damp\")\n"                              # 10
)


def statements_by_line(text):
    return [(line, stmt, kind) for line, stmt, kind, _, _ in _kelvo._parse_statements(text)]


def test_parse_statements_gives_the_parsers_verdict_with_line_numbers():
    assert statements_by_line(TRICKY) == [
        (2, 'rain <- source("/rain", Probability).', "source"),
        (3, 'temp <- source("/temp", Numbr).', None),
        (5, "wet <- P(0.9) if rain.", "clause"),
        (6, "hot if temp > 30.", "clause"),
        (7, "alarm <- P(.9) if hot.", "clause"),
        (8, '{sun, cloud} <- source("/sky", Categorical).', "categorical_source"),
        (9, 'wet -> target("/wet").', "target"),
        (9, "dry -> target(/dry).", None),
        (10, 'damp -> target("/damp")', None),
    ]
    by_text = {stmt: (read, fields) for _, stmt, _, read, fields in _kelvo._parse_statements(TRICKY)}
    # `P(.9)` does not fit the probability form; the first text that fits a form is `hot.`
    assert by_text["alarm <- P(.9) if hot."] == (
        "hot.", {"atom": "hot", "probability": None, "body": [], "comparisons": []})
    assert by_text["hot if temp > 30."][1]["body"] == ["temp_gt_30"]
    assert by_text["hot if temp > 30."][1]["comparisons"] == [
        {"name": "temp_gt_30", "atom": "temp", "op": ">", "threshold": 30.0}]
    assert by_text['rain <- source("/rain", Probability).'][1] == {
        "atom": "rain", "channel": "/rain", "type": "Probability"}
    assert by_text['{sun, cloud} <- source("/sky", Categorical).'][1] == {
        "categories": ["sun", "cloud"], "channel": "/sky"}


@pytest.mark.filterwarnings("ignore::kelvo.ProgramWarning")  # TRICKY compiles with warnings
@pytest.mark.parametrize("text", [
    TRICKY,
    SPRINKLER,
    "a. b. c -> target(\"/c\"). d -> target(\"/d\").",
    "t <- source(\"/t\", Number). x if t > 1.5. x -> target(\"/x\"). \n y -> target(\"/y\").",
    "",
])
def test_verdicts_agree_with_the_compiled_program(text):
    statements = _kelvo._parse_statements(text)
    program = Kelvo.compile(text)
    targets = [(f["atom"], f["channel"]) for _, _, kind, _, f in statements if kind == "target"]
    assert [(r["atom"], r["channel"]) for r in _kelvo._compile_report(program)] == targets
    for _, _, kind, _, fields in statements:
        if kind == "source":
            program.make_writer_for(fields["atom"])  # raises for an atom the program lacks
        if kind == "categorical_source":
            assert program.make_categorical_writer(fields["channel"]).n_categories() == len(fields["categories"])


NOISY_OR = "\n".join([f's{i} <- source("/s{i}", Probability).' for i in range(5)] +
                     [f"t <- P(0.7) if s{i}." for i in range(5)] + ['t -> target("/t").'])
LOOP = ('a <- source("/a", Probability). b <- source("/b", Probability).\n'
        "p if q. q if p. p if a. r <- P(0.5) if q and not b. r -> target(\"/r\").")


@pytest.mark.parametrize("text, models", [
    (SPRINKLER, 7),  # 16 choices, 9 without wet
    (SPRINKLER + 'nothing -> target("/nothing").', 0),
    (NOISY_OR, 781),
    (LOOP, 1),
])
def test_model_counts_agree_in_every_mode(text, models):
    """The count of the last target is the same whether its models were enumerated or counted
    on its factorized circuit."""
    counts = {}
    for factorize in (None, True, False):
        report = _kelvo._compile_report(Kelvo.compile(text, factorize=factorize))
        counts[factorize] = report[-1]["models"]
    assert counts == {None: models, True: models, False: models}


def check(tmp_path, capsys, text, *args):
    path = tmp_path / "program.kelvo"
    path.write_text(text, newline="")
    status = _check.main([str(path), *args])
    return status, capsys.readouterr().out


def test_check_reports_skipped_and_partial_statements(tmp_path, capsys):
    status, out = check(tmp_path, capsys, TRICKY)
    assert status == 1
    assert "9 statements, 3 skipped, 1 read in part" in out
    assert '  line 3: temp <- source("/temp", Numbr).\n' in out
    assert "  line 9: dry -> target(/dry).\n" in out
    assert "  line 10: damp -> target(\"/damp\")   <- no terminating '.'" in out
    assert "  line 7: alarm <- P(.9) if hot.\n" in out and "read as clause: hot." in out
    assert "  rain          Probability  /rain  (line 2)" in out
    assert "  {sun, cloud}  Categorical  /sky   (line 8)" in out
    # rain and the rule's cause true, and either of the two categories
    assert "  wet  /wet  2 stable models, enumerated" in out
    # The source `temp` was skipped, so its comparison never holds.
    assert "  line 6: temp > 30   (temp is no Number or Density source)" in out


def test_check_of_a_clean_program(tmp_path, capsys):
    status, out = check(tmp_path, capsys, SPRINKLER, "--svg", str(tmp_path / "c.svg"))
    assert status == 0
    assert "5 statements, 0 skipped, 0 read in part" in out
    assert "  sprinkler  Probability  /sprinkler  (line 3)" in out
    assert "  wet  /wet  7 stable models, enumerated" in out
    assert "Leaves (8): rain, -rain, sprinkler, -sprinkler, wet_cause_0, -wet_cause_0" in out
    assert "Circuit: 1 nodes, 7 rows, 0 edges" in out
    assert "never hold" not in out and "factorize=True" not in out
    # The picture shows the first 3 of the 7 rows.
    assert "... and 4 more rows" in (tmp_path / "c.svg").read_text()


@pytest.mark.parametrize("max_rows, note", [("0", "... and 7 more rows"), ("7", "+ sprinkler")])
def test_check_svg_max_rows(tmp_path, capsys, max_rows, note):
    svg = tmp_path / "c.svg"
    status, out = check(tmp_path, capsys, SPRINKLER, "--svg", str(svg), "--max-rows", max_rows)
    assert status == 0 and f"Wrote the compiled circuit to {svg}" in out
    assert note in svg.read_text()
    with pytest.raises(SystemExit):
        check(tmp_path, capsys, SPRINKLER, "--svg", str(svg), "--max-rows", "-1")


@pytest.mark.parametrize("text, args, message", [
    ('a -> target("/x"). b -> target("/x").', [], "Target channel '/x' is declared twice"),
    (SPRINKLER, ["--max-models", "2", "--factorize", "off"], "Stable model limit exceeded"),
])
def test_check_of_a_program_that_does_not_compile(tmp_path, capsys, text, args, message):
    status, out = check(tmp_path, capsys, text, *args)
    assert status == 1
    assert "The program does not compile: " + message in out


def test_command_line(tmp_path):
    path = tmp_path / "p.kelvo"
    path.write_text(SPRINKLER + "wet <- P(0.5) if rian.\n")
    result = subprocess.run([sys.executable, "-m", "kelvo", "check", str(path)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert "line 7: rian" in result.stdout  # a typo in a body is reported, but parses

    missing = subprocess.run([sys.executable, "-m", "kelvo", "check", str(tmp_path / "nope")],
                             capture_output=True, text=True, timeout=120)
    assert missing.returncode == 2 and "nope" in missing.stderr
    usage = subprocess.run([sys.executable, "-m", "kelvo"], capture_output=True, text=True, timeout=120)
    assert usage.returncode == 2 and "check FILE" in usage.stderr


def test_check_says_how_each_target_is_compiled(tmp_path, capsys):
    status, out = check(tmp_path, capsys, SPRINKLER)
    assert status == 0
    assert "  wet  /wet  7 stable models, enumerated (within the enumeration budget of 32 stable models)" in out
    status, out = check(tmp_path, capsys, NOISY_OR)
    assert status == 0
    assert "  t  /t  781 stable models, factorized (over the enumeration budget of 32 stable models)" in out
    assert "counted on its circuit" in out
    status, out = check(tmp_path, capsys, NOISY_OR, "--factorize", "off")
    assert "  t  /t  781 stable models, enumerated (as asked (factorize=False))" in out
    status, out = check(tmp_path, capsys, NOISY_OR, "--factorize", "off", "--max-models", "100")
    assert status == 1 and "Stable model limit exceeded" in out and "factorize=True" in out


def test_check_counts_astronomically_many_models_without_enumerating(tmp_path, capsys):
    # 2^40 worlds of 40 independent sources: enumerating them would never end.
    text = "\n".join([f's{i} <- source("/s{i}", Probability).' for i in range(40)] +
                      [f"t <- P(0.5) if s{i}." for i in range(40)] + ['t -> target("/t").'])
    status, out = check(tmp_path, capsys, text)
    assert status == 0 and "about 1.21e+24 stable models, factorized" in out


def test_check_names_the_statement_the_solver_rejects(tmp_path, capsys):
    status, out = check(tmp_path, capsys, 'hot <- P(0.9) if t>30.\nhot -> target("/hot").\n')
    assert status == 1
    assert "The program does not compile" in out and "line 1: hot <- P(0.9) if t>30." in out


def test_strict_compile_lists_the_statements_the_parser_does_not_read_in_full():
    with pytest.raises(ValueError) as caught:
        Kelvo.compile(TRICKY, strict=True)
    message = str(caught.value)
    # the four statements, and the comparison whose source was skipped
    assert message.startswith("argument 'model': 5 problems in the program (strict=True):")
    assert '  line 3: temp <- source("/temp", Numbr).\n    skipped: it fits no form of statement' in message
    assert "  line 6: hot if temp > 30.\n    temp is no Number or Density source" in message
    assert "  line 7: alarm <- P(.9) if hot.\n    read only in part, as the clause `hot.`" in message
    assert "  line 9: dry -> target(/dry).\n    skipped" in message
    assert "  line 10: damp -> target(\"/damp\")\n    skipped: it has no terminating '.'" in message
    # The same text compiles without strict, and a clean program compiles with it.
    with pytest.warns(_kelvo.ProgramWarning):
        Kelvo.compile(TRICKY)
    assert Kelvo.compile(SPRINKLER, strict=True).get_names() == Kelvo.compile(SPRINKLER).get_names()


@pytest.mark.parametrize("p, listed", [("1.5", True), ("0.0", False), ("1.0", False), ("1.0000001", True)])
def test_check_reports_probabilities_outside_the_unit_interval(tmp_path, capsys, p, listed):
    text = SPRINKLER + f"\nodd <- P({p}) if rain.\n"
    status, out = check(tmp_path, capsys, text)
    assert ("Probabilities outside [0, 1]" in out) == listed
    assert status == (1 if listed else 0)
    if listed:
        assert f"odd <- P({p}) if rain.   <- P({float(p)})" in out
