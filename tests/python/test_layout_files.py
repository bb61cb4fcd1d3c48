import math
import os
import subprocess
import time
import warnings
from fractions import Fraction

import gdstk
import klayout.db as kdb
import numpy
import pytest

import veltrane as vt
from lock_release import needs_ctrl_c


@pytest.fixture
def technology():
    return vt.basic_technology()


def hierarchy(technology):
    """A small hierarchy: a child with a polygon, a path and a label, placed once and as an array."""
    child = vt.Component("CHILD", technology)
    child.add((1, 0), vt.Rectangle((0, 0), (2, 1)))
    child.add((1, 0), vt.Polygon([(3, 0), (5, 0), (4, 2)]))
    child.add((2, 0), vt.Path((0, 3), 0.5).segment([(6, 3), (6, 6)]))
    child.add((3, 0), vt.Label("tag", (1, 1)))
    top = vt.Component("TOP", technology)
    top.add((4, 0), vt.Rectangle((-10, -10), (-8, -7)))
    top.add(vt.Reference(child, (20, 0), 90))
    top.add(vt.Reference(child, (0, 30), columns=3, rows=2, spacing=(10, 12)))
    return top


def flattened_region(layout, cell_name, layer):
    cell = layout.cell(cell_name)
    index = layout.find_layer(*layer)
    region = kdb.Region(cell.begin_shapes_rec(index))
    region.merge()
    return region


def same_flat_geometry(path_a, path_b, layers, cell="TOP"):
    a = kdb.Layout()
    a.read(path_a)
    b = kdb.Layout()
    b.read(path_b)
    for layer in layers:
        ra = flattened_region(a, cell, layer)
        rb = flattened_region(b, cell, layer)
        assert not ra.is_empty()
        assert (ra ^ rb).is_empty(), layer


def test_written_layout_opens_in_independent_readers(tmp_path, technology):
    top = hierarchy(technology)
    path = str(tmp_path / "out.gds")
    vt.write_layout(path, top)

    library = gdstk.read_gds(path)
    cells = {cell.name: cell for cell in library.cells}
    assert set(cells) == {"TOP", "CHILD"}
    child = cells["CHILD"]
    assert {(p.layer, p.datatype) for p in child.polygons} == {(1, 0), (2, 0)}
    assert [label.text for label in child.labels] == ["tag"]
    references = cells["TOP"].references
    assert len(references) == 2
    array = next(r for r in references if r.repetition.columns)
    assert (array.repetition.columns, array.repetition.rows) == (3, 2)
    assert array.repetition.spacing == pytest.approx((10, 12))
    single = next(r for r in references if not r.repetition.columns)
    assert single.rotation == pytest.approx(1.5707963267948966)

    layout = kdb.Layout()
    layout.read(path)
    assert layout.dbu == pytest.approx(0.001)
    top_cell = layout.cell("TOP")
    assert top_cell.child_instances() == 2


def test_paths_are_kept_as_paths_on_request(tmp_path, technology):
    top = hierarchy(technology)
    path = str(tmp_path / "paths.gds")
    vt.write_layout(path, top, paths_to_polygons=False)
    child = next(c for c in gdstk.read_gds(path).cells if c.name == "CHILD")
    assert len(child.paths) == 1
    assert child.paths[0].widths()[0][0] == pytest.approx(0.5)


def test_round_trip_keeps_hierarchy_and_geometry(tmp_path, technology):
    top = hierarchy(technology)
    first = str(tmp_path / "first.gds")
    second = str(tmp_path / "second.gds")
    vt.write_layout(first, top)
    loaded = vt.load_layout(first, technology=technology)
    assert set(loaded) == {"TOP", "CHILD"}
    assert len(loaded["TOP"].references) == 2
    assert loaded["TOP"].references[0].component is loaded["CHILD"]
    vt.write_layout(second, loaded["TOP"])
    same_flat_geometry(first, second, [(1, 0), (2, 0), (4, 0)])


