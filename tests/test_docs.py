"""The API reference: every public class and method of the stubs carries a full docstring
whose example runs as written, and `make docs` turns them into HTML."""

import ast
import doctest
import subprocess
import sys
from pathlib import Path

import pytest

import kelvo

ROOT = Path(__file__).resolve().parent.parent
STUBS = Path(kelvo.__file__).resolve().parent / "_kelvo.pyi"  # as installed


def public_classes():
    """(class, [method]) of the stub's public classes, in the order of the file."""
    tree = ast.parse(STUBS.read_text())
    return [(node, [item for item in node.body if isinstance(item, ast.FunctionDef)
                    and (item.name in ("__init__", "_repr_svg_") or not item.name.startswith("_"))])
            for node in tree.body if isinstance(node, ast.ClassDef) and node.name in kelvo.__all__]


def parameters(method):
    static = any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in method.decorator_list)
    return [a.arg for a in (method.args.args if static else method.args.args[1:])]


def section(doc, name):
    """The text of a Google-style section ("Args:") up to the next section, or None."""
    lines = doc.splitlines()
    if f"{name}:" not in [line.strip() for line in lines]:
        return None
    start = [line.strip() for line in lines].index(f"{name}:") + 1
    body = []
    for line in lines[start:]:
        if line.strip().endswith(":") and not line.startswith(" ") and line.strip()[:-1].isalpha():
            break
        body.append(line)
    return "\n".join(body)


CLASSES = public_classes()
METHODS = [(cls.name, m) for cls, methods in CLASSES for m in methods]


def test_every_public_class_of_the_package_is_documented():
    assert sorted(cls.name for cls, _ in CLASSES) == sorted(kelvo.__all__)
    for cls, _ in CLASSES:
        doc = ast.get_docstring(cls)
        assert doc and section(doc, "Example"), cls.name


@pytest.mark.parametrize("cls, method", METHODS, ids=[f"{c}.{m.name}" for c, m in METHODS])
def test_every_method_has_arguments_returns_errors_and_an_example(cls, method):
    doc = ast.get_docstring(method)
    assert doc, "no docstring"
    args = section(doc, "Args")
    for name in parameters(method):
        assert args is not None and f"    {name}: " in f"\n{args}", f"argument {name} is not described"
    if not parameters(method):
        assert args is None
    if method.name != "__init__":
        assert section(doc, "Returns"), "no Returns section"
    assert section(doc, "Raises"), "no Raises section"
    assert section(doc, "Example"), "no Example section"


@pytest.mark.parametrize("cls", [c for c, _ in CLASSES], ids=[c.name for c, _ in CLASSES])
def test_examples_run_as_written(cls):
    """The class example first, then every method example, in one namespace."""
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    namespace = {}
    report = []
    for node in [cls] + [m for c, methods in CLASSES if c is cls for m in methods]:
        test = parser.get_doctest(ast.get_docstring(node), namespace, f"{cls.name}.{getattr(node, 'name', '')}",
                                  str(STUBS), node.lineno)
        runner.run(test, out=report.append, clear_globs=False)
        namespace = test.globs  # a DocTest runs in a copy of the namespace it is given
    assert runner.failures == 0, "".join(report)
    assert runner.tries > 0


def test_make_docs_builds_html_from_the_stubs(tmp_path):
    result = subprocess.run([sys.executable, str(ROOT / "scripts" / "build_docs.py"), str(tmp_path)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    page = (tmp_path / "kelvo.html").read_text()
    # Text that only the stubs hold, next to the package docstring.
    assert "Stable model limit exceeded" in page
    assert "parallel edges between two nodes" in page
    assert "Where to start" in page
    assert (tmp_path / "index.html").is_file()
