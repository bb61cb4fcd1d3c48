"""OASIS files written by write_layout and Component.write_oas, judged by klayout and gdstk."""

import os
import warnings

import gdstk
import klayout.db as kdb
import numpy as np
import pytest

import veltrane as vt

DBU = 0.001  # one grid step of the default grid, in micrometres


@pytest.fixture
def technology():
    return vt.basic_technology()


def design(technology):
    """Every kind of content the writer handles, with properties on every owner."""
    child = vt.Component("CHILD", technology)
    child.properties["cell_note"] = "child"
    child.properties["S_BOUNDING_BOX"] = "dropped for cells"
    box = vt.Rectangle((0, 0), (2, 1))
    box.properties["count"] = 42
    box.properties["offset"] = -5
    box.properties["ratio"] = 3.25
    box.properties["mixed"] = [1, "x", 2.5]
    box.add_gds_property(7, "gds value")
    child.add((1, 0), box)
    child.add((1, 0), vt.Rectangle((0, 2), (3, 5)))  # a square
    child.add((1, 0), vt.Rectangle(center=(6, 6), size=(2, 1), rotation=30))
    child.add((1, 2), vt.Polygon([(3, 0), (5, 0), (4, 2)]))
    child.add((2, 0), vt.Path((0, 7), 0.5).segment([(6, 7), (6, 10)]))
    child.add(
        (2, 1),
        vt.Polygon([(10, 0), (16, 0), (16, 6), (10, 6)], holes=[[(12, 2), (14, 2), (14, 4), (12, 4)]]),
    )
    child.add((3, 0), vt.Label("tag", (1, 1)))
    child.add((3, 0), vt.Label("tag", (2, 1)))
    child.add((3, 1), vt.Label("other text", (0, 0)))

    leaf = vt.Component("LEAF", technology)
    leaf.add((4, 0), vt.Rectangle((0, 0), (1, 1)))

    top = vt.Component("TOP", technology)
    top.add((4, 0), vt.Rectangle((-10, -10), (-8, -7)))
    top.add(vt.Reference(child, (20, 0), 90))
    rotated = vt.Reference(child, (-40, 0), 45, 2.0, True)
    rotated.properties["placement"] = 1
    top.add(rotated)
    top.add(vt.Reference(child, (0, 30), columns=3, rows=2, spacing=(20, 12)))
    top.add(vt.Reference(leaf, (0, -30), columns=4, spacing=(-3, 0)))
    top.add(vt.Reference(leaf, (0, -40), rows=3, spacing=(0, 2)))
    top.add(vt.Reference(leaf, (10, -40), columns=2, rows=2, spacing=(-3, 4)))
    return top


def source_region(component, layer):
    """The flattened structures of a component on one layer, in database units."""
    region = kdb.Region()
    for structure in component.get_structures(layer):
        polygon = structure.to_polygon() if not isinstance(structure, vt.Polygon) else structure
        shape = kdb.DPolygon([kdb.DPoint(x, y) for x, y in polygon.vertices])
        for hole in polygon.holes:
            shape.insert_hole([kdb.DPoint(x, y) for x, y in hole])
        region.insert(shape.to_itype(DBU))
    region.merge()
    return region


def read_klayout(path):
    layout = kdb.Layout()
    layout.read(str(path))
    return layout


def flat_region(layout, cell, layer):
    index = layout.find_layer(*layer)
    assert index is not None, layer
    region = kdb.Region(layout.cell(cell).begin_shapes_rec(index))
    region.merge()
    return region


def properties_of(layout, prop_id):
    return sorted((repr(key), value) for key, value in layout.properties(prop_id)) if prop_id else []


@pytest.mark.parametrize("compression_level", [0, 9])
@pytest.mark.parametrize("via, suffix", [("write_layout", ".oas"), ("write_layout", ".OASIS"),
                                         ("write_oas", ".gds")])
