"""Solids: Polyhedron, Extruded and ConstructiveSolid, their operators and copies, PLY output and
the extrusion of planar structures by an extrusion specification."""

import copy
import math

import fathom
import numpy as np
import pytest
import trimesh

import veltrane.extension as ve

TETRA_VERTICES = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]
TETRA_TRIANGLES = [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]
CUBE_VERTICES = [(x, y, z) for z in (0, 2) for y in (0, 2) for x in (0, 2)]
CUBE_TRIANGLES = [
    (0, 2, 1), (1, 2, 3), (4, 5, 6), (5, 7, 6), (0, 1, 4), (1, 5, 4),
    (2, 6, 3), (3, 6, 7), (0, 4, 2), (2, 4, 6), (1, 3, 5), (3, 7, 5),
]


@pytest.fixture
def medium():
    return fathom.Medium(permittivity=2.25)


def box(medium, x0, x1):
    return ve.Extruded(medium, ve.Rectangle((x0, 0), (x1, 1)), (0, 1))


def ply_mesh(solid, path):
    solid.write_ply(path)
    return trimesh.load(path, file_type="ply", process=True)


class TestPolyhedron:
    def test_accepts_closed_meshes_only(self, medium):
        tetra = ve.Polyhedron(medium, TETRA_VERTICES, TETRA_TRIANGLES)
        assert str(tetra) == "Polyhedron with 4 vertices and 4 triangles"
        assert tetra.medium is medium
        with pytest.raises(RuntimeError, match="Created polyhedron is invalid"):
            ve.Polyhedron(medium, TETRA_VERTICES, TETRA_TRIANGLES[:3])

    @pytest.mark.parametrize("triangles", [[(0, -1, 2)], [(0, 1, 2, 3)], [(0, 1.5, 2)]])
    def test_unreadable_triangles(self, medium, triangles):
        with pytest.raises(RuntimeError, match=r"Error parsing item 'triangles\[0\]'\."):
            ve.Polyhedron(medium, TETRA_VERTICES, triangles)

    def test_arrays_and_setters(self, medium):
        tetra = ve.Polyhedron(medium, np.array(TETRA_VERTICES) * 0.123456, TETRA_TRIANGLES)
        assert tetra.vertices[1, 0] == pytest.approx(12346e-5)
        assert tetra.triangles.dtype == np.int64
        assert tetra.triangles.tolist() == [list(t) for t in TETRA_TRIANGLES]
        other = object()
        tetra.medium = other
        assert tetra.medium is other
        with pytest.raises(RuntimeError, match="Polyhedron is invalid"):
            tetra.triangles = TETRA_TRIANGLES[:2]

    def test_ply_is_watertight_with_the_expected_volume(self, medium, tmp_path):
        cube = ve.Polyhedron(medium, CUBE_VERTICES, CUBE_TRIANGLES)
        mesh = ply_mesh(cube, tmp_path / "cube.ply")
        assert mesh.is_watertight
        assert mesh.volume == pytest.approx(8.0)
        with pytest.raises(RuntimeError, match="Error writing"):
            cube.write_ply(tmp_path / "missing" / "cube.ply")

    def test_copies_round_trip(self, medium):
        tetra = ve.Polyhedron(medium, TETRA_VERTICES, TETRA_TRIANGLES)
        for duplicate in (tetra.copy(), copy.copy(tetra), copy.deepcopy(tetra)):
            assert duplicate is not tetra
            assert duplicate == tetra
            assert repr(duplicate) == repr(tetra)
            assert duplicate.medium is medium


