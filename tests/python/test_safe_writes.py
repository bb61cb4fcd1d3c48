"""Writers never lose the file they replace: a write that fails, is refused half-way or is
interrupted leaves the old file as it was and no temporary file beside it."""

import os
import pathlib
import re
import shutil
import tempfile
import textwrap

import numpy as np
import pytest

import veltrane as vt
from fresh_interpreter import run_python


def test_write_vtz_argument_failure_keeps_the_old_store(tmp_path):
    path = tmp_path / "store.vtz"
    a = vt.Component("A")
    b = vt.Component("B")
    vt.write_vtz(path, a, b)
    before = path.read_bytes()
    with pytest.raises(TypeError, match="object"):
        vt.write_vtz(path, a, object(), b)
    assert path.read_bytes() == before
    assert sorted(c.name for c in vt.load_vtz(path)["components"]) == ["A", "B"]
    assert os.listdir(tmp_path) == ["store.vtz"]


def test_vtz_stream_replaces_the_file_when_closed(tmp_path):
    path = tmp_path / "store.vtz"
    vt.write_vtz(path, vt.Component("OLD"))
    stream = vt.VtzStream(path, "w")
    stream.write(vt.Component("NEW"))
    assert [c.name for c in vt.load_vtz(path)["components"]] == ["OLD"]
    stream.close()
    assert [c.name for c in vt.load_vtz(path)["components"]] == ["NEW"]
    assert os.listdir(tmp_path) == ["store.vtz"]


@pytest.mark.parametrize("error", [ValueError, KeyboardInterrupt])
def test_vtz_stream_block_left_by_an_exception_keeps_the_old_file(tmp_path, error):
    path = tmp_path / "store.vtz"
    vt.write_vtz(path, vt.Component("OLD"))
    before = path.read_bytes()
    with pytest.raises(error, match="^stopped$"):
        with vt.VtzStream(path, "w") as stream:
            stream.write(vt.Component("NEW"))
            raise error("stopped")
    assert str(stream) == "VtzStream closed"
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["store.vtz"]
    with vt.VtzStream(path, "w") as stream:
        stream.write(vt.Component("NEW"))
    assert [c.name for c in vt.load_vtz(path)["components"]] == ["NEW"]


def test_vtz_stream_dropped_by_an_exception_before_its_block_keeps_the_old_file(tmp_path):
    # As when Ctrl-C lands between the construction and the start of the with block.
    path = tmp_path / "store.vtz"
    vt.write_vtz(path, vt.Component("OLD"))
    before = path.read_bytes()
    with pytest.raises(ZeroDivisionError, match="division by zero"):
        [vt.VtzStream(path, "w"), 1 / 0]
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["store.vtz"]


@pytest.mark.parametrize("end", ["close", "delete"])
def test_vtz_stream_whose_write_failed_keeps_the_old_file(tmp_path, end):
    path = tmp_path / "store.vtz"
    vt.write_vtz(path, vt.Component("OLD"))
    before = path.read_bytes()
    stream = vt.VtzStream(path, "w")
    stream.write(vt.Component("NEW"))
    with pytest.raises(TypeError, match="object"):
        stream.write(vt.Component("NEWER"), object())
    if end == "close":
        stream.close()
    else:
        del stream
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["store.vtz"]


def test_json_export_argument_failure_keeps_the_old_file(tmp_path):
    path = tmp_path / "store.json"
    vt.extension._export(vt.Component("A"), filename=str(path))
    before = path.read_bytes()
    with pytest.raises(TypeError, match="object"):
        vt.extension._export(vt.Component("A"), object(), filename=str(path))
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["store.json"]


