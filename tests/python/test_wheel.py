"""The wheel as a user gets it: built without the C++ tests, installed into a fresh virtual
environment with nothing of the build tree around, importing and running the example."""

import os
import pathlib
import shutil
import subprocess
import sys
import venv
import zipfile

import pytest

_REPOSITORY = pathlib.Path(__file__).resolve().parents[2]

# Shared libraries an installed extension may take from the system: the C and C++ runtimes.
_RUNTIME_LIBRARIES = {
    "libstdc++.so.6",
    "libm.so.6",
    "libgcc_s.so.1",
    "libc.so.6",
    "libpthread.so.0",
    "libdl.so.2",
    "ld-linux-x86-64.so.2",
}


def _run(arguments, **kwargs):
    result = subprocess.run(arguments, capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{arguments}\n{result.stdout}\n{result.stderr}"
    return result.stdout


def _clean_environment():
    """The environment without anything pointing at the build tree or the development venv."""
    environment = dict(os.environ)
    for name in ("PYTHONPATH", "VIRTUAL_ENV", "PYTHONHOME", "LD_LIBRARY_PATH"):
        environment.pop(name, None)
    return environment


def _needed_libraries(library):
    output = _run(["readelf", "-d", str(library)], env=_clean_environment())
    return {
        line.split("[", 1)[1].split("]", 1)[0] for line in output.splitlines() if "(NEEDED)" in line
    }


@pytest.mark.slow
def test_wheel_installs_and_runs_in_a_fresh_environment(tmp_path):
    environment = _clean_environment()
    wheels = tmp_path / "wheels"
    pip_wheel = [sys.executable, "-m", "pip", "wheel", "-q", "--no-deps", "--no-build-isolation"]
    _run([*pip_wheel, "-w", str(wheels), str(_REPOSITORY / "standins" / "fathom")], env=environment)
    # In a build tree of its own: the wheel leaves the C++ tests out, and building it in the
    # set-up's tree would switch them off there while their old binary stays behind.
    build_tree = f"--config-settings=build-dir={tmp_path / 'build'}"
    _run([*pip_wheel, build_tree, "-w", str(wheels), str(_REPOSITORY)], env=environment,
         cwd=_REPOSITORY)
    (wheel,) = wheels.glob("veltrane-*.whl")
    # The C++ test programs and the test-only extension are not part of the wheel.
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
    assert any(name.startswith("veltrane/extension.") for name in names)
    assert {"veltrane/__init__.pyi", "veltrane/extension.pyi", "veltrane/py.typed"} <= set(names)
    assert not [name for name in names if "ostra_tests" in name or "_frame_probe" in name]

    fresh = tmp_path / "fresh"
    venv.create(fresh, with_pip=True)
    python = fresh / "bin" / "python"
    # The stand-in of the simulation package is found next to the wheel (it is a declared
    # dependency); the run-time dependencies come from the package index.
    _run(
        [python, "-m", "pip", "install", "-q", "--find-links", str(wheels), str(wheel)],
        env=environment,
        cwd=tmp_path,
    )

    work = tmp_path / "work"
    work.mkdir()
    location = _run(
        [python, "-c", "import veltrane, veltrane.extension as e; print(e.__file__)"],
        env=environment,
        cwd=work,
    ).strip()
    extension = pathlib.Path(location)
    assert extension.is_relative_to(fresh)
    # Every other library it needs is bundled next to it.
    bundled = _needed_libraries(extension) - _RUNTIME_LIBRARIES
    assert {"libqhull_r.so.8.0"} <= bundled
    for name in bundled:
        assert (extension.parent / name).is_file(), name
        assert _needed_libraries(extension.parent / name) <= _RUNTIME_LIBRARIES
    maps = _run(
        [python, "-c", "import veltrane; print(open('/proc/self/maps').read())"],
        env=environment,
        cwd=work,
    )
    qhull = {line.split()[-1] for line in maps.splitlines() if "libqhull_r" in line}
    assert qhull == {str(extension.parent / "libqhull_r.so.8.0")}


    shutil.copy(_REPOSITORY / "examples" / "first_layout.py", work)
    output = _run([python, "first_layout.py"], env=environment, cwd=work)
    assert "veltrane 1.5.4" in output
    for name in ("first_layout.gds", "first_layout.oas", "first_layout.svg"):
        assert (work / "output" / name).stat().st_size > 0
