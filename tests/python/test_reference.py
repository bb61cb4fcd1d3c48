import copy
import re
import warnings
import xml.etree.ElementTree as ET

import numpy as np
import pytest
import shapely
import shapely.affinity
from shapely.ops import unary_union

import veltrane as vt
from exact_units import COORDINATES, EDGE
from shape_compare import moved_like, to_shapely

UPDATE_NAMES = [
    "technology_updates",
    "component_updates",
    "model_updates",
    "s_matrix_kwargs",
    "time_stepper_kwargs",
]


@pytest.fixture
def technology():
    return vt.basic_technology()


@pytest.fixture
def cell(technology):
    component = vt.Component("DEVICE", technology)
    component.add(vt.Rectangle((0, 0), (1, 1)))
    return component


def test_defaults(cell):
    reference = vt.Reference(cell)
    assert reference.origin.tolist() == [0, 0]
    assert (reference.rotation, reference.scaling, reference.x_reflection) == (0, 1, False)
    assert (reference.columns, reference.rows) == (1, 1)
    assert reference.spacing.tolist() == [0, 0]
    assert reference.component is cell
    assert reference.component_name == "DEVICE"
    for name in UPDATE_NAMES:
        assert getattr(reference, name) == {}


def test_text_forms(cell):
    reference = vt.Reference(cell, (2, 2), 90)
    assert repr(reference) == (
        'Reference(component="DEVICE", origin=(2, 2), rotation=90, scaling=1, '
        "x_reflection=False, repetition=Repetition(columns=1, rows=1, spacing=(0, 0)))"
    )
    assert str(reference) == 'Reference to "DEVICE" at (2, 2)'
    assert str(vt.Reference(cell, columns=0)) == (
        'Reference to "DEVICE" at (0, 0) in a 0x1 repetition'
    )


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(component=1), TypeError, "Argument 'component' must be a Component instance."),
        (dict(columns=-1), ValueError, "Number of columns and rows may not be negative."),
        (dict(rows=-2), ValueError, "Number of columns and rows may not be negative."),
        (dict(technology_updates=None), TypeError,
         "Value assigned to 'technology_updates' must be a dictionary."),
        (dict(time_stepper_kwargs=[]), TypeError,
         "Value assigned to 'time_stepper_kwargs' must be a dictionary."),
    ],
)
def test_construction_errors(cell, kwargs, error, message):
    kwargs.setdefault("component", cell)
    with pytest.raises(error, match=message):
        vt.Reference(**kwargs)


def test_zero_columns_place_nothing(cell):
    reference = vt.Reference(cell, columns=0)
    low, high = reference.bounds()
    assert low.tolist() == [0, 0] and high.tolist() == [0, 0]
    assert reference["P0"] == []
    assert reference.get_repetition() == []


def test_update_dicts_are_held_objects(cell):
    given = {}
    with_empty = vt.Reference(cell, technology_updates=given)
    without = vt.Reference(cell)
    assert with_empty != without
    assert with_empty.technology_updates is given
    with_empty.technology_updates = {}
    assert with_empty == without
    updates = {"length": 1}
    without.model_updates = updates
    assert without.model_updates is updates
    without.model_updates["width"] = 2
    assert without.model_updates == {"length": 1, "width": 2}
    detached = without.s_matrix_kwargs
    detached["x"] = 1
    assert without.s_matrix_kwargs == {}
    for bad in (None, 1, [("a", 1)]):
        with pytest.raises(TypeError, match="Value assigned to 'model_updates' must be a dictionary."):
            without.model_updates = bad
    assert without.model_updates is updates


def test_attribute_setters(cell):
    reference = vt.Reference(cell)
    reference.origin = (2.5e-5, -2.5e-5)
    assert reference.origin.tolist() == pytest.approx([3e-5, -3e-5])
    with pytest.raises(TypeError, match="'origin' cannot be 'None'."):
        reference.origin = None
    for value in (-1, 2**32):
        with pytest.raises(ValueError, match="Value outside range."):
            reference.columns = value
    reference.columns = 0
    assert reference.columns == 0
    with pytest.raises(TypeError, match=r"^must be real number, not str$"):
        reference.rotation = "a"
    assert reference.rotation == 0
    reference.scaling = 0
    assert reference.scaling == 0
    with pytest.raises(TypeError, match="'x_min' must be a number."):
        reference.x_min = "1"
    with pytest.raises(TypeError, match="Argument 'component' must be a Component instance."):
        reference.component = 1
    with pytest.raises(TypeError, match=r"^Attribute 'origin' cannot be deleted\.$"):
        del reference.origin


