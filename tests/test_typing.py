"""The type stubs shipped with the package: they describe the classes that exist at run time,
and `mypy --strict` accepts the examples and tests/typing_check.py against them."""

import ast
import importlib.util
import inspect
import subprocess
import sys
from pathlib import Path

import pytest

import kelvo
from kelvo import _kelvo

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = Path(kelvo.__file__).resolve().parent  # the installed package, as users get it


def stub_classes():
    """{class name: {method name: [(parameter, default or None)] without self}} of _kelvo.pyi."""
    tree = ast.parse((PACKAGE / "_kelvo.pyi").read_text())
    classes = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            methods = {}
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and (item.name == "__init__" or not item.name.startswith("_")):
                    args = item.args.args
                    static = any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in item.decorator_list)
                    names = [a.arg for a in (args if static else args[1:])]
                    defaults = [None] * (len(names) - len(item.args.defaults)) + [
                        ast.literal_eval(d) for d in item.args.defaults]
                    methods[item.name] = list(zip(names, defaults))
            classes[node.name] = methods
    return classes


def runtime_parameters(function):
    params = [p for p in inspect.signature(function).parameters.values()
              if p.kind != inspect.Parameter.POSITIONAL_ONLY]
    return [(p.name, None if p.default is inspect.Parameter.empty else p.default) for p in params]


def test_stubs_describe_the_runtime_classes():
    stubs = stub_classes()
    assert set(stubs) - {"InternalError"} == set(kelvo.__all__)
    for name in kelvo.__all__:
        cls = getattr(kelvo, name)
        runtime = {m for m in vars(cls) if not m.startswith("_")}
        stubbed = set(stubs[name]) - {"__init__"}
        assert stubbed == runtime, name
        for method in runtime:
            assert stubs[name][method] == runtime_parameters(getattr(cls, method)), f"{name}.{method}"
    assert stubs["ReactiveCircuit"]["__init__"] == runtime_parameters(kelvo.ReactiveCircuit)
    assert issubclass(_kelvo.InternalError, BaseException)
    assert not issubclass(_kelvo.InternalError, Exception)

    init = ast.parse((PACKAGE / "__init__.pyi").read_text())
    exported = next(ast.literal_eval(n.value) for n in init.body
                    if isinstance(n, ast.Assign) and n.targets[0].id == "__all__")
    assert exported == kelvo.__all__
    assert (PACKAGE / "py.typed").is_file()


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
def test_mypy_strict_accepts_examples_and_typing_check(tmp_path):
    # The streaming demo is a script with its own untyped helpers; every other example is
    # meant to be copied into typed code.
    files = sorted(str(p) for p in (ROOT / "examples").glob("*.py") if p.name != "demo.py")
    files.append(str(ROOT / "tests" / "typing_check.py"))
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental",
         "--cache-dir", str(tmp_path / "cache"), *files],
        cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
