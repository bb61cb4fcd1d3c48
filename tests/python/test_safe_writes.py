"""Writers never lose the file they replace: a write that fails, is refused half-way or is
interrupted leaves the old file as it was and no temporary file beside it."""

import errno
import os
import pathlib
import re
import shutil
import stat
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


@pytest.mark.parametrize("suffix", sorted(WRITERS))
def test_device_and_pipe_are_written_directly(reachable_folder, suffix):
    # The writer is an ordinary user here: the administrator could replace /dev/null itself. The
    # pipe's reader gets a whole file, also from a writer that fills in its header last (in a
    # scratch file in its temporary folder, which it must be able to write).
    pipe = reachable_folder / f"pipe.{suffix}"
    received = reachable_folder / "received"
    scratch = reachable_folder / "scratch"
    lines = run_writer(suffix, f"""
        import os, stat, subprocess
        import veltrane._verilog_a  # before the rights go: the library may be out of reach then
        pipe, received, scratch = {str(pipe)!r}, {str(received)!r}, {str(scratch)!r}
        os.mkfifo(pipe)
        os.chmod(pipe, 0o666)
        os.mkdir(received)
        os.chmod(received, 0o777)
        os.mkdir(scratch)
        os.chmod(scratch, 0o777)
        os.environ["TMPDIR"] = scratch
        if os.geteuid() == 0:
            os.setgid(65534)
            os.setuid(65534)
        print(attempt("/dev/null", 10), stat.S_ISCHR(os.stat("/dev/null").st_mode))
        reader = subprocess.Popen(["cat", pipe], stdout=subprocess.PIPE)
        keeper = os.open(pipe, os.O_WRONLY)  # the reader ends when this closes, whatever happens
        outcome = attempt(pipe, 10)
        os.close(keeper)
        copy = os.path.join(received, "copy.{suffix}")
        with open(copy, "wb") as file:
            file.write(reader.communicate()[0])
        print(outcome, stat.S_ISFIFO(os.lstat(pipe).st_mode))
        check(copy)
        print(sorted(os.listdir(os.path.dirname(pipe))))
    """)
    assert lines == [
        "written True", "written True", repr(sorted([pipe.name, received.name, scratch.name]))
    ]


# Writes into a named pipe in `folder`, which the code is to define first.
VTZ_INTO_A_PIPE = """
import os, subprocess
import veltrane as vt
pipe = os.path.join(folder, "pipe.vtz")
os.mkfifo(pipe)
copy = pipe + ".copy"

def received(write):
    # How `write(pipe)` went, and the size of what a reader of the pipe got (in `copy`).
    with open(copy, "wb") as file:
        reader = subprocess.Popen(["cat", pipe], stdout=file)
    keeper = os.open(pipe, os.O_WRONLY)  # the reader ends when this closes, whatever happens
    try:
        write(pipe)
        outcome = "written"
    except Exception as e:
        outcome = f"refused: {type(e).__name__} {e}"
    os.close(keeper)
    reader.wait()
    return outcome, os.path.getsize(copy)

def names():
    return sorted(c.name for c in vt.load_vtz(copy)["components"])

def stream(path, fail=False):
    # About 2 MB: more than the writer keeps in memory before it writes to its file.
    technology = vt.basic_technology()
    with vt.VtzStream(path, "w") as out:
        for i in range(300):
            c = vt.Component(f"C{i}", technology)
            c.add((1, 0), *[vt.Rectangle((j, 0), (j + 0.5, 1)) for j in range(300)])
            out.write(c)
        if fail:
            raise ValueError("stopped")
"""


def test_vtz_reaches_a_pipe_whole_or_not_at_all(tmp_path):
    # The header of a vtz file is filled in last: a pipe gets the file only once it is complete,
    # and a write that fails before then sends no byte.
    code = f"folder = {str(tmp_path)!r}" + VTZ_INTO_A_PIPE + textwrap.dedent("""
        print(received(stream)[0], names() == sorted(f"C{i}" for i in range(300)))
        print(*received(lambda path: vt.write_vtz(path, vt.Component("A"), object())))
        print(*received(lambda path: stream(path, fail=True)))
    """)
    result = run_python(code, timeout=120)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "written True"
    assert lines[1].startswith("refused: TypeError ") and lines[1].endswith(". 0"), lines[1]
    assert lines[2:] == ["refused: ValueError stopped 0"]


def test_vtz_into_a_pipe_without_a_scratch_folder_is_refused_before_sending(tmp_path):
    missing = tmp_path / "missing"
    code = f"folder = {str(tmp_path)!r}" + VTZ_INTO_A_PIPE + textwrap.dedent("""
        outcome, size = received(stream)
        print(outcome)
        print(size)
    """)
    result = run_python(code, timeout=120, TMPDIR=str(missing))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[1:] == ["0"]
    outcome = result.stdout.splitlines()[0]
    assert outcome.startswith("refused: RuntimeError Unable to open '"), outcome
    assert outcome.endswith(
        f"a file for a pipe is assembled first in the temporary folder '{missing}', where no file"
        " can be created (No such file or directory)."
    ), outcome


@pytest.mark.parametrize("suffix", sorted(WRITERS))
def test_name_longer_than_the_folder_takes_is_refused_before_writing(tmp_path, suffix):
    # As open() refuses it, with the system's reason and the file's name. No byte can be written
    # here (the file size limit is 0), so a refusal for another reason shows a write.
    path = tmp_path / ("x" * (256 - len("." + suffix)) + "." + suffix)
    reason = os.strerror(errno.ENAMETOOLONG)
    with pytest.raises(OSError, match=re.escape(reason)):
        open(path, "w")
    lines = run_writer(suffix, f"""
        import os, resource, signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))
        print(attempt({str(path)!r}, 10))
        print(os.listdir({str(tmp_path)!r}))
    """)
    assert lines[0].startswith("refused:"), lines[0]
    assert reason in lines[0] and str(path) in lines[0], lines[0]
    assert lines[1:] == ["[]"]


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


def _folder_every_user_reaches():
    """The temporary folder when every user may pass through each folder on the way to it, else
    /tmp when every user may pass through that; None when neither."""
    for folder in (tempfile.gettempdir(), "/tmp"):
        folder = pathlib.Path(folder).resolve()
        steps = [folder, *folder.parents]
        if folder.is_dir() and all(step.stat().st_mode & stat.S_IXOTH for step in steps):
            return folder
    return None


@pytest.fixture
def reachable_folder():
    """A new folder that every user can reach (tmp_path's parents admit only its owner, and so
    does a temporary folder made by mktemp -d)."""
    parent = _folder_every_user_reaches()
    if parent is None:
        pytest.skip("another user can reach neither the temporary folder nor /tmp")
    folder = pathlib.Path(tempfile.mkdtemp(dir=parent)).resolve()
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
