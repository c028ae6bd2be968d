"""How each target is compiled by default (enumerated within a budget of stable models,
factorized past it), what forcing a mode changes, and how a compile that cannot finish ends:
out of memory, or stopped by a signal while a command line tool compiles."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

from programs import SPRINKLER
from kelvo import Kelvo, _kelvo


def noisy_or(n):
    return "\n".join([f's{i} <- source("/s{i}", Probability).' for i in range(n)] +
                     [f"t <- P(0.7) if s{i}." for i in range(n)] + ['t -> target("/t").'])


# r depends on p through a positive loop (p if q, q if p), which no factorized circuit can take;
# five more sources give it 3^5 = 243 stable models, past the budget.
LOOP = textwrap.dedent("""
    a <- source("/a", Probability).
    p if q. q if p. p if a.
    r if q.
""") + "\n".join(f'c{i} <- source("/c{i}", Probability). r <- P(0.5) if c{i}.' for i in range(5)) + \
    '\nr -> target("/r").'


@pytest.mark.parametrize("text, options, mode", [
    (SPRINKLER, {}, "enumerated"),                                     # 7 models
    (noisy_or(2), {}, "enumerated"),                                   # 7 models
    (noisy_or(4), {}, "factorized"),                                   # 175 models
    (SPRINKLER, {"max_models": 5}, "factorized"),                      # a smaller max_models lowers the budget
    (SPRINKLER, {"factorize": True}, "factorized"),
    (noisy_or(4), {"factorize": False}, "enumerated"),
    (LOOP, {"max_models": 10_000}, "enumerated"),                      # a loop: enumerated within max_models
    (LOOP, {"factorize": True}, "enumerated"),
])
def test_mode_per_target_and_the_same_values(text, options, mode):
    program = Kelvo.compile(text, update_threshold=0.0, **options)
    assert [r["mode"] for r in _kelvo._compile_report(program)] == [mode]
    reference = Kelvo.compile(text, update_threshold=0.0, factorize=False, max_models=10_000)
    for k in (program, reference):
        for i in range(len(k.get_names())):
            k.get_reactive_circuit().update_leaf(i, [0.1 + 0.8 * ((i * 7) % 10) / 10], 1.0)
    got = program.get_reactive_circuit().full_update()
    want = reference.get_reactive_circuit().full_update()
    assert got.keys() == want.keys()
    for channel in want:
        np.testing.assert_allclose(got[channel], want[channel], rtol=1e-12, err_msg=channel)


def test_noisy_or_3_has_37_models_within_the_budget():
    # The table above relies on it: the budget is 32 stable models.
    report = _kelvo._compile_report(Kelvo.compile(noisy_or(3)))
    assert report[0]["models"] == 37 and report[0]["mode"] == "factorized"


def test_a_loop_past_the_budget_needs_an_explicit_enumeration():
    with pytest.raises(RuntimeError) as error:
        Kelvo.compile(LOOP)
    message = str(error.value)
    assert message.startswith("Target 'r' has more than 32 stable models and cannot be compiled "
                              "factorized, as the ground program has a positive loop.")
    assert "factorize=False" in message and "max_models" in message


def run_child(code, *, limit_memory=None):
    preexec = None
    if limit_memory:
        def preexec():
            import resource
            resource.setrlimit(resource.RLIMIT_AS, (limit_memory, limit_memory))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300,
                          preexec_fn=preexec)


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer reserves more address space than the cap allows")
def test_running_out_of_memory_is_a_memory_error_that_names_the_target(tmp_path):
    path = tmp_path / "noisy.kelvo"
    path.write_text(noisy_or(12))
    result = run_child(textwrap.dedent(f"""
        import kelvo
        try:
            kelvo.Kelvo.compile(open({str(path)!r}).read(), factorize=False)
        except MemoryError as error:
            print("MemoryError:", error)
    """), limit_memory=1536 << 20)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("MemoryError: Out of memory while compiling target 't'. "), result.stdout
    assert "factorize=None (the default) or factorize=True" in result.stdout


@pytest.mark.parametrize("tool", ["check", "serve"])
@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM])
def test_a_signal_while_compiling_ends_the_tool_at_once(tmp_path, tool, signum):
    path = tmp_path / "noisy.kelvo"
    path.write_text(noisy_or(12))  # 531,441 x 16 models: enumerating them takes minutes
    extra = ["--broker", "mqtt://127.0.0.1:9"] if tool == "serve" else ["--max-models", str(10**9)]
    child = subprocess.Popen([sys.executable, "-m", "kelvo", tool, str(path), "--factorize", "off", *extra],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(2.0)  # past start-up, into the compile
    assert child.poll() is None
    sent = time.monotonic()
    child.send_signal(signum)
    out, err = child.communicate(timeout=60)
    took = time.monotonic() - sent
    assert child.returncode == 128 + signum, err
    name = signal.Signals(signum).name
    assert f"{tool}: stopped by {name} while compiling {path}" in err
    assert "Traceback" not in err
    assert took < 3.0, took  # at once: nothing of the compile is unwound
