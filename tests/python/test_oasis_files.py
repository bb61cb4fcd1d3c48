"""OASIS files written by independent tools (klayout, gdstk) load with the same flat geometry."""

import struct
import zlib

import gdstk
import klayout.db as kdb
import numpy as np
import pytest

import oasis_records
import veltrane as vt


@pytest.fixture
def technology():
    return vt.basic_technology()


def klayout_layout():
    """Two cells with boxes, polygons, paths, texts, arrays and properties; dbu 1 nm."""
    layout = kdb.Layout()
    layout.dbu = 0.001
    l1 = layout.layer(1, 0)
    l2 = layout.layer(2, 0)
    l3 = layout.layer(3, 0)
    child = layout.create_cell("CHILD")
    child.shapes(l1).insert(kdb.Box(0, 0, 2000, 1000))
    triangle = [kdb.Point(3000, 0), kdb.Point(5000, 0), kdb.Point(4000, 2000)]
    child.shapes(l1).insert(kdb.Polygon(triangle))
    bend = [kdb.Point(0, 3000), kdb.Point(6000, 3000), kdb.Point(6000, 6000)]
    child.shapes(l2).insert(kdb.Path(bend, 500))
    child.shapes(l2).insert(
        kdb.Path([kdb.Point(0, 8000), kdb.Point(4000, 8000)], 400, 200, 300, False)
    )
    child.shapes(l3).insert(kdb.Text("tag", kdb.Trans(kdb.Point(1000, 1000))))
    top = layout.create_cell("TOP")
    top.shapes(l1).insert(kdb.Box(-10000, -10000, -8000, -7000))
    hole = kdb.Polygon(kdb.Box(20000, 20000, 30000, 30000))
    hole.insert_hole(kdb.Box(22000, 22000, 24000, 24000))
    top.shapes(l1).insert(hole)
    for i in range(5):
        # Equal boxes in a row: klayout writes them with a repetition.
        top.shapes(l2).insert(kdb.Box(i * 3000, -20000, i * 3000 + 1000, -19000))
    box = top.shapes(l1).insert(kdb.Box(40000, 0, 41000, 1000))
    box.set_property("note", "hello")
    box.set_property(7, 42)
    index = child.cell_index()
    top.insert(kdb.CellInstArray(index, kdb.Trans(kdb.Trans.R90, kdb.Vector(20000, 0))))
    array = kdb.CellInstArray(
        index, kdb.Trans(kdb.Vector(0, 30000)), kdb.Vector(10000, 0), kdb.Vector(0, 12000), 3, 2
    )
    top.insert(array)
    top.insert(kdb.CellInstArray(index, kdb.Trans(kdb.Trans.M45, kdb.Vector(-30000, 0))))
    return layout


def write_klayout(layout, path, compression=2, cblocks=False, strict=False, std_properties=False):
    options = kdb.SaveLayoutOptions()
    options.format = "OASIS"
    options.oasis_compression_level = compression
    options.oasis_write_cblocks = cblocks
    options.oasis_strict_mode = strict
    options.oasis_write_std_properties = 1 if std_properties else 0
    layout.write(str(path), options)


def flat_region(layout, cell_name, layer):
    cell = layout.cell(cell_name)
    index = layout.find_layer(*layer)
    if index is None:
        return kdb.Region()
    region = kdb.Region(cell.begin_shapes_rec(index))
    region.merge()
    return region


def assert_same_flat_geometry(oasis_path, tmp_path, top="TOP", layers=((1, 0), (2, 0))):
    """Loads the OASIS file here, writes it back as GDSII, and lets klayout XOR both."""
    components = vt.load_layout(str(oasis_path))
    gds_path = str(tmp_path / "back.gds")
    vt.write_layout(gds_path, components[top])
    original = kdb.Layout()
    original.read(str(oasis_path))
    loaded = kdb.Layout()
    loaded.read(gds_path)
    for layer in layers:
        a = flat_region(original, top, layer)
        b = flat_region(loaded, top, layer)
        assert not a.is_empty(), layer
        # Compare in micrometres: the two files may use different database units.
        a_um = a.transformed(kdb.ICplxTrans(original.dbu / 0.001))
        b_um = b.transformed(kdb.ICplxTrans(loaded.dbu / 0.001))
        assert (a_um ^ b_um).is_empty(), layer
    return components


