"""The vtz object store from Python: the VtzStream type and the module functions."""

import re
import struct
import warnings

import fathom
import numpy as np
import pytest

import veltrane as vt
from lock_release import run_beside_thread
from veltrane import extension

HEADER_SIZE = 26
UNSUPPORTED = r"^Parameter type not supported for serialization: <object object at 0x[0-9a-f]+>\."


class StoredModel(vt.Model):
    def __init__(self, gain=1.0, tag="m"):
        super().__init__(gain=gain, tag=tag)
        self.gain = gain


@pytest.fixture
def registry():
    """The model class registry with StoredModel registered, restored after the test."""
    registry = extension._model_registry
    saved = dict(registry)
    vt.register_model_class(StoredModel)
    yield registry
    registry.clear()
    registry.update(saved)


@pytest.fixture
def technology():
    return vt.basic_technology()


def hierarchy(technology):
    """A top component referencing a child twice, with ports, terminals, a model and a net."""
    strip = technology.ports["Strip"]
    child = vt.Component("CHILD", technology)
    child.add((1, 0), vt.Rectangle((0, 0), (5, 1)), vt.Label("in", (0, 0.5)))
    child.add((2, 0), vt.Path((0, 0.5), 0.5).segment((5, 0.5)))
    child.add_port(vt.Port((0, 0.5), 0, strip), "P0")
    child.add_port(vt.Port((5, 0.5), 180, strip), "P1")
    child.add_terminal(vt.Terminal((1, 0), vt.Rectangle((1, 1), (2, 2))), "T0")
    child.add_model(StoredModel(2.5, "child"), "M")
    top = vt.Component("TOP", technology)
    a = vt.Reference(child)
    b = vt.Reference(child, (10, 0))
    top.add(a, b, (1, 0), vt.Circle(2, (20, 0)), vt.Polygon([(0, 5), (3, 5), (1, 8)]))
    top.add_virtual_connection(a, "P1", b, "P0")
    return top, child


def _box():
    vertices = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]
    triangles = [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]
    return vt.Polyhedron(fathom.Medium(permittivity=2), vertices, triangles)


# ---------------------------------------------------------------- round trips


@pytest.mark.parametrize(
    "make",
    [
        lambda t: vt.Rectangle((0, 0), (3, 2), rotation=30),
        lambda t: vt.Circle(4, (1, 2), inner_radius=1),
        lambda t: vt.Polygon([(0, 0), (4, 0), (2, 3)]),
        lambda t: vt.Path((0, 0), 0.5).segment((10, 0)).arc(0, 90, 5),
        lambda t: vt.Label("text", (1, 1)),
        lambda t: vt.Expression("u", [("a", 2), "a * u"]),
        lambda t: vt.Interpolator([0.0, 1.0, 2.0], [1.0, 3.0, 2.0]),
        lambda t: t.layers["WG_CORE"],
        lambda t: t.extrusion_specs[0],
        lambda t: t.extrusion_specs[0].mask_spec,
        lambda t: t.ports["Strip"],
        lambda t: t,
        lambda t: vt.Port((1, 2), 90, t.ports["Strip"]),
        lambda t: vt.Terminal((1, 0), vt.Rectangle((0, 0), (1, 1))),
        lambda t: vt.Reference(vt.Component("R", t), (3, 4), rotation=90),
        lambda t: vt.FiberPort((1, 2, 3), (0, 0, 1), (4, 5), (-1, 2), num_modes=2),
        lambda t: vt.GaussianPort((1, 2, 3), (0, 0, -2), 5.2, 1.5, 30, 0.01),
        lambda t: _box(),
        lambda t: vt.Extruded(fathom.Medium(permittivity=4), vt.Circle(2), (0, 1)),
        lambda t: vt.ConstructiveSolid(
            _box(), vt.Extruded(fathom.Medium(), vt.Rectangle((0, 0), (1, 1)), (0, 2)), "-"
        ),
    ],
    ids=[
        "rectangle", "circle", "polygon", "path", "label", "expression", "interpolator",
        "layer_spec", "extrusion_spec", "mask_spec", "port_spec", "technology", "port",
        "terminal", "reference", "fiber_port", "gaussian_port", "polyhedron", "extruded", "constructive_solid",
    ],
)
def test_core_objects_round_trip_through_a_file(tmp_path, technology, make):
    original = make(technology)
    path = tmp_path / "one.vtz"
    vt.write_vtz(path, original)
    (loaded,) = vt.load_full_vtz(path)
    assert type(loaded) is type(original)
    assert loaded is not original
    if isinstance(original, vt.ConstructiveSolid):
        # Compared by parts: the solid's own equality also fails between a solid and its copy.
        assert repr(loaded) == repr(original)
        assert (loaded.operand1, loaded.operand2) == (original.operand1, original.operand2)
    else:
        assert loaded == original


