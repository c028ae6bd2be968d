import gc
import inspect
import os
import re
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import kelvo
from conftest import wait_until
from programs import SPRINKLER
from kelvo import Kelvo


def thread_count():
    return len(os.listdir("/proc/self/task"))


def write_and_settle(k, writes, stored=lambda v: v):
    """Writes {channel: value} and waits until every reader has applied its value."""
    names = k.get_names()
    for channel, value in writes.items():
        k.make_writer(channel).write([value], None)
    expected = {channel.lstrip("/"): stored(value) for channel, value in writes.items()}
    assert wait_until(lambda: all(
        abs(k.get_values()[names.index(n)][0] - v) < 1e-12 for n, v in expected.items()))


# P(wet) for rain 0.3, sprinkler 0.6, under each semiring (computed by hand over the models).
@pytest.mark.parametrize("semiring, value_size, expected", [
    ("LogProb", 1, [1 - (1 - 0.9 * 0.3) * (1 - 0.8 * 0.6)]),
    ("MaxProduct", 1, [0.6 * 0.8 * 0.7 * 0.9]),  # best explanation: sprinkler, cause 1, no rain, cause 0
    ("Fuzzy", 1, [0.6]),
    ("Boolean", 1, [1.0]),
    ("CriticalExplanation", 4, [0.6204, 0.3024, 2.0, 0.6]),  # critical leaf: sprinkler (index 2)
])
def test_sprinkler_in_every_semiring(semiring, value_size, expected):
    k = Kelvo.compile(SPRINKLER, value_size=value_size, semiring=semiring)
    stored = (lambda v: float(v > 0)) if semiring == "Boolean" else (lambda v: v)
    write_and_settle(k, {"/rain": 0.3, "/sprinkler": 0.6}, stored)
    assert k.get_reactive_circuit().full_update()["/wet"] == pytest.approx(expected)


def test_prob_gradient_layout():
    k = Kelvo.compile(SPRINKLER, semiring="prob_gradient")
    n = len(k.get_names())
    assert all(len(v) == n + 1 for v in k.get_values())
    write_and_settle(k, {"/rain": 0.3, "/sprinkler": 0.6})
    value = k.get_reactive_circuit().full_update()["/wet"]
    assert value[0] == pytest.approx(0.6204)
    # d P / d rain with every other leaf fixed: the rows that hold rain.
    assert value[1] == pytest.approx(0.9 + 0.1 * 0.6 * 0.8)


@pytest.mark.parametrize("name, ok", [
    ("LOGPROB", True), ("Log_Prob", True), (None, True), ("critical_explanation", True),
    ("log-prob", False), (" logprob", False),
])
def test_semiring_names(name, ok):
    if ok:
        Kelvo.compile("", semiring=name, value_size=4)
    else:
        with pytest.raises(RuntimeError) as e:
            Kelvo.compile("", semiring=name)
        assert str(e.value) == (f"Unknown semiring '{name.lower()}'. Supported: LogProb, MaxProduct, "
                                "Fuzzy, Boolean, ProbGradient, CriticalExplanation")


@pytest.mark.parametrize("kwargs, message", [
    ({"value_size": 0}, "value_size needs to be positive integer greater than 0!"),
    ({"semiring": "ProbGradient", "value_size": 3},
     "ProbGradient does not support batching (value_size must be 1, got 3)"),
    ({"semiring": "CriticalExplanation", "value_size": 6},
     "CriticalExplanation's value_size must be 4 * n_cells (P, v, tag, w blocks), got 6"),
])
def test_value_size_checks(kwargs, message):
    # A user's argument: a ValueError that names it, not an internal failure.
    with pytest.raises(ValueError, match="argument 'value_size': " + message.replace("(", r"\(").replace(")", r"\)").replace("*", r"\*")):
        Kelvo.compile(SPRINKLER, **kwargs)


def test_compile_errors_leave_no_thread_running():
    before = thread_count()
    with pytest.raises(RuntimeError, match=r"^Target channel '/x' is declared twice$"):
        Kelvo.compile('r <- source("/r", Probability). a -> target("/x"). b -> target("/x").')
    with pytest.raises(RuntimeError, match=r"^Stable model limit exceeded: found more than 3 stable "
                                           r"model\(s\)\. Simplify the program or increase max_models\. "
                                           r"factorize=True \(or the automatic choice, factorize=None\) "
                                           r"compiles a target without enumerating its models\.$"):
        Kelvo.compile(SPRINKLER, max_models=3, factorize=False)
    assert wait_until(lambda: thread_count() <= before)


