#!/usr/bin/env bash
# Runs every test: the C++ core suite through CTest and the Python suite through pytest.
set -euo pipefail
cd "$(dirname "$0")"
bash setup.sh --no-example
ctest --test-dir build/wheel --output-on-failure -j "$(nproc)"
.venv/bin/pytest -q -p no:cacheprovider
