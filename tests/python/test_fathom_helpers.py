import copy

import fathom
import numpy
import pytest

import veltrane

RECORDS = [
    fathom.Medium(permittivity=2.25),
    fathom.Medium(),
    fathom.LossyMetalMedium(conductivity=59.6, name="Cu"),
    fathom.PEC,
    fathom.Box(center=(0, 0, 0.5), size=(1.0, 2.0, float("inf"))),
    fathom.GridSpec.auto(wavelength=1.55, min_steps_per_wvl=20),
    fathom.Structure(geometry=fathom.Cylinder(radius=1.5, axis=2), medium=fathom.Medium()),
    fathom.Box(center=(0, 0, 0), size=(1, 1, 1)).rotated(0.5, 2),
    fathom.ModeSpec(num_modes=2, target_neff=None, filter_pol="te", extra={"a": [1, (2, 3j)]}),
    fathom.TriangleMesh.from_triangles(numpy.arange(18.0).reshape(2, 3, 3)),
]


@pytest.mark.parametrize("record", RECORDS, ids=repr)
def test_bytes_round_trip_rebuilds_an_equal_record(record):
    data = veltrane._fathom_to_bytes(record)
    assert data[:2] == b"\x00\x00"
    rebuilt = veltrane._fathom_from_bytes(data)
    assert type(rebuilt) is type(record)
    assert rebuilt == record
    assert veltrane._fathom_to_bytes(rebuilt) == data


def test_equal_records_give_equal_bytes_and_different_ones_differ():
    a = fathom.Medium(permittivity=2.0, name="a")
    b = fathom.Medium(name="a", permittivity=2.0)
    assert veltrane._fathom_to_bytes(a) == veltrane._fathom_to_bytes(b)
    assert veltrane._fathom_to_bytes(a) != veltrane._fathom_to_bytes(fathom.Medium(permittivity=2))


@pytest.mark.parametrize(
    "data, error, message",
    [
        # not the data-only form
        (b"\x80\x04junk", ValueError, r"^Unsupported serialized simulation-package data\.$"),
        (
            b'\x00\x00{"type": "os.system", "kwargs": {}}',
            ValueError,
            r"^Unknown simulation-package class 'os\.system'\.$",
        ),
        (
            b'\x00\x00{"type": "Medium", "kwargs": {"x": {"eval": "1"}}}',
            ValueError,
            r"^Invalid serialized value tag 'eval'\.$",
        ),
        # damaged text: not JSON, not UTF-8
        (b"\x00\x00{", ValueError, r"^Unsupported serialized simulation-package data\.$"),
        (b"\x00\x00\xff", ValueError, r"^Unsupported serialized simulation-package data\.$"),
    ],
)
def test_from_bytes_refuses_anything_but_the_data_form(data, error, message):
    with pytest.raises(error, match=message):
        veltrane._fathom_from_bytes(data)


def test_to_bytes_refuses_values_outside_the_data_form():
    with pytest.raises(TypeError, match=r"^Value of type 'object' cannot be serialized\.$"):
        veltrane._fathom_to_bytes(fathom.Medium(permittivity=object()))
    with pytest.raises(TypeError, match=r"^Only dictionaries with str keys can be serialized\.$"):
        veltrane._fathom_to_bytes(fathom.Medium(table={1: 2}))


def test_to_str_is_the_record_text():
    assert veltrane._fathom_to_str(fathom.Medium(permittivity=2.0)) == "Medium(permittivity=2.0)"


def test_records_keep_keywords_compare_and_copy():
    medium = fathom.Medium(permittivity=[1.0, 2.0])
    assert medium.permittivity == [1.0, 2.0] and medium.kwargs == {"permittivity": [1.0, 2.0]}
    deep = medium.copy(True)
    shallow = medium.copy(False)
    assert deep == medium == shallow
    assert deep.permittivity is not medium.permittivity
    assert shallow.permittivity is medium.permittivity
    assert copy.deepcopy(medium) == medium
    assert fathom.GridSpec.auto(wavelength=1.0) != fathom.GridSpec(wavelength=1.0)
    assert fathom.Medium(permittivity=2.0).eps_comp(0, 0, 1e14) == 2.0
    assert fathom.PEC.is_pec and not fathom.Medium().is_pec


class FakeTechnology:
    def __init__(self):
        self._layers = {"WG": "layer spec"}
        self._extrusion_specs = ["first"]
        self._ports = {"Strip": "port spec"}


def test_tables_write_back_to_the_technology():
    technology = FakeTechnology()
    layers = veltrane.LayerTable(technology)
    layers["SLAB"] = "slab spec"
    assert technology._layers == {"WG": "layer spec", "SLAB": "slab spec"}
    extrusions = veltrane.ExtrusionTable(technology)
    extrusions.append("second")
    assert technology._extrusion_specs == ["first", "second"]
    ports = veltrane.PortSpecTable(technology)
    del ports["Strip"]
    assert technology._ports == {}
    for table in (layers, extrusions, ports):
        assert isinstance(table._repr_html_(), str)


def test_records_are_hashable_consistently_with_equality():
    a, b = fathom.Medium(permittivity=2.0), fathom.Medium(permittivity=2.0)
    assert hash(a) == hash(b) and len({a, b}) == 1