def test_edges(cell):
    # The unit square scaled to a box of 3 x 3 database units.
    reference = vt.Reference(cell, scaling=3e-5)
    assert reference.x_mid == pytest.approx(1.5e-5)
    reference.x_mid = 1e-5
    assert reference.x_mid == pytest.approx(1.5e-5)
    reference.x_min = 10
    assert reference.x_min == pytest.approx(10)
    reference.y_max = -1
    assert reference.y_max == pytest.approx(-1)
    assert reference.center().tolist() == pytest.approx([10.00001, -1.00001], abs=1e-9)


def test_center_truncates(cell):
    reference = vt.Reference(cell, scaling=3e-5)
    assert reference.center().tolist() == pytest.approx([1e-5, 1e-5], abs=1e-9)
    assert reference.size().tolist() == pytest.approx([3e-5, 3e-5], abs=1e-9)


def test_equality(cell):
    a = vt.Reference(cell, rotation=0)
    assert a == vt.Reference(cell, rotation=360)
    assert vt.Reference(cell, rotation=90) == vt.Reference(cell, rotation=-270)
    assert vt.Reference(cell, scaling=1) != vt.Reference(cell, scaling=1 + 1e-12)
    assert (a == 5) is False
    with pytest.raises(
        TypeError,
        match=r"^'<' not supported between instances of 'veltrane\.Reference' and "
        r"'veltrane\.Reference'$",
    ):
        a < a
    with pytest.raises(TypeError, match=r"^unhashable type: 'veltrane\.Reference'$"):
        {a}


def test_indexing_key(cell):
    reference = vt.Reference(cell)
    with pytest.raises(TypeError, match="Indexing key must be a port or terminal name string."):
        reference[1]
    assert reference["nothing"] == []


def test_transformations(cell):
    reference = vt.Reference(cell, (1, 0))
    assert reference.rotate(90) is reference
    assert reference.origin.tolist() == [0, 1] and reference.rotation == 90
    reference = vt.Reference(cell, (1, 0)).rotate(90, (1, 0))
    assert reference.origin.tolist() == [1, 0]
    reference = vt.Reference(cell, (1, 0), rotation=45)
    reference.transform(rotation=45)
    assert reference.origin.tolist() == pytest.approx([0.70711, 0.70711], abs=1e-5)
    for _ in range(6):
        reference.transform(rotation=45)
    assert reference.rotation == pytest.approx(360)
    assert reference == vt.Reference(cell, reference.origin)
    reference = vt.Reference(cell, (0, 1), rotation=30).transform(x_reflection=True)
    assert reference.origin.tolist() == [0, -1]
    assert reference.rotation == -30 and reference.x_reflection
    reference.transform(x_reflection=True)
    assert reference.origin.tolist() == [0, 1] and reference.rotation == 30
    reference = vt.Reference(cell, (3, 1)).scale(2, (1, 1))
    assert reference.origin.tolist() == [5, 1] and reference.scaling == 2
    mirrored = vt.Reference(cell, (1, 2), rotation=30).mirror((0, 1))
    assert mirrored.origin.tolist() == pytest.approx([-1, 2])
    assert mirrored.rotation % 360 == pytest.approx(150)
    assert mirrored.x_reflection
    unchanged = vt.Reference(cell, (1, 2)).mirror((0, 0))
    assert unchanged.origin.tolist() == [1, 2] and not unchanged.x_reflection
    with pytest.raises(TypeError, match="'translation' cannot be 'None'."):
        reference.translate(None)
    before = reference.origin.tolist()
    reference.transform(None)
    assert reference.origin.tolist() == before
    assert reference.translate((1, 1)).origin.tolist() == pytest.approx([before[0] + 1, before[1] + 1])


def placed_area(reference):
    return unary_union(
        [shapely.Polygon(s.to_polygon().vertices) for s in reference.get_structures()[(0, 0)]]
    )


def test_repetition_expansion(technology):
    block = vt.Component("BLOCK", technology)
    block.add(vt.Rectangle((0, 0), (1, 1)))
    reference = vt.Reference(block, (1, 1), columns=2, rows=3, spacing=(4, 5),
                             model_updates={("length", 1): 2.0, "width": 3})
    instances = reference.get_repetition()
    assert np.array([r.origin for r in instances]) == pytest.approx(
        np.array([[1, 1], [5, 1], [1, 6], [5, 6], [1, 11], [5, 11]])
    )
    assert all((r.columns, r.rows) == (1, 1) for r in instances)
    assert all(r.component is block for r in instances)
    assert instances[1].model_updates == {"length": 2.0, "width": 3}
    assert instances[0].model_updates == {"width": 3}
    assert reference.get_repetition(5).origin.tolist() == pytest.approx([5, 11])
    with pytest.raises(RuntimeError, match="Index larger than the maximum repetition index"):
        reference.get_repetition(6)
    assert placed_area(reference).area == pytest.approx(6)
    low, high = reference.bounds()
    assert low.tolist() == pytest.approx([1, 1]) and high.tolist() == pytest.approx([6, 12])
    assert reference.size().tolist() == pytest.approx([5, 11])


