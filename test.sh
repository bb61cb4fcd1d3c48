#!/usr/bin/env bash
# Runs every test: the C++ core suite through CTest and the Python suite through pytest, including
# the slow check that builds the wheel and imports it in a fresh environment.
set -euo pipefail
cd "$(dirname "$0")"
bash setup.sh --no-example --with-tests
ctest --test-dir build/wheel --output-on-failure -j "$(nproc)"
.venv/bin/pytest -q -p no:cacheprovider --run-slow