def test_klayout_reads_the_written_hierarchy(tmp_path, technology, compression_level, via, suffix):
    top = design(technology)
    path = tmp_path / ("out" + suffix)
    library = vt.Properties()
    library["tool"] = "veltrane"
    library["S_TOP_CELL"] = "dropped for files"
    options = dict(compression_level=compression_level, library_properties=library)
    if via == "write_layout":
        vt.write_layout(str(path), top, **options)
    else:
        assert top.write_oas(path, **options) is top  # OASIS whatever the name says
    assert path.read_bytes().startswith(b"%SEMI-OASIS\r\n")

    layout = read_klayout(path)
    assert layout.dbu == pytest.approx(DBU)
    assert {cell.name for cell in layout.each_cell()} == {"TOP", "CHILD", "LEAF"}
    assert {(info.layer, info.datatype) for info in layout.layer_infos()} == {
        (1, 0), (1, 2), (2, 0), (2, 1), (3, 0), (3, 1), (4, 0)
    }
    assert properties_of(layout, layout.prop_id) == [("'tool'", "veltrane")]
    child = layout.cell("CHILD")
    assert properties_of(layout, child.prop_id) == [("'cell_note'", "child")]

    # Flattened geometry equals the source, layer by layer.
    for layer in [(1, 0), (1, 2), (2, 0), (2, 1), (4, 0)]:
        assert (flat_region(layout, "TOP", layer) ^ source_region(top, layer)).is_empty(), layer

    # The hole survived the cut into triangles.
    holed = flat_region(layout, "CHILD", (2, 1))
    assert holed.area() == (36 - 4) * 1000**2

    box = next(
        shape for shape in child.shapes(layout.find_layer(1, 0)).each()
        if shape.is_box() and shape.box == kdb.Box(0, 0, 2000, 1000)
    )
    assert layout.properties(box.prop_id) == [
        [7, "gds value"], ["count", 42], ["mixed", 1], ["mixed", "x"], ["mixed", 2.5],
        ["offset", -5], ["ratio", 3.25],
    ]

    texts = sorted(
        (shape.text.string, shape.text.x, shape.text.y, layer)
        for layer in [(3, 0), (3, 1)]
        for shape in child.shapes(layout.find_layer(*layer)).each()
        if shape.is_text()
    )
    assert texts == [("other text", 0, 0, (3, 1)), ("tag", 1000, 1000, (3, 0)), ("tag", 2000, 1000, (3, 0))]

    instances = {}
    for inst in layout.cell("TOP").each_inst():
        key = (inst.cell.name, inst.trans.disp.x, inst.trans.disp.y)
        instances[key] = inst
    assert len(instances) == 6
    turned = instances[("CHILD", 20000, 0)]
    assert (turned.cplx_trans.angle, turned.cplx_trans.mag, turned.cplx_trans.is_mirror()) == (90, 1, False)
    assert not turned.is_regular_array()
    mirrored = instances[("CHILD", -40000, 0)]
    assert mirrored.cplx_trans.angle == pytest.approx(45)
    assert mirrored.cplx_trans.mag == 2
    assert mirrored.cplx_trans.is_mirror()
    assert properties_of(layout, mirrored.prop_id) == [("'placement'", 1)]
    arrays = {
        key: (inst.na, inst.nb, (inst.a.x, inst.a.y), (inst.b.x, inst.b.y))
        for key, inst in instances.items()
        if inst.is_regular_array()
    }
    # klayout keeps a one-dimensional array with a zero vector and count 1 in the other direction.
    assert arrays == {
        ("CHILD", 0, 30000): (3, 2, (20000, 0), (0, 12000)),
        ("LEAF", 0, -30000): (4, 1, (-3000, 0), (0, 0)),
        ("LEAF", 0, -40000): (1, 3, (0, 0), (0, 2000)),
        ("LEAF", 10000, -40000): (2, 2, (-3000, 0), (0, 4000)),
    }