def test_component_hierarchy_round_trip(tmp_path, technology, registry):
    top, child = hierarchy(technology)
    vt.write_vtz(tmp_path / "h.vtz", top)
    result = vt.load_vtz(tmp_path / "h.vtz")
    assert list(result) == ["components", "technologies"]
    (loaded,) = result["components"]
    assert result["technologies"] == []
    assert loaded == top
    first, second = loaded.references
    # The child is stored once and shared again after loading.
    assert first.component is second.component
    loaded_child = first.component
    assert loaded_child.name == "CHILD"
    assert sorted(loaded_child.ports) == ["P0", "P1"]
    assert list(loaded_child.terminals) == ["T0"]
    model = loaded_child.models["M"]
    assert type(model) is StoredModel and model.gain == 2.5
    assert model == child.models["M"]
    assert loaded_child.active_model is model
    assert len(loaded.virtual_connections) == 1
    assert loaded.technology == technology
    assert loaded_child.technology is loaded.technology


def test_load_vtz_only_explicit(tmp_path, technology, registry):
    top, _ = hierarchy(technology)
    vt.write_vtz(tmp_path / "h.vtz", top)
    everything = vt.load_vtz(tmp_path / "h.vtz", only_explicit=False)
    assert sorted(c.name for c in everything["components"]) == ["CHILD", "TOP"]
    # The components' technology, and the configured default one when it is set.
    (used,) = {id(c.technology) for c in everything["components"]}
    assert used in {id(t) for t in everything["technologies"]}
    assert {t.name for t in everything["technologies"]} == {technology.name}


def test_plain_values_round_trip_in_order(tmp_path, technology):
    values = [1.5, "text", None, {"a": [1, 2, (3, 4)]}, b"\x00\x01", 3 + 4j, {1, 2}, True]
    component = vt.Component("C", technology)
    vt.write_vtz(tmp_path / "v.vtz", values[0], values[1], component, *values[2:])
    loaded = vt.load_full_vtz(tmp_path / "v.vtz")
    assert isinstance(loaded, tuple)
    assert loaded[:2] == tuple(values[:2])
    assert isinstance(loaded[2], vt.Component) and loaded[2].name == "C"
    assert loaded[3:] == tuple(values[2:])


def test_properties_round_trip(tmp_path, technology):
    properties = vt.Properties()
    properties.note = "kept"
    rectangle = vt.Rectangle((0, 0), (1, 1))
    rectangle.properties.weight = 3
    vt.write_vtz(tmp_path / "p.vtz", properties, vt.Properties(), rectangle)
    loaded_properties, empty, loaded_rectangle = vt.load_full_vtz(tmp_path / "p.vtz")
    assert isinstance(loaded_properties, vt.Properties)
    assert loaded_properties.note == properties.note
    assert isinstance(empty, vt.Properties) and repr(empty) == "Properties()"
    assert loaded_rectangle.properties.weight == 3


def test_deep_hierarchies_round_trip(tmp_path, technology):
    depth = 100000
    chain = [vt.Component(f"C{i}", technology) for i in range(depth)]
    for parent, child in zip(chain, chain[1:]):
        parent.add(vt.Reference(child, (1, 0)))
    chain[-1].add(vt.Rectangle((0, 0), (1, 1)))
    vt.write_vtz(tmp_path / "deep.vtz", chain[0])
    (from_vtz,) = vt.load_vtz(tmp_path / "deep.vtz")["components"]
    _, data = extension._export(chain[0])
    (from_json,), _ = extension._import(byte_repr=data)
    for top in (from_vtz, from_json):
        assert top.name == "C0" and len(top.dependencies()) == depth - 1
        np.testing.assert_allclose(top.bounds(), [(depth - 1, 0), (depth, 1)])


