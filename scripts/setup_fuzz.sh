#!/usr/bin/env bash
# Installs what `make fuzz` needs on top of scripts/setup.sh: clang and its runtime libraries
# (libFuzzer and the sanitizer runtimes for clang). Skips what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_PACKAGES=(clang libclang-rt-14-dev)
missing=()
for p in "${FUZZ_PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup_fuzz: installing Debian packages: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