def test_files_of_other_tools_load_with_the_same_geometry(tmp_path):
    library = gdstk.Library(unit=1e-6, precision=1e-9)
    unit = library.new_cell("UNIT")
    unit.add(gdstk.rectangle((0, 0), (1, 2), layer=1))
    unit.add(gdstk.Polygon([(2, 0), (4, 0), (3, 1.5)], layer=1))
    unit.add(gdstk.FlexPath([(0, 3), (4, 3), (4, 6)], 0.4, layer=2, simple_path=True))
    unit.add(gdstk.Label("hello", (1, 1), layer=5))
    top = library.new_cell("TOP")
    top.add(gdstk.Reference(unit, (10, 0), rotation=1.5707963267948966))
    top.add(gdstk.Reference(unit, (0, 20), columns=4, rows=3, spacing=(8, 9)))
    top.add(gdstk.Reference(unit, (-30, 0), x_reflection=True, magnification=2))
    source = str(tmp_path / "gdstk.gds")
    library.write_gds(source)

    loaded = vt.load_layout(source)
    assert set(loaded) == {"TOP", "UNIT"}
    references = loaded["TOP"].references
    assert len(references) == 3
    assert (references[1].columns, references[1].rows) == (4, 3)
    assert loaded["UNIT"].labels[(5, 0)][0].text == "hello"
    written = str(tmp_path / "again.gds")
    vt.write_layout(written, loaded["TOP"])
    same_flat_geometry(source, written, [(1, 0), (2, 0)])


def test_off_grid_path_points_are_snapped_like_polygon_vertices(tmp_path):
    # A 1 pm database unit puts one path point and one polygon vertex off the grid; both are
    # snapped under the same warning, as gdstk and KLayout read the file.
    library = gdstk.Library(unit=1e-6, precision=1e-12)
    cell = library.new_cell("FINE")
    cell.add(gdstk.Polygon([(0, 0), (2.0000003, 0), (1, 1.5)], layer=1))
    cell.add(gdstk.FlexPath([(0, 3), (4.0000002, 3), (4.0000002, 6)], 0.4, layer=2,
                            simple_path=True))
    source = str(tmp_path / "fine.gds")
    library.write_gds(source)
    (gdstk_path,) = gdstk.read_gds(source).cells[0].paths
    layout = kdb.Layout()
    layout.read(source)
    (klayout_path,) = layout.top_cell().shapes(layout.layer(2, 0)).each()
    klayout_points = [(p.x * layout.dbu, p.y * layout.dbu) for p in klayout_path.path.each_point()]
    numpy.testing.assert_allclose(gdstk_path.spine(), klayout_points, atol=1e-9)

    with pytest.warns(RuntimeWarning) as caught:
        loaded = vt.load_layout(source)
    assert [str(w.message) for w in caught if "grid" in str(w.message)] == [
        "current config.grid does not exactly support the GDSII database unit; polygon vertices "
        "are snapped to config.grid"
    ]
    (path,) = loaded["FINE"].structures[(2, 0)]
    spine = path.spine().tolist()
    spine = [p for i, p in enumerate(spine) if i == 0 or p != spine[i - 1]]
    assert spine == [[0.0, 3.0], [4.0, 3.0], [4.0, 6.0]]
    numpy.testing.assert_allclose(spine, klayout_points, atol=vt.config.grid / 2)
    (polygon,) = loaded["FINE"].structures[(1, 0)]
    assert polygon.vertices.tolist() == [[0.0, 0.0], [2.0, 0.0], [1.0, 1.5]]


def test_klayout_arrays_and_properties_load(tmp_path):
    layout = kdb.Layout()
    layout.dbu = 0.001
    unit = layout.create_cell("U")
    layer = layout.layer(1, 0)
    shape = unit.shapes(layer).insert(kdb.Box(0, 0, 1000, 500))
    shape.set_property(7, "seven")
    top = layout.create_cell("T")
    instance = kdb.CellInstArray(unit.cell_index(), kdb.Trans(kdb.Vector(0, 0)), kdb.Vector(3000, 0),
                                 kdb.Vector(0, 2000), 5, 4)
    top.insert(instance)
    source = str(tmp_path / "klayout.gds")
    layout.write(source)

    loaded = vt.load_layout(source)
    reference = loaded["T"].references[0]
    assert (reference.columns, reference.rows) == (5, 4)
    assert tuple(reference.spacing) == pytest.approx((3, 2))
    structure = loaded["U"].structures[(1, 0)][0]
    attribute, value = structure.properties.S_GDS_PROPERTY
    assert attribute == 7 and value.rstrip(b"\0") == b"seven"


def test_gds_properties_reach_other_tools(tmp_path, technology):
    component = vt.Component("P", technology)
    polygon = vt.Polygon([(0, 0), (3, 0), (0, 2)])
    polygon.add_gds_property(1, "first")
    component.add((1, 0), polygon)
    path = str(tmp_path / "properties.gds")
    vt.write_layout(path, component)
    (cell,) = gdstk.read_gds(path).cells
    assert cell.polygons[0].get_gds_property(1).rstrip("\0") == "first"