def test_instance_updates_warn_on_bad_keys(cell):
    reference = vt.Reference(cell, columns=2, model_updates={3: 1, "a": 1})
    with pytest.warns(UserWarning, match="Invalid key for reference updates"):
        instances = reference.get_repetition()
    assert instances[0].model_updates == {"a": 1}


def test_rotated_repetition_area_and_hull(technology):
    block = vt.Component("BLOCK", technology)
    block.add(vt.Rectangle((0, 0), (2, 1)))
    reference = vt.Reference(block, (3, 2), rotation=30, columns=2, rows=2, spacing=(5, 5))
    area = placed_area(reference)
    assert area.area == pytest.approx(8, rel=1e-4)
    hull = shapely.Polygon(reference.convex_hull())
    assert hull.symmetric_difference(area.convex_hull).area < 2e-4 * area.convex_hull.area
    low, high = reference.bounds()
    assert [*low, *high] == pytest.approx(list(area.bounds), abs=1e-3)


def test_copies(cell):
    reference = vt.Reference(cell, (1, 2), model_updates={"a": [1]})
    shallow = reference.copy()
    assert shallow == reference and shallow is not reference
    assert shallow.component is cell
    shallow.model_updates["b"] = 2
    shallow.model_updates["a"].append(2)
    assert reference.model_updates == {"a": [1]}
    first = reference.copy(deep=True)
    second = reference.copy(deep=True)
    assert first.component is not second.component
    assert first.component == cell
    deep = copy.deepcopy(reference)
    assert deep == reference and deep.component is not cell
    assert copy.copy(reference).component is cell
    with pytest.raises(TypeError, match="Deepcopy memo must be a dictionary."):
        reference.__deepcopy__(1)


def test_transformed_component(technology):
    block = vt.Component("BLOCK", technology)
    block.add(vt.Rectangle((0, 0), (1, 1)))
    reference = vt.Reference(block, columns=2, rows=2, spacing=(3, 3), rotation=90)
    made = reference.transformed_component("ONE", 3)
    assert made.name == "ONE" and made.technology is technology
    low, high = made.bounds()
    assert low.tolist() == pytest.approx([2, 3]) and high.tolist() == pytest.approx([3, 4])
    with pytest.raises(ValueError, match="'repetition_index' cannot be negative."):
        reference.transformed_component("X", -1)
    with pytest.raises(RuntimeError, match="Index larger than the maximum repetition index"):
        reference.transformed_component("X", 4)


def placed_points(points, parent, index):
    """Points of the referenced component where instance `index` of `parent` puts them, in double
    arithmetic."""
    column, row = index % parent.columns, index // parent.columns
    translation = parent.origin + (column, row) * parent.spacing
    flipped = np.asarray(points, dtype=float) * ((1, -1) if parent.x_reflection else (1, 1))
    angle = np.radians(parent.rotation)
    turn = np.array([[np.cos(angle), -np.sin(angle)], [np.sin(angle), np.cos(angle)]])
    return parent.scaling * flipped @ turn.T + translation


def shapes_by_layer(structures):
    return {
        layer: [to_shapely(s.to_polygon() if hasattr(s, "to_polygon") else s) for s in shapes]
        for layer, shapes in structures.items()
    }


def assert_same_shapes(actual, expected, tolerance=1e-3):
    """Every shape of `expected` matched by its own shape of `actual` (symmetric difference of at
    most `tolerance` square micrometres), layer by layer, in any order."""
    actual, expected = shapes_by_layer(actual), shapes_by_layer(expected)
    assert actual.keys() == expected.keys()
    for layer, wanted in expected.items():
        left = list(actual[layer])
        assert len(left) == len(wanted)
        for shape in wanted:
            misses = [shape.symmetric_difference(s).area for s in left]
            best = int(np.argmin(misses))
            assert misses[best] <= tolerance, f"{shape} placed nowhere on {layer}"
            left.pop(best)


@pytest.fixture
def mid(technology):
    """A rectangle and arrays of a small cell: a 3 x 2 grid, a single row, a turned single
    column and a grid whose steps are odd numbers of database units."""
    cell = vt.Component("RECT", technology)
    cell.add(vt.Rectangle((0, 0), (3, 2)))
    component = vt.Component("MID", technology)
    component.add(
        vt.Reference(cell, (100, -50), rotation=90, columns=3, rows=2, spacing=(10, 20)),
        vt.Reference(cell, (-40, 10), columns=4, spacing=(6, 0)),
        vt.Reference(cell, (30, 60), rotation=45, rows=3, spacing=(0, 7)),
        vt.Reference(cell, (0, -90), columns=2, rows=2, spacing=(10.00001, 20.00003)),
        vt.Rectangle((-5, -5), (5, 5)),
    )
    return component