def test_fathom_objects_round_trip(tmp_path):
    medium = fathom.Medium(permittivity=2.25)
    vt.write_vtz(tmp_path / "m.vtz", medium, medium)
    loaded = vt.load_full_vtz(tmp_path / "m.vtz")
    # Every write wraps the object anew: two records, two objects.
    assert len(loaded) == 2 and loaded[0] is not loaded[1]
    assert all(isinstance(m, fathom.Medium) and m.permittivity == 2.25 for m in loaded)


@pytest.mark.parametrize(
    "old, new", [(b'"permittivity"', b'"perm\xffttivity"'), (b'"permittivity":', b'"permittivity";')],
    ids=["not-utf-8", "not-json"],
)
def test_damaged_simulation_package_object(tmp_path, old, new):
    vt.write_vtz(tmp_path / "m.vtz", fathom.Medium(permittivity=2.25))
    data = (tmp_path / "m.vtz").read_bytes()
    assert old in data  # also in the stored default technology, when one is set
    (tmp_path / "m.vtz").write_bytes(data.replace(old, new))
    with pytest.raises(ValueError, match="^Unsupported serialized simulation-package data.$"):
        vt.load_full_vtz(tmp_path / "m.vtz", set_config=False)


def test_damaged_parametric_function_name(tmp_path):
    vt.write_vtz(tmp_path / "t.vtz", vt.basic_technology())
    data = (tmp_path / "t.vtz").read_bytes()
    assert b"veltrane.basic_technology" in data
    (tmp_path / "t.vtz").write_bytes(data.replace(b"veltrane.b", b"veltrane.\x84"))
    with pytest.raises(RuntimeError, match="^Unrecognized serialized data type: invalid or corrupted"):
        vt.load_full_vtz(tmp_path / "t.vtz", set_config=False)


def test_unstorable_value_fails_the_write(tmp_path, technology):
    component = vt.Component("C", technology)
    with pytest.raises(TypeError, match=UNSUPPORTED):
        vt.write_vtz(tmp_path / "bad.vtz", 1.0, component, [vt.Rectangle((0, 0), (1, 1)), object()])
    # An incomplete store is never written: no file, and no temporary file left behind.
    assert list(tmp_path.iterdir()) == []


# ---------------------------------------------------------------- identity


def test_object_written_twice_is_stored_and_listed_once(tmp_path, technology):
    rectangle = vt.Rectangle((0, 0), (1, 1))
    component = vt.Component("C", technology)
    component.add(rectangle)
    with vt.VtzStream(tmp_path / "i.vtz", "w") as s:
        assert s.write(rectangle, component) is s
        s.write(rectangle).write(component)
    data = vt.VtzStream(tmp_path / "i.vtz").data()
    assert len(data) == 2
    loaded_rectangle, loaded_component = data
    # The component's structure is the same object as the explicitly written one.
    assert loaded_component.structures[(0, 0)][0] is loaded_rectangle


def test_dependency_written_explicitly_later_keeps_one_record(tmp_path, technology):
    component = vt.Component("C", technology)
    stream = vt.VtzStream(tmp_path / "d.vtz", "w")
    stream.write(component, technology)
    stream.close()
    reader = vt.VtzStream(tmp_path / "d.vtz")
    loaded_component, loaded_technology = reader.data()
    assert loaded_component.technology is loaded_technology


def test_content_repr():
    assert vt.extension._content_repr(1, "a") == vt.extension._content_repr(1, "a")
    assert vt.extension._content_repr(1) != vt.extension._content_repr(2)
    empty = vt.extension._content_repr(include_config=False)
    assert empty[:8] == b"ZAKOVTZ\x00"
    assert struct.unpack_from("<HQQ", empty, 8) == (7, len(empty), 0)
    with_config = vt.extension._content_repr()
    assert with_config.startswith(empty[:10]) and len(with_config) > len(empty)
    assert struct.unpack_from("<QQ", with_config, 10) == (len(with_config), 0)


def test_content_repr_of_module_objects():
    rectangle = vt.Rectangle((0, 0), (1, 1))
    copy = vt.Rectangle((0, 0), (1, 1))
    copy.properties.x = 1
    # Identities and properties play no part; sharing does.
    assert vt.extension._content_repr(rectangle) == vt.extension._content_repr(copy)
    assert vt.extension._content_repr(rectangle) == vt.extension._content_repr(rectangle)
    shared = vt.extension._content_repr(rectangle, rectangle)
    assert shared != vt.extension._content_repr(rectangle, copy)
    assert vt.extension._content_repr(vt.Rectangle((0, 0), (2, 1))) != vt.extension._content_repr(
        rectangle
    )


