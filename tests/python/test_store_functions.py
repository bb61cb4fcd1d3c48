import copy
import json
import re

import fathom
import pytest

import veltrane as vt
from veltrane import extension as ext

CORRUPTED = r"^Unrecognized serialized data type: invalid or corrupted file\.$"


def document(data):
    return json.loads(data.decode("utf-8"))


def round_trip(*objects):
    """Export to bytes and import again; returns the list of top-level objects."""
    _, data = ext._export(*objects)
    loaded, _ = ext._import(byte_repr=data)
    return loaded


@pytest.fixture
def technology():
    return vt.basic_technology()


def planar_objects():
    return [
        vt.Rectangle((0, 0), (1, 2)),
        vt.Circle(1.5, center=(1.5, -2)),
        vt.Polygon([(4, 4), (6, 4), (5, 6)]),
        vt.Path((0, 3), 0.5).segment([(6, 3), (6, 6)]),
        vt.Label("x"),
        vt.Expression("u", "2 * u"),
        vt.MaskSpec((1, 0)) + vt.MaskSpec((2, 0)),
    ]


class TestStoreType:
    @pytest.mark.parametrize(
        "type_id, expected",
        [("Component", 26), (26, "Component"), (257, "Store"), (True, "Store"), ("Store", 1),
         (36, "PathLengthMatching"), ("Native", 5)],
    )
    def test_conversions(self, type_id, expected):
        assert ext._store_type(type_id) == expected

    @pytest.mark.parametrize("type_id", [0, 37, "Void", "component", ""])
    def test_invalid_ids(self, type_id):
        with pytest.raises(ValueError, match=r"^Invalid 'type_id'\.$"):
            ext._store_type(type_id)

    def test_wrong_kinds(self):
        with pytest.raises(TypeError, match=r"^Expected str or int type\.$"):
            ext._store_type(1.0)
        with pytest.raises(OverflowError, match=r"^int too big to convert$"):
            ext._store_type(2**64)
        assert ext._store_type(type_id=11) == "Technology"


class TestExport:
    def test_nothing_exported_writes_a_complete_document(self):
        default = vt.config.default_technology
        objects, data = ext._export()
        assert objects == ({} if default is None else {default._id: default})
        stored = document(data)
        assert list(stored) == ["config", "data", "properties", "top_content", "type",
                                "type_version"]
        assert stored["top_content"] == [] and stored["type"] == 1
        assert stored["type_version"] == "0.0" and stored["properties"] is None

    def test_plain_value_is_stored_as_native(self):
        objects, data = ext._export(42)
        ((key, value),) = [(k, v) for k, v in objects.items() if not isinstance(v, vt.Technology)]
        assert value == 42
        stored = document(data)
        assert stored["top_content"] == [[key, 5]]
        assert stored["data"][key]["data"] == {"type": "integer", "value": 42}

    def test_file_and_memory_give_the_same_document(self, tmp_path):
        rectangle = vt.Rectangle((0, 0), (1, 1))
        objects, data = ext._export(rectangle)
        path = tmp_path / "store.json"
        assert ext._export(rectangle, filename=str(path)) == objects
        assert path.read_bytes() == data
        assert ext._export(rectangle, filename=path) == objects  # path-like objects too

    def test_only_filename_keyword(self):
        with pytest.raises(RuntimeError, match=r"^Only 'filename' is accepted as a keyword"):
            ext._export(1, name="x")
        with pytest.raises(RuntimeError, match=r"^Only 'filename' is accepted as a keyword"):
            ext._export(1, filename=None, other=2)

    def test_unwritable_file(self, tmp_path):
        with pytest.raises(RuntimeError, match=r"^Unable to open '"):
            ext._export(1, filename=str(tmp_path / "missing" / "x.json"))

    def test_value_without_stored_form(self):
        with pytest.raises(TypeError, match=r"^Parameter type not supported for serialization: "
                           r"frozenset\(\)\."):
            ext._export(frozenset())

    def test_shared_component_is_filed_once(self, technology):
        child = vt.Component("child", technology=technology)
        top = vt.Component("top", technology=technology)
        top.add(vt.Reference(child))
        objects, data = ext._export(top, top, {"c": child, "again": child})
        stored = document(data)
        keys = [key for key, _ in stored["top_content"]]
        assert keys[0] == keys[1]
        assert [tag for _, tag in stored["top_content"]] == [26, 26, 5]
        components = [value for value in stored["data"].values() if value["type"] == 26]
        assert len(components) == 2
        native = stored["data"][keys[2]]["data"]
        pairs = dict((key, value) for key, value in native["values"])
        assert pairs["c"] == pairs["again"] == {"id": child._id, "type": "veltrane_ref"}
        assert objects[keys[0]] is top

    def test_data_keys_are_sorted_bytewise(self):
        values = [vt.Component(name) for name in ("B", "a", "AB", "A")]
        for component, name in zip(values, ("B", "a", "AB", "A")):
            component._pda_id = name
        _, data = ext._export(*values)
        text = data.decode()
        positions = [text.index(f'"{name}":{{') for name in ("A", "AB", "B", "a")]
        assert positions == sorted(positions)