PLACEMENTS = [
    ({"rotation": 0}, 0),
    ({"rotation": 90}, 0),
    ({"rotation": 180}, 0),
    ({"rotation": 270}, 0),
    ({"rotation": 30}, 0),
    ({"scaling": -1}, 0),
    ({"scaling": 0.5}, 0),
    ({"x_reflection": True}, 0),
    ({"origin": (7, -3), "rotation": 90, "x_reflection": True, "columns": 2, "rows": 2,
      "spacing": (300, 400)}, 3),
    ({"origin": (1, 2), "rotation": 30, "scaling": 0.5, "columns": 3, "spacing": (500, 0)}, 2),
]


@pytest.mark.parametrize("placement, index", PLACEMENTS)
def test_transformed_component_places_every_shape_like_the_reference(mid, placement, index):
    parent = vt.Reference(mid, **placement)
    made = parent.transformed_component("T", index)
    instance = parent.get_repetition(index)
    assert_same_shapes(made.get_structures(), instance.get_structures())
    low, high = made.bounds()
    assert np.concatenate([low, high]) == pytest.approx(np.concatenate(instance.bounds()),
                                                        abs=1e-4)


def test_transformed_component_of_a_quarter_turn_keeps_the_array_in_place(technology):
    cell = vt.Component("RECT", technology)
    cell.add(vt.Rectangle((0, 0), (3, 2)))
    mid = vt.Component("MID", technology)
    mid.add(vt.Reference(cell, (100, -50), rotation=90, columns=3, rows=2, spacing=(10, 20)),
            vt.Rectangle((-5, -5), (5, 5)))
    parent = vt.Reference(mid, rotation=90)
    low, high = parent.transformed_component("T").bounds()
    assert (low.tolist(), high.tolist()) == ([-5, -5], [50, 120])


@pytest.mark.parametrize(
    "array, placement, expected",
    [
        ({"columns": 3, "rows": 2, "spacing": (10, 20)}, {"rotation": 180}, [(3, 2, (-10, -20))]),
        ({"columns": 3, "rows": 2, "spacing": (10, 20)}, {"scaling": -1}, [(3, 2, (-10, -20))]),
        ({"columns": 3, "rows": 2, "spacing": (10, 20)}, {"x_reflection": True},
         [(3, 2, (10, -20))]),
        ({"columns": 3, "rows": 2, "spacing": (10, 20)}, {"scaling": 0.5}, [(3, 2, (5, 10))]),
        ({"columns": 3, "rows": 2, "spacing": (10, 20)}, {"rotation": 90}, [(1, 1, (0, 0))] * 6),
        ({"columns": 3, "rows": 2, "spacing": (10, 20)}, {"rotation": 30}, [(1, 1, (0, 0))] * 6),
        # A single row turned onto the y axis is a single column in the same instance order.
        ({"columns": 4, "spacing": (6, 0)}, {"rotation": 90}, [(1, 4, (0, 6))]),
        ({"rows": 3, "spacing": (0, 7)}, {"rotation": 270}, [(3, 1, (7, 0))]),
        ({"rows": 3, "spacing": (0, 7)}, {"rotation": 90, "x_reflection": True},
         [(3, 1, (7, 0))]),
        # Half a database unit per step would drift: the instances go in one by one.
        ({"columns": 2, "spacing": (0.00001, 0)}, {"scaling": 0.5}, [(1, 1, (0, 0))] * 2),
    ],
)
def test_transformed_component_keeps_an_array_only_while_it_stays_one(cell, array, placement,
                                                                      expected):
    mid = vt.Component("MID", cell.technology)
    mid.add(vt.Reference(cell, (1, 2), **array))
    made = vt.Reference(mid, **placement).transformed_component("T")
    assert [(r.columns, r.rows, tuple(r.spacing.tolist())) for r in made.references] == (
        [(c, r, pytest.approx(s)) for c, r, s in expected]
    )