def test_gdstk_reads_the_written_hierarchy(tmp_path, technology):
    top = design(technology)
    path = str(tmp_path / "out.oas")
    vt.write_layout(path, top, paths_to_polygons=False)
    library = gdstk.read_oas(path)
    cells = {cell.name: cell for cell in library.cells}
    assert set(cells) == {"TOP", "CHILD", "LEAF"}
    child = cells["CHILD"]
    assert sorted(label.text for label in child.labels) == ["other text", "tag", "tag"]
    assert [(p.layers, p.datatypes) for p in child.paths] == [((2,), (0,))]
    assert child.paths[0].spine().tolist() == [[0, 7], [6, 7], [6, 10]]
    assert child.paths[0].widths().tolist() == [[0.5]] * 3
    assert ["cell_note", b"child"] in child.properties
    references = {(r.cell.name, tuple(r.origin)): r for r in cells["TOP"].references}
    array = references[("CHILD", (0, 30))].repetition
    assert (array.columns, array.rows) == (3, 2)
    assert array.spacing == pytest.approx((20, 12))
    turned = references[("CHILD", (-40, 0))]
    assert turned.rotation == pytest.approx(0.7853981633974483)
    assert (turned.magnification, turned.x_reflection) == (2, True)

    # Flattened areas per layer agree with the source.
    flat = cells["TOP"].copy("FLAT").flatten()
    for layer in [(1, 0), (1, 2), (2, 1), (4, 0)]:
        area = sum(p.area() for p in flat.polygons if (p.layer, p.datatype) == layer)
        assert area == pytest.approx(source_region(top, layer).area() * DBU**2, rel=1e-4), layer


def test_paths_and_circles_become_native_records(tmp_path, technology):
    component = vt.Component("SHAPES", technology)
    component.add((1, 0), vt.Path((0, 0), 1).segment([(10, 0), (10, 10)]))
    component.add((2, 0), vt.Circle(5, (20, 20)))
    component.add((3, 0), vt.Circle(5, (40, 20), inner_radius=2))
    path = tmp_path / "shapes.oas"
    component.write_oas(path, paths_to_polygons=False, compression_level=0)
    layout = read_klayout(path)
    cell = layout.cell("SHAPES")
    [wire] = [s for s in cell.shapes(layout.find_layer(1, 0)).each()]
    assert wire.is_path()
    assert wire.path.width == 1000
    assert [(p.x, p.y) for p in wire.path.each_point()] == [(0, 0), (10000, 0), (10000, 10000)]
    # klayout turns circles into polygons of its own resolution: compare bounds and area.
    circle = flat_region(layout, "SHAPES", (2, 0))
    assert circle.bbox() == kdb.Box(15000, 15000, 25000, 25000)
    assert circle.area() == pytest.approx(3.14159265 * 5000**2, rel=1e-2)
    ring = flat_region(layout, "SHAPES", (3, 0))
    assert (ring ^ source_region(component, (3, 0))).is_empty()

    component.write_oas(path, compression_level=0)  # paths to polygons by default
    layout = read_klayout(path)
    shapes = list(layout.cell("SHAPES").shapes(layout.find_layer(1, 0)).each())
    assert shapes and not any(shape.is_path() for shape in shapes)


def test_write_oas_defaults_and_pre_export_function(tmp_path, technology):
    component = vt.Component("name/with:odd chars", technology)
    component.add(vt.Rectangle((0, 0), (1, 1)))

    def rename(copy):
        copy.name = "RENAMED"
        copy.add((9, 0), vt.Label("added", (0, 0)))

    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        component.write_oas(pre_export_function=rename)
    finally:
        os.chdir(cwd)
    path = tmp_path / "namewithodd chars.oas"
    assert path.exists()
    layout = read_klayout(path)
    assert [cell.name for cell in layout.each_cell()] == ["RENAMED"]
    assert component.name == "name/with:odd chars"
    assert component.labels == {} or not component.get_labels()


