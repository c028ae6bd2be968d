import os
import re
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


# ---- Graphviz failures ----------------------------------------------------------------------

# Stand-ins for a Graphviz program that fails in each way it can.
FAILING_GRAPHVIZ = {
    "exits non-zero": ("echo 'Error: c.dot: syntax error in line 3 near ->' >&2; exit 1",
                       r"exited with status 1: Error: c\.dot: syntax error in line 3 near ->$"),
    "writes nothing": ("echo 'Warning: the graph is too large' >&2; exit 0",
                       r"wrote nothing: Warning: the graph is too large$"),
    "writes nothing, silently": ("exit 0", r"wrote nothing and gave no message$"),
    "killed": ("echo '<svg'; kill -9 $$", r"was ended by signal 9 and gave no message$"),
}


@pytest.fixture
def graphviz_that(tmp_path, monkeypatch):
    """Puts `dot` and `gvpack` stand-ins that run the given shell script first on PATH."""
    def install(script):
        folder = tmp_path / "bin"
        folder.mkdir(exist_ok=True)
        for program in ("dot", "gvpack"):
            (folder / program).write_text(f"#!/bin/sh\n{script}\n")
            (folder / program).chmod(0o755)
        monkeypatch.setenv("PATH", f"{folder}:{os.environ['PATH']}")
    return install


@pytest.mark.parametrize("failure", FAILING_GRAPHVIZ.values(), ids=FAILING_GRAPHVIZ.keys())
@pytest.mark.parametrize("render, program", [
    (lambda c, p: c.to_svg(p, False), "dot"),
    (lambda c, p: c.to_svg(p, True), "dot"),
    (lambda c, p: c.to_combined_svg(p, max_rows=2), "gvpack"),
], ids=["to_svg", "to_svg keep_dot", "to_combined_svg"])
def test_a_failing_graphviz_raises_its_message_and_leaves_no_picture(tmp_path, graphviz_that, failure,
                                                                     render, program):
    script, message = failure
    graphviz_that(script)
    c = circuit()
    path = tmp_path / "c.svg"
    path.write_text("an older picture")
    with pytest.raises(OSError, match=f"^Graphviz {program} {message}"):
        render(c, str(path))
    assert not path.exists()
    assert set(c.update()) == {"t", "u"}  # not marked failed


def test_check_svg_reports_a_failing_graphviz(tmp_path, capsys, graphviz_that, sprinkler_text):
    from kelvo import _check

    graphviz_that(FAILING_GRAPHVIZ["exits non-zero"][0])
    program = tmp_path / "p.kelvo"
    program.write_text(sprinkler_text)
    svg = tmp_path / "c.svg"
    assert _check.main([str(program), "--svg", str(svg)]) == 1
    out = capsys.readouterr().out
    assert f"Could not write {svg}: Graphviz dot exited with status 1: Error: c.dot: syntax error" in out
    assert "Wrote" not in out
    assert not svg.exists()


# ---- pictures for people: max_rows --------------------------------------------------------------

def dot_text(c, tmp_path, **kwargs):
    path = tmp_path / "c.dot"
    c.to_dot(str(path), **kwargs)
    return path.read_text(encoding="utf-8")


def parallel_edges():
    """t = a·M0 + d·M2 over one child b + c: two edges between the same two nodes."""
    c = ReactiveCircuit(1)
    for name in "abcd":
        c.add_leaf([0.5], 0.0, name)
    c.add_sum_product([[0, 1], [0, 2], [1, 3], [2, 3]], "t")
    c.lift_leaf(0)
    c.lift_leaf(3)
    c.full_update()
    return c


def test_max_rows_draws_the_first_rows_and_bundles_parallel_edges(tmp_path):
    text = dot_text(parallel_edges(), tmp_path, max_rows=1)
    assert text == (
        "digraph ReactiveCircuit {\n"
        '    bgcolor="white" rankdir="LR" nodesep=0.15 ranksep=0.4;\n'
        '    node [color="chartreuse3" margin="0.12,0.06" penwidth=2 fontname="Helvetica" fontsize=12];\n'
        '    edge [color="gray25" penwidth=2 fontname="Helvetica" fontsize=11];\n'
        '    1 [shape="box" style="rounded" label="t\\na·M0\\l... and 1 more row\\l"];\n'
        '    3 [shape="box" style="rounded" label="b\\l... and 1 more row\\l"];\n'
        '    1 -> 3 [label="M0=1.00 and 1 more edge"];\n'
        "}\n")
    # Every row shown: no note, one row per line, "+" before all rows but the first.
    assert 'label="t\\na·M0\\l+ d·M2\\l"' in dot_text(parallel_edges(), tmp_path, max_rows=2)


def test_max_rows_none_is_the_exact_text(tmp_path):
    c = parallel_edges()
    assert dot_text(c, tmp_path, max_rows=None) == dot_text(c, tmp_path)


LONG = "a_rather_long_leaf_name_number_"