@pytest.mark.parametrize("placement, index", PLACEMENTS)
def test_transformed_component_connects_the_same_instances(technology, placement, index):
    device = vt.Component("DEVICE", technology)
    device.add(vt.Rectangle((0, 0), (2, 1)))
    device.add_port(vt.Port((0, 0.5), 180, technology.ports["Strip"]), "P0")
    device.add_port(vt.Port((2, 0.5), 0, technology.ports["Strip"]), "P1")
    device.add_terminal(vt.Terminal((5, 0), vt.Rectangle((0, 0), (1, 1))), "T")
    mid = vt.Component("MID", technology)
    mid.add(vt.Reference(device, (-20, 0)),
            vt.Reference(device, (100, -50), 90, columns=3, rows=2, spacing=(10, 20)),
            vt.Reference(device, (0, 40), columns=4, spacing=(6, 0)))
    single, grid, row = mid.references
    mid.add_virtual_connection_by_instance(5, "P1", 0, "P0")
    mid.add_virtual_connection_by_instance(2, "P0", 8, "P1")
    mid.add_virtual_net([(grid, "T", 4), (row, "T", 2), (single, "T")])
    mid.add_virtual_net([(grid, "T", 1), "OUT"])
    parent = vt.Reference(mid, **placement)
    made = parent.transformed_component("T", index)
    snap = vt.config.grid  # placed ports and terminals snap to it
    assert made.virtual_connections_by_instance == mid.virtual_connections_by_instance
    for source, placed in zip(mid.virtual_connections, made.virtual_connections, strict=True):
        for (old, port, old_index), (new, new_port, new_index) in zip(source, placed):
            assert any(new is r for r in made.references) and new_port == port
            expected = placed_points([old.get_ports(port)[old_index].center], parent, index)
            assert new.get_ports(port)[new_index].center == pytest.approx(expected[0], abs=snap)
    assert len(made.virtual_nets) == len(mid.virtual_nets)
    for source, placed in zip(mid.virtual_nets, made.virtual_nets):
        for (old, terminal, old_index), (new, new_terminal, new_index) in zip(source, placed,
                                                                           strict=True):
            assert new_terminal == terminal
            if old is None:
                assert (new, new_index) == (None, old_index)
                continue
            assert any(new is r for r in made.references)
            (x0, y0), (x1, y1) = old.get_terminals(terminal)[old_index].bounds()
            box = placed_points([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], parent, index)
            low, high = new.get_terminals(terminal)[new_index].bounds()
            assert np.concatenate([low, high]) == pytest.approx(
                np.concatenate([box.min(axis=0), box.max(axis=0)]), abs=snap)


def test_transformed_component_keeps_a_net_member_beyond_its_array_out_of_range(cell):
    mid = vt.Component("MID", cell.technology)
    cell.add_terminal(vt.Terminal((5, 0), vt.Rectangle((0, 0), (1, 1))), "T")
    mid.add(vt.Reference(cell, columns=3, rows=2, spacing=(10, 20)), vt.Reference(cell))
    grid, single = mid.references
    mid.add_virtual_net([(grid, "T", 5), (single, "T")])
    grid.columns = 2
    made = vt.Reference(mid, rotation=90).transformed_component("T")
    assert len(made.references) == 5
    [[(reference, _, index), _]] = made.virtual_nets
    assert reference is made.references[0] and index == 5


def test_get_structures_and_labels_by_layer(technology):
    block = vt.Component("BLOCK", technology)
    block.add((1, 0), vt.Rectangle((0, 0), (1, 1)), vt.Label("a"))
    reference = vt.Reference(block, columns=3, spacing=(2, 0))
    assert len(reference.get_structures((1, 0))) == 3
    assert reference.get_structures((2, 0)) == []
    assert len(reference.get_labels()[(1, 0)]) == 3
    assert reference.get_structures(depth=0) != {}


def test_add_gds_property_names_set_property(cell):
    reference = vt.Reference(cell)
    assert reference.add_gds_property(1, "x") is None
    with pytest.raises(TypeError, match="set_property"):
        reference.add_gds_property(1, "x", bogus=1)


def test_python_object_identity(cell, technology):
    top = vt.Component("TOP", technology)
    reference = top.add_reference(cell)
    assert top.references[0] is reference
    del reference
    again = top.references[0]
    assert again is top.references[0]
    assert again.component is cell


def test_uninitialised_reference_raises():
    bare = vt.Reference.__new__(vt.Reference)
    for action in (lambda: bare.origin, lambda: str(bare), lambda: bare.bounds(),
                   lambda: bare["a"]):
        with pytest.raises(
            RuntimeError, match=r"^'veltrane\.Reference' object is not initialized\.$"
        ):
            action()


def test_svg_is_standalone(cell):
    reference = vt.Reference(cell, (1, 1), columns=2, spacing=(5, 0))
    root = ET.fromstring(reference._repr_svg_())
    ids = {e.get("id") for e in root.iter() if e.get("id")}
    # Every link (href attributes, url(#...) in attributes and in the style sheet) names an
    # element of the document itself; the layer fill patterns give it some to check.
    links = [value[1:] for element in root.iter() for key, value in element.attrib.items()
             if key.endswith("href")]
    texts = [element.text or "" for element in root.iter()]
    texts += [value for element in root.iter() for value in element.attrib.values()]
    links += [name for text in texts for name in re.findall(r"url\(#([^)]+)\)", text)]
    assert links
    assert set(links) <= ids


