"""A few seconds of the concurrency soak (tests/soak.py; `make soak` runs it for a minute)."""
import os
import subprocess
import sys

SOAK = os.path.join(os.path.dirname(__file__), "soak.py")


def test_short_soak():
    done = subprocess.run([sys.executable, SOAK, "--seconds", "5", "--stall", "60"],
                          capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.startswith("soak: ") and done.stdout.rstrip().endswith("; ok"), done.stdout