def test_layer_and_cell_filters(tmp_path, technology):
    top = hierarchy(technology)
    path = str(tmp_path / "filters.gds")
    vt.write_layout(path, top)
    loaded = vt.load_layout(path, layers=[(1, 0)])
    assert set(loaded["CHILD"].structures) == {(1, 0)}
    assert loaded["TOP"].structures == {}
    only_child = vt.load_layout(path, cell_names=["CHILD"])
    assert set(only_child) == {"CHILD"}
    with pytest.warns(RuntimeWarning, match="not found in layout"):
        assert vt.load_layout(path, cell_names=["NOPE"]) == {}


def test_reference_cycles_fail_the_load(tmp_path):
    library = gdstk.Library()
    a = library.new_cell("A")
    b = library.new_cell("B")
    a.add(gdstk.Reference(b))
    b.add(gdstk.Reference(a))
    a.add(gdstk.rectangle((0, 0), (1, 1)))
    path = str(tmp_path / "cycle.gds")
    library.write_gds(path)
    with pytest.raises(RuntimeError, match="reference cycle detected"):
        vt.load_layout(path)


def test_missing_cells_warn_and_are_dropped(tmp_path):
    library = gdstk.Library()
    a = library.new_cell("A")
    a.add(gdstk.rectangle((0, 0), (1, 1)))
    a.add(gdstk.Reference("GHOST", (1, 1)))
    path = str(tmp_path / "ghost.gds")
    library.write_gds(path)
    with pytest.warns(RuntimeWarning, match="cell 'GHOST' missing in layout"):
        loaded = vt.load_layout(path)
    assert loaded["A"].references == []


def test_names_that_are_not_utf8_are_escaped_in_warnings(tmp_path):
    # Cell names are bytes in a file; a message quoting one must not fail to decode.
    library = gdstk.Library()
    a = library.new_cell("A")
    a.add(gdstk.rectangle((0, 0), (1, 1)))
    a.add(gdstk.Reference("GHOST", (1, 1)))
    path = tmp_path / "latin.gds"
    library.write_gds(str(path))
    path.write_bytes(path.read_bytes().replace(b"GHOST", b"GH\xe9ST"))
    with pytest.warns(RuntimeWarning, match=r"cell 'GH\\xe9ST' missing in layout"):
        loaded = vt.load_layout(path)
    assert loaded["A"].references == []


def test_post_load_function_and_library_properties(tmp_path, technology):
    path = str(tmp_path / "post.gds")
    vt.write_layout(path, hierarchy(technology))
    seen = []
    result, properties = vt.load_layout(path, post_load_function=seen.append,
                                        library_properties=True)
    assert sorted(c.name for c in seen) == ["CHILD", "TOP"]
    assert isinstance(properties, vt.Properties)

    def fail(component):
        raise KeyError("stop")

    with pytest.raises(KeyError, match=r"^'stop'$"):
        vt.load_layout(path, post_load_function=fail)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"compact": None}, ValueError, "'compact' must be True, False, or 'auto'."),
        ({"compact": "yes"}, ValueError, "'compact' must be True, False, or 'auto'."),
        ({"post_load_function": 3}, TypeError, "'post_load_function' must be callable."),
        ({"technology": 3}, TypeError, "Argument 'technology' must be a Technology instance."),
        ({"layers": 3}, TypeError, "Unable to get iterator from argument 'layers'."),
        ({"layers": [object()]}, RuntimeError, "Unable to get layer from 'layers'."),
        ({"cell_names": 3}, TypeError, "Unable to get iterator from argument 'cell_names'."),
        ({"cell_names": [3]}, TypeError, "Items in 'cell_names' must be strings."),
    ],
)
def test_load_layout_argument_errors(tmp_path, kwargs, error, message):
    path = tmp_path / "never_read.gds"
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        vt.load_layout(path, **kwargs)


@pytest.mark.parametrize(
    "content, message",
    [
        (b"", "unrecognized content signature"),
        (b"\x1f\x8b\x08\x00", "gzip input is not supported yet"),
        (b"%SEMI-OASIS\r", "truncated OASIS magic"),
    ],
)
def test_unreadable_files(tmp_path, content, message):
    path = tmp_path / "x.oas"
    path.write_bytes(content)
    with pytest.raises(RuntimeError, match=message):
        vt.load_layout(path)


