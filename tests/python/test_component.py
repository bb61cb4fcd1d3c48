import copy
import re
import xml.etree.ElementTree as ET

import numpy as np
import pytest
import shapely
from shapely.ops import unary_union

import veltrane as vt
from exact_units import EDGE


@pytest.fixture
def technology():
    return vt.basic_technology()


def make(name, technology, *contents):
    component = vt.Component(name, technology)
    component.add(*contents)
    return component


def union_area(structures):
    return unary_union(
        [shapely.Polygon(s.to_polygon().vertices).buffer(0) for s in structures]
    ).area


def test_construction_defaults_and_text(technology):
    component = vt.Component(technology=technology)
    assert component.name == ""
    assert str(component) == "Unnamed Component"
    assert component.technology is technology
    named = vt.Component("MMI", technology)
    assert str(named) == 'Component "MMI"'
    assert repr(named).startswith('Component(name="MMI", technology=')


def test_technology_argument_must_be_a_technology():
    with pytest.raises(TypeError, match="Argument 'technology' must be a Technology instance."):
        vt.Component("A", 3)


def test_uninitialised_component_raises():
    bare = vt.Component.__new__(vt.Component)
    message = r"^'veltrane\.Component' object is not initialized\.$"
    with pytest.raises(RuntimeError, match=message):
        bare.name
    with pytest.raises(RuntimeError, match=message):
        str(bare)
    with pytest.raises(RuntimeError, match=message):
        bare.add(vt.Rectangle((0, 0), (1, 1)))


def test_unhashable_and_comparison_only_by_equality(technology):
    component = vt.Component("A", technology)
    with pytest.raises(TypeError, match=r"^unhashable type: 'veltrane\.Component'$"):
        hash(component)
    assert (component == 1) is False
    with pytest.raises(
        TypeError,
        match=r"^'<' not supported between instances of 'veltrane\.Component' and "
        r"'veltrane\.Component'$",
    ):
        component < component


def test_add_uses_the_layer_given_before(technology):
    first = vt.Rectangle((0, 0), (1, 1))
    second = vt.Rectangle((2, 0), (3, 1))
    component = make("A", technology, first, (2, 1), second)
    assert component.structures == {(0, 0): [first], (2, 1): [second]}
    assert component.structures[(0, 0)][0] is first
    component.add(vt.Rectangle((5, 5), (6, 6)))
    assert len(component.structures[(0, 0)]) == 2


def test_add_iterator_and_layer_name(technology):
    name = next(iter(technology.layers))
    layer = technology.layers[name].layer
    shapes = [vt.Rectangle((0, 0), (1, 1)), vt.Circle(1, (3, 3))]
    component = make("A", technology, iter([name, *shapes]))
    assert component.structures[tuple(layer)] == shapes


@pytest.mark.parametrize(
    "argument, index",
    [([vt.Rectangle((0, 0), (1, 1)), vt.Rectangle((0, 0), (2, 2))], 0), ("NOT A LAYER", 0)],
)
def test_add_refuses_other_objects(technology, argument, index):
    with pytest.raises(TypeError, match=f"^Argument {index} cannot be processed: arguments must"):
        vt.Component("A", technology).add(argument)


def test_add_refuses_dependency_cycles(technology):
    child = vt.Component("CHILD", technology)
    parent = make("PARENT", technology, child)
    with pytest.raises(RuntimeError, match="Adding this component would create a dependency cycle."):
        child.add(parent)
    with pytest.raises(RuntimeError, match="Adding this reference would create a dependency cycle."):
        child.add(vt.Reference(child))
    with pytest.raises(RuntimeError, match="^Adding component would create a dependency cycle."):
        child.add(iter([parent]))
    rectangle = vt.Rectangle((0, 0), (1, 1))
    with pytest.raises(RuntimeError, match=r"^Adding this component would create a dependency"):
        child.add(rectangle, parent)
    assert child.structures == {(0, 0): [rectangle]}


