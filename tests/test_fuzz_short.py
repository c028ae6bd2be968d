"""A few seconds of each fuzz target (fuzz/), so that a regression shows in every test run.

With the libFuzzer binaries of `make fuzz` present, each runs for a few seconds from the seed
corpus; otherwise the plain drivers of the normal build replay the seed corpus and a fixed set
of mutations of it. KELVO_FUZZ_BUILD_DIR names a build whose plain drivers to use instead
(`make sanitize` points it at the sanitizer build)."""
import glob
import os
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGETS = ["fuzz_program", "fuzz_compile"]


def plain_driver(target):
    override = os.environ.get("KELVO_FUZZ_BUILD_DIR")
    dirs = [override] if override else sorted(glob.glob(os.path.join(ROOT, "build", "cp*")))
    for d in dirs:
        path = os.path.join(d, "fuzz", f"{target}_replay")
        if os.access(path, os.X_OK):
            return path
    return None


@pytest.mark.parametrize("target", TARGETS)
def test_fuzz_target_briefly(target, tmp_path):
    seeds = os.path.join(ROOT, "fuzz", "corpus", target)
    libfuzzer = os.path.join(ROOT, "build", "sanitize", "fuzz", "fuzz", target)
    if not os.environ.get("KELVO_FUZZ_BUILD_DIR") and os.access(libfuzzer, os.X_OK):
        # The libFuzzer binary carries its own (clang) sanitizer runtime.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        command = [libfuzzer, "-max_total_time=4", "-timeout=20", "-rss_limit_mb=2048", "-max_len=2048",
                   f"-artifact_prefix={tmp_path}/", str(tmp_path), seeds]
    else:
        driver = plain_driver(target)
        if driver is None:
            pytest.skip("no build with the fuzz drivers (make build)")
        env = dict(os.environ)
        command = [driver, "--mutations", "30", seeds]
    done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=600)
    assert done.returncode == 0, (done.stdout + done.stderr)[-4000:]