class TestImport:
    def test_top_content_order_and_repeats(self):
        rectangle = vt.Rectangle((0, 0), (1, 1))
        loaded = round_trip(rectangle, 7, rectangle, "text")
        assert loaded[0] is loaded[2]
        assert loaded[1] == 7 and loaded[3] == "text"
        assert loaded[0] == rectangle and loaded[0] is not rectangle

    @pytest.mark.parametrize("shape", planar_objects(), ids=lambda s: type(s).__name__)
    def test_objects_round_trip_alone_and_inside_values(self, shape):
        alone, inside = round_trip(shape, {"shape": shape, "list": [shape]})
        assert type(alone) is type(shape) and alone == shape
        assert type(inside["shape"]) is type(shape) and inside["shape"] == shape
        assert inside["list"][0] == shape
        assert inside["shape"] is not inside["list"][0]  # embedded objects are not shared

    def test_specifications_and_ports_inside_values(self, technology):
        spec = technology.ports["Strip"]
        value = {
            "layer": technology.layers["WG_CORE"],
            "extrusion": technology.extrusion_specs[0],
            "port_spec": spec,
            "port": vt.Port((1, 2), 90, spec),
            "terminal": vt.Terminal((5, 0), vt.Rectangle((0, 0), (1, 1))),
            "properties": vt.Properties(),
        }
        value["properties"].name = "p"
        (loaded,) = round_trip(value)
        assert list(loaded) == list(value)
        for name, item in value.items():
            assert type(loaded[name]) is type(item), name
            if name != "properties":
                assert loaded[name] == item, name
        assert loaded["properties"].name == b"p"

    def test_components_and_technologies_come_back_shared(self, technology):
        child = vt.Component("child", technology=technology)
        top = vt.Component("top", technology=technology)
        top.add(vt.Reference(child, (3, 0)))
        top.parametric_kwargs = {"child": child, "same": child, "tech": technology, "w": 0.5}
        (loaded,) = round_trip(top)
        kwargs = loaded.parametric_kwargs
        assert kwargs["child"] is kwargs["same"]
        assert kwargs["child"] is loaded.references[0].component
        assert kwargs["tech"] is loaded.technology
        assert kwargs["w"] == 0.5
        assert loaded.references[0].origin.tolist() == pytest.approx([3, 0])

    def test_parametric_data_json_form(self):
        component = vt.Component("c")
        component.parametric_kwargs = {"w": 0.5}
        _, data = ext._export(component)
        stored = document(data)
        assert stored["data"][component._id]["parametric_data"] == {
            "function": None, "kwargs": [["w", 0.5]], "random_variables": []}

    def test_every_plain_kind_round_trips(self):
        value = {
            None: [None, True, False],
            1: (2**63 - 1, -(2**63)),
            "float": [1.5, -0.0, 1e300],
            (1, "t"): complex(1, -2),
            b"k": [b"", b"\x00\xff", "µm ✓", "nul\0inside"],
            "pattern": re.compile("a+b", re.I | re.M),
            "range": range(3),
            "nested": {"deep": [(1,), {2: [3]}]},
        }
        (loaded,) = round_trip(value)
        expected = dict(value, range=[0, 1, 2])
        assert loaded == expected
        assert list(loaded) == list(value)
        assert type(loaded[1]) is tuple

    def test_argument_checks(self):
        with pytest.raises(RuntimeError, match=r"^One \(and only one\) of 'filename' or"):
            ext._import()
        with pytest.raises(RuntimeError, match=r"^One \(and only one\) of 'filename' or"):
            ext._import(filename="x.json", byte_repr=b"{}")
        with pytest.raises(TypeError, match=r"^Argument 'byte_repr' must be a bytes instance\.$"):
            ext._import(byte_repr="{}")
        with pytest.raises(
            TypeError, match=r"^expected str, bytes or os\.PathLike object, not NoneType$"
        ):
            ext._import(filename=None)

    @pytest.mark.parametrize(
        "data, message",
        [
            (b'{"type": 26}', r"^Expected type 'VeltraneStore', found 'Component'\.$"),
            (b'{"type": 0}', r"^Expected type 'VeltraneStore', found 'Void'\.$"),
            (
                b'{"config": {}, "data": {}, "properties": null, "type": 1}',
                r"key 'top_content' not found",
            ),
            (b'{"config": {}, "data": {', r"parse error at line 1, column 25: .*expected string"),
            (b"", r"parse error at line 1, column 1: .*unexpected end of input"),
        ],
    )
    def test_refused_documents(self, data, message):
        with pytest.raises(RuntimeError, match=message):
            ext._import(byte_repr=data)

    def test_missing_object(self):
        data = (b'{"config": {}, "data": {}, "properties": null, '
                b'"top_content": [["k", 12]], "type": 1}')
        with pytest.raises(RuntimeError, match=r"^Rectangle not found in data: k$"):
            ext._import(byte_repr=data)

    def test_file(self, tmp_path):
        path = tmp_path / "store.json"
        ext._export([1, 2], filename=str(path))
        loaded, config = ext._import(filename=str(path))
        assert loaded == [[1, 2]]
        assert config["grid"] == vt.config.grid
        with pytest.raises(RuntimeError, match=r"^Unable to open '"):
            ext._import(filename=str(tmp_path / "missing.json"))

    def test_stored_configuration(self):
        saved_technology = vt.config.default_technology
        grid, tolerance = vt.config.grid, vt.config.tolerance
        _, data = ext._export()
        stored = document(data)
        stored["config"].update(grid=3, tolerance=0, mesh_refinement=-1.0)
        stored["config"]["default_kwargs"] = {"type": "dict", "values": [["a", 1.5]]}
        text = json.dumps(stored).encode()
        try:
            _, config = ext._import(byte_repr=text)
            assert config["grid"] == pytest.approx(4e-5)
            assert config["tolerance"] == pytest.approx(0.005)
            assert (vt.config.grid, vt.config.tolerance) == (grid, tolerance)
            _, config = ext._import(byte_repr=text, set_config=True)
            assert config["grid"] == pytest.approx(4e-5)
            assert config["tolerance"] == pytest.approx(0.005)
            assert config["mesh_refinement"] == 20.0
            assert config["default_kwargs"] == {"a": 1.5}
            assert vt.config.grid == pytest.approx(4e-5)
        finally:
            vt.config.default_technology = saved_technology

    @pytest.mark.parametrize(
        "value",
        [
            {"type": "veltrane", "data": {"type": 26}},
            {"type": "veltrane", "data": {"type": 11}},
            {"type": "veltrane_ref", "id": "absent"},
            {"type": "regex", "pattern": "(", "flags": 0},
            {"type": "unknown"},
        ],
        ids=["component-data", "technology-data", "unknown-key", "bad-pattern", "unknown-type"],
    )
    def test_refused_values(self, value):
        data = json.dumps({
            "config": {}, "data": {"k": {"type": 5, "type_version": "0.0", "data": value}},
            "properties": None, "top_content": [["k", 5]], "type": 1,
        }).encode()
        with pytest.raises(RuntimeError, match=CORRUPTED):
            ext._import(byte_repr=data)

    def test_reference_to_another_kind_is_refused(self):
        data = json.dumps({
            "config": {},
            "data": {
                "k": {"type": 5, "data": {"type": "veltrane_ref", "id": "r"}},
                "r": {"type": 12, "center": [0, 0], "size": [1, 1], "rotation": 0.0,
                      "properties": None},
            },
            "properties": None, "top_content": [["k", 5]], "type": 1,
        }).encode()
        with pytest.raises(RuntimeError, match=CORRUPTED):
            ext._import(byte_repr=data)


    @pytest.mark.parametrize("classification", ["optical", "electrical"])
    def test_unknown_medium_class_in_a_media_pair(self, technology, classification):
        _, data = ext._export(technology.extrusion_specs[0])
        document = json.loads(data)
        for value in document["data"].values():
            if "media" in value:  # the configuration's default technology may be stored too
                value["media"][classification]["medium"]["type"] = "NoSuchMedium"
        with pytest.raises(ValueError, match="^Unknown simulation-package class 'NoSuchMedium'.$"):
            ext._import(byte_repr=json.dumps(document).encode())