@pytest.fixture
def device(technology):
    component = vt.Component("PORTS", technology)
    component.add(vt.Rectangle((0, -0.25), (2, 0.25)))
    component.add_port(vt.Port((0, 0), 0, technology.ports["Strip"]), "P0")
    component.add_port(vt.Port((2, 0), 90, technology.ports["Strip"]), "P1")
    return component


def test_ports_per_instance(device):
    reference = vt.Reference(device, (1, 1), columns=2, spacing=(10, 0))
    ports = reference["P0"]
    assert np.array([p.center for p in ports]) == pytest.approx(np.array([[1, 1], [11, 1]]))
    assert ports[0] is not device.ports["P0"]
    assert reference.get_ports("P0")[1].center.tolist() == pytest.approx([11, 1])
    assert sorted(reference.get_ports()) == ["P0", "P1"]
    assert reference.get_ports("missing") == []
    single = vt.Reference(device, (1, 1))["P0"]
    assert isinstance(single, vt.Port) and single.center.tolist() == pytest.approx([1, 1])


@pytest.fixture
def facing(technology):
    """Ports facing many ways, with bend radii and flags set, and a 3D port."""
    strip = technology.ports["Strip"]
    component = vt.Component("FACING", technology)
    component.add(vt.Rectangle((0, -1), (2, 1)))
    component.add_port(vt.Port((0, 0.5), 0, strip), "A")
    component.add_port(vt.Port((2, -0.25), 180, strip, inverted=True), "B")
    component.add_port(vt.Port((1, 1), 270, strip, bend_radius=5), "C")
    component.add_port(vt.Port((1.5, -1), 45, strip, extended=False, bend_radius=-3), "D")
    component.add_port(vt.Port((0.25, -0.75), 120, strip, inverted=True), "E")
    component.add_port(vt.GaussianPort((1, 0.5, 0.2), (1, 2, 0.5), 2.5, 1), "G")
    return component


def assert_same_ports(actual, expected):
    """Ports at the same places, facing the same ways, with the same bend radii and flags."""
    snap = vt.config.grid
    assert actual.keys() == expected.keys()
    for name, port in expected.items():
        got = actual[name]
        assert got.center.tolist() == pytest.approx(port.center.tolist(), abs=snap), name
        if isinstance(port, vt.Port):
            turn = (got.input_direction - port.input_direction + 180) % 360 - 180
            assert turn == pytest.approx(0, abs=1e-9), name
            assert (got.bend_radius, got.inverted, got.extended) == (
                port.bend_radius, port.inverted, port.extended), name
        else:
            assert got.input_vector.tolist() == pytest.approx(port.input_vector.tolist()), name


@pytest.mark.parametrize(
    "negative, positive",
    [
        ({"scaling": -1}, {"rotation": 180}),
        ({"origin": (3, -4), "rotation": 30, "scaling": -2},
         {"origin": (3, -4), "rotation": 210, "scaling": 2}),
        ({"rotation": 90, "scaling": -1, "x_reflection": True},
         {"rotation": 270, "x_reflection": True}),
        ({"origin": (1, 1), "rotation": -45, "scaling": -0.5, "columns": 2, "spacing": (10, 0)},
         {"origin": (1, 1), "rotation": 135, "scaling": 0.5, "columns": 2, "spacing": (10, 0)}),
    ],
)
def test_a_negative_scaling_places_ports_as_a_half_turn(facing, negative, positive):
    turned, flipped = vt.Reference(facing, **positive), vt.Reference(facing, **negative)
    for index in range(flipped.columns):
        assert_same_ports({name: ports[index] for name, ports in flipped.get_ports().items()},
                          {name: ports[index] for name, ports in turned.get_ports().items()})
        assert_same_ports(flipped.transformed_component("N", index).ports,
                          turned.transformed_component("P", index).ports)


@pytest.mark.parametrize(
    "port, target_direction, rotation",
    [("P0", 0, 180), ("P1", 0, 90), ("P0", 270, 90)],
)
def test_connect_turns_and_moves(device, technology, port, target_direction, rotation):
    target = vt.Port((10, 5), target_direction, technology.ports["Strip"])
    reference = vt.Reference(device)
    assert reference.connect(port, target) is reference
    assert reference.rotation % 360 == pytest.approx(rotation)
    placed = reference[port]
    assert placed.center.tolist() == pytest.approx([10, 5])
    assert (placed.input_direction - target_direction) % 360 == pytest.approx(180)