def test_add_builds_deep_hierarchies_in_either_order(technology):
    depth = 100000
    bottom_up = [vt.Component(f"B{i}", technology) for i in range(depth)]
    for parent, child in zip(reversed(bottom_up[:-1]), reversed(bottom_up[1:])):
        parent.add(vt.Reference(child))
    top_down = [vt.Component(f"T{i}", technology) for i in range(depth)]
    for parent, child in zip(top_down, top_down[1:]):
        parent.add_reference(child)
    assert bottom_up[-2].references[0].component is bottom_up[-1]
    assert len(top_down[0].dependencies()) == depth - 1
    # Placed components are still checked, however they were built.
    for chain in (bottom_up, top_down):
        with pytest.raises(RuntimeError, match="^Adding this component would create a dependency"):
            chain[-1].add(chain[0])
        with pytest.raises(RuntimeError, match="^Adding this reference would create a dependency"):
            chain[depth // 2].add(vt.Reference(chain[1]))


def test_add_reference(technology):
    child = vt.Component("CHILD", technology)
    parent = vt.Component("PARENT", technology)
    reference = vt.Reference(child, (1, 2))
    assert parent.add_reference(reference) is reference
    made = parent.add_reference(child)
    assert isinstance(made, vt.Reference) and made.component is child
    assert parent.references == [reference, made]
    with pytest.raises(TypeError, match="'reference' must be an instance of Reference or Component."):
        parent.add_reference(5)


def test_remove_by_identity_and_layer(technology):
    a = vt.Rectangle((0, 0), (1, 1))
    b = vt.Rectangle((0, 0), (1, 1))
    label = vt.Label("x")
    component = make("A", technology, a, (1, 0), b, a, label)
    component.remove(a, layer=(1, 0))
    assert component.structures == {(0, 0): [a], (1, 0): [b]}
    component.remove(iter([a, label]))
    assert component.structures == {(1, 0): [b]}
    assert component.labels == {}
    assert component.remove(layer=(1, 0)) is component
    with pytest.raises(TypeError, match="Argument 0 cannot be removed from a 2D component."):
        component.remove(vt.Component("X", technology))
    with pytest.raises(TypeError, match="'remove\\(\\)' expects only 'layer' keyword argument."):
        component.remove(b, layers=(1, 0))


def test_remove_reference(technology):
    child = vt.Component("CHILD", technology)
    parent = make("PARENT", technology, child, child)
    parent.remove(*parent.references)
    assert parent.references == []


def test_get_structures_returns_placed_copies(technology):
    cell = make("CELL", technology, vt.Rectangle((0, 0), (1, 1)))
    array = vt.Reference(cell, (10, 0), columns=3, rows=2, spacing=(2, 5))
    top = make("TOP", technology, vt.Rectangle((-5, -5), (-4, -4)), array)
    everything = top.get_structures()
    assert len(everything[(0, 0)]) == 7
    assert all(s is not t for s in everything[(0, 0)] for t in top.structures[(0, 0)])
    assert union_area(everything[(0, 0)]) == pytest.approx(7.0)
    assert len(top.get_structures(depth=0)[(0, 0)]) == 1
    assert top.get_structures(skip_components=["TOP"])[(0, 0)].__len__() == 6
    assert len(top.get_structures(skip_components=[cell])[(0, 0)]) == 1
    assert make("ONLY", technology, cell).get_structures(depth=0) == {}
    with pytest.raises(TypeError, match="'skip_components' must be an iterable"):
        top.get_structures(skip_components=None)
    with pytest.raises(TypeError, match="All 'skip_components' items"):
        top.get_structures(skip_components=[3])


def test_counts_ignore_references(technology):
    cell = make("CELL", technology, vt.Rectangle((0, 0), (1, 1)), vt.Label("a"))
    top = make("TOP", technology, cell, vt.Rectangle((0, 0), (1, 1)), (1, 0), vt.Circle(1))
    assert top.structure_count() == 2
    assert top.label_count() == 0
    assert cell.label_count() == 1


def test_bounds_center_size(technology):
    empty = vt.Component("E", technology)
    low, high = empty.bounds()
    assert low[0] == pytest.approx(9.2233720368547758e13)
    assert high[1] == pytest.approx(-9.2233720368547758e13)
    assert empty.center().tolist() == [0, 0]
    # A unit square scaled to 3 database units: the halved sum 3 truncates to 1.
    unit = make("UNIT", technology, vt.Rectangle((0, 0), (1, 1)))
    tiny = make("T", technology, vt.Reference(unit, scaling=3e-5))
    assert tiny.center()[0] == pytest.approx(0.00001)
    cell = make("CELL", technology, vt.Rectangle((0, 0), (1, 1)), (2, 0), vt.Rectangle((5, 5), (6, 6)))
    top = make("TOP", technology, vt.Reference(cell, (1, 0), rotation=90))
    low, high = top.bounds()
    assert low.tolist() == pytest.approx([-5, 0])
    assert high.tolist() == pytest.approx([1, 6])
    low, high = top.bounds(layers=[(0, 0)])
    assert low.tolist() == pytest.approx([0, 0]) and high.tolist() == pytest.approx([1, 1])
    assert top.size().tolist() == pytest.approx([6, 6])
    with pytest.raises(TypeError, match="Argument 'layers' must be an iterable of layers or None."):
        top.bounds(layers=5)
    with pytest.raises(RuntimeError, match="All items in 'layers'"):
        top.bounds(layers=["NO SUCH LAYER"])


def test_convex_hull_matches_shapely(technology):
    cell = make("CELL", technology, vt.Rectangle((0, 0), (2, 1)),
                vt.Polygon([(4, 4), (6, 4), (5, 6)]))
    top = make("TOP", technology, vt.Reference(cell, (1, 1), rotation=30))
    expected = unary_union(
        [shapely.Polygon(s.to_polygon().vertices) for s in top.get_structures()[(0, 0)]]
    ).convex_hull
    hull = shapely.Polygon(top.convex_hull())
    assert hull.symmetric_difference(expected).area < 2e-4 * expected.area


def test_copies(technology):
    child = make("CHILD", technology, vt.Rectangle((0, 0), (1, 1)))
    top = make("TOP", technology, child, vt.Reference(child, (3, 0)))
    shallow = top.copy()
    assert shallow == top and shallow is not top
    assert shallow.technology is top.technology
    assert shallow.references[0].component is child
    assert shallow.structures == {}
    deep = top.copy(deep=True)
    assert deep.references[0].component is not child
    assert deep.references[0].component is deep.references[1].component
    assert top.copy(copy_technology=True).technology is not technology
    copied = copy.deepcopy(top)
    assert copied == top
    assert copied.technology is not technology
    assert copied.references[0].component is not child
    assert copy.copy(top) == top
    with pytest.raises(TypeError, match="Deepcopy memo must be a dictionary."):
        top.__deepcopy__([])


def test_equality_follows_contents(technology):
    a = make("A", technology, vt.Rectangle((0, 0), (1, 1)))
    b = make("A", technology, vt.Rectangle((0, 0), (1, 1)))
    assert a == b
    b.add(vt.Rectangle((0, 0), (2, 2)))
    assert a != b
    b.name = "B"
    assert b.name == "B"


def test_one_python_object_per_core_object(technology):
    child = vt.Component("CHILD", technology)
    top = make("TOP", technology, child)
    assert top.references[0] is top.references[0]
    assert top.references[0].component is child
    rectangle = vt.Rectangle((0, 0), (1, 1))
    top.add(rectangle)
    assert top.structures[(0, 0)][0] is rectangle


def test_attributes_refuse_bad_values(technology):
    component = vt.Component("A", technology)
    with pytest.raises(TypeError, match="Value must be an instance of Technology."):
        component.technology = 2
    with pytest.raises(TypeError, match=r"^Attribute 'name' cannot be deleted\.$"):
        del component.name
    with pytest.raises(TypeError, match=r"^bad argument type for built-in operation$"):
        component.name = 3
    component._pda_id = "pda"
    assert component._pda_id == "pda"
    properties = component.properties
    component.properties = properties
    assert component.properties is properties


def test_indexing(technology):
    component = vt.Component("A", technology)
    assert component["nothing"] == []
    with pytest.raises(TypeError, match="Indexing key must be a port or terminal name string."):
        component[0]


def test_dependencies_and_cycles(technology):
    leaf = vt.Component("LEAF", technology)
    middle = make("MIDDLE", technology, leaf)
    top = make("TOP", technology, middle, leaf)
    assert leaf.dependencies() == []
    assert {c.name for c in top.dependencies()} == {"LEAF", "MIDDLE"}
    assert top.detect_dependency_cycle() is None
    leaf_reference = vt.Reference(top)
    leaf.add_reference(vt.Reference(vt.Component("X", technology)))
    leaf.references[0].component = top
    assert top.detect_dependency_cycle() is not None
    del leaf_reference


def test_replace_technology(technology):
    other = vt.basic_technology()
    equal = vt.basic_technology()
    leaf = vt.Component("LEAF", equal)
    top = make("TOP", technology, leaf)
    top.replace_technology(other, technology)
    assert top.technology is other and leaf.technology is equal
    top.replace_technology(technology)
    assert leaf.technology is technology
    with pytest.raises(TypeError, match="Argument 'new_technology' must be a Technology."):
        top.replace_technology(None)
    with pytest.raises(TypeError, match="Argument 'old_technology' must be a Technology or None."):
        top.replace_technology(other, 1)


def test_layers_remap_and_filter(technology):
    leaf = make("LEAF", technology, (1, 0), vt.Rectangle((0, 0), (1, 1)), (2, 0),
                vt.Rectangle((0, 0), (2, 2)))
    top = make("TOP", technology, leaf, (1, 0), vt.Circle(1), (3, 0), vt.Label("x"))
    assert top.layers() == {(1, 0), (3, 0)}
    assert top.layers(include_dependencies=True) == {(1, 0), (2, 0), (3, 0)}
    assert top.layers(include_labels=False) == {(1, 0)}
    circle = top.structures[(1, 0)][0]
    top.remap_layers({(1, 0): (2, 0), (2, 0): (1, 0)}, include_dependencies=True)
    assert top.structures == {(2, 0): [circle]}
    assert leaf.structures[(1, 0)][0].area() == pytest.approx(4)
    assert leaf.structures[(2, 0)][0].area() == pytest.approx(1)
    leaf.remap_layers({(1, 0): (2, 0)})
    assert [s.area() for s in leaf.structures[(2, 0)]] == pytest.approx([4, 1])
    top.filter_layers([(2, 0)], False, include_dependencies=True)
    assert top.structures == {} and leaf.structures == {}
    top.remap_label_layers({(3, 0): (4, 0)})
    assert list(top.labels) == [(4, 0)]
    top.filter_label_layers([(4, 0)], True)
    assert list(top.labels) == [(4, 0)]
    with pytest.raises(TypeError, match="Argument 'layer_map' must be a dictionary."):
        top.remap_layers([(1, 0)])
    with pytest.raises(RuntimeError, match="All items in 'layers'"):
        top.filter_layers(["NO SUCH LAYER"], True)
    with pytest.raises(TypeError, match="Argument 'layers' must be an iterable of layers."):
        top.filter_layers(5, True)


def test_find_top_level(technology):
    c = vt.Component("C", technology)
    b = make("B", technology, c)
    a = make("A", technology, b)
    assert vt.find_top_level() == []
    assert vt.find_top_level(a) == [a]
    assert {x.name for x in vt.find_top_level(a, c)} == {"A", "C"}
    assert vt.find_top_level(a, iter([b, c, a])) == [a]
    with pytest.raises(TypeError, match="Argument 0 is not a 'Component' instance."):
        vt.find_top_level([a, b])
    with pytest.raises(TypeError, match="Item in iterable is not a 'Component' instance."):
        vt.find_top_level(iter([a, 1]))


def test_set_unique_names(technology):
    first = vt.Component("cell", technology)
    second = vt.Component("cell", technology)
    third = vt.Component("cell", technology)
    fourth = vt.Component("cell_1", technology)
    renamed = vt.set_unique_names(first, iter([second, third]), fourth)
    assert [c.name for c in (first, second, third, fourth)] == ["cell", "cell_1", "cell_2", "cell_1_1"]
    assert renamed == [second, third, fourth]
    unnamed = [vt.Component(technology=technology) for _ in range(2)]
    vt.set_unique_names(*unnamed)
    assert [c.name for c in unnamed] == ["C_0", "C_1"]
    child = vt.Component("X", technology)
    parent = make("X", technology, child)
    assert vt.set_unique_names(parent) == [child]
    assert child.name == "X_1"


def test_flatten_keeps_the_area(technology):
    cell = make("CELL", technology, vt.Rectangle((0, 0), (1, 1)), vt.Label("L"))
    top = make("TOP", technology, vt.Reference(cell, (0, 0), rotation=45, columns=3, spacing=(2, 0)))
    before = union_area(top.get_structures()[(0, 0)])
    assert top.flatten() is top
    assert top.references == [] and top.dependencies() == []
    assert len(top.structures[(0, 0)]) == 3
    assert union_area(top.structures[(0, 0)]) == pytest.approx(before)
    assert len(top.labels[(0, 0)]) == 3


def test_set_bounds_clips_like_shapely(technology):
    circle = vt.Circle(2, (0, 0))
    cell = make("CELL", technology, vt.Rectangle((-3, -3), (-1, 3)), circle)
    top = make("TOP", technology, cell, vt.Rectangle((2, 2), (5, 5)))
    whole = unary_union([shapely.Polygon(s.to_polygon().vertices)
                         for s in top.get_structures()[(0, 0)]])
    top.set_bounds([(3, 3), (-1, -1)])
    # A structure clipped along its edge is left as a zero-area sliver; it adds no area.
    clipped = unary_union([shapely.Polygon(s.to_polygon().vertices)
                           for s in top.get_structures()[(0, 0)] if s.area() > 0])
    expected = whole.intersection(shapely.box(-1, -1, 3, 3))
    assert clipped.symmetric_difference(expected).area < 1e-3
    with pytest.raises(TypeError, match="'bounds' must be a sequence of exactly 2 points, 3 found."):
        top.set_bounds([(0, 0), (1, 1), (2, 2)])


def test_slice_profile(technology):
    component = make("A", technology, vt.Rectangle((0, 0), (2, 1)), (1, 0),
                     vt.Rectangle((0, 3), (2, 4)))
    profile = component.slice_profile("x", (1, 0))
    assert [(round(w, 6), round(o, 6), l) for w, o, l in profile] == [
        (1.0, 0.5, (0, 0)),
        (1.0, 3.5, (1, 0)),
    ]
    window = component.slice_profile("x", (1, 0), length=2)
    assert [(round(w, 6), round(o, 6)) for w, o, _ in window] == [(1.0, 0.5)]
    edge = component.slice_profile("y", (0, 0.5), length=0)
    assert [round(w, 6) for w, _, _ in edge] == [0.0]
    for axis in ("z", "xy"):
        with pytest.raises(ValueError, match="Argument 'axis' must be one of 'x' or 'y'."):
            component.slice_profile(axis, (0, 0))


def svg_document(text):
    root = ET.fromstring(text)
    ids = {element.get("id") for element in root.iter() if element.get("id")}
    links = [
        value
        for element in root.iter()
        for key, value in element.attrib.items()
        if key.endswith("href")
    ]
    return root, ids, links


@pytest.mark.parametrize("depth", [-1, 0, 1])
def test_svg_is_well_formed_and_links_resolve(technology, depth):
    vt.config.svg_reference_depth = depth
    leaf = make("LEAF", technology, vt.Rectangle((0, 0), (1, 1)), vt.Label("<&>"))
    middle = make("MID", technology, vt.Reference(leaf, columns=2, spacing=(2, 0)), vt.Circle(1))
    top = make("TOP&<", technology, middle, vt.Reference(middle, (0, 5), rotation=90), leaf)
    for component in (leaf, middle, top):
        component._pda_id = component.name + "-id"
    root, ids, links = svg_document(top._repr_svg_())
    assert root.tag.endswith("svg")
    assert links or depth == 0
    for link in links:
        assert link.startswith("#") and link[1:] in ids
    # A partial drawing leaves the referenced components out: its links name them by PDA id.
    root, ids, links = svg_document(top._repr_svg_(partial=True))
    for link in links:
        assert link[1:] in ids or link[1:] in {"LEAF-id", "MID-id"}


@pytest.mark.parametrize(
    "corners",
    [
        [((0.5 * EDGE, -0.9 * EDGE), (0.77 * EDGE, -0.85 * EDGE))],  # sums past 2^63
        [((-0.9 * EDGE, 0), (-0.8 * EDGE, 1)), ((0.75 * EDGE, 0), (0.8 * EDGE, 1))],  # a span
    ],
)
def test_svg_reference_outline_and_name_across_the_range(technology, corners):
    # Drawn as outlines (depth 0) with their names, references whose coordinate sums or spans
    # leave 64 bits are outlined by their bounds and named at their centre.
    vt.config.svg_reference_depth = 0
    vt.config.svg_reference_names = True
    leaf = make("LEAF", technology, *(vt.Rectangle(*c) for c in corners))
    top = make("TOP", technology, vt.Reference(leaf))
    root, _, _ = svg_document(top._repr_svg_())
    (outline,) = [r for r in root.iter() if r.tag.endswith("rect") and r.get("class") == "reference"]
    (name,) = [t for t in root.iter() if t.tag.endswith("text") and t.text == "LEAF"]
    reference = top.references[0]
    width, height = reference.size()
    assert float(outline.get("width")) == pytest.approx(width, rel=1e-12)
    assert float(outline.get("height")) == pytest.approx(height, rel=1e-12)
    x, y = reference.center()
    assert float(name.get("x")) == pytest.approx(x, rel=1e-12, abs=1e-5)
    assert float(name.get("y")) == pytest.approx(-y, rel=1e-12, abs=1e-5)


def test_ports_automatic_names_and_indexing(technology):
    strip = technology.ports["Strip"]
    cpw = technology.ports["CPW"]
    component = vt.Component("A", technology)
    first = vt.Port((0, 0), 0, strip)
    assert component.add_port(first) == "P0"
    assert component.add_port(vt.Port((1, 0), 180, strip)) == "P1"
    assert component.add_port(vt.Port((0, 1), 90, cpw)) == "E0"
    assert component.remove_port("P0") is first
    assert component.add_port(vt.Port((2, 0), 0, strip)) == "P2"
    assert component.add_port([vt.Port((3, 0), 0, strip)] * 2, "A") == ["A0", "A1"]
    assert component.add_port({"B": vt.Port((4, 0), 0, strip)}) == ["B"]
    assert component["P1"] is component.ports["P1"]
    assert component["missing"] == []
    assert list(component.select_ports("electrical")) == ["E0"]
    assert list(component.select_ports("optical")) == ["A0", "A1", "B", "P1", "P2"]
    p1, p2 = component["P1"], component["P2"]
    component.rename_port("P1", "P2")
    assert component["P2"] is p1 and component["P1"] is p2
    component.rename_port("nothing", "P9")
    assert "P9" not in component.ports
    assert component.remove_port("nothing") is None
    with pytest.raises(TypeError, match="Object 'port\\[0\\]' is not an instance of a port class."):
        component.add_port("P")
    with pytest.raises(TypeError, match="Argument 'port' must be an instance of one of the port"):
        component.add_port(1)
    with pytest.raises(ValueError, match="Argument 'classification' must be one of"):
        component.select_ports("Optical")


def test_build_mask_area_matches_shapely(technology):
    cell = make("CELL", technology, (1, 0), vt.Rectangle((0, 0), (2, 1)), (2, 0),
                vt.Rectangle((1, 0), (3, 1)))
    top = make("TOP", technology, vt.Reference(cell, (5, 0), rotation=90))
    mask = top.build_mask((1, 0))
    expected = shapely.box(4, 0, 5, 2)
    got = unary_union([shapely.Polygon(p.vertices) for p in mask])
    assert got.symmetric_difference(expected).area < 1e-6
    union = top.build_mask(vt.MaskSpec((1, 0)) + vt.MaskSpec((2, 0)))
    got = unary_union([shapely.Polygon(p.vertices) for p in union])
    assert got.area == pytest.approx(3)
    assert top.build_mask((7, 0)) == []
    with pytest.raises(TypeError, match="Argument 'mask_spec' must be an instance of MaskSpec or layer."):
        top.build_mask(1.5)
    with pytest.raises(TypeError, match=r"^must be real number, not NoneType$"):
        top.build_mask((1, 0), heal=None)


def test_query_ports_through_the_hierarchy(technology):
    strip = technology.ports["Strip"]
    device = vt.Component("ARRAY", technology)
    device.add_port(vt.Port((0, 0), 0, strip), "GND")
    device.add_port(vt.Port((1, 0), 180, strip), "P1")
    longer = vt.Component("ARRAYX", technology)
    longer.add_port(vt.Port((0, 0), 0, strip), "GND")
    middle = make("MID", technology, vt.Reference(device, (0, 10), columns=3, spacing=(5, 0)))
    top = make("TOP", technology, vt.Reference(middle, (100, 0)), device, longer)
    top.add_port(vt.Port((0, 0), 0, strip), "P1")
    own = top.query("P1")
    assert isinstance(own, vt.Port) and own is not top.ports["P1"]
    # A full match: the reference to ARRAYX is not searched.
    assert top.query("ARRAY", "GND").center.tolist() == pytest.approx([0, 0])
    everywhere = top.query(None, "ARRAY", "GND")
    assert sorted(p.center.tolist()[0] for p in everywhere) == pytest.approx([0, 100, 105, 110])
    third = top.query(None, "ARRAY", 2, "GND")
    assert third.center.tolist() == pytest.approx([110, 10])
    assert len(top.query("MID", None, None, ".*")) == 6
    assert top.query() == []
    with pytest.raises(TypeError, match="^Argument 0 cannot be processed: expected a string, or 'None'."):
        top.query(3)
    with pytest.raises(TypeError, match="^Argument 2 cannot be processed: expected a string, or"):
        top.query("P1", 1, 2)
    with pytest.raises(TypeError, match="expected a string, an integer, or 'None'."):
        top.query("P1", 1.5)
    with pytest.raises(ValueError, match="'\\(' is not a valid regular expression."):
        top.query("(")


def chain(technology, depth):
    """Components C0 ... C(depth-1), each placing the next; the last has port "P" at (1, 0)."""
    components = [vt.Component(f"C{i}", technology) for i in range(depth)]
    for parent, child in zip(components, components[1:]):
        parent.add(vt.Reference(child, (1, 0)))
    components[-1].add_port(vt.Port((1, 0), 0, technology.ports["Strip"]), "P")
    return components


def test_query_through_a_deep_hierarchy(technology):
    components = chain(technology, 100000)
    found = components[0].query(None, "P")
    assert found.center.tolist() == pytest.approx([100000, 0])


def test_query_refuses_a_reference_cycle(technology):
    top, middle, bottom = chain(technology, 3)
    bottom.add(vt.Reference(vt.Component("X", technology)))
    bottom.references[0].component = top
    with pytest.raises(RuntimeError, match="^Reference cycle found in component 'C0'.$"):
        top.query(None, "P")
    with pytest.raises(RuntimeError, match="^Reference cycle found in component 'C1'.$"):
        middle.query(None, "Q")


def test_virtual_connections(technology):
    child = vt.Component("CHILD", technology)
    top = vt.Component("TOP", technology)
    a = top.add_reference(child)
    b = vt.Reference(child)  # not yet added: accepted all the same
    assert top.add_virtual_connection(a, "P0", b, "P1", 0, 2) is top
    top.add_virtual_connection(a, "P0", b, "P1", 0, 2)
    assert top.virtual_connections == [((a, "P0", 0), (b, "P1", 2))] * 2
    assert top.remove_virtual_connection(b, "P1", 2) is True
    assert top.virtual_connections == []
    assert top.remove_virtual_connection(a, "P0") is False
    top.add_virtual_connection(a, "P0", b, "P1")
    top.remove(a)
    assert top.virtual_connections == []
    with pytest.raises(TypeError, match="Argument 'reference1' is not a 'Reference' instance."):
        top.add_virtual_connection(a, "P0", child, "P1")
    with pytest.raises(ValueError, match="Argument 'repetition_index1' may not be negative."):
        top.add_virtual_connection(a, "P0", b, "P1", 0, -1)
    with pytest.raises(TypeError, match="add_connection"):
        top.add_virtual_connection(a)


@pytest.mark.parametrize(
    "low, high",
    [((-0.95, -0.9), (0.97, 0.95)),  # spans past 2^63
     ((0.3, 0.4), (0.97, 0.95)),  # sums past 2^63
     ((-0.97, -0.95), (-0.3, -0.4))],
)
def test_centres_and_sizes_are_exact_across_the_whole_coordinate_range(technology, low, high):
    # Sums and differences of coordinates near the ends of the range need 65 bits.
    from fractions import Fraction

    from exact_units import EDGE, grid_units

    (a, b), (c, d) = [(low[0] * EDGE, low[1] * EDGE), (high[0] * EDGE, high[1] * EDGE)]
    rings = [[(a, b), (a + 0.01 * EDGE, b), (a, b + 0.01 * EDGE)],
             [(c, d), (c - 0.01 * EDGE, d), (c, d - 0.01 * EDGE)]]
    x0, y0, x1, y1 = grid_units(a), grid_units(b), grid_units(c), grid_units(d)
    size = [(x1 - x0) / 1e5, (y1 - y0) / 1e5]
    # Halved sums truncated toward zero.
    center = [int(Fraction(x0 + x1, 2)) / 1e5, int(Fraction(y0 + y1, 2)) / 1e5]

    component = vt.Component("WIDE", technology)
    component.add((1, 0), *[vt.Polygon(ring) for ring in rings])
    assert component.size().tolist() == size
    assert component.center().tolist() == center
    reference = vt.Reference(component)
    assert reference.size().tolist() == size
    assert reference.center().tolist() == center
    assert [reference.x_mid, reference.y_mid] == pytest.approx(center, rel=1e-15)

    # The same box as a single triangle.
    wide = vt.Polygon([(a, b), (c, b), (c, d)])
    assert [wide.x_mid, wide.y_mid] == [(x0 + x1) / 2 / 1e5, (y0 + y1) / 2 / 1e5]
    terminal = vt.Terminal((1, 0), wide)
    assert terminal.size().tolist() == size
    assert terminal.center().tolist() == center