class TestDependencies:
    def test_reachable_objects_with_fixed_keys(self, technology):
        child = vt.Component("child", technology=technology)
        top = vt.Component("top", technology=technology)
        top.add(vt.Reference(child))
        default = vt.config.default_technology
        found = ext._dependencies(top)
        expected = {top._id: top, child._id: child, technology._id: technology}
        if default is not None:
            expected[default._id] = default
        assert found == expected
        assert all(found[key] is value for key, value in ext._dependencies(top).items())

    def test_plain_values_get_fresh_keys(self):
        def plain(found):
            return {key: value for key, value in found.items() if value == 5}

        first = plain(ext._dependencies(5))
        second = plain(ext._dependencies(5))
        assert list(first.values()) == list(second.values()) == [5]
        assert first.keys() != second.keys()


class TestUnusableValues:
    def test_uninitialised_instance_is_refused(self):
        empty = vt.Rectangle.__new__(vt.Rectangle)
        with pytest.raises(
            RuntimeError, match=r"^'veltrane\.Rectangle' object is not initialized\.$"
        ):
            ext._export([empty])

    def test_self_containing_value_is_refused(self):
        value = []
        value.append(value)
        with pytest.raises(
            RecursionError,
            match=r"^maximum recursion depth exceeded while converting a "
            r"stored Python value$",
        ):
            ext._export(value)