class TestExtruded:
    def test_construction_rules(self, medium):
        face = ve.Rectangle((0, 0), (2, 1))
        solid = ve.Extruded(medium, face, (2, 1), axis="Y")
        assert solid.limits.tolist() == [1, 2]
        assert solid.dilations.tolist() == [0, 0]
        assert solid.axis == "y"
        assert solid.face is face
        assert ve.Extruded(medium, face, 3 + 4j).limits.tolist() == pytest.approx([3, 4])
        assert str(solid).startswith("Extruded ") and str(solid).endswith("with y between 1 and 2")
        with pytest.raises(ValueError, match="Argument 'axis' must be one of"):
            ve.Extruded(medium, face, (0, 1), axis="w")
        with pytest.raises(
            TypeError,
            match=r"^Argument 'face' must be a Rectangle, Circle, Polygon, or Path "
            r"instance\.$",
        ):
            ve.Extruded(medium, "face", (0, 1))
        with pytest.raises(TypeError, match="'limits' cannot be 'None'"):
            solid.limits = None
        assert solid.limits.tolist() == [1, 2]

    def test_copies_share_or_copy_the_face(self, medium):
        solid = ve.Extruded(medium, ve.Rectangle((0, 0), (2, 1)), (0, 1), (0.1, -0.1))
        shallow = solid.copy()
        deep = solid.copy(deep=True)
        assert shallow.face is solid.face
        assert deep.face is not solid.face
        for duplicate in (shallow, deep, copy.copy(solid), copy.deepcopy(solid)):
            assert duplicate == solid
            assert repr(duplicate) == repr(solid)
            assert duplicate.medium is medium


class TestConstructiveSolid:
    def test_construction_errors(self, medium):
        a = box(medium, 0, 1)
        with pytest.raises(ValueError, match="requires at least 1 operand"):
            ve.ConstructiveSolid([], [], "+")
        with pytest.raises(TypeError, match="All items in 'operand2' must be 3D structures."):
            ve.ConstructiveSolid(a, "ab", "+")
        with pytest.raises(TypeError, match="Argument 'operand2' must be either a 3D structure"):
            ve.ConstructiveSolid(a, 5, "+")
        for operation in ("", "+-", "/"):
            with pytest.raises(ValueError, match="Argument 'operation' must be one of"):
                ve.ConstructiveSolid(a, [], operation)

    def test_operands_medium_and_text(self, medium):
        a = box(medium, 0, 1)
        solid = ve.ConstructiveSolid([a, a], [], "-")
        assert solid.operand1 == [a] and solid.operand1[0] is a
        assert solid.operand2 == []
        assert solid.medium is medium
        assert str(solid) == "ConstructiveSolid from 1 - 0 operands"
        assert repr(solid).startswith("ConstructiveSolid(operation='-', operand1=[Extruded(")

    def test_operators(self, medium):
        x, y, z = (box(medium, i, i + 1) for i in range(3))
        union = sum([x, y, z])
        assert union.operation == "+" and len(union.operand1) == 3
        assert x + 0 is x and 0 + x is x
        with pytest.raises(RuntimeError, match="Operation can only be performed between 3D"):
            x + 1
        assert x + x is x and x * x is x
        assert x - x is None and x ^ x is None
        assert (x + y) - (x + y) is None
        difference = (x + y) - y
        assert difference.operation == "-"
        assert difference.operand1 == [x] and difference.operand2 == [y]
        same = (x + y) * (y + x)
        assert same.operation == "+" and len(same.operand1) == 2
        assert (x + y) ^ (y + x) is None
        nested = (x * y) + z
        assert len(nested.operand1) == 2
        assert any(isinstance(o, ve.ConstructiveSolid) for o in nested.operand1)

    def test_copies(self, medium):
        x, y = box(medium, 0, 1), box(medium, 1, 2)
        solid = ve.ConstructiveSolid(x, y, "*")
        shallow = copy.copy(solid)
        assert set(map(id, shallow.operand1)) == {id(x)}
        deep = copy.deepcopy(solid)
        assert deep.operand1[0] is not x
        assert repr(deep) == repr(solid)
        assert deep != solid  # operands compared as objects
        assert ve.ConstructiveSolid(x, y, "*") == solid