def test_gdsii_is_recognised_by_content_not_name(tmp_path, technology):
    path = str(tmp_path / "x.oas")
    vt.write_layout(str(tmp_path / "x.gds"), hierarchy(technology))
    os.replace(str(tmp_path / "x.gds"), path)
    assert set(vt.load_layout(path)) == {"TOP", "CHILD"}


def test_write_layout_argument_errors(tmp_path, technology):
    component = vt.Component("A", technology)
    with pytest.raises(TypeError, match="missing required argument 'filename'"):
        vt.write_layout()
    with pytest.raises(TypeError, match="Argument in position 3 is not an instance of 'Component'."):
        vt.write_layout(str(tmp_path / "x.gds"), component, 5)
    with pytest.raises(TypeError, match="'pre_export_function' must be callable."):
        vt.write_layout(str(tmp_path / "x.gds"), component, pre_export_function=1)
    with pytest.raises(TypeError, match="'library_properties' must be a Properties instance."):
        vt.write_layout(str(tmp_path / "x.gds"), component, library_properties=1)


def test_pre_export_function_sees_copies(tmp_path, technology):
    top = hierarchy(technology)
    seen = []

    def rename(component):
        seen.append(component)
        component.name = component.name.lower()

    path = str(tmp_path / "renamed.Oas")
    vt.write_layout(path, top, pre_export_function=rename)
    assert top.name == "TOP"
    assert all(c is not top for c in seen)
    assert {c.name for c in gdstk.read_gds(path).cells} == {"top", "child"}


def test_duplicate_names_are_made_unique_with_a_warning(tmp_path, technology):
    a = vt.Component("SAME", technology)
    b = vt.Component("SAME", technology)
    a.add(vt.Reference(b))
    path = str(tmp_path / "dup.gds")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vt.write_layout(path, a)
    assert any("renamed in the layout" in str(w.message) for w in caught)
    assert len({c.name for c in gdstk.read_gds(path).cells}) == 2


def test_deep_hierarchies_load_and_release(tmp_path):
    library = gdstk.Library()
    cells = [library.new_cell(f"C{i}") for i in range(100000)]
    for parent, child in zip(cells, cells[1:]):
        parent.add(gdstk.Reference(child))
    cells[-1].add(gdstk.rectangle((0, 0), (1, 1)))
    path = str(tmp_path / "chain.gds")
    library.write_gds(path)
    loaded = vt.load_layout(path, cell_names=["C0"])
    assert len(loaded) == 100000
    assert loaded["C99998"].references[0].component is loaded["C99999"]
    del loaded


def repeated_shapes_library(path):
    """TOP: a grid of rectangles, a grid of triangles, three loose rectangles and placements of
    UNIT in a row and alone; OTHER: the same rectangle grid elsewhere."""
    library = gdstk.Library()
    unit = library.new_cell("UNIT")
    unit.add(gdstk.Polygon([(0, 0), (2, 0), (1, 3)], layer=3))
    top = library.new_cell("TOP")
    other = library.new_cell("OTHER")
    for i in range(6):
        for j in range(5):
            top.add(gdstk.rectangle((10 * i, 10 * j), (10 * i + 4, 10 * j + 2), layer=1))
            other.add(gdstk.rectangle((500 + 10 * i, 10 * j), (504 + 10 * i, 10 * j + 2), layer=1))
    for i in range(4):
        for j in range(3):
            x, y = 100 + 15 * i, 12 * j
            top.add(gdstk.Polygon([(x, y), (x + 5, y), (x, y + 7)], layer=2))
    for x in (0, 7, 20):
        top.add(gdstk.rectangle((x, -50), (x + 3, -47), layer=1))
    for i in range(5):
        top.add(gdstk.Reference(unit, (200 + 8 * i, 40)))
    top.add(gdstk.Reference(unit, (-30, -30)))
    top.add(gdstk.Reference(unit, (-30, -30), rotation=1.5707963267948966))
    library.write_gds(path)