# Each writer writes a small file, then a large one that the file size limit of the process cuts
# short: the write must fail and leave the small file whole. `rows(n)` is a component of n shapes.
ROWS = """
def rows(n, shape=lambda i: vt.Rectangle((i, 0), (i + 0.5, 1))):
    c = vt.Component("TOP")
    c.add((1, 0), *[shape(i) for i in range(n)])
    return c
"""
WRITERS = {
    "gds": """
        def write(path, n):
            vt.write_layout(path, rows(n))
        def check(path):
            assert len(vt.load_layout(path)["TOP"].structures[(1, 0)]) == 10
    """,
    "oas": """
        def write(path, n):
            triangle = lambda i: vt.Polygon([(i, 0), (i + 0.5, 0), (i, 1 + i % 7)])
            rows(n, triangle).write_oas(path, compression_level=0)
        def check(path):
            assert len(vt.load_layout(path)["TOP"].structures[(1, 0)]) == 10
    """,
    "vtz": """
        def write(path, n):
            vt.write_vtz(path, rows(n))
        def check(path):
            assert len(vt.load_vtz(path)["components"][0].structures[(1, 0)]) == 10
    """,
    "s2p": """
        import numpy as np
        def write(path, n):
            f = np.linspace(1e9, 2e9, n)
            vt.SMatrix(f, {("P0@0", "P1@0"): np.full(n, 0.5 + 0.1j)}).write_snp(path)
        def check(path):
            assert len(vt.SMatrix.load_snp(path).frequencies) == 10
    """,
    "ply": """
        import math
        import fathom
        def write(path, n):
            # A double pyramid over an n-gon: a closed mesh of 2 n triangles.
            n = max(n // 20, 3)
            ring = [(math.cos(2 * math.pi * i / n), math.sin(2 * math.pi * i / n), 0)
                    for i in range(n)]
            triangles = [(n, i, (i + 1) % n) for i in range(n)]
            triangles += [(n + 1, (i + 1) % n, i) for i in range(n)]
            medium = fathom.Medium(permittivity=2.25)
            vt.extension.Polyhedron(medium, ring + [(0, 0, 1), (0, 0, -1)], triangles).write_ply(path)
        def check(path):
            assert open(path).read().count("\\n3 ") == 6
    """,
    "va": """
        class Ports(vt.TimeStepper):
            def __init__(self, n=1):
                super().__init__(n=n)
                self.keys = tuple(f"P{i}@0" for i in range(n))
        def write(path, n):
            Ports(n).write_verilog_a(path, module_name="ports")
        def check(path):
            assert open(path).read().count("inout") == 10
    """,
    "json": """
        def write(path, n):
            vt.extension._export(rows(n), filename=path)
        def check(path):
            assert open(path).read().count('"type"') > 10
    """,
}


@pytest.mark.parametrize("suffix", sorted(WRITERS))
def test_write_cut_short_by_the_file_size_limit_keeps_the_old_file(tmp_path, suffix):
    code = textwrap.dedent(WRITERS[suffix]) + textwrap.dedent(f"""
        import os, resource, signal
        path = {str(tmp_path / ("out." + suffix))!r}
        write(path, 10)
        before = open(path, "rb").read()
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        limit = len(before) + 4096
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        try:
            write(path, 200_000)
        except Exception as e:
            print("refused:", type(e).__name__, e)
        else:
            print("written")
        assert open(path, "rb").read() == before
        check(path)
        print(sorted(os.listdir(os.path.dirname(path))))
    """)
    result = run_python("import veltrane as vt\n" + ROWS + code)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith("refused:") and "File too large" in lines[0], lines[0]
    assert lines[-1] == repr([f"out.{suffix}"])


# Every writer in a fresh interpreter: `write(path, n)` and `check(path)` of WRITERS, and
# `attempt(path, n)`, which writes and says how that went.
ATTEMPT = """
def attempt(path, n):
    try:
        write(path, n)
    except Exception as e:
        return f"refused: {type(e).__name__} {e}"
    return "written"
"""


