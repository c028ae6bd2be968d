import os
import threading
import time
import xml.etree.ElementTree as ET

import pytest

from kelvo import Kelvo, ReactiveCircuit

SVG_NS = "{http://www.w3.org/2000/svg}"

# Names a user could pass from Python, aimed at breaking out of the DOT label string.
HOSTILE = ['x" color="red', "back\\", "line\nbreak", 'q"]; evil [label="boom']


def circuit(names=("x", "y", "z")):
    """Two targets over three leaves and a root above the first target: three nodes, one edge."""
    c = ReactiveCircuit(1)
    for name in names:
        c.add_leaf([0.5], 0.0, name)
    c.add_sum_product([[0, 1], [2]], "t")
    c.add_sum_product([[1]], "u")
    return c


def svg_nodes(path):
    root = ET.parse(path).getroot()  # raises if the SVG is not well-formed
    assert root.tag == SVG_NS + "svg"
    return [g for g in root.iter(SVG_NS + "g") if g.get("class") == "node"]


def test_to_dot_writes_the_circuit_text(tmp_path):
    c = circuit()
    path = tmp_path / "c.dot"
    path.write_text("old content that is longer than the new one" * 100)
    assert c.to_dot(str(path)) is None
    assert path.read_text(encoding="utf-8") == (
        "digraph ReactiveCircuit {\n"
        '    node [color="chartreuse3" margin=0 penwidth=2];\n'
        '    edge [color="gray25" penwidth=2];\n'
        '    0 [shape="box" style="rounded" label="t\\nx·y + z"];\n'
        '    1 [shape="box" style="rounded" label="u\\ny"];\n'
        "}\n")


@pytest.mark.parametrize("keep_dot", [True, False])
def test_to_svg_draws_one_box_per_node_whatever_the_names(tmp_path, keep_dot):
    c = circuit(HOSTILE[:3])
    c.add_sum_product([[0]], HOSTILE[3])  # a hostile target token on a third node
    path = tmp_path / "c.svg"
    c.to_svg(str(path), keep_dot)
    nodes = svg_nodes(path)
    assert sorted(n.find(SVG_NS + "title").text for n in nodes) == ["0", "1", "2"]
    assert sorted(os.listdir(tmp_path)) == (["c.svg", "c.svg.dot"] if keep_dot else ["c.svg"])
    # The names are text inside their boxes (a line break in a name breaks the label line).
    lines = [t.text for n in nodes for t in n.iter(SVG_NS + "text")]
    assert 'x" color="red·back\\ + line' in lines
    assert "break" in lines[lines.index('x" color="red·back\\ + line') + 1]
    assert HOSTILE[3] in lines


def test_combined_svg_packs_the_circuit_and_every_node(tmp_path):
    c = circuit()
    c.update()
    path = tmp_path / "all.svg"
    assert c.to_combined_svg(str(path)) is None
    # Two boxes of the circuit plus one record per node.
    assert len(svg_nodes(path)) == 4
    assert os.listdir(tmp_path) == ["all.svg"]


@pytest.mark.parametrize("call", [
    lambda c, p: c.to_dot(p),
    lambda c, p: c.to_svg(p, True),
    lambda c, p: c.to_svg(p, False),
    lambda c, p: c.to_combined_svg(p),
])
def test_unwritable_path_raises_oserror_and_leaves_the_circuit_usable(tmp_path, call):
    c = circuit()
    with pytest.raises(OSError, match="No such file or directory"):
        call(c, str(tmp_path / "missing" / "c.svg"))
    assert set(c.update()) == {"t", "u"}


@pytest.mark.parametrize("call", [
    lambda c, p: c.to_svg(p, True),
    lambda c, p: c.to_svg(p, False),
    lambda c, p: c.to_combined_svg(p),
])
def test_missing_graphviz(tmp_path, monkeypatch, call):
    c = circuit()
    monkeypatch.setenv("PATH", str(tmp_path / "empty"))
    with pytest.raises(OSError, match=r"^Failed to run graphviz!"):
        call(c, str(tmp_path / "c.svg"))
    monkeypatch.undo()
    assert set(c.update()) == {"t", "u"}  # not marked failed
    c.to_svg(str(tmp_path / "c.svg"), False)
    assert len(svg_nodes(tmp_path / "c.svg")) == 2


def test_argument_errors_name_the_argument(tmp_path):
    c = circuit()
    with pytest.raises(TypeError, match="path"):
        c.to_dot(3)
    with pytest.raises(TypeError, match="keep_dot"):
        c.to_svg(str(tmp_path / "c.svg"), "yes")
    with pytest.raises(TypeError):
        c.to_svg(str(tmp_path / "c.svg"))  # keep_dot is required
    with pytest.raises(ValueError):
        c.to_dot(str(tmp_path / "a\0b"))
    assert os.listdir(tmp_path) == []


def test_rendering_holds_the_circuit_lock_but_not_the_interpreter(tmp_path, monkeypatch):
    """While a slow graphviz runs, other Python threads run, and circuit calls wait for it."""
    fake = tmp_path / "bin"
    fake.mkdir()
    (fake / "dot").write_text("#!/bin/sh\nsleep 0.5\necho '<svg xmlns=\"http://www.w3.org/2000/svg\"/>'\n")
    (fake / "dot").chmod(0o755)
    monkeypatch.setenv("PATH", f"{fake}:{os.environ['PATH']}")
    c = circuit()
    out = tmp_path / "c.svg"
    worker = threading.Thread(target=c.to_svg, args=(str(out), False))
    worker.start()
    while not out.exists():  # written under the circuit lock, before graphviz starts
        time.sleep(0.001)
    ticks = 0
    while ticks < 5 and "<svg" not in out.read_text():
        ticks += 1  # runs only while the interpreter lock is free
        time.sleep(0.02)
    assert ticks == 5
    assert set(c.update()) == {"t", "u"}
    assert out.read_text().startswith("<svg")  # update waited for the rendering to end
    worker.join()


def test_compiled_program_renders_with_its_leaf_names(tmp_path):
    k = Kelvo.compile('rain <- source("/rain", Probability).\nwet <- P(0.9) if rain.\nwet -> target("/wet").\n')
    path = tmp_path / "wet.dot"
    k.get_reactive_circuit().to_dot(str(path))
    assert '0 [shape="box" style="rounded" label="/wet\\nrain·wet_cause_0"];' in path.read_text(encoding="utf-8")