@pytest.mark.parametrize(
    "options",
    [
        {},
        {"compression": 0},
        {"compression": 10},
        {"cblocks": True},
        {"strict": True},
        {"strict": True, "cblocks": True, "std_properties": True},
    ],
)
def test_klayout_files_load_with_the_same_geometry(tmp_path, options):
    path = tmp_path / "k.oas"
    write_klayout(klayout_layout(), path, **options)
    components = assert_same_flat_geometry(path, tmp_path)
    assert {"TOP", "CHILD"} <= set(components)
    child = components["CHILD"]
    labels = child.get_labels()[(3, 0)]
    assert [label.text for label in labels] == ["tag"]
    assert tuple(labels[0].origin) == pytest.approx((1, 1))


def test_klayout_properties_and_repetitions(tmp_path):
    path = tmp_path / "k.oas"
    write_klayout(klayout_layout(), path, compression=2, cblocks=True, strict=True)
    top = vt.load_layout(str(path))["TOP"]
    arrays = [r for r in top.references if (r.columns, r.rows) == (3, 2)]
    assert len(arrays) == 1
    assert tuple(arrays[0].spacing) == pytest.approx((10, 12))
    noted = [s for s in top.get_structures((1, 0)) if "note" in s.properties.keys()]
    assert len(noted) == 1


def test_library_properties(tmp_path):
    layout = klayout_layout()
    layout.set_property("lib_note", "library level")
    path = tmp_path / "k.oas"
    write_klayout(layout, path)
    components, properties = vt.load_layout(str(path), library_properties=True)
    assert "TOP" in components
    assert isinstance(properties, vt.Properties)


def test_file_without_library_properties_gives_empty_properties(tmp_path):
    layout = kdb.Layout()
    layout.create_cell("ONLY").shapes(layout.layer(1, 0)).insert(kdb.Box(0, 0, 10, 10))
    path = tmp_path / "k.oas"
    write_klayout(layout, path)
    components, properties = vt.load_layout(str(path), library_properties=True)
    assert set(components) == {"ONLY"}
    assert isinstance(properties, vt.Properties)


def gdstk_library():
    library = gdstk.Library(unit=1e-6, precision=1e-9)
    child = library.new_cell("CHILD")
    child.add(gdstk.rectangle((0, 0), (2, 1), layer=1))
    child.add(gdstk.Polygon([(0, 2), (4, 2), (3, 4), (1, 4)], layer=1))  # a trapezoid
    child.add(gdstk.Polygon([(5, 0), (7, 0), (7, 2)], layer=1))  # a right triangle
    child.add(gdstk.FlexPath([(0, 6), (5, 6), (5, 9)], 0.5, layer=2, simple_path=True))
    child.add(gdstk.FlexPath([(0, 12), (5, 12)], 0.4, ends="extended", layer=2, simple_path=True))
    child.add(gdstk.Label("tag", (1, 1), layer=3))
    top = library.new_cell("TOP")
    repeated = gdstk.rectangle((0, -20), (1, -19), layer=2)
    repeated.repetition = gdstk.Repetition(4, 3, spacing=(3, 2))
    top.add(repeated)
    explicit = gdstk.rectangle((0, -40), (1, -39), layer=2)
    explicit.repetition = gdstk.Repetition(offsets=[(0, 0), (5, 1), (9, -3)])
    top.add(explicit)
    x_list = gdstk.rectangle((0, -50), (1, -49), layer=1)
    x_list.repetition = gdstk.Repetition(x_offsets=[0, 2, 7])
    top.add(x_list)
    top.add(gdstk.rectangle((-10, -10), (-8, -7), layer=1))
    top.add(gdstk.Reference(child, (20, 0), rotation=1.5707963267948966))
    top.add(gdstk.Reference(child, (0, 30), columns=3, rows=2, spacing=(10, 12)))
    top.add(gdstk.Reference(child, (-30, 0), x_reflection=True, magnification=2))
    return library