def test_content_repr_configuration():
    grid = vt.config.grid
    try:
        without = vt.extension._content_repr(1, include_config=False)
        with_config = vt.extension._content_repr(1)
        vt.config.grid = grid * 2
        assert vt.extension._content_repr(1, include_config=False) == without
        assert vt.extension._content_repr(1) != with_config
    finally:
        vt.config.grid = grid


@pytest.mark.parametrize("kwargs", [{"other": 1}, {"include_config": True, "x": 1}])
def test_content_repr_keywords(kwargs):
    with pytest.raises(RuntimeError, match="^Only 'include_config' accepted as keyword argument.$"):
        vt.extension._content_repr(1, **kwargs)


# ---------------------------------------------------------------- the stream type


def test_stream_contents_and_loads(tmp_path, technology, registry):
    top, _ = hierarchy(technology)
    other = vt.basic_technology()
    other.name = "Other"
    vt.write_vtz(tmp_path / "s.vtz", top, other)
    stream = vt.VtzStream(tmp_path / "s.vtz")
    assert str(stream) == "VtzStream in read mode"
    assert repr(stream) == "VtzStream(..., 'r')"
    assert stream.contents() == {"components": {"TOP"}, "technologies": {("Other", other.version)}}
    assert stream.contents(only_explicit=False) == {
        "components": {"TOP", "CHILD"},
        "technologies": {("Other", other.version), (technology.name, technology.version)},
    }
    (child,) = stream.load_component("CHILD")
    assert stream.load_component("CHILD")[0] is child
    assert stream.load_component("NONE") == []
    assert [c.name for c in stream.load_component()] == ["TOP"]
    assert stream.load_component()[0].references[0].component is child
    assert [t.name for t in stream.load_technology()] == ["Other"]
    assert [t.name for t in stream.load_technology(only_explicit=False, version=other.version)] \
        .count("Other") == 1
    assert stream.load_technology(name=technology.name) == []
    found = stream.load_technology(technology.name, technology.version)
    assert technology in found
    assert all((t.name, t.version) == (technology.name, technology.version) for t in found)
    assert set(stream.config) == {
        "grid", "tolerance", "mesh_refinement", "default_technology", "default_time_steppers",
        "default_kwargs",
    }
    assert stream.config is stream.config
    stream.close()
    assert str(stream) == "VtzStream closed" and repr(stream) == "VtzStream(...)"
    assert stream.config is None
    assert stream.close() is None


def test_stream_properties_and_id(tmp_path):
    stream = vt.VtzStream(tmp_path / "p.vtz", "w")
    stream.properties.author = "me"
    stream._id = "12345678-1234-5678-1234-567812345678"
    assert stream._id == "12345678-1234-5678-1234-567812345678"
    with pytest.raises(RuntimeError, match="^invalid uuid string$"):
        stream._id = "not a uuid"
    with pytest.raises(TypeError, match="^Value must be an instance of 'Properties'.$"):
        stream.properties = {}
    assert stream.config is None
    stream.close()
    reader = vt.VtzStream(tmp_path / "p.vtz")
    assert reader.properties.author == b"me"
    assert reader.data() == []


@pytest.mark.parametrize("mode", ["a", "rw", "", "R"])
def test_stream_mode_must_be_r_or_w(tmp_path, mode):
    with pytest.raises(ValueError, match="^Argument 'mode' must be one of 'r' or 'w'.$"):
        vt.VtzStream(tmp_path / "x.vtz", mode)


def test_bad_mode_keeps_the_previous_stream_open(tmp_path):
    stream = vt.VtzStream(tmp_path / "x.vtz", "w")
    with pytest.raises(ValueError, match=r"^Argument 'mode' must be one of 'r' or 'w'\.$"):
        stream.__init__(tmp_path / "y.vtz", "x")
    assert str(stream) == "VtzStream in write mode"
    stream.close()


