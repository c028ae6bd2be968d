"""The README's quick start runs as written and prints what its comment says; the program
warning the README shows is the one compile gives."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

import kelvo

README = Path(__file__).resolve().parent.parent / "README.md"


def test_quick_start_runs_as_written(tmp_path):
    text = README.read_text()
    quick_start = text[text.index("## Quick start"):]
    code = re.search(r"```python\n(.*?)```", quick_start, re.S).group(1)
    printed = re.search(r"^print\(.*?\)\s+# (.*)$", code, re.M).group(1)
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert "ProgramWarning" not in result.stderr
    assert result.stdout.strip() == printed


def test_the_warning_shown_is_what_compile_warns():
    text = README.read_text()
    program = re.search(r'kelvo\.Kelvo\.compile\("""(.*?)"""\)', text, re.S).group(1)
    shown = re.search(r"^    ProgramWarning: (line 7: .*\n    .*)$", text, re.M).group(1)
    with pytest.warns(kelvo.ProgramWarning) as caught:
        kelvo.Kelvo.compile(program + "wet <- P(0.5) if rian.\n")
    assert [str(w.message) for w in caught] == [shown.replace("\n    ", "\n", 1)]
