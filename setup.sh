#!/usr/bin/env bash
# Sets up veltrane on a fresh Debian 12 machine: system packages, a virtual environment in .venv
# (Python 3.12 or later; PYTHON=/path/to/python picks one) with the pinned Python packages,
# third-party sources, the build, and (unless --no-example) a short end-to-end example. Safe to run again: each step skips what is already in place.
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

apt_packages=(build-essential ccache libboost-dev libboost-math-dev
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

# Python 3.12 or later: $PYTHON when given, else the oldest such version pyenv has (3.12, the one
# CI runs), else python3.12, python3.13, python3.14 or python3 on PATH, whichever is found first.
python_ok() {
    "$1" -c 'import sys, venv, ensurepip; sys.exit(sys.version_info < (3, 12))' >/dev/null 2>&1
}
find_python() {
    if [[ -n "${PYTHON:-}" ]]; then
        python_ok "$PYTHON" && { command -v "$PYTHON"; return; }
        echo "PYTHON=$PYTHON is not a Python 3.12 or later with its venv and ensurepip modules" >&2
        exit 1
    fi
    local candidates=()
    if command -v pyenv >/dev/null 2>&1; then
        local root; root=$(pyenv root)
        while read -r v; do
            candidates+=("$root/versions/$v/bin/python3")
        done < <(pyenv versions --bare --skip-aliases 2>/dev/null |
                 grep -E '^3\.(1[2-9]|[2-9][0-9])(\.[0-9]+)*$' | sort -V)
    fi
    local name path
    for name in python3.12 python3.13 python3.14 python3; do
        path=$(PATH=$(echo "$PATH" | tr ':' '\n' | grep -v '/\.pyenv/shims' | paste -sd:) \
               command -v "$name" || true)
        [[ -n "$path" ]] && candidates+=("$path")
    done
    local c
    for c in "${candidates[@]}"; do
        python_ok "$c" && { echo "$c"; return; }
    done
    cat >&2 <<'EOF2'
veltrane needs Python 3.12 or later (with its venv module), and none was found.
Looked for: pyenv versions 3.12 and later, python3.12, python3.13, python3.14 and python3 on PATH.
Install one (for example `pyenv install 3.12` or Debian's python3.12 and python3.12-venv where
available), or name it: PYTHON=/path/to/python3.12 bash setup.sh
EOF2
    exit 1
}

if [[ -x .venv/bin/python ]] && ! python_ok .venv/bin/python; then
    echo "== .venv holds a Python older than 3.12: making it again"
    rm -rf .venv
fi
if [[ ! -x .venv/bin/python ]]; then
    python=$(find_python)
    echo "== creating .venv with $("$python" -c 'import sys; print("Python", sys.version.split()[0])')"
    "$python" -m venv .venv
fi
py=.venv/bin/python
# The build and its tools (cmake, ninja) come from .venv, whatever else is on PATH.
export PATH="$PWD/.venv/bin:$PATH"

stamp=.venv/.veltrane-requirements
if ! cat requirements.txt constraints.txt | cmp -s - "$stamp"; then
    echo "== installing Python packages"
    $py -m pip install -q -c constraints.txt pip
    $py -m pip install -q -r requirements.txt -c constraints.txt
    cat requirements.txt constraints.txt >"$stamp"
fi
$py -m pip install -q --no-deps --no-build-isolation standins/fathom

bash scripts/fetch_third_party.sh "$py"

echo "== building veltrane"
$py -m pip install -q --no-deps --no-build-isolation "${build_options[@]}" .

if ((run_example)); then
    echo "== example"
    $py examples/first_layout.py
fi
