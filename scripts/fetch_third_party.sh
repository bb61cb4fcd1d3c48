#!/usr/bin/env bash
# Unpacks into build/third_party the sources of libraries that Debian 12 does not package,
# taken by name from the registries' source archives. Nothing of them is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
py="${1:-.venv/bin/python}"
mkdir -p build/third_party