def test_pre_export_exception_writes_nothing(tmp_path, technology):
    component = vt.Component("C", technology)

    def fail(copy):
        raise ValueError("stop")

    path = tmp_path / "c.oas"
    with pytest.raises(ValueError, match="stop"):
        vt.write_layout(str(path), component, pre_export_function=fail)
    assert not path.exists()


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda c: setattr(c, "name", "has space"),
         "OASIS cell name contains characters outside the OASIS n-string range"),
        (lambda c: c.add((1, 0), vt.Label("caf\u00e9", (0, 0))),
         "OASIS text contains characters outside the OASIS a-string range"),
        (lambda c: c.properties.__setitem__("bad name", 1),
         "OASIS property name contains characters outside the OASIS n-string range"),
    ],
)
def test_names_outside_the_oasis_ranges_fail_before_the_file_exists(
    tmp_path, technology, change, message
):
    component = vt.Component("C", technology)
    change(component)
    path = tmp_path / "bad.oas"
    with pytest.raises(RuntimeError, match=message):
        component.write_oas(path)
    assert not path.exists()


def test_compression_level_above_nine_fails(tmp_path, technology):
    path = tmp_path / "x.oas"
    with pytest.raises(RuntimeError, match="^OASIS compression level must be between 0 and 9$"):
        vt.write_layout(str(path), vt.Component("C", technology), compression_level=10)
    assert not path.exists()


def test_odd_case_suffix_writes_gdsii(tmp_path, technology):
    path = tmp_path / "x.Oas"
    vt.write_layout(str(path), vt.Component("C", technology))
    assert path.read_bytes()[:4] == b"\x00\x06\x00\x02"


def test_compressed_and_plain_files_hold_the_same_layout(tmp_path, technology):
    top = design(technology)
    plain, packed = tmp_path / "plain.oas", tmp_path / "packed.oas"
    vt.write_layout(str(plain), top, compression_level=0)
    vt.write_layout(str(packed), top, compression_level=9)
    assert packed.stat().st_size < plain.stat().st_size
    a, b = read_klayout(plain), read_klayout(packed)
    for layer in [(1, 0), (2, 1), (4, 0)]:
        assert (flat_region(a, "TOP", layer) ^ flat_region(b, "TOP", layer)).is_empty()
    # The END record is always 256 bytes; its table offsets point into the file.
    assert plain.read_bytes()[-256] == 2


@pytest.mark.parametrize("compression_level", [0, 9])
def test_written_files_load_back_and_rewrite_identically(tmp_path, technology, compression_level):
    top = design(technology)
    first, second = tmp_path / "first.oas", tmp_path / "second.oas"
    vt.write_layout(str(first), top, compression_level=compression_level)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # default technology
        loaded = vt.load_layout(first, technology=technology)
    assert set(loaded) == {"TOP", "CHILD", "LEAF"}
    assert [
        (r.component.name, r.rotation, r.scaling, r.x_reflection, r.columns, r.rows, tuple(r.spacing))
        for r in loaded["TOP"].references
    ] == [
        (r.component.name, r.rotation, r.scaling, r.x_reflection, r.columns, r.rows, tuple(r.spacing))
        for r in top.references
    ]
    box = loaded["CHILD"].get_structures((1, 0))[0]
    assert box.properties["count"] == 42
    assert box.properties["mixed"] == (1, b"x", 2.5)
    assert loaded["CHILD"].properties["cell_note"] == b"child"
    vt.write_layout(str(second), loaded["TOP"], compression_level=compression_level)
    assert second.read_bytes() == first.read_bytes()


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_write_failure_is_reported(technology):
    component = vt.Component("C", technology)
    for i in range(2000):
        component.add(vt.Rectangle((i, 0), (i + 0.5, 1)))
    with pytest.raises(RuntimeError, match="^layout file /dev/full at byte [0-9]+: "):
        component.write_oas("/dev/full", compression_level=0)


