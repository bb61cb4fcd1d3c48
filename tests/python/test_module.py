import re

import pytest

import veltrane
from fresh_interpreter import run_python
from veltrane import extension


def test_version_and_documentation():
    assert veltrane.__version__ == "1.5.4"
    assert extension.__version__ == "1.5.4"
    assert extension.__doc__ == "Design, simulation and verification of optical components."


def test_module_attributes():
    assert extension._local_fathom_solver is False
    assert extension.Z_MAX == 1e7 and type(extension.Z_MAX) is float
    assert extension.Z_INF == 2e7 and type(extension.Z_INF) is float
    for name in ("_model_registry", "_time_stepper_registry", "_component_registry"):
        assert isinstance(getattr(extension, name), dict)
    registry = extension._technology_registry
    assert isinstance(registry, dict)
    if hasattr(extension, "basic_technology"):
        assert registry["veltrane.basic_technology"] is extension.basic_technology


def test_types_are_added_in_registration_order():
    order = [
        "Circle", "Component", "ConstructiveSolid", "Extruded", "ExtrusionSpec", "FiberPort",
        "GaussianPort", "_Iterator", "Label", "LayerSpec", "MaskSpec", "Model", "Path",
        "PathLengthMatching", "VtzStream", "Expression", "PoleResidueMatrix", "Polygon",
        "Polyhedron", "Port", "PortSpec", "Properties", "RandomVariable", "Rectangle",
        "Reference", "SMatrix", "Technology", "Terminal", "TimeDomainModel", "TimeSeries",
        "TimeStepper", "Interpolator", "ZMatrix", "YMatrix", "MNAMatrix", "LumpedModel",
        "_ViewportScene",
    ]  # fmt: skip
    present = [name for name in vars(extension) if name in order]
    assert present == [name for name in order if name in present]
    assert {"_Iterator", "Expression", "Properties", "Interpolator"} <= set(present)


@pytest.mark.parametrize(
    "name, type_name",
    [
        ("_Iterator", "extension._Iterator"),
        ("Expression", "veltrane.Expression"),
        ("Properties", "veltrane.Properties"),
        ("Interpolator", "veltrane.Interpolator"),
    ],
)
def test_type_names_and_finality(name, type_name):
    cls = getattr(extension, name)
    module, _, qualified = type_name.rpartition(".")
    assert (cls.__module__, cls.__qualname__) == (module, qualified)
    with pytest.raises(
        TypeError, match=rf"^type '{re.escape(type_name)}' is not an acceptable base type$"
    ):
        type("Sub", (cls,), {})


def test_config_type_is_not_a_module_attribute():
    assert "Config" not in vars(extension)


def test_package_helpers_are_not_imported_at_start_up():
    code = (
        "import sys; import veltrane.extension as e; "
        "print('fathom' in sys.modules, 'scipy.interpolate' in sys.modules, "
        "'trimesh' in sys.modules); "
        "import fathom; tetra = e.Polyhedron(fathom.Medium(permittivity=2.25), "
        "[(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)], [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]); "
        "tetra.to_fathom(); print('trimesh' in sys.modules)"
    )
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "False", "False", "True"]


def test_start_up_fails_without_trimesh():
    result = run_python("import sys; sys.modules['trimesh'] = None; import veltrane.extension")
    assert result.returncode != 0
    assert "ModuleNotFoundError: No module named 'trimesh'" in result.stderr


def test_interpreter_exit_with_live_holders_is_clean():
    code = (
        "import veltrane; veltrane.config.default_kwargs = {'x': object()}; "
        "p = veltrane.Properties(a=1); e = veltrane.Expression('u', 'u')"
    )
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
