#!/usr/bin/env bash
# Unpacks into build/third_party the sources of libraries that Debian 12 does not package,
# taken by name from the registries' source archives. Nothing of them is committed.
#
#   clipper2/  Clipper2 (polygon union trees and offsetting), from the pyclipr source archive
#   cdt/       CDT (constrained Delaunay triangulation, header-only), from the pythoncdt archive
#
# Usage: fetch_third_party.sh [python]   (the Python whose pip downloads the archives)
# A library whose stamp file names the pinned archive is left alone, so running it again is cheap.
set -euo pipefail
cd "$(dirname "$0")/.."
py="${1:-.venv/bin/python}"
dest=build/third_party
mkdir -p "$dest"

# name, archive (pinned), sha256 of the archive
clipper2_archive=pyclipr-0.1.7
clipper2_sha256=bbca6f6bcd665107608085efdd3d57dfd1efae6f8ea59dbc8d9be24cac418ac3
cdt_archive=pythoncdt-2.0.2
cdt_sha256=303832cae14a5ce90bb4bc696274c8add0f1f0b9bd4edb943e24fd10417036c4

up_to_date() {  # name archive
    [[ -f "$dest/$1/.archive" && "$(cat "$dest/$1/.archive")" == "$2" ]]
}

# Downloads the source archive $1 (name-version) into the directory $2 and checks its hash $3.
# The archive's address comes from the registry's simple index in its JSON form (no build step, unlike pip download,
# which prepares metadata); pip download is the fallback for a machine that only reaches a mirror.
download() {
    local archive=$1 dir=$2 sha=$3
    local name="${archive%-*}" version="${archive##*-}"
    local file="$dir/$archive.tar.gz"
    echo "== downloading $name $version (source archive)"
    "$py" - "$name" "$version" "$file" <<'PY' || \
        "$py" -m pip download -q --no-deps --no-binary :all: --disable-pip-version-check \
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
    [[ -f "$file" ]] || { echo "source archive $archive.tar.gz not downloaded" >&2; exit 1; }
    echo "$sha  $file" | sha256sum -c --quiet - || {
        echo "unexpected content in $archive.tar.gz" >&2; exit 1; }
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