@pytest.mark.parametrize("compression_level", [0, 9])
def test_any_angle_and_diagonal_edges_read_by_klayout(tmp_path, technology, compression_level):
    # Edges at any angle and at multiples of 45 degrees, over several millimetres and down to
    # single grid steps: written with general deltas, judged by klayout's reading.
    rng = np.random.default_rng(compression_level)
    top = vt.Component("TOP", technology)
    for _ in range(20):
        cx, cy = rng.integers(-5_000_000, 5_000_000, size=2) * DBU
        angles = np.sort(rng.uniform(0, 2 * np.pi, int(rng.integers(5, 12))))
        radii = rng.integers(3, 60000, len(angles)) * DBU
        points = np.round(np.column_stack([cx + radii * np.cos(angles),
                                           cy + radii * np.sin(angles)]) / DBU) * DBU
        top.add((1, 0), vt.Polygon(points))
    octagon = np.array([(0, 1), (1, 0), (3, 0), (4, 1), (4, 3), (3, 4), (1, 4), (0, 3)])
    for _ in range(8):
        top.add((2, 0), vt.Polygon(octagon + rng.integers(-900, 900, size=2)))
    path = tmp_path / "deltas.oas"
    vt.write_layout(str(path), top, compression_level=compression_level)
    layout = read_klayout(path)
    for layer in [(1, 0), (2, 0)]:
        assert (flat_region(layout, "TOP", layer) ^ source_region(top, layer)).is_empty(), layer


def shape_cells(technology):
    """Cells of the shapes layouts are made of, as the writer meets them by the thousand:
    rectangles at every quarter turn with odd sizes off the grid (some too small to survive the
    grid), octagons, path outlines and a polygon with a hole, placed singly and in arrays."""
    rng = np.random.default_rng(6)
    half = DBU / 2
    octagon = np.array([(0, 1), (1, 0), (3, 0), (4, 1), (4, 3), (3, 4), (1, 4), (0, 3)]) * 0.25
    top = vt.Component("TOP", technology)
    for c in range(12):
        cell = vt.Component(f"CELL{c}", technology)
        layer = (1 + c % 3, c % 2)
        for _ in range(60):
            center = rng.integers(-20000, 20000, size=2) * half
            size = rng.integers(0, 3000, size=2) * half
            turn = 90 * int(rng.integers(-4, 8))
            cell.add(layer, vt.Rectangle(center=center, size=size, rotation=turn))
        for _ in range(20):
            cell.add((5, 0), vt.Polygon(octagon + rng.integers(-900, 900, size=2) * 0.01))
            x, y = rng.integers(-900, 900, size=2) * 0.01
            cell.add((6, 0), vt.Path((x, y), 0.2).segment([(x + 2, y), (x + 2, y + 1.3)]))
        cell.add((7, 0), vt.Polygon([(0, 0), (6, 0), (6, 6), (0, 6)],
                                    holes=[[(2, 2), (4, 2), (4, 4), (2, 4)]]))
        top.add(vt.Reference(cell, (c * 50, 0)))
        top.add(vt.Reference(cell, (c * 50, 100), columns=2, rows=3, spacing=(30, 40)))
    return top


def ring_area(vertices):
    x, y = np.asarray(vertices, dtype=float).T
    return abs(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1))) / 2


def test_common_shapes_in_many_cells_read_back_by_klayout_and_gdstk(tmp_path, technology):
    top = shape_cells(technology)
    path = tmp_path / "shapes.oas"
    vt.write_layout(str(path), top, compression_level=6)
    layout = read_klayout(path)
    layers = [(1 + c % 3, c % 2) for c in range(6)] + [(5, 0), (6, 0), (7, 0)]
    for layer in layers:
        assert (flat_region(layout, "TOP", layer) ^ source_region(top, layer)).is_empty(), layer

    library = gdstk.read_oas(str(path))
    cells = {cell.name: cell for cell in library.cells}
    assert set(cells) == {"TOP"} | {f"CELL{c}" for c in range(12)}
    for reference in top.references[::2]:
        cell = reference.component
        for layer in cell.layers():
            structures = cell.get_structures(layer)
            polygons = [s.to_polygon() if not isinstance(s, vt.Polygon) else s for s in structures]
            expected = sum(ring_area(p.vertices) - sum(ring_area(h) for h in p.holes)
                           for p in polygons)
            written = sum(p.area() for p in cells[cell.name].polygons
                          if (p.layer, p.datatype) == layer)
            assert written == pytest.approx(expected, rel=1e-12, abs=1e-12), (cell.name, layer)

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # default technology
        loaded = vt.load_layout(path, technology=technology)
    again = tmp_path / "again.oas"
    vt.write_layout(str(again), loaded["TOP"], compression_level=6)
    assert again.read_bytes() == path.read_bytes()