def test_operations_by_state(tmp_path):
    writer = vt.VtzStream(tmp_path / "w.vtz", "w")
    assert str(writer) == "VtzStream in write mode" and repr(writer) == "VtzStream(..., 'w')"
    with pytest.raises(RuntimeError, match="^VtzStream not opened in read mode. Contents"):
        writer.contents()
    assert writer.data() == []
    assert writer.load_component(only_explicit=False) == []
    writer.write(vt.Rectangle((0, 0), (1, 1)))
    # A stream being written has nothing to read back yet.
    with pytest.raises(RuntimeError, match="^Rectangle not found in data: unknown location 0x"):
        writer.data()
    writer.close()
    reader = vt.VtzStream(tmp_path / "w.vtz")
    with pytest.raises(RuntimeError, match="^VtzStream must be opened in write mode.$"):
        reader.write(1)
    unset = vt.VtzStream.__new__(vt.VtzStream)
    for stream in (unset, writer):
        for call in (
            stream.contents, stream.data, stream.load_component, stream.load_technology,
            lambda: stream.write(1), lambda: stream.properties, lambda: stream._id,
        ):
            with pytest.raises(RuntimeError, match="^VtzStream instance already closed.$"):
                call()
        assert stream.close() is None
        assert stream.config is None


def test_reinitialising_completes_the_file_being_written(tmp_path):
    stream = vt.VtzStream(tmp_path / "a.vtz", "w")
    stream.write("first")
    stream.__init__(tmp_path / "b.vtz", "w")
    stream.write("second")
    del stream
    assert vt.load_full_vtz(tmp_path / "a.vtz") == ("first",)
    assert vt.load_full_vtz(tmp_path / "b.vtz") == ("second",)


def test_failed_write_discards_the_stream(tmp_path):
    # Completing it later would store the part written so far as if it were the whole.
    stream = vt.VtzStream(tmp_path / "f.vtz", "w")
    with pytest.raises(TypeError, match=UNSUPPORTED) as failure:
        stream.write(1, {"bad": object()}, 3)
    assert failure.value.__notes__ == [
        "The VtzStream was discarded: the file it was writing was left as it was."
    ]
    assert str(stream) == "VtzStream closed"
    with pytest.raises(RuntimeError, match="^VtzStream instance already closed.$"):
        stream.write(2)
    assert stream.close() is None
    assert list(tmp_path.iterdir()) == []


def test_with_block(tmp_path):
    with vt.VtzStream(tmp_path / "w.vtz", "w") as stream:
        assert str(stream) == "VtzStream in write mode"
        stream.write(1)
    assert str(stream) == "VtzStream closed"
    with pytest.raises(RuntimeError, match="^VtzStream instance already closed.$"):
        with stream:
            pass
    with vt.VtzStream(tmp_path / "w.vtz") as reader:
        assert reader.data() == [1]
    assert str(reader) == "VtzStream closed"


def test_cannot_be_subclassed():
    with pytest.raises(
        TypeError, match=r"^type 'veltrane\.VtzStream' is not an acceptable base type$"
    ):
        type("Sub", (vt.VtzStream,), {})


# ---------------------------------------------------------------- configuration


@pytest.fixture
def saved_config():
    grid, tolerance = vt.config.grid, vt.config.tolerance
    yield
    vt.config.grid, vt.config.tolerance = grid, tolerance


def test_stored_configuration_is_applied_on_request(tmp_path, saved_config):
    vt.config.grid = 0.002
    vt.write_vtz(tmp_path / "c.vtz", 1)
    vt.config.grid = 0.001
    vt.load_vtz(tmp_path / "c.vtz", set_config=False)
    assert vt.config.grid == 0.001
    assert vt.VtzStream(tmp_path / "c.vtz", set_config=False).config["grid"] == 0.002
    assert vt.config.grid == 0.001
    vt.load_full_vtz(tmp_path / "c.vtz")
    assert vt.config.grid == 0.002


# ---------------------------------------------------------------- damaged files


def test_missing_file(tmp_path):
    path = str(tmp_path / "missing.vtz")
    message = "^" + re.escape(f"Unable to open '{path}'.") + "$"
    for call in (vt.load_vtz, vt.load_full_vtz, vt.VtzStream):
        with pytest.raises(RuntimeError, match=message):
            call(path)
    with pytest.raises(RuntimeError, match="^Unable to open '"):
        vt.write_vtz(tmp_path / "no" / "such" / "dir.vtz", 1)


def test_bad_path_types(tmp_path):
    for call in (vt.load_vtz, vt.load_full_vtz, vt.VtzStream, vt.write_vtz):
        with pytest.raises(
            TypeError, match=r"^expected str, bytes or os\.PathLike object, not int$"
        ):
            call(3)
    with pytest.raises(TypeError, match=r"^write_vtz\(\) missing required argument 'filename'"):
        vt.write_vtz()