class TestExtrude:
    def test_vertical_walls_give_prisms(self, medium):
        spec = ve.ExtrusionSpec(None, medium, (0, 0.5))
        solids = spec.extrude(ve.Rectangle((0, 0), (2, 1)), iter([ve.Rectangle((3, 0), (4, 1))]))
        assert [type(s) for s in solids] == [ve.Extruded, ve.Extruded]
        assert solids[0].limits.tolist() == [0, 0.5]
        assert solids[0].medium is medium

    def test_argument_errors(self, medium):
        spec = ve.ExtrusionSpec(None, medium, (0, 0.5))
        rectangle = ve.Rectangle((0, 0), (1, 1))
        with pytest.raises(TypeError, match="Argument 0 is not a planar structure."):
            spec.extrude([rectangle])
        with pytest.raises(TypeError, match="expects only 'extrusion_tolerance'"):
            spec.extrude(rectangle, tolerance=1)
        with pytest.raises(TypeError, match="Argument 'classification' must be a string."):
            spec.extrude(rectangle, classification=1)
        with pytest.raises(ValueError, match="must be one of 'electrical' or 'optical'"):
            spec.extrude(rectangle, classification="thermal")

    def test_sloped_walls_give_closed_meshes(self, medium, tmp_path):
        angle = math.degrees(math.atan(0.2))
        spec = ve.ExtrusionSpec(None, medium, (0, 2), sidewall_angle=angle)
        (solid,) = spec.extrude(ve.Rectangle((0, 0), (10, 10)))
        assert isinstance(solid, ve.Polyhedron)
        mesh = ply_mesh(solid, tmp_path / "frustum.ply")
        assert mesh.is_watertight and mesh.is_winding_consistent
        a1, a2 = 10.8**2, 10.0**2
        assert mesh.volume == pytest.approx(2 / 3 * (a1 + a2 + math.sqrt(a1 * a2)), rel=1e-5)

    def test_hole_closing_within_the_limits(self, medium, tmp_path):
        angle = 20
        spec = ve.ExtrusionSpec(None, medium, (0, 2), sidewall_angle=angle)
        frame = ve.Polygon(
            [(0, 0), (10, 0), (10, 10), (0, 10)], [[(4.8, 4.8), (4.8, 5.2), (5.2, 5.2), (5.2, 4.8)]]
        )
        solids = spec.extrude(frame, extrusion_tolerance=0.01)
        assert len(solids) >= 2
        volume = 0.0
        for k, solid in enumerate(solids):
            mesh = ply_mesh(solid, tmp_path / f"part{k}.ply")
            assert mesh.is_watertight
            volume += mesh.volume
        t = math.tan(math.radians(angle))
        zs = np.linspace(0, 2, 20001)
        d = (2 - zs) * t
        area = (10 + 2 * d) ** 2 - np.clip(0.4 - 2 * d, 0, None) ** 2
        expected = float(np.sum((area[1:] + area[:-1]) / 2 * np.diff(zs)))
        assert volume == pytest.approx(expected, rel=1e-3)


def technology_with(medium, *specs):
    base = ve.basic_technology()
    return ve.Technology("T", "1", {}, list(specs), base.ports, base.background_medium)


