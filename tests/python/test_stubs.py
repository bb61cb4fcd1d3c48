"""The type stubs shipped in the package agree with the extension as built.

mypy's stubtest imports the package and compares every public name, signature and default of
the runtime module with veltrane/__init__.pyi and veltrane/extension.pyi. A name added to the
extension needs its stub (and its place in __all__ of both files) for this test to pass.
"""

import os
import pathlib
import site
import subprocess
import sys
import sysconfig

import veltrane

_PACKAGE = pathlib.Path(os.path.abspath(veltrane.__file__)).parent


def _stubtest_environment():
    environment = dict(os.environ)
    parent = str(_PACKAGE.parent)
    environment["PYTHONPATH"] = os.pathsep.join(
        filter(None, [parent, environment.get("PYTHONPATH")])
    )
    installed = {sysconfig.get_paths()["purelib"], sysconfig.get_paths()["platlib"]}
    installed.update(site.getsitepackages())
    if parent not in installed:  # mypy finds installed packages by their py.typed marker
        environment["MYPYPATH"] = parent
    return environment


def test_package_ships_stubs_and_typing_marker():
    for name in ("__init__.pyi", "extension.pyi", "py.typed"):
        assert (_PACKAGE / name).is_file(), name


def _mypy_config(directory):
    """A configuration of mypy's defaults, so that no project or user file takes part."""
    config = directory / "mypy.ini"
    config.write_text("[mypy]\n")
    return str(config)


def test_stubs_match_the_extension(tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "veltrane", "--mypy-config-file",
         _mypy_config(tmp_path)],
        capture_output=True, text=True, cwd=tmp_path, env=_stubtest_environment(),
    )  # fmt: skip
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubs_type_check_the_example(tmp_path):
    example = pathlib.Path(__file__).resolve().parents[2] / "examples" / "first_layout.py"
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", _mypy_config(tmp_path),
         "--no-incremental", str(example)],
        capture_output=True, text=True, cwd=tmp_path, env=_stubtest_environment(),
    )  # fmt: skip
    assert result.returncode == 0, result.stdout + result.stderr