def test_compact_load_keeps_the_flattened_geometry(tmp_path, technology):
    path = str(tmp_path / "repeated.gds")
    repeated_shapes_library(path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        normal = vt.load_layout(path, technology=technology, compact=False)
        compact = vt.load_layout(path, technology=technology, compact=True)
    compact_names = {name for name in compact if name.startswith("_VELTRANE_COMPACT_")}
    assert set(compact) - compact_names == set(normal) == {"TOP", "OTHER", "UNIT"}
    assert len(compact_names) == 2
    for name in compact_names:
        assert compact[name].name == name
        assert not compact[name].references

    # The rectangle grid is one compact component, shared by both cells.
    def compact_references(component):
        return [r for r in component.references if r.component.name in compact_names]

    (shared,) = compact_references(compact["OTHER"])
    assert any(r.component is shared.component for r in compact_references(compact["TOP"]))
    assert (shared.columns, shared.rows) == (6, 5)
    assert shared.spacing == pytest.approx((10, 10))
    assert len(shared.component.structures[(1, 0)]) == 1
    # Placements in a row became one repeated reference; the loose ones stay single.
    unit_references = [r for r in compact["TOP"].references if r.component is compact["UNIT"]]
    assert sorted(r.columns * r.rows for r in unit_references) == [1, 1, 5]
    assert len(compact["TOP"].structures[(1, 0)]) == 3
    assert (2, 0) not in compact["TOP"].structures

    seen = []
    vt.load_layout(path, technology=technology, compact=True,
                   post_load_function=lambda c: seen.append(c.name))
    assert sorted(seen) == sorted(compact)

    for cell in ("TOP", "OTHER"):
        from_normal = str(tmp_path / f"normal_{cell}.gds")
        from_compact = str(tmp_path / f"compact_{cell}.gds")
        vt.write_layout(from_normal, normal[cell])
        vt.write_layout(from_compact, compact[cell])
        layers = [(1, 0), (2, 0), (3, 0)] if cell == "TOP" else [(1, 0)]
        same_flat_geometry(from_compact, from_normal, layers, cell)
        same_flat_geometry(from_compact, path, layers, cell)


def test_compact_load_of_a_hierarchy_without_repetition(tmp_path, technology):
    path = str(tmp_path / "compact.gds")
    vt.write_layout(path, hierarchy(technology))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        loaded = vt.load_layout(path, technology=technology, compact=True)
    assert set(loaded) == {"TOP", "CHILD"}
    written = str(tmp_path / "written.gds")
    vt.write_layout(written, loaded["TOP"])
    same_flat_geometry(written, path, [(1, 0), (2, 0), (4, 0)])


def test_library_name_and_layer_names(tmp_path, technology):
    path = str(tmp_path / "named.gds")
    vt.write_layout(path, hierarchy(technology), library_name="MYLIB")
    assert gdstk.read_gds(path).name == "MYLIB"
    name = next(iter(technology.layers))
    layer = tuple(technology.layers[name].layer)
    component = vt.Component("L", technology)
    component.add(layer, vt.Rectangle((0, 0), (1, 1)))
    component.add((200, 7), vt.Rectangle((0, 0), (1, 1)))
    vt.write_layout(path, component)
    loaded = vt.load_layout(path, technology=technology, layers=[name])
    assert set(loaded["L"].structures) == {layer}


def test_component_write_gds_matches_write_layout_and_names_files(tmp_path, technology, monkeypatch):
    top = hierarchy(technology)
    by_method = str(tmp_path / "method.gds")
    by_function = str(tmp_path / "function.gds")
    assert top.write_gds(by_method) is top
    vt.write_layout(by_function, top, library_name="TOP")
    same_flat_geometry(by_method, by_function, [(1, 0), (2, 0), (4, 0)])
    assert gdstk.read_gds(by_method).name == "TOP"

    monkeypatch.chdir(tmp_path)
    vt.Component("arm/left:1", technology).write_gds()
    vt.Component("", technology).write_gds(paths_to_polygons=False)
    assert (tmp_path / "armleft1.gds").exists()
    assert (tmp_path / "component.gds").exists()

    seen = []
    top.write_gds(tmp_path / "seen.gds", pre_export_function=lambda c: seen.append(c.name))
    assert sorted(seen) == ["CHILD", "TOP"]
    with pytest.raises(TypeError, match="'pre_export_function' must be callable."):
        top.write_gds(str(tmp_path / "x.gds"), pre_export_function=1)
    with pytest.raises(
        RuntimeError, match=r"^layout file .*x\.gds at byte 0: No such file or directory$"
    ):
        top.write_gds(str(tmp_path / "missing" / "x.gds"))


def gdsii_records(data):
    """(offset, record type) of every record of a GDSII byte string."""
    offset = 0
    while offset < len(data):
        yield offset, data[offset + 2]
        offset += int.from_bytes(data[offset : offset + 2], "big")


@pytest.mark.parametrize(
    "word, message",
    [
        (bytes.fromhex("4000000000000000"), None),
        (bytes.fromhex("8000000000000000"), None),
        (bytes.fromhex("4100000000000001"), "unnormalized mantissa"),
    ],
    ids=["exponent bits", "sign bit", "unnormalised"],
)
def test_zero_reals_with_exponent_bits_read_as_zero(tmp_path, word, message):
    library = gdstk.Library()
    unit = library.new_cell("UNIT")
    unit.add(gdstk.rectangle((0, 0), (2, 1)))
    top = library.new_cell("TOP")
    top.add(gdstk.Reference(unit, (5, 0), rotation=1.5707963267948966))
    source = tmp_path / "source.gds"
    library.write_gds(str(source))
    data = bytearray(source.read_bytes())
    (angle,) = [offset for offset, kind in gdsii_records(data) if kind == 0x1C]
    data[angle + 4 : angle + 12] = word
    patched = tmp_path / "zero_angle.gds"
    patched.write_bytes(bytes(data))
    if message:
        with pytest.raises(RuntimeError, match=message):
            vt.load_layout(patched)
        return
    with pytest.warns(RuntimeWarning, match="noncanonical GDSII zero real was read as 0"):
        loaded = vt.load_layout(patched)
    (reference,) = loaded["TOP"].references
    assert reference.rotation == 0
    layout = kdb.Layout()
    layout.read(str(patched))
    (instance,) = layout.cell("TOP").each_inst()
    assert instance.trans.angle == 0


def gdsii_real_word(value):
    """The GDSII eight-byte real of the exact rational `value`, encoded independently of the
    library: base-16 exponent in excess 64, 56-bit mantissa rounded to nearest (halves up)."""
    if value == 0:
        return 0
    magnitude, exponent = abs(Fraction(value)), 0
    while magnitude >= Fraction(16) ** exponent:
        exponent += 1
    while magnitude < Fraction(16) ** (exponent - 1):
        exponent -= 1
    mantissa = math.floor(magnitude * 2**56 / Fraction(16) ** exponent + Fraction(1, 2))
    if mantissa == 2**56:
        mantissa, exponent = 2**52, exponent + 1
    return (int(value < 0) << 63) | ((exponent + 64) << 56) | mantissa


def gdsii_real_value(word):
    """The exact rational value of a normalised GDSII eight-byte real."""
    mantissa = word & (2**56 - 1)
    value = Fraction(mantissa, 2**56) * Fraction(16) ** (((word >> 56) & 0x7F) - 64)
    return -value if word >> 63 else value


def test_units_are_encoded_to_the_nearest_real(tmp_path):
    # 1/1000 and 1/10^9 have infinite base-16 expansions whose 57th bit is set: a truncating
    # encoder writes the word below.
    component = vt.Component("UNITS")
    component.add((1, 0), vt.Rectangle((0, 0), (1, 1)))
    path = tmp_path / "units.gds"
    vt.write_layout(str(path), component)
    data = path.read_bytes()
    (units,) = [offset for offset, kind in gdsii_records(data) if kind == 0x03]
    words = [int.from_bytes(data[units + 4 + 8 * i : units + 12 + 8 * i], "big") for i in (0, 1)]
    assert words == [gdsii_real_word(Fraction(1, 1000)), gdsii_real_word(Fraction(1, 10**9))]


@pytest.mark.parametrize("low_bits", [0b011, 0b100, 0b101, 0b1100, 0b111])
def test_magnification_reals_read_to_the_nearest_double(tmp_path, low_bits):
    # A leading hexadecimal digit of 8 leaves 56 significant bits, 3 more than a double holds:
    # the low bits decide between rounding down, a tie (to even) and rounding up.
    word = (65 << 56) | (0x8 << 52) | (0x123456789A << 12) | low_bits
    library = gdstk.Library()
    unit = library.new_cell("UNIT")
    unit.add(gdstk.rectangle((0, 0), (2, 1)))
    library.new_cell("TOP").add(gdstk.Reference(unit, (5, 0), magnification=1.5))
    source = tmp_path / "source.gds"
    library.write_gds(str(source))
    data = bytearray(source.read_bytes())
    (magnification,) = [offset for offset, kind in gdsii_records(data) if kind == 0x1B]
    data[magnification + 4 : magnification + 12] = word.to_bytes(8, "big")
    patched = tmp_path / "magnification.gds"
    patched.write_bytes(bytes(data))
    (reference,) = vt.load_layout(patched)["TOP"].references
    assert reference.scaling == float(gdsii_real_value(word))


def property_records(path):
    data = open(path, "rb").read()
    return [
        data[offset : offset + int.from_bytes(data[offset : offset + 2], "big")]
        for offset, kind in gdsii_records(data)
        if kind == 0x2C
    ]


@pytest.mark.parametrize("value", ["abc", "abcd", "a"])
def test_property_values_keep_their_bytes(tmp_path, value):
    library = gdstk.Library()
    cell = library.new_cell("TOP")
    rectangle = gdstk.rectangle((0, 0), (1, 1))
    rectangle.set_gds_property(3, value)
    cell.add(rectangle)
    source = str(tmp_path / "source.gds")
    library.write_gds(source)
    loaded = vt.load_layout(source)
    (structure,) = loaded["TOP"].structures[(0, 0)]
    assert structure.properties.S_GDS_PROPERTY == (3, value.encode())
    again = str(tmp_path / "again.gds")
    vt.write_layout(again, loaded["TOP"])
    assert property_records(again) == property_records(source)
    layout = kdb.Layout()
    layout.read(again)
    (shape,) = layout.cell("TOP").shapes(layout.find_layer(0, 0)).each()
    assert shape.property(3) == value


def path_library():
    library = gdstk.Library()
    cell = library.new_cell("TOP")
    for row, ends in enumerate(["flush", "extended", "round", (0.1, 0.3)]):
        y = 20 * row
        cell.add(
            gdstk.FlexPath(
                [(0, y), (10, y), (10, y + 10), (20, y + 15)], 0.4, ends=ends, simple_path=True
            )
        )
    return library


@pytest.mark.parametrize("suffix", [".gds", ".oas"])
def test_paths_read_from_files_write_back_as_paths(tmp_path, suffix):
    source = str(tmp_path / ("source" + suffix))
    library = path_library()
    if suffix == ".gds":
        library.write_gds(source)
    else:
        library.write_oas(source)
    loaded = vt.load_layout(source)
    again = str(tmp_path / ("again" + suffix))
    vt.write_layout(again, loaded["TOP"], paths_to_polygons=False)
    read = gdstk.read_gds if suffix == ".gds" else gdstk.read_oas
    original = sorted(read(source).cells[0].paths, key=lambda p: p.spine()[0][1])
    written = sorted(read(again).cells[0].paths, key=lambda p: p.spine()[0][1])
    assert read(again).cells[0].polygons == []
    assert len(written) == len(original)
    for before, after in zip(original, written):
        assert after.spine().flatten().tolist() == pytest.approx(before.spine().flatten().tolist())
        assert after.widths()[0][0] == pytest.approx(before.widths()[0][0])
        assert after.ends == before.ends or suffix == ".oas"
    same_flat_geometry(source, again, [(0, 0)])


def regular_polygon(center, radius, count, phase):
    angles = phase + 2 * numpy.pi * numpy.arange(count) / count
    return numpy.column_stack(
        (center[0] + radius * numpy.cos(angles), center[1] + radius * numpy.sin(angles))
    )


def vertex_sets(path):
    cell = gdstk.read_gds(path).cells[0]
    return sorted(
        sorted(map(tuple, numpy.round(polygon.points, 4).tolist())) for polygon in cell.polygons
    )


def test_polygons_recognised_as_circles_write_back_with_the_same_vertices(tmp_path, technology):
    library = gdstk.Library()
    cell = library.new_cell("TOP")
    shapes = [((0, 0), 10, 64, 0.0), ((30, 0), 10, 64, numpy.pi / 64), ((60, 0), 7.5, 48, 0.3)]
    for center, radius, count, phase in shapes:
        cell.add(gdstk.Polygon(regular_polygon(center, radius, count, phase), layer=1))
    source = str(tmp_path / "regular.gds")
    library.write_gds(source)
    again = str(tmp_path / "again.gds")
    vt.write_layout(again, vt.load_layout(source)["TOP"])
    assert vertex_sets(again) == vertex_sets(source)

    # Circles this system writes still come back as circles, with the same vertices.
    component = vt.Component("TOP", technology)
    component.add((1, 0), vt.Circle(10, (3, 4)), vt.Circle(2, (-50, 4)))
    written = str(tmp_path / "circles.gds")
    vt.write_layout(written, component)
    loaded = vt.load_layout(written)["TOP"]
    assert all(isinstance(s, vt.Circle) for s in loaded.structures[(1, 0)])
    rewritten = str(tmp_path / "circles_again.gds")
    vt.write_layout(rewritten, loaded)
    assert vertex_sets(rewritten) == vertex_sets(written)


def snapped_steps(value, step):
    """A micrometre value in units of 1e-5 µm snapped to a grid of step units (halves toward
    +infinity on an even grid), in grid steps."""
    units = round(value * 100000)
    half = step // 2
    shifted = units + half if units > 0 else units + 1 - half
    return int(shifted - numpy.fmod(shifted, step)) // step


def expected_ring(points, step):
    """The ring snapped to the grid with repeated vertices dropped, as integer grid steps."""
    ring = [(snapped_steps(x, step), snapped_steps(y, step)) for x, y in points]
    kept = [p for i, p in enumerate(ring) if i == 0 or p != ring[i - 1]]
    if len(kept) > 1 and kept[-1] == kept[0]:
        kept.pop()
    return kept


@pytest.mark.parametrize("suffix", [".gds", ".oas"])
def test_polygons_are_written_on_the_grid_in_force_when_written(tmp_path, technology, suffix):
    rings = [
        [(0, 0), (1, 0), (1, 1)],  # on both grids
        [(0, 0), (1.0015, 0), (1.0015, 0.9985)],  # off the coarser grid
        [(-0.001, 0), (2.001, 0), (2.001, 2.5)],  # halfway between two steps
        [(0, 0), (-0.001, 0), (1, 0), (1, 1), (-0.001, -0.001)],  # repeats once snapped
        [(0, 0), (-0.001, 0), (-0.001, -0.001)],  # collapses to a point: not written
        [(5, 5), (6, 5), (6, 5), (5, 6)],  # a repeated vertex on the grid
    ]
    vt.config.grid = 0.0005
    component = vt.Component("TOP", technology)
    for i, ring in enumerate(rings):
        component.add((1 + i, 0), vt.Polygon(ring))
    vt.config.grid = 0.002
    path = str(tmp_path / ("coarse" + suffix))
    vt.write_layout(path, component)

    library = gdstk.read_gds(path) if suffix == ".gds" else gdstk.read_oas(path)
    assert library.precision == pytest.approx(2e-9)
    polygons = {polygon.layer: polygon for polygon in library.cells[0].polygons}
    for i, ring in enumerate(rings):
        expected = expected_ring(ring, 200)
        if len(expected) < 3:
            assert 1 + i not in polygons, i
            continue
        written = [(round(x / 0.002), round(y / 0.002)) for x, y in polygons[1 + i].points]
        assert written == expected, i


def interrupt_soon(delay):
    """Sends this process SIGINT after delay seconds from another process, as a terminal's Ctrl-C
    would: the signal arrives whatever the interpreter lock is doing."""
    return subprocess.Popen(["sh", "-c", f"sleep {delay}; kill -INT {os.getpid()}"])


@needs_ctrl_c
def test_ctrl_c_stops_long_loads_and_writes_and_cleans_up(tmp_path, technology):
    library = gdstk.Library()
    cell = library.new_cell("TOP")
    cell.add(*[gdstk.rectangle((i % 300, i // 300), (i % 300 + 0.5, i // 300 + 0.5))
               for i in range(300_000)])
    path = str(tmp_path / "large.gds")
    library.write_gds(path)
    spill = tmp_path / "spill"
    spill.mkdir()

    timer = interrupt_soon(0.02)
    with pytest.raises(KeyboardInterrupt, match="^$"):
        vt.load_layout(path, compact=True, temp_dir=str(spill))
        time.sleep(20)  # an interrupt noticed only after the load lands here (slow machines too)
    timer.wait()
    assert os.listdir(spill) == []

    component = vt.Component("TOP", technology)
    component.add((1, 0), *[vt.Rectangle((i, 0), (i + 0.5, 1)) for i in range(100_000)])
    for name in ("out.gds", "out.oas"):
        timer = interrupt_soon(0.02)
        with pytest.raises(KeyboardInterrupt, match="^$"):
            vt.write_layout(str(tmp_path / name), component)
            time.sleep(20)
        timer.wait()

    # Later loads run normally.
    assert set(vt.load_layout(path, layers=[(7, 0)])) == {"TOP"}