def run_writer(suffix, code):
    """The lines `code` prints after the definitions of the writer of `suffix`."""
    definitions = textwrap.dedent(WRITERS[suffix]) + ATTEMPT
    result = run_python("import veltrane as vt\n" + ROWS + definitions + textwrap.dedent(code))
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


@pytest.mark.parametrize("suffix", sorted(WRITERS))
def test_file_modes_are_kept_or_taken_from_the_umask(tmp_path, suffix):
    lines = run_writer(suffix, f"""
        import os
        path = {str(tmp_path / ("out." + suffix))!r}
        os.umask(0o027)
        write(path, 10)
        print(oct(os.stat(path).st_mode & 0o777))
        os.chmod(path, 0o604)
        write(path, 10)
        print(oct(os.stat(path).st_mode & 0o777))
        check(path)
    """)
    assert lines == ["0o640", "0o604"]


@pytest.mark.parametrize("suffix", sorted(WRITERS))
def test_links_are_followed_as_open_follows_them(tmp_path, suffix):
    # An existing file and one that does not exist yet are written through their links; a loop of
    # links is refused with the system's reason.
    lines = run_writer(suffix, f"""
        import os
        os.chdir({str(tmp_path)!r})
        os.mkdir("files")
        write("files/old.{suffix}", 3)
        os.symlink("files/old.{suffix}", "old.{suffix}")
        os.symlink("files/new.{suffix}", "new.{suffix}")
        os.symlink("loop.{suffix}", "back.{suffix}")
        os.symlink("back.{suffix}", "loop.{suffix}")
        for name in ("old", "new", "loop"):
            print(name, attempt(name + ".{suffix}", 10))
        check("files/old.{suffix}")
        check("files/new.{suffix}")
        print(sorted(name for name in os.listdir() if os.path.islink(name)))
        print(sorted(os.listdir("files")))
    """)
    assert lines[:2] == ["old written", "new written"]
    assert lines[2].startswith("loop refused:") and "Too many levels of symbolic links" in lines[2]
    assert lines[3:] == [
        repr(sorted(f"{name}.{suffix}" for name in ("back", "loop", "new", "old"))),
        repr([f"new.{suffix}", f"old.{suffix}"]),
    ]


@pytest.mark.parametrize("suffix", sorted(WRITERS))
def test_file_without_write_permission_is_refused_and_kept(reachable_folder, suffix):
    # As open(path, "w") refuses it; the administrator's override stays, as with open().
    lines = run_writer(suffix, f"""
        import os
        folder = {str(reachable_folder)!r}
        path = os.path.join(folder, "out.{suffix}")
        write(path, 3)
        before = open(path, "rb").read()
        os.chmod(path, 0o444)
        os.chmod(folder, 0o777)  # the folder takes new files from anyone
        administrator = os.geteuid() == 0
        if administrator:
            os.setegid(65534)
            os.seteuid(65534)
        print(attempt(path, 10))
        assert open(path, "rb").read() == before
        print(sorted(os.listdir(folder)))
        if administrator:
            os.seteuid(0)
            os.setegid(0)
            write(path, 10)
            check(path)
            assert os.stat(path).st_mode & 0o777 == 0o444
    """)
    assert lines[0].startswith("refused:") and "Permission denied" in lines[0], lines[0]
    assert "no new file" not in lines[0]
    assert lines[1:] == [repr([f"out.{suffix}"])]


