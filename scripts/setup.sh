#!/usr/bin/env bash
# Installs everything the build and the tests need, skipping what is already there:
# Debian packages through apt-get, Python packages into the repo's virtual environment.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_debian_packages.sh setup \
    g++ cmake pkg-config libpcre2-dev libeigen3-dev libtbb-dev doctest-dev graphviz mosquitto mosquitto-clients openssl

PY=${PYTHON:-python3}
if [ ! -x .venv/bin/python ]; then
    echo "setup: creating .venv"
    "$PY" -m venv .venv
fi
stamp=.venv/.requirements-stamp
if [ ! -f "$stamp" ] || [ requirements-dev.txt -nt "$stamp" ]; then
    echo "setup: installing Python packages into .venv"
    .venv/bin/python -m pip install -q --upgrade pip
    .venv/bin/python -m pip install -q -r requirements-dev.txt
    touch "$stamp"
fi
