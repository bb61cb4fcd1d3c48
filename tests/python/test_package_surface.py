"""What a user meets first: the package's public names, its help page and the example."""

import inspect
import os
import pathlib
import pydoc
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import gdstk

import veltrane
from veltrane import extension

_REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
_TABLES = {"LayerTable", "ExtrusionTable", "PortSpecTable"}


def test_all_lists_every_public_name():
    public = {name for name in vars(extension) if not name.startswith("_")}
    assert len(veltrane.__all__) == len(set(veltrane.__all__))
    assert set(veltrane.__all__) == public | _TABLES | {"__version__"}
    # A sample of each kind, named here so that the list cannot quietly lose them.
    assert {"Component", "Path", "Technology", "write_layout", "load_layout", "boolean",
            "basic_technology", "config", "Z_MAX", "Z_INF"} <= set(veltrane.__all__)  # fmt: skip
    namespace = {}
    exec("from veltrane import *", namespace)
    for name in veltrane.__all__:
        assert namespace[name] is getattr(veltrane, name)


def _section(text, heading):
    match = re.search(rf"^{heading}\n(.*?)(?=^[A-Z]+\n|\Z)", text, re.M | re.S)
    return match.group(1) if match else ""


def test_help_lists_every_public_name():
    text = pydoc.render_doc(veltrane, renderer=pydoc.plaintext)
    classes = set(re.findall(r"^    class (\w+)", _section(text, "CLASSES"), re.M))
    functions = set(re.findall(r"^    (\w+)\(", _section(text, "FUNCTIONS"), re.M))
    data = set(re.findall(r"^    (\w+) = ", _section(text, "DATA"), re.M))
    for name in veltrane.__all__:
        value = getattr(veltrane, name)
        if name == "__version__":
            assert _section(text, "VERSION").strip() == value
        elif isinstance(value, type):
            assert name in classes, name
        elif callable(value):
            assert name in functions, name
        else:
            assert name in data, name


def test_example_writes_layout_files_into_its_output_folder(tmp_path):
    script = tmp_path / "first_layout.py"
    shutil.copy(_REPOSITORY / "examples" / "first_layout.py", script)
    environment = dict(os.environ)
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(veltrane.__file__)))
    environment["PYTHONPATH"] = os.pathsep.join(
        filter(None, [package_parent, environment.get("PYTHONPATH")])
    )
    result = subprocess.run(
        [sys.executable, str(script)], capture_output=True, text=True, env=environment,
        cwd=tmp_path,
    )  # fmt: skip
    assert result.returncode == 0, result.stderr
    output = tmp_path / "output"
    assert str(output) in result.stdout
    for name in ("first_layout.gds", "first_layout.oas", "first_layout.svg"):
        assert name in result.stdout

    for library in (gdstk.read_gds(output / "first_layout.gds"),
                    gdstk.read_oas(output / "first_layout.oas")):  # fmt: skip
        assert {cell.name for cell in library.cells} == {"TOP", "UNIT"}
        assert [cell.name for cell in library.top_level()] == ["TOP"]
        (unit,) = [cell for cell in library.cells if cell.name == "UNIT"]
        assert sorted((p.layer, p.datatype) for p in unit.polygons) == [(1, 0), (2, 0)]
    root = ElementTree.parse(output / "first_layout.svg").getroot()
    assert root.tag.endswith("svg")


def _public_callables():
    """(qualified name, callable) of every public type, its public methods and every function."""
    for name in veltrane.__all__:
        value = getattr(veltrane, name)
        if isinstance(value, type):
            yield name, value
            for attribute, member in vars(value).items():
                if attribute.startswith("_") or not callable(getattr(value, attribute)):
                    continue
                if isinstance(member, (property, type)) or type(member).__name__ in (
                    "getset_descriptor", "member_descriptor"
                ):
                    continue
                yield f"{name}.{attribute}", getattr(value, attribute)
        elif callable(value) and not isinstance(value, type(veltrane.config)):
            yield name, value


def test_every_public_callable_has_a_signature():
    missing = []
    for name, value in _public_callables():
        try:
            inspect.signature(value)
        except (TypeError, ValueError):
            missing.append(name)
    assert missing == [], "no signature (add 'name($self, ...)\\n--\\n\\n' to the docstring)"


def test_every_public_callable_taking_arguments_documents_them():
    undocumented = []
    for name, value in _public_callables():
        parameters = [
            p for p in inspect.signature(value).parameters.values() if p.name not in ("self", "cls")
        ]
        if parameters and "Args:" not in (value.__doc__ or ""):
            undocumented.append(name)
    assert undocumented == [], "docstrings without an 'Args:' section"