@pytest.mark.parametrize("suffix", sorted(WRITERS))
def test_longest_name_is_written(tmp_path, suffix):
    # 255 bytes, mostly two-byte characters: no room is left for a temporary name built from it.
    room = 255 - len("." + suffix)
    name = "x" * (room % 2) + "\u00e9" * (room // 2) + "." + suffix
    assert len(name.encode()) == 255
    lines = run_writer(suffix, f"""
        import os
        path = os.path.join({str(tmp_path)!r}, {name!r})
        write(path, 3)
        write(path, 10)
        check(path)
        print(os.listdir({str(tmp_path)!r}) == [{name!r}])
    """)
    assert lines == ["True"]


@pytest.mark.parametrize("suffix", ["gds", "s2p", "va"])
def test_device_and_pipe_are_written_directly(reachable_folder, suffix):
    # The writer is an ordinary user here: the administrator could replace /dev/null itself.
    pipe = reachable_folder / f"pipe.{suffix}"
    lines = run_writer(suffix, f"""
        import os, stat, subprocess
        import veltrane._verilog_a  # before the rights go: the library may be out of reach then
        pipe = {str(pipe)!r}
        os.mkfifo(pipe)
        os.chmod(pipe, 0o666)
        if os.geteuid() == 0:
            os.setgid(65534)
            os.setuid(65534)
        print(attempt("/dev/null", 10), stat.S_ISCHR(os.stat("/dev/null").st_mode))
        reader = subprocess.Popen(["cat", pipe], stdout=subprocess.PIPE)
        outcome = attempt(pipe, 10)
        if outcome != "written":
            open(pipe, "wb").close()  # lets the reader end
        size = len(reader.communicate()[0])
        print(outcome, stat.S_ISFIFO(os.lstat(pipe).st_mode), size > 0)
        print(os.listdir(os.path.dirname(pipe)))
    """)
    assert lines == ["written True", "written True True", repr([pipe.name])]


def write_snp(path, n=1):
    f = np.linspace(1e9, 2e9, n)
    vt.SMatrix(f, {("P0@0", "P1@0"): np.full(n, 0.5 + 0.1j)}).write_snp(path)


def write_vtz(path):
    vt.write_vtz(path, vt.Component("A"))


@pytest.mark.parametrize("write, message", [
    (write_snp, "Unable to open file '{}' for writing: No such file or directory."),
    (write_vtz, "Unable to open '{}': No such file or directory."),
])
def test_writer_that_cannot_open_its_file_gives_the_reason(tmp_path, write, message):
    path = tmp_path / "missing" / "out"
    with pytest.raises(RuntimeError, match="^" + re.escape(message.format(path)) + "$"):
        write(path)


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
@pytest.mark.parametrize("write, message", [
    (write_snp, "Error closing '/dev/full': No space left on device."),
    (lambda path: write_snp(path, 5000), "Error closing '/dev/full': No space left on device."),
    (write_vtz, "File I/O error: No space left on device."),
], ids=["snp", "snp-rows", "vtz"])
def test_writer_whose_writes_fail_gives_the_reason(write, message):
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        write("/dev/full")


@pytest.fixture
def reachable_folder():
    """A new folder that every user can reach (tmp_path's parents admit only its owner)."""
    folder = pathlib.Path(tempfile.mkdtemp()).resolve()
    folder.chmod(0o755)
    yield folder
    folder.chmod(0o755)
    shutil.rmtree(folder)


@pytest.mark.parametrize("suffix", sorted(WRITERS))
def test_writable_file_in_a_folder_that_takes_no_new_file_is_refused_and_kept(
    reachable_folder, suffix
):
    # A new file cannot be created beside the old one, so it cannot be replaced whole; rewriting it
    # in place would lose it to an interrupt or a full disk half-way.
    code = textwrap.dedent(WRITERS[suffix]) + textwrap.dedent(f"""
        import os
        folder = {str(reachable_folder)!r}
        path = os.path.join(folder, "out.{suffix}")
        write(path, 10)
        before = open(path, "rb").read()
        os.chmod(path, 0o666)
        os.chmod(folder, 0o555)
        # The administrator creates files in any folder: the process gives up that right first.
        if os.geteuid() == 0:
            os.setgid(65534)
            os.setuid(65534)
        try:
            write(path, 20)
        except Exception as e:
            print("refused:", type(e).__name__, e)
        else:
            print("written")
        assert open(path, "rb").read() == before
        check(path)
        print(sorted(os.listdir(folder)))
    """)
    result = run_python("import veltrane as vt\n" + ROWS + code)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith("refused:"), lines[0]
    reason = f"no new file can be created in the folder '{reachable_folder}'"
    assert reason + " (Permission denied)" in lines[0]
    assert lines[-1] == repr([f"out.{suffix}"])


# Sends SIGINT to a process as soon as its write of a file has begun: a temporary file appears
# beside the file, or the file itself changes.
WATCHER = """
import os, signal, sys
path, pid = sys.argv[1], int(sys.argv[2])
folder, size = os.path.dirname(path), os.path.getsize(path)
print("ready", flush=True)
while not any(".tmp." in name for name in os.listdir(folder)) and os.path.getsize(path) == size:
    pass
os.kill(pid, signal.SIGINT)
"""


@pytest.mark.parametrize("suffix", ["gds", "oas"])
def test_ctrl_c_during_write_layout_keeps_the_old_file(tmp_path, suffix):
    # On a busy machine the write may end before the watcher's signal arrives; such a round
    # shows nothing, so the child tries again until the signal lands inside the write.
    path = tmp_path / f"chip.{suffix}"
    code = textwrap.dedent(f"""
        import os, signal, subprocess, sys, time
        import veltrane as vt
        # A suite started in the background inherits an ignored SIGINT; take it back.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        path = {str(path)!r}
        small = vt.Component("TOP", vt.basic_technology())
        small.add((1, 0), vt.Rectangle((0, 0), (1, 1)))
        large = vt.Component("TOP", vt.basic_technology())
        large.add((1, 0), *[vt.Polygon([(i, 0), (i + 0.5, 0), (i, 1 + i % 7)])
                            for i in range(400_000)])
        for attempt in range(5):
            vt.write_layout(path, small)
            before = open(path, "rb").read()
            watcher = subprocess.Popen(
                [sys.executable, "-c", {WATCHER!r}, path, str(os.getpid())],
                stdout=subprocess.PIPE)
            watcher.stdout.readline()
            try:
                vt.write_layout(path, large)
            except KeyboardInterrupt:
                watcher.wait()
                print("interrupted")
                print("kept" if open(path, "rb").read() == before else "changed")
                print(sorted(os.listdir(os.path.dirname(path))))
                break
            try:
                time.sleep(20)
            except KeyboardInterrupt:
                watcher.wait()
        else:
            print("the write always ended before the signal")
    """)
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    if result.stdout.strip() == "the write always ended before the signal":
        pytest.skip("the machine is too busy for the signal to land inside the write")
    assert result.stdout.splitlines() == ["interrupted", "kept", repr([f"chip.{suffix}"])]


def test_ctrl_c_in_a_loop_of_vtz_stream_writes_keeps_the_old_file(tmp_path):
    # The loop writes until the watcher's signal ends it, wherever it lands: inside a write or
    # between two.
    path = tmp_path / "cells.vtz"
    code = textwrap.dedent(f"""
        import os, signal, subprocess, sys
        import veltrane as vt
        signal.signal(signal.SIGINT, signal.default_int_handler)
        path = {str(path)!r}
        vt.write_vtz(path, *[vt.Component(f"OLD{{i}}") for i in range(10)])
        before = open(path, "rb").read()
        watcher = subprocess.Popen(
            [sys.executable, "-c", {WATCHER!r}, path, str(os.getpid())], stdout=subprocess.PIPE)
        watcher.stdout.readline()
        try:
            with vt.VtzStream(path, "w") as stream:
                i = 0
                while True:
                    stream.write(vt.Component(f"NEW{{i}}"))
                    i += 1
        except KeyboardInterrupt:
            watcher.wait()
            print("interrupted")
        print("kept" if open(path, "rb").read() == before else "changed")
        print(sorted(os.listdir(os.path.dirname(path))))
    """)
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["interrupted", "kept", repr(["cells.vtz"])]