def test_queries_and_parameter_groups():
    k = Kelvo.compile("""
        temp <- source("/temp", Number).
        near(h1). near(h2).
        alarm(X) <- P(0.2) if near(X).
        hot <- P(0.9) if temp > 30.
        cold <- P(0.5) if temp < 10.
        alarm(h1) -> target("/a1"). alarm(h2) -> target("/a2"). hot -> target("/hot").
    """)
    names = k.get_names()
    assert names[:3] == ["u_temp_0", "u_temp_1", "u_temp_2"]
    for leaf in ["alarm_cause_0(h1)", "-alarm_cause_0(h1)", "alarm_cause_0(h2)", "-alarm_cause_0(h2)"]:
        assert leaf in names
    groups = k.get_parameter_groups()
    assert groups["alarm#0"] == ["alarm_cause_0(h1)", "alarm_cause_0(h2)"]
    assert groups["hot#0"] == ["hot_cause_0"]
    values = dict(zip(names, k.get_values()))
    assert values["u_temp_0"] == pytest.approx([1.0])
    assert values["alarm_cause_0(h2)"] == pytest.approx([0.2])
    assert np.all(k.get_frequencies() == 0.0) and len(k.get_frequencies()) == len(names)
    result = k.get_reactive_circuit().full_update()
    assert result["/a1"] == pytest.approx([0.2]) and result["/hot"] == pytest.approx([0.0])


def test_empty_program_and_no_targets():
    k = Kelvo.compile("")
    assert k.get_names() == [] and k.get_values() == []
    assert k.get_reactive_circuit().full_update() == {}


def test_two_circuit_objects_share_the_program_circuit():
    k = Kelvo.compile(SPRINKLER)
    a, b = k.get_reactive_circuit(), k.get_reactive_circuit()
    a.full_update()
    a.update_leaf(0, [1.0], 1.0)
    assert b.update()["/wet"] == pytest.approx([0.9])
    assert a.update() == {}


def test_verbose_says_how_each_target_is_compiled(capfd):
    Kelvo.compile(SPRINKLER, verbose=True)
    out = capfd.readouterr().out
    assert out.startswith("Kelvo setup with 8 source signals\nGenerated ASP program for target wet:\n{rain}.\n")
    assert out.endswith("\n\nTarget atom wet: enumerated, 7 stable models, within the enumeration budget of 32 stable models\n"
                        "Compiled Kelvo for target atom wet into formula over 7 models\n")


def test_text_signatures_and_docstring():
    assert Kelvo.__doc__ == "A Python wrapper for the high-level `Kelvo` language compiler and runtime."
    assert Kelvo.compile.__text_signature__ == (
        "(model, value_size=1, verbose=False, semiring=None, update_threshold=1e-3, max_models=None, "
        "factorize=None, strict=False)")
    assert Kelvo.compile.__doc__.startswith("Compiles a Kelvo model string into a runtime instance.\n\n")
    assert Kelvo.get_values.__text_signature__ == "($self)"
    assert Kelvo.read.__text_signature__ == "($self, receiver_idx, channel, invert)"
    assert str(inspect.signature(Kelvo.compile)).startswith("(model, value_size=1")
    with pytest.raises(TypeError):
        Kelvo()


def test_read_binds_a_reader_and_rejects_unknown_leaves():
    k = Kelvo.compile(SPRINKLER)
    k.read(0, "/x", True)
    w = k.make_writer("/rain")  # still the dual reader of the source
    k.read(2, "/rain", False)   # rebinding: writers made before keep the old reader
    w2 = k.make_writer("/rain")
    w2.write([0.4], None)
    assert wait_until(lambda: k.get_values()[2][0] == pytest.approx(0.4))
    w.write([0.25], None)
    assert wait_until(lambda: k.get_values()[0][0] == pytest.approx(0.25))
    with pytest.raises(ValueError, match="receiver_idx"):
        k.read(99, "/y", False)


def test_bad_messages_do_not_disable_the_circuit():
    k = Kelvo.compile(SPRINKLER)
    c = k.get_reactive_circuit()
    c.full_update()
    rain = k.make_writer("/rain")
    with pytest.raises(ValueError):
        rain.write([0.1, 0.2], None)         # a length the circuit cannot take: refused
    with pytest.raises(ValueError):
        rain.write([0.5], float("nan"))       # a timestamp the estimator cannot take: refused
    k.make_writer("/sprinkler").write([0.5], None)
    assert wait_until(lambda: k.get_values()[2][0] == 0.5)
    rain.write([0.3], None)
    assert wait_until(lambda: k.get_values()[0][0] == pytest.approx(0.3))
    assert c.update()["/wet"] == pytest.approx([1 - (1 - 0.27) * (1 - 0.4)])


