"""Python values holding objects of the module's types, through vtz files."""

import re

import fathom
import pytest

import veltrane as vt
from veltrane import extension as ext


def vtz_round_trip(tmp_path, *values):
    path = tmp_path / "values.vtz"
    ext.write_vtz(str(path), *values)
    return ext.load_full_vtz(str(path))


def test_objects_of_every_bound_kind(tmp_path):
    technology = vt.basic_technology()
    medium = fathom.Medium(permittivity=2.25)
    value = {
        "rectangle": vt.Rectangle((0, 0), (1, 2)),
        "circle": vt.Circle(1.5, center=(1.5, -2)),
        "polygon": vt.Polygon([(4, 4), (6, 4), (5, 6)]),
        "path": vt.Path((0, 3), 0.5).segment([(6, 3), (6, 6)]),
        "label": vt.Label("x"),
        "expression": vt.Expression("u", "2 * u"),
        "mask": vt.MaskSpec((1, 0)) + vt.MaskSpec((2, 0)),
        "layer": technology.layers["WG_CORE"],
        "extrusion": technology.extrusion_specs[0],
        "port_spec": technology.ports["Strip"],
        "port": vt.Port((1, 2), 90, technology.ports["Strip"]),
        "terminal": vt.Terminal((5, 0), vt.Rectangle((0, 0), (1, 1))),
        "prism": vt.Extruded(medium, vt.Rectangle((0, 0), (2, 1)), (0, 1)),
        "gaussian": vt.GaussianPort((0, 0, 1), (0, 0, -1), 2.5, 1),
        "technology": technology,
        "component": vt.Component("c", technology=technology),
    }
    (loaded,) = vtz_round_trip(tmp_path, value)
    assert list(loaded) == list(value)
    for name, item in value.items():
        assert type(loaded[name]) is type(item), name
        if name not in ("component", "technology"):
            assert loaded[name] == item, name
    assert loaded["component"].technology is loaded["technology"]


def test_objects_written_once_come_back_shared(tmp_path):
    component = vt.Component("shared")
    rectangle = vt.Rectangle((0, 0), (1, 1))
    first, second = vtz_round_trip(tmp_path, [component, rectangle],
                                   {"again": component, "same": rectangle})
    assert first[0] is second["again"]
    assert first[1] is second["same"]


def test_parametric_keywords_of_a_component(tmp_path):
    technology = vt.basic_technology()
    child = vt.Component("child", technology=technology)
    top = vt.Component("top", technology=technology)
    top.parametric_kwargs = {"child": child, "tech": technology, "width": 0.5,
                             "pattern": re.compile("a+", re.I), "items": [1, (2, "x")]}
    path = tmp_path / "component.vtz"
    ext.write_vtz(str(path), top)
    loaded = {c.name: c for c in ext.load_vtz(str(path), only_explicit=False)["components"]}
    kwargs = loaded["top"].parametric_kwargs
    assert kwargs["child"] is loaded["child"]
    assert kwargs["tech"] is loaded["top"].technology
    assert kwargs["width"] == 0.5 and kwargs["items"] == [1, (2, "x")]
    assert kwargs["pattern"] == re.compile("a+", re.I)


def test_uninitialised_instance_is_refused(tmp_path):
    empty = vt.Circle.__new__(vt.Circle)
    with pytest.raises(RuntimeError, match=r"^'veltrane\.Circle' object is not initialized\.$"):
        ext.write_vtz(str(tmp_path / "x.vtz"), [empty])


@pytest.mark.parametrize("data", ["0e 05", "0e 00", "09 01 0e 7f"])
def test_object_location_outside_the_stream_is_refused(probe, data):
    with pytest.raises(RuntimeError, match=r"^Unrecognized serialized data type: invalid or "
                       r"corrupted file\.$"):
        probe.native_from_payload(bytes.fromhex(data))


def test_python_models_inside_values(tmp_path):
    saved = dict(ext._model_registry)

    class StoredModel(vt.Model):
        def __init__(self, a=0):
            super().__init__(a=a)
            self.a = a

    try:
        vt.register_model_class(StoredModel)
        model = StoredModel(a=3)
        (from_vtz,) = vtz_round_trip(tmp_path, {"m": model, "again": model})
        assert type(from_vtz["m"]) is StoredModel and from_vtz["m"].a == 3
        assert from_vtz["m"] is from_vtz["again"]
        (from_json,), _ = ext._import(byte_repr=ext._export({"m": model})[1])
        assert type(from_json["m"]) is StoredModel and from_json["m"].a == 3
    finally:
        ext._model_registry.clear()
        ext._model_registry.update(saved)


def test_value_referring_back_to_its_owner_is_refused(tmp_path):
    component = vt.Component("self")
    component.parametric_kwargs = {"me": [component]}
    message = r"^Stored value refers back to the 'veltrane\.Component' object being stored\.$"
    with pytest.raises(RuntimeError, match=message):
        ext.write_vtz(str(tmp_path / "x.vtz"), component)
    with pytest.raises(RuntimeError, match=message):
        ext._export(component)
    other = vt.Component("other")
    other.parametric_kwargs = {"peer": component}
    component.parametric_kwargs = {"peer": other}
    with pytest.raises(RuntimeError, match=message):
        ext._export(component)
