#!/usr/bin/env bash
# Checks the package as a user gets it: a wheel with the Python files and the extension module but
# no C++ sources, installed into a fresh virtual environment, where the quick start, the program
# checker and an example run far from the source tree. NumPy and the clingo solver must arrive as
# dependencies of the wheel.
#
#     make check-wheel                  # the working tree's wheel, packed from the folder that
#                                       # `make build` compiled: nothing is compiled again
#                                       # (`make test` runs it)
#     scripts/check_wheel.sh            # the committed tree's wheel from plain `pip wheel` (build
#                                       # isolation: the build dependencies come from the package
#                                       # index); a full build, slow. PYTHON=python3.x builds for
#                                       # another interpreter
#     KEEP=1 ...                        # keep the work folder (wheel, venv, build) afterwards
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in
    "" | --from-build) ;;
    *) echo "usage: scripts/check_wheel.sh [--from-build]" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-wheel.XXXXXX")
if [ -z "${KEEP:-}" ]; then trap 'rm -rf "$work"' EXIT; else echo "check_wheel: work folder $work"; fi
mkdir -p "$work/run"

if [ "$mode" = --from-build ]; then
    # The build's own interpreter, folder (build-dir in pyproject.toml) and flags: with the
    # configuration `make build` left, CMake finds nothing to compile and only packs.
    PY=.venv/bin/python
    if [ ! -x "$PY" ] || [ -z "${BUILD_FLAGS+set}" ]; then
        echo "check_wheel: --from-build packs what \`make build\` compiled; run it as \`make check-wheel\`" >&2
        exit 2
    fi
    echo "check_wheel: packing the wheel from the build folder"
    # shellcheck disable=SC2086  # BUILD_FLAGS is a list of pip options
    "$PY" -m pip wheel -q --no-deps --no-build-isolation -w "$work/dist" $BUILD_FLAGS .
else
    PY=${PYTHON:-python3}
    mkdir -p "$work/src"
    git archive HEAD | tar -x -C "$work/src"
    echo "check_wheel: building the wheel (pip wheel, isolated build)"
    "$PY" -m pip wheel -q --no-deps -w "$work/dist" -C build-dir="$work/build" "$work/src"
fi
wheel=$(ls "$work"/dist/kelvo-*.whl)
echo "check_wheel: built $(basename "$wheel")"
"$PY" - "$wheel" <<'PYEOF'
import sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
missing = {"kelvo/__init__.py", "kelvo/__init__.pyi", "kelvo/_kelvo.pyi", "kelvo/py.typed",
           "kelvo/__main__.py", "kelvo/_check.py"} - names
assert not missing, f"missing from the wheel: {sorted(missing)}"
assert any(n.startswith("kelvo/_kelvo.") and n.endswith(".so") for n in names), "no extension module"
sources = sorted(n for n in names if n.endswith((".cpp", ".hpp", ".h", "CMakeLists.txt")))
assert not sources, f"{len(sources)} C++ sources in the wheel, among them {sources[:5]}"
PYEOF

echo "check_wheel: installing into a fresh virtual environment"
"$PY" -m venv "$work/venv"
"$work/venv/bin/pip" install -q "$wheel"

cd "$work/run"  # no source tree here or above
cp "$OLDPWD/examples/sprinkler.py" .
"$work/venv/bin/python" - <<'PYEOF'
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
program.sync(timeout=10)
wet = float(circuit.full_update()["/wet"][0])
assert abs(wet - 0.6204) < 1e-9, wet
print("check_wheel: quick start gives P(wet) =", round(wet, 4))
PYEOF
"$work/venv/bin/python" sprinkler.py >/dev/null
printf 'a <- source("/a", Probability).\nb <- P(0.5) if a.\nb -> target("/b").\n' > program.kelvo
"$work/venv/bin/python" -m kelvo check program.kelvo >/dev/null
echo "check_wheel: OK"
