"""Every script in examples/ runs to completion and prints what it promises."""

import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from kelvo.mqtt.local_broker import find_mosquitto

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


def run(script, *args, cwd=None):
    result = subprocess.run([sys.executable, str(EXAMPLES / script), *args], cwd=cwd,
                            capture_output=True, text=True, timeout=180)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "ProgramWarning" not in result.stderr, result.stderr  # an example's program is clean
    return result.stdout


def numbers(line):
    return [float(x) for x in re.findall(r"-?\d+\.\d+", line)]


def check_sprinkler(out):
    rows = [numbers(line) for line in out.splitlines() if "P(wet)" in line]
    assert len(rows) == 3
    for rain, sprinkler, wet in rows:
        assert wet == pytest.approx(1 - (1 - 0.9 * rain) * (1 - 0.8 * sprinkler), abs=1e-4)
    assert out.rstrip().endswith("update without new values: {}")


def check_numeric_sensor(out):
    lines = out.splitlines()
    rows = [numbers(line) for line in lines[lines.index(next(l for l in lines if "P(hot)" in l)) + 1:]
            if re.match(r"\s+-?\d", line)]
    assert len(rows) == 5
    for temp, distance, hot, close, alarm in rows:
        assert hot == (1.0 if temp > 30 else 0.0)
        assert 0.0 <= close <= 1.0 and alarm >= 0.6 * hot
    closeness = [row[3] for row in rows]
    assert closeness == sorted(closeness) and closeness[-1] > 0.5  # the robot closes in


def check_adapt_circuit(out):
    values = re.findall(r"^(/\w+): (\S+) before, (\S+) after adapt$", out, re.M)
    assert sorted(token for token, _, _ in values) == ["/alarm", "/fault"]
    assert all(before == after for _, before, after in values)
    rates = [float(x) for x in re.findall(r"per second (?:before|after) adapt: (\d+)", out)]
    assert len(rates) == 2 and rates[1] < rates[0]


def check_fit_rule(out):
    rows = [numbers(line) for line in out.splitlines() if re.match(r"\s+\d+\s", line)]
    losses = [loss for loss, _, _ in rows]
    assert len(rows) >= 5 and losses[-1] < 0.1 * losses[0]
    assert losses[:4] == sorted(losses[:4], reverse=True)
    assert rows[-1][1:] == pytest.approx([0.85, 0.3], abs=0.05)  # the rules' probabilities


def check_mqtt_robot(out):
    rows = [numbers(line) for line in out.splitlines() if re.match(r"\s+\d+\.\d\s", line)]
    assert len(rows) >= 4
    stop = [row[1] for row in rows]
    assert stop[0] < 0.05 and stop[-1] > 0.9  # the robot reaches the obstacle
    sent, received = map(int, re.search(r"sent (\d+) sensor messages; received (\d+) target", out).groups())
    assert sent > 50 and received > 10
    assert "service ended with status 0" in out
    assert re.search(rf"status: in {sent} \(\d+/s\), dropped 0, ", out)


CHECKS = {
    "sprinkler.py": check_sprinkler,
    "numeric_sensor.py": check_numeric_sensor,
    "adapt_circuit.py": check_adapt_circuit,
    "fit_rule.py": check_fit_rule,
    "mqtt_robot.py": check_mqtt_robot,
}
ARGUMENTS = {"mqtt_robot.py": ["--seconds", "2"]}


@pytest.mark.parametrize("script", sorted(p.name for p in EXAMPLES.glob("*.py") if p.name != "demo.py"))
def test_example(script, tmp_path):
    if script == "mqtt_robot.py" and find_mosquitto() is None:
        pytest.skip("mosquitto not found (scripts/setup.sh installs the Debian package)")
    out = run(script, *ARGUMENTS.get(script, []), cwd=tmp_path)
    CHECKS[script](out)  # a new example needs a check of what it prints


def test_demo(tmp_path):
    # Run with its output into a pipe, as in a log: no carriage returns.
    out = run("demo.py", "--seconds", "1", "--out", str(tmp_path / "demo"), cwd=tmp_path)
    assert "\r" not in out
    assert "streamed 1.0 s" in out
    # The program it runs, what it simulates for each source, what nodes and rows are.
    assert '  | temp <- source("/temp", Number).' in out
    simulated = out[out.index("Simulated inputs:"):out.index("Targets, mean over the particles:")]
    for channel in ("/rain", "/door", "/temp", "/distance", "/battery/r1", "/battery/r2", "/weather"):
        assert re.search(rf"^  {re.escape(channel)} \(.*\)  +\S", simulated, re.M), channel
    assert "A node is one box of the picture: a sum of products,\none row per product" in out
    live = [line for line in out.splitlines() if re.match(r"^ +\d+\.\ds  ", line)]
    assert 1 <= len(live) <= 4  # twice a second

    svg = tmp_path / "demo" / "circuit.svg"
    root = ET.parse(svg).getroot()
    width, height = (float(root.get(side).removesuffix("pt")) for side in ("width", "height"))
    assert width < 1600 and height < 1600, (width, height)  # one screen, not 324,005 pt
    assert "/danger" in svg.read_text()  # the targets label their nodes
    if "matplotlib is not installed" not in out:
        assert (tmp_path / "demo" / "targets.png").stat().st_size > 0
