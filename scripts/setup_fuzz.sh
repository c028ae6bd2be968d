#!/usr/bin/env bash
# Installs what `make fuzz` needs on top of scripts/setup.sh: clang and its runtime libraries
# (libFuzzer and the sanitizer runtimes for clang). Skips what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_debian_packages.sh setup_fuzz clang libclang-rt-14-dev