def settled_thread_count():
    """The thread count once reader threads of earlier tests have ended (it stops changing)."""
    gc.collect()
    last, stable_since = thread_count(), time.monotonic()
    while time.monotonic() - stable_since < 0.2:
        time.sleep(0.01)
        now = thread_count()
        if now != last:
            last, stable_since = now, time.monotonic()
    return last


def test_releasing_the_program_ends_its_readers_but_keeps_the_circuit():
    before = settled_thread_count()
    k = Kelvo.compile(SPRINKLER)
    assert thread_count() == before + 2
    c = k.get_reactive_circuit()
    w = k.make_writer("/rain")
    del k
    gc.collect()
    w.write([0.3], None)  # the writer keeps its channel, its reader and the circuit alive
    assert wait_until(lambda: c.full_update()["/wet"][0] == pytest.approx(0.27))
    assert thread_count() == before + 1
    del w
    gc.collect()
    assert wait_until(lambda: thread_count() == before)
    assert c.full_update()["/wet"] == pytest.approx([0.27])


def test_interpreter_shutdown_with_live_programs():
    script = textwrap.dedent(f"""
        import kelvo
        k = kelvo.Kelvo.compile({SPRINKLER!r})
        w = k.make_writer("/rain")
        w.write([0.5], None)
        shared = k.make_timed_writer("/sprinkler", 200.0)
        c = k.get_reactive_circuit()
        c.update()
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=20)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "ok\n"


@pytest.mark.parametrize("text, semiring, value_size, expected", [
    (SPRINKLER, None, 1, "<Kelvo LogProb: 2 sources, 1 target, 8 leaves>"),
    (SPRINKLER + 'rain -> target("/rain").', "MaxProduct", 1, "<Kelvo MaxProduct: 2 sources, 2 targets, 8 leaves>"),
    ('{a, b} <- source("/ab", Categorical). x <- source("/x", Number). y if x > 1. y -> target("/y").',
     "CriticalExplanation", 4, "<Kelvo CriticalExplanation: 2 sources, 1 target, 4 leaves>"),
    ("a.", None, 1, "<Kelvo LogProb: 0 sources, 0 targets, 0 leaves>"),
])
def test_repr_says_what_the_program_is(text, semiring, value_size, expected):
    k = Kelvo.compile(text, semiring=semiring, value_size=value_size)
    assert repr(k) == expected
    assert repr(k.get_reactive_circuit()).startswith("<ReactiveCircuit: ")


def test_version_is_the_installed_distributions():
    from importlib.metadata import PackageNotFoundError, version

    try:
        installed = version("kelvo")
    except PackageNotFoundError:
        # The sanitizer targets run a module staged beside its build, which may never have been
        # installed in this checkout.
        if "/sanitize/" in kelvo._kelvo.__file__:
            pytest.skip("kelvo is staged from a sanitizer build, not installed")
        raise
    assert kelvo.__version__ == installed
    assert re.fullmatch(r"\d+\.\d+\.\d+", kelvo.__version__)


# Statements the solver cannot read: (statement on line 3, what the solver says, the hint).
REJECTED = {
    "syntax error": ("hot <- P(0.9) if t>30.", "error: syntax error",
                     "(a comparison needs spaces around < and >, and every statement ends with '.')"),
    "unsafe variable": ("hot(X) <- P(0.9) if rain.", "error: unsafe variables\n    note: 'X' is unsafe",
                        "(every variable of a rule must appear in an atom of its body that is not negated)"),
}


@pytest.mark.parametrize("factorize", [False, True])
@pytest.mark.parametrize("statement, says, hint", REJECTED.values(), ids=list(REJECTED))
def test_a_statement_the_solver_rejects_is_a_value_error_naming_its_line(capfd, statement, says, hint, factorize):
    text = f"rain <- source(\"/rain\", Probability).\n\n{statement}\nhot -> target(\"/hot\").\n"
    for verbose in (False, True):
        with pytest.raises(ValueError) as error:
            Kelvo.compile(text, factorize=factorize, verbose=verbose)
        message = str(error.value)
        # The statement, then what the solver says about it, each once (a syntax error goes on with
        # what the solver found there).
        assert message.startswith(f"The solver cannot read this statement of the program {hint}:\n"
                                  f"line 3: {statement}\n    {says}")
        assert message.count("\n") == 2 + says.count("\n")
        printed = capfd.readouterr().out
        # The solver's own account quotes the generated program: in verbose output only.
        assert ("The solver's account: Failed to " in printed) == verbose
        assert ("<block>:" in printed) == verbose
