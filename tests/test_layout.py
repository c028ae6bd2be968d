"""The libraries of src/kelvo include one another in one direction only (docs/architecture.md)."""

import pathlib
import re

SRC = pathlib.Path(__file__).resolve().parent.parent / "src" / "kelvo"
# library -> the libraries it may include (besides itself)
ALLOWED = {
    "core": set(),
    "circuit": {"core"},
    "language": {"core", "circuit"},
    "channels": {"core", "circuit"},
    "program": {"core", "circuit", "language", "channels"},
    "python": {"core", "circuit", "language", "channels", "program"},
}
INCLUDE = re.compile(r'#include\s+"kelvo/([a-z_]+)/')


def test_includes_run_one_way():
    wrong = []
    for library, allowed in ALLOWED.items():
        for path in sorted((SRC / library).rglob("*.[ch]pp")):
            for used in INCLUDE.findall(path.read_text()):
                if used != library and used not in allowed:
                    wrong.append(f"{path.relative_to(SRC)} includes {used}/")
    assert not wrong, "\n".join(wrong)


def test_every_source_folder_is_a_library():
    folders = {p.name for p in SRC.iterdir() if p.is_dir() and any(p.rglob("*.[ch]pp"))}
    assert folders == set(ALLOWED)
