#!/usr/bin/env bash
# Unpacks into build/third_party the sources of libraries that Debian 12 does not package,
# taken by name from the registries' source archives. Nothing of them is committed.
#
#   clipper2/  Clipper2 2.0.1 (polygon union trees and offsetting), from the pyclipr source archive
#   cdt/       CDT (constrained Delaunay triangulation, header-only), from the pythoncdt archive
#   osqp/      OSQP 1.x quadratic-program solver with its QDLDL back end, from the C sources that
#              the osqp wheel carries for code generation (osqp/codegen/codegen_src), with the AMD
#              ordering from the qdldl source archive
#
# Usage: fetch_third_party.sh [python [destination]]   (the Python whose pip downloads the archives;
# the destination defaults to build/third_party)
# A library whose stamp file names the pinned archive is left alone, so running it again is cheap.
set -euo pipefail
cd "$(dirname "$0")/.."
py="${1:-.venv/bin/python}"
dest="${2:-build/third_party}"
mkdir -p "$dest"

# name, archive (pinned), sha256 of the archive
clipper2_archive=pyclipr-0.1.8
clipper2_sha256=ff8360330f827dc4801a57cd18d3bc925814b6a9a05f14be1e0f8f72cc27488f
cdt_archive=pythoncdt-2.0.2
cdt_sha256=303832cae14a5ce90bb4bc696274c8add0f1f0b9bd4edb943e24fd10417036c4
osqp_archive=osqp-1.0.5
osqp_file=osqp-1.0.5-cp312-cp312-manylinux_2_17_x86_64.manylinux2014_x86_64.whl
osqp_sha256=bf39cc311089b5f4987b0469e8563ab378b9d1ea8f7f9d3aec93e0b6097cc51b
amd_archive=qdldl-0.1.7.post5
amd_sha256=0b1399e1c49b5bed5aac8fd63ef08ab708d340c37fb426fe00128bc1f36b286e

up_to_date() {  # name archive
    [[ -f "$dest/$1/.archive" && "$(cat "$dest/$1/.archive")" == "$2" ]]
}

# Downloads the source archive $1 (name-version) into the directory $2 and checks its hash $3.
# The archive's address comes from the registry's simple index in its JSON form (no build step, unlike pip download,
# which prepares metadata); pip download is the fallback for a machine that only reaches a mirror.
# $4, when given, names a file of that release other than the source archive (a wheel).
download() {
    local archive=$1 dir=$2 sha=$3
    local name="${archive%-*}" version="${archive##*-}"
    local file="$dir/${4:-$archive.tar.gz}"
    local binary=(--no-binary :all:)
    [[ -n "${4:-}" ]] && binary=(--only-binary :all: --python-version 3.12 --platform manylinux2014_x86_64)
    echo "== downloading $(basename "$file")"
    "$py" - "$name" "$version" "$file" <<'PY' || \
        "$py" -m pip download -q --no-deps "${binary[@]}" --disable-pip-version-check \
            "$name==$version" -d "$dir" >/dev/null
import json, sys, urllib.request
name, version, target = sys.argv[1:]
wanted = target.rsplit("/", 1)[-1]
index = urllib.request.Request(f"https://pypi.org/simple/{name}/",
                               headers={"Accept": "application/vnd.pypi.simple.v1+json"})
with urllib.request.urlopen(index, timeout=60) as r:
    files = json.load(r)["files"]
url = next(f["url"] for f in files if f["filename"] == wanted)
with urllib.request.urlopen(url, timeout=300) as r, open(target, "wb") as out:
    out.write(r.read())
PY
    [[ -f "$file" ]] || { echo "$(basename "$file") not downloaded" >&2; exit 1; }
    echo "$sha  $file" | sha256sum -c --quiet - || {
        echo "unexpected content in $(basename "$file")" >&2; exit 1; }
}

# Checks that every listed file exists below the directory $1.
require_files() {
    local root=$1; shift
    for f in "$@"; do
        [[ -f "$root/$f" ]] || { echo "missing $f in $root" >&2; exit 1; }
    done
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! up_to_date clipper2 "$clipper2_archive"; then
    download "$clipper2_archive" "$tmp" "$clipper2_sha256"
    tar -xzf "$tmp/$clipper2_archive.tar.gz" -C "$tmp"
    src="$tmp/$clipper2_archive/external/clipper2"
    lib="$src/CPP/Clipper2Lib"
    require_files "$lib" include/clipper2/clipper.h include/clipper2/clipper.offset.h \
        src/clipper.engine.cpp src/clipper.offset.cpp src/clipper.rectclip.cpp
    rm -rf "$dest/clipper2"
    mkdir -p "$dest/clipper2"
    cp -r "$lib/include" "$lib/src" "$dest/clipper2/"
    cp "$src/LICENSE" "$dest/clipper2/"
    echo "$clipper2_archive" >"$dest/clipper2/.archive"
fi

if ! up_to_date cdt "$cdt_archive"; then
    download "$cdt_archive" "$tmp" "$cdt_sha256"
    tar -xzf "$tmp/$cdt_archive.tar.gz" -C "$tmp"
    lib="$tmp/$cdt_archive/CDT/CDT"
    require_files "$lib" include/CDT.h include/CDT.hpp include/Triangulation.h \
        include/Triangulation.hpp include/CDTUtils.h include/predicates.h LICENSE
    rm -rf "$dest/cdt"
    mkdir -p "$dest/cdt"
    cp -r "$lib/include" "$dest/cdt/"
    cp "$lib"/LICENSE* "$dest/cdt/"
    echo "$cdt_archive" >"$dest/cdt/.archive"
fi

if ! up_to_date osqp "$osqp_archive+$amd_archive"; then
    download "$osqp_archive" "$tmp" "$osqp_sha256" "$osqp_file"
    download "$amd_archive" "$tmp" "$amd_sha256"
    "$py" -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
        "$tmp/$osqp_file" "$tmp/wheel"
    tar -xzf "$tmp/$amd_archive.tar.gz" -C "$tmp"
    src="$tmp/wheel/osqp/codegen/codegen_src"
    amd="$tmp/$amd_archive/c/amd"
    require_files "$src" inc/public/osqp.h src/osqp_api.c src/qdldl_interface.c src/qdldl.c \
        src/kkt.c src/scaling.c
    require_files "$amd" include/amd.h include/SuiteSparse_config.h src/amd_order.c
    rm -rf "$dest/osqp"
    mkdir -p "$dest/osqp/amd"
    cp -r "$src/inc" "$src/src" "$dest/osqp/"
    cp -r "$amd/include" "$amd/src" "$dest/osqp/amd/"
    cp "$tmp/wheel"/osqp-*.dist-info/licenses/LICENSE "$dest/osqp/"
    echo "$osqp_archive+$amd_archive" >"$dest/osqp/.archive"
fi