def long_formula():
    """One target (with a long token and a second, hostile one) over 40 rows of 6 long names
    each, one of them 100 characters long."""
    c = ReactiveCircuit(1)
    for i in range(24):
        c.add_leaf([0.5], 0.0, f"{LONG}{i}")
    c.add_leaf([0.5], 0.0, "x" * 100)
    rows = [[(r + k) % 24 for k in range(6)] for r in range(39)] + [[24, 0]]
    c.add_sum_product(rows, "/" + "target_with_a_long_name/" * 3)
    c.add_sum_product([[0]], 'q"]; evil [label="boom')
    return c


def label_lines(text, node):
    label = re.search(rf'^    {node} \[shape="box" style="rounded" label="(.*)"\];$', text, re.M).group(1)
    return [line.replace('\\"', '"') for line in re.split(r"\\[nl]", label) if line]


@pytest.mark.parametrize("max_rows", [0, 1, 3, 40])
def test_long_formulas_are_cut_after_max_rows_and_wrapped(tmp_path, max_rows):
    c = long_formula()
    lines = label_lines(dot_text(c, tmp_path, max_rows=max_rows), 0)
    assert all(len(line) <= 60 for line in lines), lines
    # The target token, wrapped; then the rows: each starts with "+" after the first, its
    # later lines go on with the middle dot.
    assert "".join(lines[:2]) == "/" + "target_with_a_long_name/" * 3
    rows = [line for i, line in enumerate(lines[2:]) if i == 0 or line.startswith(("+ ", "... and "))]
    if max_rows < 40:
        assert rows[-1] == f"... and {40 - max_rows} more rows"
        rows.pop()
    assert len(rows) == max_rows
    assert all(row.startswith("+ ") for row in rows[1:])
    if max_rows:
        assert lines[2:4] == [f"{LONG}0", f"·{LONG}1"]  # two names pass the width
    if max_rows == 40:  # the long name is cut into lines of its own
        assert lines[-3:] == [f"+ {LONG}0", "·" + "x" * 59, "x" * 41]
    assert label_lines(dot_text(c, tmp_path, max_rows=max_rows), 1)[0] == 'q"]; evil [label="boom'


def svg_size(path):
    root = ET.parse(path).getroot()
    return [float(root.get(side).removesuffix("pt")) for side in ("width", "height")]


def test_max_rows_keeps_the_picture_of_a_long_formula_small(tmp_path):
    c = long_formula()
    c.to_svg(str(tmp_path / "exact.svg"), False)
    c.to_svg(str(tmp_path / "short.svg"), False, max_rows=3)
    exact, short = svg_size(tmp_path / "exact.svg"), svg_size(tmp_path / "short.svg")
    assert exact[0] > 10_000  # one line of 40 rows
    assert short[0] < 800 and short[1] < 400, short
    texts = [t.text for n in svg_nodes(tmp_path / "short.svg") for t in n.iter(SVG_NS + "text")]
    assert "... and 37 more rows" in texts


def test_combined_svg_with_max_rows_cuts_the_node_records(tmp_path):
    path = tmp_path / "all.svg"
    long_formula().to_combined_svg(str(path), max_rows=2)
    texts = [t.text for n in svg_nodes(path) for t in n.iter(SVG_NS + "text")]
    assert texts.count("... and 38 more rows") == 2  # the circuit's box and the node's record
    assert "L0·L1·L2·L3·L4·L5" in texts


@pytest.mark.parametrize("value, error", [(-1, OverflowError), ("3", TypeError), (2.0, TypeError)])
def test_max_rows_must_be_a_count(tmp_path, value, error):
    c = circuit()
    for call in (lambda: c.to_dot(str(tmp_path / "c.dot"), max_rows=value),
                 lambda: c.to_svg(str(tmp_path / "c.svg"), False, max_rows=value),
                 lambda: c.to_combined_svg(str(tmp_path / "c.svg"), max_rows=value)):
        with pytest.raises(error, match="max_rows"):
            call()
    assert os.listdir(tmp_path) == []


# ---- what an object says it is --------------------------------------------------------------

def test_circuit_repr_and_notebook_picture(tmp_path, monkeypatch):
    assert repr(ReactiveCircuit(4)) == "<ReactiveCircuit: 0 nodes, 0 leaves>"
    c = ReactiveCircuit(1)
    c.add_leaf([0.5], 0.0, "x")
    c.add_sum_product([[0]], "t")
    assert repr(c) == "<ReactiveCircuit: 1 node, 1 leaf>"
    svg = parallel_edges()._repr_svg_()
    assert ET.fromstring(svg.encode()).tag == SVG_NS + "svg"
    assert "M0=1.00 and 1 more edge" in svg
    assert os.listdir(tmp_path) == []

    large = ReactiveCircuit(1)
    large.add_leaf([0.5], 0.0, "x")
    for i in range(51):
        large.add_sum_product([[0]], f"t{i}")
    assert repr(large) == "<ReactiveCircuit: 51 nodes, 1 leaf>"
    assert large._repr_svg_() is None  # too large to draw: notebooks show the repr

    monkeypatch.setenv("PATH", str(tmp_path / "empty"))
    with pytest.raises(OSError, match="^Failed to run graphviz!"):
        c._repr_svg_()