def header(version, size, trailer=0):
    return b"ZAKOVTZ\x00" + struct.pack("<HQQ", version, size, trailer)


@pytest.mark.parametrize(
    "content, message",
    [
        (b"", "Invalid header size for vtz stream."),
        (header(7, 26)[:25], "Invalid header size for vtz stream."),
        (b"NOTAVTZ\x00" + header(7, 26)[8:], "Invalid identifier in vtz stream header."),
        (header(0, 26), "This vtz file was created with a beta version of veltrane"),
        (header(8, 26), "This vtz file was created with a more recent version of veltrane"),
        (header(7, 99), "Invalid vtz stream size."),
    ],
    ids=["empty", "short", "magic", "beta", "newer", "size"],
)
def test_invalid_headers(tmp_path, content, message):
    path = tmp_path / "bad.vtz"
    path.write_bytes(content)
    for call in (vt.load_vtz, vt.load_full_vtz, vt.VtzStream):
        with pytest.raises(RuntimeError, match="^" + re.escape(message)):
            call(path)


def legacy_varint(value):
    """The legacy integer coding: the value doubled, in 7-bit groups, least significant first."""
    accumulator, data = value << 1, bytearray()
    while True:
        group, accumulator = accumulator & 0x7F, accumulator >> 7
        data.append(group | (0x80 if accumulator else 0))
        if not accumulator:
            return bytes(data)


def legacy_file(grid, tolerance):
    """An empty file of format version 6: header, grid and tolerance, empty tables."""
    start = legacy_varint(grid) + legacy_varint(tolerance)
    # No components, no technologies, then the store's base block (two names and no properties).
    tables = legacy_varint(0) * 2 + legacy_varint(0) * 3
    size = HEADER_SIZE + len(start) + len(tables)
    return header(6, size, HEADER_SIZE + len(start)) + start + tables


def test_older_format_file(tmp_path, saved_config):
    path = tmp_path / "old.vtz"
    path.write_bytes(legacy_file(200, 300))
    stream = vt.VtzStream(path, set_config=False)
    assert stream.config == {"grid": 0.002, "tolerance": 0.003}
    assert vt.config.grid != 0.002
    assert stream.contents() == {"components": set(), "technologies": set()}
    assert stream.load_component() == [] and stream.load_technology() == []
    with pytest.raises(RuntimeError, match="^This VtzStream uses a older version of the vtz"):
        stream.data()
    with pytest.raises(RuntimeError, match="^VtzStream must be opened in write mode.$"):
        stream.write(1)
    assert repr(stream) == "VtzStream(..., 'r')"
    stream.close()
    assert vt.load_vtz(path) == {"components": [], "technologies": []}
    assert (vt.config.grid, vt.config.tolerance) == (0.002, 0.003)
    with pytest.raises(RuntimeError, match=r"^This vtz file does not support this function\.$"):
        vt.load_full_vtz(path)


@pytest.fixture
def stored(tmp_path, technology, registry):
    """The bytes of a file holding a component hierarchy and a few values."""
    top, _ = hierarchy(technology)
    vt.write_vtz(tmp_path / "good.vtz", top, "text", vt.Rectangle((0, 0), (1, 1)))
    return (tmp_path / "good.vtz").read_bytes()


def load_everything(path):
    vt.load_full_vtz(path, set_config=False)
    vt.load_vtz(path, only_explicit=False, set_config=False)
    stream = vt.VtzStream(path, set_config=False)
    stream.contents(False)
    stream.data()


def test_every_truncation_is_refused(tmp_path, stored):
    path = tmp_path / "cut.vtz"
    for size in range(0, len(stored), 7):
        path.write_bytes(stored[:size])
        with pytest.raises(
            RuntimeError, match=r"^Invalid (header size for vtz stream|vtz stream size)\.$"
        ):
            load_everything(path)


