"""Builds the API reference of the installed kelvo package as HTML with pdoc.

    python scripts/build_docs.py [OUT_DIR]      (default: out/docs)

The classes live in the extension module kelvo._kelvo, whose runtime docstrings are short;
their full docstrings and types are in its stub file, _kelvo.pyi. pdoc reads the stub of the
module it documents, so the package kelvo is documented with the stub of kelvo._kelvo (the
classes have the same names in both).
"""

import sys
import warnings
from pathlib import Path

import pdoc
import pdoc.doc_pyi
import pdoc.render

import kelvo


def main(argv: list[str]) -> int:
    out = Path(argv[0] if argv else "out/docs")
    stub = Path(kelvo._kelvo.__file__).with_name("_kelvo.pyi")
    if not stub.is_file():
        print(f"build_docs: {stub} is missing: the package was installed without its stubs", file=sys.stderr)
        return 1
    find_stub_file = pdoc.doc_pyi.find_stub_file
    pdoc.doc_pyi.find_stub_file = lambda name: stub if name == "kelvo" else find_stub_file(name)
    pdoc.render.configure(docformat="google", show_source=False,
                          footer_text=f"kelvo {kelvo.__version__}")
    # pdoc warns, and goes on without them, when it cannot read the stubs: that is a failure.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pdoc.pdoc("kelvo", output_directory=out)
    problems = [w for w in caught if w.filename.startswith(str(Path(pdoc.__file__).parent))]
    for w in problems:
        print(f"build_docs: {w.message}", file=sys.stderr)
    if problems:
        return 1
    print(f"build_docs: wrote {out / 'index.html'} (kelvo {kelvo.__version__})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
