#!/usr/bin/env bash
# Sets up veltrane on a fresh Debian 12 machine: system packages, a Python 3.12 virtual
# environment in .venv, third-party sources, the build, and (unless --no-example) a short
# end-to-end example. Safe to run again: each step skips what is already in place.
#   --no-example   skip the example
#   --with-tests   also build the C++ test suite in build/wheel (test.sh passes it)
set -euo pipefail
cd "$(dirname "$0")"

run_example=1
build_options=()
for argument in "$@"; do
    case "$argument" in
        --no-example) run_example=0 ;;
        --with-tests) build_options+=(-C cmake.define.VELTRANE_BUILD_TESTS=ON) ;;
        *) echo "unknown option: $argument" >&2; exit 2 ;;
    esac
done

apt_packages=(build-essential cmake ninja-build ccache libboost-dev libboost-math-dev
              nlohmann-json3-dev libeigen3-dev libqhull-dev zlib1g-dev libgtest-dev)
missing=()
for p in "${apt_packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "== installing system packages: ${missing[*]}"
    sudo_cmd=""; [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [[ ! -x .venv/bin/python ]]; then
    echo "== creating .venv with Python 3.12"
    python312=""
    if command -v pyenv >/dev/null 2>&1; then
        v=$(pyenv versions --bare | grep -E '^3\.12(\.[0-9]+)?$' | sort -V | tail -n 1 || true)
        [[ -n "$v" ]] && python312="$(pyenv root)/versions/$v/bin/python3.12"
    fi
    [[ -z "$python312" ]] && python312=$(command -v python3.12 || true)
    [[ -n "$python312" ]] || { echo "Python 3.12 not found" >&2; exit 1; }
    "$python312" -m venv .venv
fi
py=.venv/bin/python

stamp=.venv/.veltrane-requirements
if ! cmp -s requirements.txt "$stamp"; then
    echo "== installing Python packages"
    $py -m pip install -q --upgrade pip
    $py -m pip install -q -r requirements.txt
    cp requirements.txt "$stamp"
fi
$py -m pip install -q --no-deps --no-build-isolation standins/fathom

bash scripts/fetch_third_party.sh "$py"

echo "== building veltrane"
$py -m pip install -q --no-deps --no-build-isolation "${build_options[@]}" .

if ((run_example)); then
    echo "== example"
    $py examples/first_layout.py
fi