# The errors the readers raise for damaged files: the store's own messages, and those of the
# value readers it calls (text decoding, simulation-package media, the model class itself).
DAMAGE_ERRORS = [
    (RuntimeError, r"^\w+ at 0x[0-9a-f]+ is (truncated|self-referencing)\. Invalid file\.$"),
    (RuntimeError, r"^\w+ not found in data: unknown location 0x[0-9a-f]+$"),
    (RuntimeError, r"^\w+ required, but no location provided\. Invalid vtz file\.$"),
    (RuntimeError, r"^Expected (3D )?(structure type|type '\w+'), found '\w*'\.$"),
    (RuntimeError, r"^Expected type '\w+ <= \d+' , found '(\w+|unknown type \d+) == \d+'\.$"),
    (RuntimeError, r"^(Unrecognized serialized data type|Unexpected \w+ (type|operation)|"
                   r"Invalid configuration section): invalid or corrupted file\.$"),
    (RuntimeError, r"^Unsupported type in vtz stream\.$"),
    (RuntimeError, r"^Unable to read header from vtz stream\.$"),
    (RuntimeError, r"^Technology parametric data could not be read\.$"),
    (RuntimeError, r"^Model class '.*' not found in register"),
    (TypeError, r"^StoredModel\.__init__\(\) got an unexpected keyword argument"),
    (TypeError, r"^Value assigned to '\w+' must be a dictionary\.$"),
    (TypeError, r"^unhashable type: '\w+'$"),
    (RuntimeError, r"^'\w+' must be a dictionary\.$"),
    (ValueError, r"^(Invalid serialized value|Unsupported serialized simulation-package data|"
                 r"Unknown simulation-package class .*)\.$"),
]


def outline(value):
    """The kinds of the values and the numbers of structures, references, ports, terminals and
    models of every component."""
    if isinstance(value, vt.Component):
        return (
            "Component",
            sum(len(items) for items in value.structures.values()),
            tuple(outline(reference.component) for reference in value.references),
            len(value.ports),
            len(value.terminals),
            len(value.models),
        )
    if isinstance(value, (list, tuple)):
        return tuple(outline(item) for item in value)
    if isinstance(value, dict):
        return tuple((key, outline(item)) for key, item in value.items())
    return type(value).__name__


def is_damage_error(error):
    return any(
        isinstance(error, kind) and re.match(pattern, str(error)) for kind, pattern in DAMAGE_ERRORS
    )


def test_corrupted_bytes_are_refused_or_read_whole(tmp_path, stored, saved_config):
    """Bytes all over the file changed (size kept): each loader raises one of the readers' own
    errors, or returns values of the stored kinds that are whole: written again, they read back
    the same. (The records carry no checksum, so a changed byte inside a value, a count or a
    length may be read as other valid content.)"""
    path = tmp_path / "corrupt.vtz"
    again = tmp_path / "again.vtz"
    path.write_bytes(stored)

    def load_full():
        return vt.load_full_vtz(path, set_config=False)

    def load_stream_data():
        return vt.VtzStream(path, set_config=False).data()

    def list_components():
        return vt.load_vtz(path, only_explicit=False, set_config=False)["components"]

    kinds = [vt.Component, str, vt.Rectangle]
    assert [type(value) for value in load_full()] == kinds
    assert [type(value) for value in load_stream_data()] == kinds
    rng = np.random.default_rng(7)
    for position in range(HEADER_SIZE, len(stored), 5):
        data = bytearray(stored)
        data[position] = (data[position] + int(rng.integers(1, 256))) % 256
        path.write_bytes(bytes(data))
        for loader in (load_full, load_stream_data, list_components):
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    result = loader()
                    if loader is list_components:
                        assert all(type(value) is vt.Component for value in result), position
                    else:
                        assert [type(value) for value in result] == kinds, f"byte {position}"
                    vt.write_vtz(again, *result)
                    assert outline(vt.load_full_vtz(again, set_config=False)) == outline(result)
            except AssertionError:
                raise
            except Exception as error:  # noqa: BLE001 - checked against the readers' errors
                assert is_damage_error(error), f"byte {position}: {type(error).__name__}: {error}"


def read_varint(data, position):
    """One unsigned prefix varint: (value, next position)."""
    first = data[position]
    n = 0
    while n < 8 and first & (0x80 >> n):
        n += 1
    if n == 0:
        return first, position + 1
    if n == 8:
        return int.from_bytes(data[position + 1 : position + 9], "little"), position + 9
    bias = sum(1 << (7 * k) for k in range(1, n + 1))
    rest = int.from_bytes(data[position + 1 : position + 1 + n], "little")
    value = (first & ((1 << (7 - n)) - 1)) + (rest << (7 - n)) + bias
    return value, position + 1 + n