class TestComponentExtrude:
    def test_vertical_walls_give_prisms_of_the_layer(self, medium):
        spec = ve.ExtrusionSpec(ve.MaskSpec((2, 0)), medium, (0, 0.22))
        component = ve.Component("A", technology_with(medium, spec))
        rectangle = ve.Rectangle((0, 0), (10, 0.5))
        component.add((2, 0), rectangle)
        used = []
        (solid,) = component.extrude(used_extrusions=used)
        assert used == [spec] and used[0] is spec
        assert isinstance(solid, ve.Extruded)
        assert solid.face == rectangle and solid.face is not rectangle
        assert solid.limits.tolist() == pytest.approx([0, 0.22])
        assert solid.medium is medium

    def test_boolean_masks_give_constructive_solids(self, medium):
        mask = ve.MaskSpec((2, 0)) - ve.MaskSpec((3, 0))
        spec = ve.ExtrusionSpec(mask, medium, (0, 1))
        component = ve.Component("A", technology_with(medium, spec))
        component.add((2, 0), ve.Rectangle((0, 0), (4, 4)), (3, 0), ve.Rectangle((1, 1), (2, 2)))
        (solid,) = component.extrude()
        assert isinstance(solid, ve.ConstructiveSolid)
        assert solid.operation == "-"
        assert len(solid.operand1) == 1 and len(solid.operand2) == 1

    def test_sloped_walls_give_watertight_meshes(self, medium, tmp_path):
        angle = math.degrees(math.atan(0.2))
        spec = ve.ExtrusionSpec(ve.MaskSpec((2, 0)), medium, (0, 1), sidewall_angle=angle)
        component = ve.Component("A", technology_with(medium, spec))
        component.add((2, 0), ve.Rectangle((0, 0), (4, 4)))
        (solid,) = component.extrude()
        mesh = ply_mesh(solid, tmp_path / "mesa.ply")
        assert mesh.is_watertight
        a1, a2 = 4.4**2, 4.0**2
        assert mesh.volume == pytest.approx(1 / 3 * (a1 + a2 + math.sqrt(a1 * a2)), rel=1e-5)

    def test_port_extension_lengthens_the_waveguide_and_restores_the_component(self, medium):
        spec = ve.ExtrusionSpec(ve.MaskSpec((2, 0)), medium, (0, 0.22))
        technology = technology_with(medium, spec)
        component = ve.Component("A", technology)
        component.add((2, 0), ve.Rectangle((0, -0.25), (10, 0.25)))
        component.add_port(ve.Port((0, 0), 0, technology.ports["Strip"]))
        before = repr(component.get_structures())
        (solid,) = component.extrude(port_extension=2)
        assert solid.face.bounds()[0].tolist() == pytest.approx([-2, -0.25])
        assert repr(component.get_structures()) == before

    def test_options(self, medium):
        spec = ve.ExtrusionSpec(ve.MaskSpec((2, 0)), medium, (0, 0.22))
        component = ve.Component("A", technology_with(medium, spec))
        component.add((2, 0), ve.Rectangle((0, 0), (1, 1)))
        untouched = ()
        assert len(component.extrude(used_extrusions=untouched, extrusion_tolerance=-1)) == 1
        assert untouched == ()
        with pytest.raises(ValueError, match="must be one of 'electrical' or 'optical'"):
            component.extrude(classification="thermal")
        assert component.extrude(heal=2) and component.extrude(heal=0.01)
        assert ve.Component("Empty", technology_with(medium, spec)).extrude() == []

    def test_foreign_technologies_warn_once(self, medium):
        spec = ve.ExtrusionSpec(ve.MaskSpec((2, 0)), medium, (0, 0.22))
        top = ve.Component("Top", technology_with(medium, spec))
        for name in ("B", "C"):
            child = ve.Component(name, technology_with(medium))
            child.add((2, 0), ve.Rectangle((0, 0), (1, 1)))
            top.add(ve.Reference(child))
        with pytest.warns(RuntimeWarning, match="differs from this component's") as record:
            solids = top.extrude()
        assert len([w for w in record if "differs" in str(w.message)]) == 1
        assert len(solids) == 2


class TestToFathom:
    def test_extruded_prisms(self, medium):
        box_structure = ve.Extruded(medium, ve.Rectangle((0, 0), (2, 1)), (0, 1)).to_fathom()
        assert isinstance(box_structure, fathom.Structure)
        assert box_structure.medium is medium
        assert box_structure.geometry == fathom.Box(center=(1.0, 0.5, 0.5), size=(2.0, 1.0, 1.0))

        slab = ve.Extruded(medium, ve.Rectangle((0, 0), (2, 1)), (0, 1), (0.1, 0)).to_fathom()
        assert isinstance(slab.geometry, fathom.ComplexPolySlabBase)
        assert slab.geometry.sidewall_angle == pytest.approx(math.atan(0.1))
        assert slab.geometry.slab_bounds == (0.0, 1.0)

        ring = ve.Extruded(medium, ve.Circle(2, inner_radius=1), (0, 1)).to_fathom().geometry
        assert isinstance(ring, fathom.ClipOperation) and ring.operation == "difference"
        assert (ring.geometry_a.radius, ring.geometry_b.radius) == (2.0, 1.0)

    @pytest.mark.parametrize("holes, kind", [(1, fathom.ComplexPolySlabBase), (3, fathom.GeometryGroup)])
    def test_polygon_holes_are_cut_out(self, medium, holes, kind):
        hole_rings = [[(1 + 2 * k, 1), (2 + 2 * k, 1), (2 + 2 * k, 2), (1 + 2 * k, 2)] for k in range(holes)]
        face = ve.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)], hole_rings)
        before = fathom.config.logging.level
        geometry = ve.Extruded(medium, face, (0, 1)).to_fathom().geometry
        assert fathom.config.logging.level == before
        assert isinstance(geometry, fathom.ClipOperation) and geometry.operation == "difference"
        assert isinstance(geometry.geometry_b, kind)

    def test_constructive_solids_and_meshes(self, medium):
        x, y, z = (box(medium, i, i + 1) for i in range(3))
        assert isinstance((x + y + z).to_fathom().geometry, fathom.GeometryGroup)
        clip = (x - y).to_fathom().geometry
        assert isinstance(clip, fathom.ClipOperation) and clip.operation == "difference"
        with pytest.raises(RuntimeError, match="Empty ConstructiveSolid cannot be converted"):
            (x * box(medium, 5, 6)).to_fathom()
        tetra = ve.Polyhedron(medium, TETRA_VERTICES, TETRA_TRIANGLES)
        mesh = tetra.to_fathom().geometry
        assert isinstance(mesh, fathom.TriangleMesh) and mesh.factory == "from_triangles"