def test_connect_repetition_instance(device, technology):
    target = vt.Port((10, 5), 0, technology.ports["Strip"])
    reference = vt.Reference(device, columns=2, spacing=(4, 0))
    reference.connect("P0", target, 1)
    centers = [p.center.tolist() for p in reference["P0"]]
    assert centers[1] == pytest.approx([10, 5])
    assert centers[0] == pytest.approx([6, 5])


def test_connect_errors_leave_the_reference(device, technology):
    target = vt.Port((10, 5), 0, technology.ports["Strip"])
    reference = vt.Reference(device, (1, 2))
    with pytest.raises(RuntimeError, match="Port not found in this reference's component"):
        reference.connect("missing", target)
    with pytest.raises(RuntimeError, match="Index larger than the number of repetitions"):
        reference.connect("P0", target, -1)
    assert reference.origin.tolist() == [1, 2] and reference.rotation == 0
    with pytest.raises(TypeError, match="'to_port' must be an instance of Port"):
        reference.connect("P0", (0, 0))
    with pytest.warns(RuntimeWarning, match="Incompatible connection between an electrical"):
        reference.connect("P0", vt.Port((0, 0), 0, technology.ports["CPW"]))


def test_query_places_every_instance(device):
    reference = vt.Reference(device, (0, 1), columns=3, spacing=(5, 0))
    found = reference.query("P.")
    assert len(found) == 6
    assert sorted(p.center.tolist()[0] for p in found[:3] + found[3:]) == pytest.approx(
        [0, 2, 5, 7, 10, 12]
    )
    assert reference.query() == []
    with pytest.raises(TypeError, match="Argument 1 cannot be processed"):
        reference.query(None, 2)


# ------------------------------------------------------------------ placements near the range's end

E = EDGE


@pytest.fixture
def far_cell(technology):
    component = vt.Component("FAR", technology)
    component.add((1, 0), vt.Rectangle((0.1 * E, -0.1 * E), (0.4 * E, 0.1 * E)))
    return component


def placement(reference):
    return (reference.origin.tolist(), reference.rotation, reference.scaling,
            reference.x_reflection, reference.columns, reference.rows, reference.spacing.tolist())


def placed_shapes(reference):
    """The component's shapes as the reference places them, united."""
    return unary_union([to_shapely(s.to_polygon()) for s in reference.get_structures()[(1, 0)]])


def within_range(geometry):
    return all(-E <= v < E for v in geometry.bounds)


def assert_placed(reference, expected):
    got = placed_shapes(reference)
    assert got.symmetric_difference(expected).area <= 1e-9 * expected.area
    assert reference.bounds()[0].tolist() == pytest.approx(got.bounds[:2], rel=1e-12)
    assert reference.bounds()[1].tolist() == pytest.approx(got.bounds[2:], rel=1e-12)


@pytest.mark.parametrize(
    "method, args",
    [
        ("translate", [(0.5 * E, 0)]),
        ("translate", [(0.65 * E, 0)]),
        ("translate", [(-0.3 * E, 0.85 * E)]),
        ("scale", [1.8]),
        ("scale", [2.2]),
        ("scale", [-2.6]),
        ("scale", [3, (0.3 * E, 0)]),
        ("rotate", [90, (0.5 * E, 0.5 * E)]),
        ("rotate", [180, (0.6 * E, 0)]),
        ("rotate", [-60, (0.2 * E, 0)]),
        ("rotate", [180, (-0.3 * E, 0)]),
        ("rotate", [90, (-0.6 * E, 0.5 * E)]),
        ("mirror", [(1, 0.5 * E), (0, 0.5 * E)]),
        ("mirror", [(0.7 * E, 1), (0.7 * E, 0)]),
        ("mirror", [(0.5 * E, 0.2 * E), (0.3 * E, 0)]),
        ("mirror", [(-0.3 * E, 1), (-0.3 * E, 0)]),
        ("mirror", [(-0.6 * E, 1), (-0.6 * E, 0)]),
        ("transform", [(0.3 * E, 0), 90, 1.8, True]),
        ("transform", [(0.3 * E, 0), 0, 1.5, False]),
        ("transform", [(-0.6 * E, 0), 180, 1, True]),
        ("transform", [(-0.4 * E, 0), 180, 1.5, False]),
        ("transform", [(0.9 * E, 0), 0, 1, False]),
    ],
)
def test_moves_are_refused_only_for_an_origin_past_the_range(far_cell, method, args):
    # Only the origin is checked, never the placed shapes: a move that carries the shapes past
    # the range but keeps the origin within it is made (the shapes are not read).
    for rotation in (0, 30):
        reference = vt.Reference(far_cell, (0.05 * E, 0), rotation=rotation)
        expected = moved_like(placed_shapes(reference), method, args)
        origin = moved_like(shapely.Point(reference.origin), method, args)
        before = placement(reference)
        if not all(-E <= v < E for v in origin.coords[0]):
            with pytest.raises(ValueError, match=COORDINATES):
                getattr(reference, method)(*args)
            assert placement(reference) == before
            continue
        assert getattr(reference, method)(*args) is reference
        assert reference.origin.tolist() == pytest.approx(origin.coords[0], abs=1e-14 * E)
        if within_range(expected):
            assert_placed(reference, expected)