def top_level_tag_positions(data):
    """Byte positions of the type tags of the trailer's top-level list."""
    (position,) = struct.unpack_from("<Q", data, 18)
    _, position = read_varint(data, position)  # stream properties
    position += 1 + data[position]  # type version table
    count, position = read_varint(data, position)
    for _ in range(count):
        _, position = read_varint(data, position)
        position += 1
    count, position = read_varint(data, position)
    tags = []
    for _ in range(count):
        _, position = read_varint(data, position)
        tags.append(position)
        position += 1
    return tags


def test_unsupported_top_level_tag(tmp_path):
    vt.write_vtz(tmp_path / "t.vtz", 1.0)
    data = bytearray((tmp_path / "t.vtz").read_bytes())
    (position,) = top_level_tag_positions(data)
    assert data[position] == 5
    for tag in (0, 1, 37, 255):
        data[position] = tag
        (tmp_path / "t.vtz").write_bytes(bytes(data))
        with pytest.raises(RuntimeError, match=r"^Unsupported type in vtz stream\.$"):
            vt.load_full_vtz(tmp_path / "t.vtz")
    # A supported tag that differs from the record's own type is refused by the record reader.
    data[position] = 12
    (tmp_path / "t.vtz").write_bytes(bytes(data))
    with pytest.raises(RuntimeError, match=r"^Expected type 'Rectangle <= 0' , found 'Native"):
        vt.load_full_vtz(tmp_path / "t.vtz")
    data[position] = 3
    (tmp_path / "t.vtz").write_bytes(bytes(data))
    with pytest.raises(RuntimeError, match=r"^Expected type 'RandomVariable <= 0' , found 'Nat"):
        vt.load_full_vtz(tmp_path / "t.vtz")


def test_unregistered_model_class_is_reported_every_time(tmp_path, technology, registry):
    top, _ = hierarchy(technology)
    vt.write_vtz(tmp_path / "m.vtz", top)
    del registry["StoredModel"]
    message = "^Model class 'StoredModel' not found in register"
    stream = vt.VtzStream(tmp_path / "m.vtz")
    with pytest.raises(RuntimeError, match=message):
        stream.load_component()
    # The failed records are not taken for empty ones afterwards.
    again = r"^Component at 0x[0-9a-f]+ is self-referencing\. Invalid file\.$"
    with pytest.raises(RuntimeError, match=again):
        stream.load_component()
    with pytest.raises(RuntimeError, match=again):
        stream.data()
    with pytest.raises(RuntimeError, match=message):
        vt.load_vtz(tmp_path / "m.vtz")


def test_configuration_applied_before_a_failing_load(tmp_path, technology, registry, saved_config):
    top, _ = hierarchy(technology)
    vt.config.grid = 0.002
    vt.write_vtz(tmp_path / "m.vtz", top)
    vt.config.grid = 0.001
    del registry["StoredModel"]
    with pytest.raises(RuntimeError, match="^Model class 'StoredModel' not found in register"):
        vt.load_vtz(tmp_path / "m.vtz")
    assert vt.config.grid == 0.002


def test_opening_a_file_lets_python_threads_run(tmp_path, technology):
    component = vt.Component("MANY", technology)
    component.add((1, 0), *[vt.Polygon([(i, 0), (i + 1, 0), (i, 1)]) for i in range(20000)])
    path = tmp_path / "many.vtz"
    vt.write_vtz(path, component)

    def load_both():
        return vt.load_vtz(path, set_config=False), vt.load_full_vtz(path, set_config=False)

    # On a busy machine the thread may find no processor during one short load; a load that
    # holds the lock gives it no step however often it runs.
    for _ in range(5):
        (loaded, full), steps, _ = run_beside_thread(load_both)
        if steps > 0:
            break
    assert steps > 0
    for found in (loaded["components"][0], full[0]):
        assert found.name == "MANY"
        assert len(found.structures[(1, 0)]) == 20000
        assert np.array_equal(found.structures[(1, 0)][7].vertices,
                              component.structures[(1, 0)][7].vertices)


def test_a_directory_is_not_a_file_to_load(tmp_path):
    for load in (vt.load_vtz, vt.load_full_vtz, vt.VtzStream):
        with pytest.raises(RuntimeError, match=re.escape(f"Unable to open '{tmp_path}'.")):
            load(tmp_path)
