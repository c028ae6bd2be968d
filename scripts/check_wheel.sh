#!/usr/bin/env bash
# Checks the package as a user gets it: builds a wheel of the committed tree with plain
# `pip wheel` (build isolation: the build dependencies come from the package index), installs
# it into a fresh virtual environment and runs the quick start, the program checker and an
# example there, far from the source tree. NumPy and the clingo solver must arrive as
# dependencies of the wheel. A full build: slow, and not part of `make test`.
#
#     scripts/check_wheel.sh            # PYTHON=python3.x to build for another interpreter
#     KEEP=1 scripts/check_wheel.sh     # keep the work folder (wheel, venv, build) afterwards
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-wheel.XXXXXX")
if [ -z "${KEEP:-}" ]; then trap 'rm -rf "$work"' EXIT; else echo "check_wheel: work folder $work"; fi
mkdir -p "$work/src" "$work/run"
git archive HEAD | tar -x -C "$work/src"

echo "check_wheel: building the wheel (pip wheel, isolated build)"
"$PY" -m pip wheel -q --no-deps -w "$work/dist" -C build-dir="$work/build" "$work/src"
wheel=$(ls "$work"/dist/kelvo-*.whl)
echo "check_wheel: built $(basename "$wheel")"
"$PY" - "$wheel" <<'PYEOF'
import sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
missing = {"kelvo/__init__.py", "kelvo/__init__.pyi", "kelvo/_kelvo.pyi", "kelvo/py.typed",
           "kelvo/__main__.py", "kelvo/_check.py"} - names
assert not missing, f"missing from the wheel: {sorted(missing)}"
assert any(n.startswith("kelvo/_kelvo.") and n.endswith(".so") for n in names), "no extension module"
sources = [n for n in names if n.endswith((".cpp", ".hpp"))]
assert not sources, f"C++ sources in the wheel: {sources[:5]}"
PYEOF

echo "check_wheel: installing into a fresh virtual environment"
"$PY" -m venv "$work/venv"
"$work/venv/bin/pip" install -q "$wheel"

cd "$work/run"  # no source tree here or above
cp "$OLDPWD/examples/sprinkler.py" .
"$work/venv/bin/python" - <<'PYEOF'
import time
import kelvo

assert "/venv/" in kelvo.__file__, kelvo.__file__
program = kelvo.Kelvo.compile("""
    rain <- source("/rain", Probability).
    sprinkler <- source("/sprinkler", Probability).
    wet <- P(0.9) if rain.
    wet <- P(0.8) if sprinkler.
    wet -> target("/wet").
""")
circuit = program.get_reactive_circuit()
program.make_writer("/rain").write([0.3], None)
program.make_writer("/sprinkler").write([0.6], None)
deadline = time.monotonic() + 10
while abs(circuit.full_update()["/wet"][0] - 0.6204) > 1e-9:
    assert time.monotonic() < deadline, circuit.full_update()
    time.sleep(0.001)
print("check_wheel: quick start gives P(wet) =", round(float(circuit.full_update()["/wet"][0]), 4))
PYEOF
"$work/venv/bin/python" sprinkler.py >/dev/null
printf 'a <- source("/a", Probability).\nb <- P(0.5) if a.\nb -> target("/b").\n' > program.kelvo
"$work/venv/bin/python" -m kelvo check program.kelvo >/dev/null
echo "check_wheel: OK"