class TestDeepCopyMemo:
    def test_keyword_technology_becomes_the_copied_technology(self, technology):
        component = vt.Component("c", technology=technology)
        component.parametric_kwargs = {"technology": technology, "items": [1, 2]}
        duplicate = copy.deepcopy(component)
        kwargs = duplicate.parametric_kwargs
        assert kwargs["technology"] is duplicate.technology
        assert kwargs["technology"] is not technology
        assert kwargs["items"] == [1, 2]
        assert kwargs["items"] is not component.parametric_kwargs["items"]

    def test_keyword_referring_to_the_component_itself(self):
        component = vt.Component("c")
        component.parametric_kwargs = {"me": component}
        duplicate = copy.deepcopy(component)
        assert duplicate.parametric_kwargs["me"] is duplicate

    def test_memo_argument(self):
        component = vt.Component("c")
        component.parametric_kwargs = {"x": [1]}
        assert component.__deepcopy__(None).parametric_kwargs == {"x": [1]}
        memo = {}
        duplicate = component.__deepcopy__(memo)
        assert memo[id(component)] is duplicate
        with pytest.raises(TypeError, match=r"^Deepcopy memo must be a dictionary\.$"):
            component.__deepcopy__([])


class TestSolidValues:
    def test_solids_round_trip_inside_values(self):
        medium = fathom.Medium(permittivity=2.25)
        tetra = vt.Polyhedron(medium, [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)],
                              [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)])
        prism = vt.Extruded(medium, vt.Rectangle((0, 0), (2, 1)), (0, 1))
        (loaded,) = round_trip({"tetra": tetra, "prism": prism, "both": tetra + prism})
        assert type(loaded["tetra"]) is vt.Polyhedron
        assert type(loaded["prism"]) is vt.Extruded
        assert type(loaded["both"]) is vt.ConstructiveSolid
        assert loaded["tetra"] == tetra and loaded["prism"] == prism
        assert loaded["prism"].medium.permittivity == 2.25

    def test_3d_ports_come_back_as_their_own_types(self):
        core = fathom.Medium(permittivity=2.1)
        fiber = vt.FiberPort((0, 0, 1), (0, 0, -1), (2, 2), (-1, 1),
                             [(vt.Circle(0.5, (0, 0)), core)])
        gaussian = vt.GaussianPort((0, 0, 1), (0, 0, -1), 2.5, 1)
        alone, inside = round_trip(gaussian, {"fiber": fiber, "gaussian": gaussian})
        assert type(alone) is vt.GaussianPort and alone == gaussian
        assert type(inside["fiber"]) is vt.FiberPort and inside["fiber"] == fiber
        assert type(inside["gaussian"]) is vt.GaussianPort