@pytest.mark.parametrize("compression", [0, 6])
@pytest.mark.parametrize("validation", [None, "crc32", "checksum32"])
def test_gdstk_files_load_with_the_same_geometry(tmp_path, compression, validation):
    path = tmp_path / "g.oas"
    gdstk_library().write_oas(str(path), compression_level=compression, validation=validation)
    components = assert_same_flat_geometry(path, tmp_path)
    assert [label.text for label in components["CHILD"].get_labels()[(3, 0)]] == ["tag"]


def test_gdstk_circles_arrive_as_circles(tmp_path):
    library = gdstk.Library(unit=1e-6, precision=1e-9)
    cell = library.new_cell("TOP")
    cell.add(gdstk.ellipse((3, 4), 2, tolerance=1e-4, layer=1))
    path = tmp_path / "c.oas"
    library.write_oas(str(path), circle_tolerance=1e-3)
    structures = vt.load_layout(str(path))["TOP"].get_structures((1, 0))
    assert len(structures) == 1
    circle = structures[0]
    assert isinstance(circle, vt.Circle)
    assert tuple(circle.center) == pytest.approx((3, 4))


def oasis_bytes_with_end(body, scheme=0):
    """Magic, START (unit 1000, offsets in START) and the body, then a 256-byte END."""
    data = bytearray(b"%SEMI-OASIS\r\n")
    data += bytes([1, 3]) + b"1.0" + bytes([0, 0xE8, 0x07, 0]) + bytes(12)
    data += body
    end = bytearray([2])
    padding = 256 - 1 - 2 - 1 - (4 if scheme else 0)
    end += bytes([0x80 | (padding & 0x7F), padding >> 7]) + bytes(padding) + bytes([scheme])
    data += end
    if scheme == 1:
        data += struct.pack("<I", zlib.crc32(bytes(data)))
    return bytes(data)


@pytest.mark.parametrize(
    "body, message",
    [
        (bytes([20, 0x7B, 1, 0, 1, 1, 0, 0]), "RECTANGLE appears outside a cell"),
        (bytes([14, 1, 0x41, 32]), "XELEMENT is unsupported"),
        (bytes([14, 1, 0x41, 34, 0, 0x80, 0x80, 0x80, 0x80, 0x02, 1, 0]),
         "CBLOCK exceeds the configured byte/work bound"),
        (bytes([14, 1, 0x41, 20, 0x7F, 1, 0, 1, 1, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0x07, 1]),
         "OASIS repetition dimension exceeds the configured bound"),
    ],
)
def test_damaged_files_raise(tmp_path, body, message):
    path = tmp_path / "bad.oas"
    path.write_bytes(oasis_bytes_with_end(body))
    with pytest.raises(RuntimeError, match=message):
        vt.load_layout(str(path))