def placed_as(cell_shape, origin=(0, 0), rotation=0, scaling=1, columns=1, spacing=(0, 0)):
    """The cell's shape placed by a reference with these values: the shapely oracle."""
    moved = moved_like(cell_shape, "transform", [origin, rotation, scaling, False])
    return unary_union([shapely.affinity.translate(moved, k * spacing[0], k * spacing[1])
                        for k in range(columns)])


@pytest.mark.parametrize(
    "name, value, placed",
    [
        ("origin", (0.55 * E, 0), dict(origin=(0.55 * E, 0))),
        ("origin", (0.65 * E, 0), dict(origin=(0.65 * E, 0))),
        ("origin", (-0.5 * E, -0.95 * E), dict(origin=(-0.5 * E, -0.95 * E))),
        ("scaling", 2.4, dict(scaling=2.4)),
        ("scaling", 2.6, dict(scaling=2.6)),
        ("scaling", -3.5, dict(scaling=-3.5)),
        ("rotation", 150, dict(rotation=150)),
        ("x_min", 0.6 * E, dict(origin=(0.5 * E, 0))),
        ("x_max", -0.65 * E, dict(origin=(-1.05 * E, 0))),
        ("y_mid", 0.5 * E, dict(origin=(0, 0.5 * E))),
        ("y_max", 0.95 * E, dict(origin=(0, 0.85 * E))),
        ("columns", 3, dict(columns=3, spacing=(0.25 * E, 0))),
        ("columns", 4, dict(columns=4, spacing=(0.25 * E, 0))),
        ("columns", 5, dict(columns=5, spacing=(0.25 * E, 0))),
    ],
)
def test_setters_are_refused_only_for_an_instance_origin_past_the_range(far_cell, name, value,
                                                                         placed):
    reference = vt.Reference(far_cell, spacing=(0.25 * E, 0))
    cell_shape = placed_shapes(reference)
    expected = placed_as(cell_shape, **placed)
    before = placement(reference)
    # The origin of every instance must be a coordinate; the shapes they place are not checked.
    x, y = placed.get("origin", (0, 0))
    last = x + (placed.get("columns", 1) - 1) * 0.25 * E
    if not all(-E <= v < E for v in (x, y, last)):
        with pytest.raises(ValueError, match=COORDINATES):
            setattr(reference, name, value)
        assert placement(reference) == before
        return
    setattr(reference, name, value)
    assert reference.origin.tolist() == pytest.approx([x, y], rel=1e-12)
    if within_range(expected):
        assert_placed(reference, expected)


BIG = 1e308


@pytest.mark.parametrize(
    "placed, method, args, name",
    [
        (dict(origin=(1, 2), rotation=BIG), "rotate", [BIG], "rotation"),
        (dict(origin=(1, 2), rotation=BIG), "rotate", [BIG, (3, 4)], "rotation"),
        (dict(origin=(1, 2), rotation=BIG), "transform", [(3, 4), BIG], "rotation"),
        (dict(origin=(1, 2), rotation=BIG), "transform", [(0, 0), -BIG, 1, True], "rotation"),
        (dict(origin=(1, 2), scaling=BIG), "scale", [BIG, (1, 2)], "scaling"),
        (dict(origin=(1, 2), scaling=BIG), "scale", [-BIG, (1, 2)], "scaling"),
        (dict(scaling=BIG), "transform", [(0, 0), 0, BIG], "scaling"),
    ],
)
def test_moves_that_overflow_the_rotation_or_scaling_are_refused(cell, placed, method, args,
                                                                 name):
    reference = vt.Reference(cell, **placed)
    before = placement(reference)
    bounds = [b.tolist() for b in reference.bounds()]
    with pytest.raises(ValueError, match=f"^Argument '{name}' must be finite.$"):
        getattr(reference, method)(*args)
    assert placement(reference) == before
    assert [b.tolist() for b in reference.bounds()] == bounds


@pytest.mark.parametrize("move", ["translate", "transform"])
def test_origins_past_the_range_are_refused(far_cell, move):
    # Moved to 1.25 of the range, where its shapes leave it too, the origin would wrap to -0.75,
    # where they would fit.
    reference = vt.Reference(far_cell, (0.3 * E, 0))
    before = placement(reference)
    with pytest.raises(ValueError, match=COORDINATES):
        getattr(reference, move)((0.95 * E, 0))
    assert placement(reference) == before