def test_constructive_solid_cannot_contain_itself(medium):
    x, y = box(medium, 0, 1), box(medium, 1, 2)
    inner = ve.ConstructiveSolid(x, y, "*")
    outer = ve.ConstructiveSolid(inner, [], "+")
    for target, value in ((inner, [inner]), (inner, [outer, x])):
        with pytest.raises(ValueError, match="cannot contain itself"):
            target.operand1 = value
    assert inner.operand1 == [x]


def test_make_layer_refinement_spec_arguments(medium):
    spec = ve.ExtrusionSpec(None, medium, (0, 0.22))
    with pytest.raises(RuntimeError, match="Expected 3 positional arguments."):
        ve._make_layer_refinement_spec(spec, 2)
    with pytest.raises(TypeError, match="Argument 0 must be an ExtrusionSpec instance."):
        ve._make_layer_refinement_spec(None, 2, "optical")
    with pytest.raises(ValueError, match="Argument 2 must be 'optical' or 'electrical'."):
        ve._make_layer_refinement_spec(spec, 2, "Optical")
    assert ve._make_layer_refinement_spec(spec, 2, "optical") is not None


def test_sloped_hole_breaking_through_falls_back_to_prisms_with_a_warning(medium):
    import shapely

    outer = [(5.99406, -0.17108), (0.06373, 3.67836), (-2.66984, -0.1577), (-0.63038, -3.47198)]
    s = 0.86742
    hole = [(-s, -s), (-s, s), (s, s), (s, -s)]
    height, angle = 1.63912, 30
    spec = ve.ExtrusionSpec(None, medium, (0, height), sidewall_angle=angle, reference="bottom")
    with pytest.warns(RuntimeWarning, match=r"^Unable to generate angled extrusion between "
                      r"[0-9.]+ and [0-9.]+ \u03bcm\. Using an orthogonal profile\.$"):
        solids = spec.extrude(ve.Polygon(outer, [hole]))
    volume = 0.0
    for solid in solids:
        if isinstance(solid, ve.Polyhedron):
            mesh = trimesh.Trimesh(solid.vertices, solid.triangles, process=True)
            assert mesh.is_watertight
            volume += mesh.volume
        else:
            face = solid.face
            low, high = solid.limits
            assert high - low <= 0.005 + 1e-9  # the configured tolerance
            volume += shapely.Polygon(face.vertices, face.holes).area * (high - low)
    # The cross-section erodes upward; mitred joins as in the core.
    section = shapely.Polygon(outer, [hole])
    t = math.tan(math.radians(angle))
    zs = np.linspace(0, height, 2001)
    areas = [section.buffer(-z * t, join_style="mitre", mitre_limit=5).area for z in zs]
    expected = float(np.trapezoid(areas, zs))
    assert volume == pytest.approx(expected, rel=2e-3)


def test_component_boolean_of_many_solids_is_extruded_from_its_planar_mask(medium):
    mask = ve.MaskSpec((2, 0)) * ve.MaskSpec((3, 0))
    spec = ve.ExtrusionSpec(mask, medium, (0, 1))
    component = ve.Component("A", technology_with(medium, spec))
    for k in range(100):
        component.add((2, 0), ve.Rectangle((2 * k, 0), (2 * k + 1, 1)))
    component.add((3, 0), ve.Rectangle((0, 0.5), (7, 2)))
    solids = component.extrude()
    assert all(isinstance(s, ve.Extruded) for s in solids)
    assert len(solids) == 4
    few = ve.Component("B", technology_with(medium, spec))
    few.add((2, 0), ve.Rectangle((0, 0), (1, 1)), (3, 0), ve.Rectangle((0, 0.5), (7, 2)))
    (solid,) = few.extrude()
    assert isinstance(solid, ve.ConstructiveSolid) and solid.operation == "*"
