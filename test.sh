#!/usr/bin/env bash
# Runs every test: the C++ core suite through CTest (one process per test), then once more as a
# whole in one process in shuffled order (so that a test leaving global state behind fails), and
# the Python suite through pytest, including the slow check that builds the wheel and imports it
# in a fresh environment.
set -euo pipefail
cd "$(dirname "$0")"
bash setup.sh --no-example --with-tests
ctest --test-dir build/wheel --output-on-failure -j "$(nproc)"
build/wheel/ostra_tests --gtest_shuffle --gtest_brief=1
.venv/bin/pytest -q -p no:cacheprovider --run-slow
