#!/usr/bin/env bash
# Runs every test: the C++ core suite through CTest (one process per test), then once more as a
# whole in one process in shuffled order (so that a test leaving global state behind fails), and
# the Python suite through pytest in shuffled order, including the slow check that builds the
# wheel and imports it in a fresh environment. CTest and pytest are the pinned ones the set-up
# put into .venv.
set -euo pipefail
cd "$(dirname "$0")"
bash setup.sh --no-example --with-tests
.venv/bin/ctest --test-dir build/wheel --output-on-failure -j "$(nproc)"
# A shuffled failure is replayed with: build/wheel/ostra_tests --gtest_shuffle --gtest_random_seed=N
seed=${GTEST_SEED:-$((RANDOM % 99999 + 1))}
echo "== GoogleTest in one process, shuffled with --gtest_random_seed=$seed"
build/wheel/ostra_tests --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1
# The Python files, and the tests in each, run in shuffled order too; a failure is replayed with:
# .venv/bin/pytest -p no:cacheprovider --run-slow --random-order-seed=N
seed=${PYTEST_SEED:-$((RANDOM % 99999 + 1))}
echo "== pytest shuffled with --random-order-seed=$seed"
.venv/bin/pytest -q -p no:cacheprovider --run-slow --random-order-seed="$seed"