def test_every_truncation_raises(tmp_path):
    path = tmp_path / "k.oas"
    write_klayout(klayout_layout(), path, cblocks=True, strict=True)
    data = path.read_bytes()
    cut = tmp_path / "cut.oas"
    for size in range(13, len(data), max(1, len(data) // 97)):
        cut.write_bytes(data[:size])
        with pytest.raises(
            RuntimeError,
            match=r"^.*cut\.oas: [A-Z]+ record \d+ at byte \d+: "
            r"(missing END record|OASIS .* at byte \d+: truncated input)$",
        ):
            vt.load_layout(str(cut))


def test_crc_mismatch_is_reported(tmp_path):
    path = tmp_path / "v.oas"
    good = oasis_bytes_with_end(bytes([14, 1, 0x41]), scheme=1)
    path.write_bytes(good)
    assert set(vt.load_layout(str(path))) == {"A"}
    bad = bytearray(good)
    bad[-1] ^= 0xFF
    path.write_bytes(bytes(bad))
    with pytest.raises(RuntimeError, match="validation signature mismatch"):
        vt.load_layout(str(path))


def test_oasis_named_gds_loads_as_oasis(tmp_path):
    path = tmp_path / "x.gds"
    write_klayout(klayout_layout(), path)
    assert {"TOP", "CHILD"} <= set(vt.load_layout(str(path)))


def test_layer_and_cell_filters(tmp_path):
    path = tmp_path / "k.oas"
    write_klayout(klayout_layout(), path)
    only_child = vt.load_layout(str(path), cell_names=["CHILD"])
    assert set(only_child) == {"CHILD"}
    filtered = vt.load_layout(str(path), layers=[(2, 0)])
    assert filtered["CHILD"].get_structures((1, 0)) == []
    assert filtered["CHILD"].get_structures((2, 0))


def test_compact_mode_keeps_the_geometry(tmp_path):
    path = tmp_path / "k.oas"
    write_klayout(klayout_layout(), path, cblocks=True)
    components = vt.load_layout(str(path), compact=True)
    gds_path = str(tmp_path / "compact.gds")
    vt.write_layout(gds_path, components["TOP"])
    original = kdb.Layout()
    original.read(str(path))
    loaded = kdb.Layout()
    loaded.read(gds_path)
    for layer in ((1, 0), (2, 0)):
        assert (flat_region(original, "TOP", layer) ^ flat_region(loaded, "TOP", layer)).is_empty()


def any_angle_layout(seed):
    """Polygons with edges at any angle and at multiples of 45 degrees spread over several
    millimetres, equal shapes at scattered places, and a cell array on skewed vectors: what
    klayout writes with general deltas in point lists and repetitions."""
    rng = np.random.default_rng(seed)
    layout = kdb.Layout()
    layout.dbu = 0.001
    l1 = layout.layer(1, 0)
    l2 = layout.layer(2, 0)
    top = layout.create_cell("TOP")
    for _ in range(20):
        # Star-shaped about its centre, so always simple.
        cx, cy = rng.integers(-5_000_000, 5_000_000, size=2)
        count = int(rng.integers(5, 12))
        angles = np.sort(rng.uniform(0, 2 * np.pi, count))
        radii = rng.integers(1000, 60000, count)
        points = [
            kdb.Point(int(cx + r * np.cos(a)), int(cy + r * np.sin(a)))
            for a, r in zip(angles, radii)
        ]
        top.shapes(l1).insert(kdb.Polygon(points))
    octagon = [(0, 1000), (1000, 0), (3000, 0), (4000, 1000), (4000, 3000), (3000, 4000),
               (1000, 4000), (0, 3000)]
    for _ in range(12):
        x, y = rng.integers(-900_000, 900_000, size=2)
        top.shapes(l2).insert(kdb.Polygon([kdb.Point(int(x + u), int(y + v)) for u, v in octagon]))
    child = layout.create_cell("CHILD")
    child.shapes(l2).insert(kdb.Polygon([kdb.Point(0, 0), kdb.Point(1700, 300),
                                         kdb.Point(400, 1100)]))
    array = kdb.CellInstArray(child.cell_index(), kdb.Trans(kdb.Vector(-70000, 25000)),
                              kdb.Vector(7000, 3000), kdb.Vector(-2000, 9000), 3, 4)
    top.insert(array)
    for _ in range(10):
        # Equal placements at scattered places: a repetition of general deltas.
        x, y = rng.integers(-3_000_000, 3_000_000, size=2)
        top.insert(kdb.CellInstArray(child.cell_index(), kdb.Trans(kdb.Vector(int(x), int(y)))))
    return layout


@pytest.mark.parametrize(
    "options",
    [{"compression": 0}, {"compression": 2}, {"compression": 10, "cblocks": True, "strict": True}],
)
@pytest.mark.parametrize("seed", [1, 2])
def test_general_deltas_of_klayout_files_give_the_same_geometry(tmp_path, seed, options):
    path = tmp_path / "deltas.oas"
    write_klayout(any_angle_layout(seed), path, **options)
    assert_same_flat_geometry(path, tmp_path)


# Point lists of every type. Shapes in database units of 1 nm: (kind, points, path width).
L_SHAPE_ACROSS = ("polygon", [(0, 0), (1000, 0), (1000, 500), (400, 500), (400, 2000), (0, 2000)], 0)
L_SHAPE_UP = ("polygon", [(0, 0), (0, 2000), (400, 2000), (400, 500), (1000, 500), (1000, 0)], 0)
L_SHAPE_COLLINEAR = (
    "polygon", [(0, 0), (1000, 0), (2000, 0), (2000, 500), (400, 500), (400, 2000), (0, 2000)], 0
)
OCTAGON = ("polygon", [(0, 1000), (1000, 0), (3000, 0), (4000, 1000), (4000, 3000), (3000, 4000),
                       (1000, 4000), (0, 3000)], 0)
ANY_ANGLE = ("polygon", [(0, 0), (1000, 0), (2000, 100), (3000, 300), (4000, 600), (0, 2000)], 0)
PATH_ACROSS = ("path", [(0, 0), (1000, 0), (1000, 3000), (-500, 3000)], 200)
PATH_UP = ("path", [(0, 0), (0, 1000), (1000, 1000), (1000, 3000)], 200)
PATH_COLLINEAR = ("path", [(0, 0), (1000, 0), (2000, 0), (2000, 1000)], 200)
PATH_OCTANGULAR = ("path", [(0, 0), (1000, 0), (2000, 1000), (2000, 3000)], 200)
PATH_ANY_ANGLE = ("path", [(0, 0), (1000, 0), (2000, 1700), (2000, 3000)], 200)


def assert_reads_as_klayout(oasis_path, tmp_path, kind):
    """The one shape of layer (1, 0) in cell TOP is read as klayout reads it: polygons by their
    area, paths by their centre line."""
    if kind == "polygon":
        assert_same_flat_geometry(oasis_path, tmp_path, layers=((1, 0),))
        return
    layout = kdb.Layout()
    layout.read(str(oasis_path))
    (shape,) = layout.cell("TOP").shapes(layout.layer(1, 0)).each()
    expected = [(p.x * layout.dbu, p.y * layout.dbu) for p in shape.path.each_point()]
    (path,) = vt.load_layout(str(oasis_path))["TOP"].get_structures((1, 0))
    spine = [tuple(p) for p in path.spine()]
    spine = [p for i, p in enumerate(spine) if i == 0 or p != spine[i - 1]]
    assert len(spine) == len(expected) and np.allclose(spine, expected, rtol=0, atol=1e-9)


def write_with_klayout(shape, path):
    kind, points, width = shape
    layout = kdb.Layout()
    layout.dbu = 0.001
    cell = layout.create_cell("TOP")
    vertices = [kdb.Point(x, y) for x, y in points]
    item = kdb.Polygon(vertices) if kind == "polygon" else kdb.Path(vertices, width)
    cell.shapes(layout.layer(1, 0)).insert(item)
    write_klayout(layout, path, compression=0)


def write_with_gdstk(shape, path):
    kind, points, width = shape
    library = gdstk.Library(unit=1e-6, precision=1e-9)
    cell = library.new_cell("TOP")
    vertices = [(x / 1000, y / 1000) for x, y in points]
    if kind == "polygon":
        cell.add(gdstk.Polygon(vertices, layer=1))
    else:
        cell.add(gdstk.FlexPath(vertices, width / 1000, layer=1, simple_path=True))
    library.write_oas(str(path), compression_level=0)


@pytest.mark.parametrize(
    "writer, shape, point_list_type",
    [
        (write_with_gdstk, L_SHAPE_ACROSS, 0),
        (write_with_gdstk, L_SHAPE_UP, 1),
        (write_with_klayout, L_SHAPE_ACROSS, 1),
        (write_with_gdstk, L_SHAPE_COLLINEAR, 2),
        (write_with_gdstk, OCTAGON, 3),
        (write_with_klayout, OCTAGON, 4),
        (write_with_gdstk, ANY_ANGLE, 4),
        (write_with_klayout, ANY_ANGLE, 4),
        (write_with_klayout, PATH_ACROSS, 0),
        (write_with_gdstk, PATH_ACROSS, 0),
        (write_with_gdstk, PATH_UP, 1),
        (write_with_klayout, PATH_UP, 1),
        (write_with_gdstk, PATH_COLLINEAR, 2),
        (write_with_gdstk, PATH_OCTANGULAR, 3),
        (write_with_klayout, PATH_OCTANGULAR, 4),
        (write_with_gdstk, PATH_ANY_ANGLE, 4),
        (write_with_klayout, PATH_ANY_ANGLE, 4),
    ],
)
def test_point_lists_written_by_other_tools(tmp_path, writer, shape, point_list_type):
    path = tmp_path / "p.oas"
    writer(shape, path)
    record = "POLYGON" if shape[0] == "polygon" else "PATH"
    assert oasis_records.point_list_types(path.read_bytes()) == [(record, point_list_type)]
    assert_reads_as_klayout(path, tmp_path, shape[0])


# Point lists no other writer produces here (type 5 above all), and every direction of the
# 2-, 3- and g-deltas, coded by the test's own encoder.
ENCODED_SHAPES = [
    ("polygon", 0, [(0, 0), (3000, 0), (3000, 1000), (2000, 1000), (2000, 3000), (0, 3000)]),
    ("polygon", 1, [(0, 0), (0, 3000), (-2000, 3000), (-2000, 2000), (-3000, 2000), (-3000, 0)]),
    ("polygon", 2, [(0, 0), (2000, 0), (3000, 0), (3000, 1000), (2000, 1000), (2000, 3000),
                    (0, 3000)]),
    ("polygon", 3, [(0, 0), (1000, 0), (2000, 1000), (2000, 2000), (1000, 3000), (0, 3000),
                    (-1000, 2000), (-1000, 1000)]),
    ("polygon", 4, [(0, 0), (2000, 0), (2500, 1500), (1800, 2400), (1300, 2900), (0, 2900)]),
    ("polygon", 5, [(0, 0), (2000, 0), (2500, 1500), (1000, 2500), (0, 2000)]),
    ("path", 0, [(0, 0), (2000, 0), (2000, 2000), (-1000, 2000), (-1000, -1000)]),
    ("path", 1, [(0, 0), (0, -2000), (2000, -2000), (2000, 1000)]),
    ("path", 2, [(0, 0), (2000, 0), (3000, 0), (3000, 2000), (1000, 2000), (1000, -1000)]),
    ("path", 3, [(0, 0), (1000, 0), (2000, 1000), (2000, 2000), (1000, 3000), (0, 3000),
                 (-1000, 2000), (-1000, 1000), (0, 0)]),
    ("path", 4, [(0, 0), (1000, 1000), (2000, 1300), (1700, 4000), (1700, 5000), (-300, 3000)]),
    ("path", 5, [(0, 0), (2000, 0), (2500, 1500), (1000, 2500), (0, 2000), (0, 5000)]),
]


@pytest.mark.parametrize("kind, point_list_type, points", ENCODED_SHAPES)
def test_every_point_list_type_reads_as_klayout_reads_it(tmp_path, kind, point_list_type, points):
    x0, y0 = 5000, -7000
    placed = [(x + x0, y + y0) for x, y in points]
    if kind == "polygon":
        record = oasis_records.polygon_record(1, 0, point_list_type, placed)
    else:
        record = oasis_records.path_record(1, 0, 150, point_list_type, placed)
    path = tmp_path / "p.oas"
    # A CELL named "TOP" with the one element, in a file whose unit is 1000 per micrometre.
    path.write_bytes(oasis_bytes_with_end(bytes([14, 3]) + b"TOP" + record))
    assert oasis_records.point_list_types(path.read_bytes()) == [
        ("POLYGON" if kind == "polygon" else "PATH", point_list_type)
    ]
    # The encoder says what it means: klayout reads the intended points.
    layout = kdb.Layout()
    layout.read(str(path))
    (shape,) = layout.top_cell().shapes(layout.layer(1, 0)).each()
    read = shape.polygon.each_point_hull() if kind == "polygon" else shape.path.each_point()
    read = [(p.x, p.y) for p in read]
    if kind == "polygon":
        assert kdb.Polygon([kdb.Point(*p) for p in read]) == kdb.Polygon(
            [kdb.Point(*p) for p in placed]
        )
    else:
        assert read == placed
    assert_reads_as_klayout(path, tmp_path, kind)
