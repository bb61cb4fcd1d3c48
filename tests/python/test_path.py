"""Path construction, section builders, queries and attributes."""

import math

import numpy as np
import pytest
import shapely

import veltrane
from conftest import unknown_keyword
from veltrane import Path


def outline(path):
    """The path's flat-capped outline as a shapely polygon (right side, then left backwards)."""
    ring = np.vstack([path.right_vertices(), path.left_vertices()[::-1]])
    return shapely.Polygon(ring)


def tolerance_area(path):
    """Largest area change that sampling to the tolerance may cause along both side lines."""
    return veltrane.config.tolerance * 2 * (path.length() + 2)


class TestConstruction:
    def test_negative_width_is_refused(self):
        with pytest.raises(ValueError, match="Path width cannot be negative."):
            Path((0, 0), -0.1)
        assert Path((0, 0), 0).at(0, output="width") == 0
        with pytest.raises(ValueError, match="Path width cannot be negative."):
            Path((0, 0), float("nan"))

    @pytest.mark.parametrize(
        "caps, expected",
        [
            ("round", ("round", "round")),
            (0.25, (0.25, 0.25)),
            ((0.5, "round"), (0.5, "round")),
        ],
    )
    def test_caps(self, caps, expected):
        assert Path((0, 0), 1, caps=caps).caps == expected

    @pytest.mark.parametrize(
        "caps, message",
        [
            ((1, 2, 3), r"Argument 'caps' must be a float, 'round', or a sequence with 2 values."),
            (("x", 1), r"Argument 'caps\[0\]' must be a float or 'round'."),
            ("square", r"Argument 'caps' must be a float, 'round', or a sequence with 2 values."),
        ],
    )
    def test_bad_caps(self, caps, message):
        with pytest.raises(ValueError, match=message):
            Path((0, 0), 1, caps=caps)

    def test_text_forms(self):
        path = Path((0, 0), 0.5)
        assert repr(path) == "Path(origin=(0, 0), width=0.5, offset=0, scale_profile=True)"
        path.segment([(1, 0), (1, 1)])
        assert str(path) == "Path with size 2 from (0, 0) to (1, 1)"

    def test_none_origin(self):
        with pytest.raises(TypeError, match="'origin' cannot be 'None'."):
            Path(None, 1)


class TestProfiles:
    @pytest.mark.parametrize(
        "width, start, end",
        [
            (1, 0.5, 1.0),
            ((1, "constant"), 1.0, 1.0),
            ((0.2, 1, "smooth"), 0.2, 1.0),
            (("0.5 + 0.5 * u^2", "u"), 0.5, 1.0),
        ],
    )
    def test_width_specifications(self, width, start, end):
        path = Path((0, 0), 0.5).segment((10, 0), width=width)
        assert path.at(0, output="width") == pytest.approx(start)
        assert path.at(1, output="width") == pytest.approx(end)

    @pytest.mark.parametrize(
        "width, error, message",
        [
            ((1, 2, "constant"), ValueError, "Constant interpolator 'width' must have a single"),
            ([1, "linear"], TypeError, "Argument 'width' is not an interpolation specification."),
            (("a", "b", "c"), TypeError, "Expression tuple must have only 2 items, not 3."),
            ((1, "cubic"), ValueError, "Last item in interpolator 'width' must be one of"),
            ((1, 2, 3, "linear"), TypeError, "Interpolator 'width' must have length 2 or 3."),
            (len, TypeError, "Argument 'width' is not an interpolation specification."),
        ],
    )
    def test_bad_width_specifications(self, width, error, message):
        with pytest.raises(error, match=message):
            Path((0, 0), 0.5).segment((10, 0), width=width)


class TestBuilders:
    def test_point_forms_agree(self):
        paths = [Path((0, 0), 1).segment(p) for p in [(3, 0), [(3, 0)], 3 + 0j]]
        assert paths[0] == paths[1] == paths[2]
        with pytest.raises(ValueError, match="Argument 'endpoint' must have at least 2 point."):
            Path((0, 0), 1).segment([])

    def test_relative_points_share_one_origin(self):
        path = Path((5, 5), 1).segment([(1, 0), (1, 1)], relative=True)
        np.testing.assert_allclose(path.spine()[-1], (6, 6))
        np.testing.assert_allclose(path.spine()[1], (6, 5))

    def test_builders_chain_and_return_self(self):
        path = Path((0, 0), 1)
        assert path.segment((10, 0)).turn(90, 5).arc(0, 90, 5).s_bend((-20, 20)) is path

    def test_eval_limits(self):
        with pytest.raises(ValueError, match="'min_evals' value is out of range."):
            Path((0, 0), 1).segment((1, 0), min_evals=-1)
        Path((0, 0), 1).segment((1, 0), max_evals=5)

    def test_arc_argument_checks(self):
        with pytest.raises(RuntimeError, match="must be 0 for elliptical arcs"):
            Path((0, 0), 1).arc(0, 90, (10, 6), euler_fraction=0.5)
        with pytest.raises(ValueError, match="Arc radius must be positive."):
            Path((0, 0), 1).arc(0, 90, -1)
        with pytest.warns(RuntimeWarning, match="Argument 'rotation' is ignored"):
            Path((0, 0), 1).arc(0, 90, 10, rotation=30, euler_fraction=0.5)

    def test_default_radius_from_config(self):
        with pytest.raises(
            RuntimeError,
            match=r"^Please set 'config\.default_kwargs\[\"Path\"\]\[\"radius\"\]' or "
            r"'config\.default_kwargs\[\"radius\"\]' before trying to use it\.$",
        ):
            Path((0, 0), 1).turn(90)
        veltrane.config.default_kwargs["Path"] = {"radius": 7}
        path = Path((0, 0), 1).turn(90)
        np.testing.assert_allclose(path.spine()[-1], (7, 7), atol=1e-3)

    @pytest.mark.parametrize(
        "defaults, radius, fraction",
        [
            ({"radius": 4}, 4, 0),
            ({"Path": {"radius": 6, "euler_fraction": 0.5}, "radius": 4}, 6, 0.5),
            ({"Path": {"euler_fraction": 1}, "radius": 4, "euler_fraction": 0.2}, 4, 1),
            ({"Path": 3, "radius": 5, "euler_fraction": 0.2}, 5, 0.2),
        ],
    )
    def test_turn_reads_the_defaults_at_each_call(self, defaults, radius, fraction):
        veltrane.config.default_kwargs = {"Path": {"radius": 9, "euler_fraction": 0.7}}
        Path((0, 0), 1).turn(90)
        veltrane.config.default_kwargs = defaults
        path = Path((0, 0), 1).turn(90)
        expected = Path((0, 0), 1).turn(90, radius, euler_fraction=fraction)
        np.testing.assert_array_equal(path.spine(), expected.spine())
        np.testing.assert_array_equal(path.to_polygon().vertices, expected.to_polygon().vertices)

    @pytest.mark.parametrize(
        "positional, keywords",
        [
            (lambda p: p.segment((10, 2)), lambda p: p.segment(endpoint=(10, 2))),
            (lambda p: p.segment([(3, 0), (3, 4)]), lambda p: p.segment([(3, 0), (3, 4)], None)),
            (lambda p: p.segment((7, -2.5)), lambda p: p.segment([(7.0, -2.5)])),
            (lambda p: p.segment((True, 2)), lambda p: p.segment([(1, 2)])),
            (lambda p: p.segment((np.float64(4), 2)), lambda p: p.segment(np.array([(4.0, 2.0)]))),
            (lambda p: p.turn(90, 5), lambda p: p.turn(angle=90, radius=5)),
            (lambda p: p.turn(-45.5, 2.5), lambda p: p.turn(-45.5, radius=2.5, euler_fraction=0)),
            (lambda p: p.turn(90), lambda p: p.turn(90, radius=7)),
            (lambda p: p.turn(np.float64(30), 5), lambda p: p.turn(angle=30.0, radius=5)),
            (lambda p: p.turn(True, 5), lambda p: p.turn(angle=1, radius=5)),
        ],
    )
    @pytest.mark.filterwarnings("ignore:Unable to guarantee end gradient")
    def test_positional_and_keyword_builder_calls_agree(self, positional, keywords):
        veltrane.config.default_kwargs["Path"] = {"radius": 7}
        first = positional(Path((0, 0), 1, offset=0.1).segment((1, 0)))
        second = keywords(Path((0, 0), 1, offset=0.1).segment((1, 0)))
        np.testing.assert_array_equal(first.spine(), second.spine())
        np.testing.assert_array_equal(first.to_polygon().vertices, second.to_polygon().vertices)

    @pytest.mark.parametrize(
        "call, error, message",
        [
            (lambda p: p.turn("a", 5), TypeError, "^must be real number, not str$"),
            (lambda p: p.turn(10**400, 5), OverflowError, "^int too large to convert to float$"),
            (lambda p: p.turn(90, "x"), TypeError, "^must be real number, not str$"),
            (lambda p: p.segment(), TypeError,
             r"^segment\(\) missing required argument 'endpoint' \(pos 1\)$"),
            (lambda p: p.turn(90, 5, 0, None, None, None, 0, 10000, 1), TypeError,
             r"^turn\(\) takes at most 8 arguments \(9 given\)$"),
            (lambda p: p.turn(90, angle=90), TypeError,
             r"^argument for turn\(\) given by name \('angle'\) and position \(1\)$"),
            (lambda p: p.turn(90, 5, wrong=1), TypeError,
             f"^{unknown_keyword('turn', 'wrong')}$"),
            (lambda p: p.segment("ab"), RuntimeError, r"^Error parsing item 'endpoint\[0\]'\.$"),
            (lambda p: p.segment((10**400, 0)), RuntimeError,
             r"^Error parsing item 'endpoint\[0\]'\.$"),
            (lambda p: p.segment((1, "a")), RuntimeError,
             r"^Error parsing item 'endpoint\[1\]'\.$"),
            (lambda p: p.segment((1, 2, 3)), TypeError,
             r"^'endpoint' must be a sequence of 2 numbers\.$"),
            (lambda p: p.segment((float("nan"), 0)), ValueError,
             r"^Coordinates must be finite and within the coordinate range\.$"),
            (lambda p: p.segment((1e300, 0), width=[1]), TypeError,
             r"^Argument 'width' is not an interpolation specification\."),
        ],
    )
    def test_builder_argument_errors(self, call, error, message):
        path = Path((0, 0), 1).segment((1, 0))
        with pytest.raises(error, match=message):
            call(path)
        np.testing.assert_array_equal(path.spine(), Path((0, 0), 1).segment((1, 0)).spine())

    def test_s_bend_checks_fraction_after_profiles(self):
        with pytest.raises(TypeError, match="Argument 'width'"):
            Path((0, 0), 1).s_bend((10, 2), euler_fraction=2, width=[1])
        with pytest.raises(ValueError, match="between 0 and 1"):
            Path((0, 0), 1).s_bend((10, 2), euler_fraction=2)
        with pytest.raises(RuntimeError, match="Invalid S bend endpoint."):
            Path((0, 0), 1).s_bend((-10, 5))

    def test_bezier_needs_two_controls(self):
        with pytest.raises(ValueError, match="at least 2 points"):
            Path((0, 0), 1).bezier([(1, 1)])
        path = Path((0, 0), 1).bezier([(10, 0), (10, 5), (0, 10)])
        assert path.size == 1

    def test_parametric_arguments(self):
        with pytest.raises(TypeError, match="Argument 'gradient' must be a tuple with size 2."):
            Path((0, 0), 1).parametric(("10 * u", "0"))
        with pytest.raises(TypeError, match=r"Unable to evaluate 'position\[1\]'"):
            Path((0, 0), 1).parametric(("10 * u", None), ("10", "0"))
        path = Path((1, 1), 1).parametric(("10 * u", "u^2"), (10, "2 * u"))
        np.testing.assert_allclose(path.spine()[-1], (11, 2), atol=1e-3)
        with pytest.raises(TypeError, match="Argument 'gradient' must be None"):
            Path((0, 0), 1).parametric(veltrane.Expression("u", ["u", "0", "1", "0"]), ("1", "1"))


class TestQueries:
    def test_at_on_a_two_segment_path(self):
        path = Path((0, 0), 0.5).segment([(10, 0), (10, 6)], width=1)
        position, width, offset, gradient = path.at(0.5)
        np.testing.assert_allclose(position, (5, 0))
        assert width == pytest.approx(0.625)
        assert offset == 0
        np.testing.assert_allclose(gradient, (10, 0))
        assert path.size == 2
        np.testing.assert_allclose(path.at(2, output="position"), (10, 6))
        np.testing.assert_allclose(path.at(2, output="gradient"), (0, 6))
        with pytest.raises(RuntimeError, match=r"Invalid path position: outside range \[0, 2\]."):
            path.at(-1)
        with pytest.raises(ValueError, match="Argument 'output' must be one of"):
            path.at(1, output="curvature")

    def test_interpolate_clamps_and_shapes(self):
        path = Path((0, 0), 1).segment((10, 0))
        np.testing.assert_allclose(path.interpolate(-5, output="position"), [(0, 0)])
        np.testing.assert_allclose(path.interpolate(1e9, output="position"), [(10, 0)])
        assert path.interpolate([0, 1, 2], output="width").shape == (3,)
        positions, widths, offsets, gradients = path.interpolate([2.5])
        np.testing.assert_allclose(positions, [(2.5, 0)])
        np.testing.assert_allclose(gradients, [(1, 0)])

    def test_empty_path_vertices(self):
        path = Path((1, 2), 0.5)
        np.testing.assert_allclose(path.spine(), [(1, 2)])
        np.testing.assert_allclose(path.left_vertices(), [(1, 2.25)])
        assert path.length() == 0

    def test_length_with_and_without_offset(self):
        path = Path((0, 0), 1).turn(90, 10, offset=(1, "constant"))
        # Chords within the tolerance t of an arc of radius r are shorter by less than t / r.
        tol = veltrane.config.tolerance
        assert path.length(include_offset=False) == pytest.approx(math.pi / 2 * 10, rel=tol / 10)
        assert path.length() == pytest.approx(math.pi / 2 * 9, rel=tol / 9)

    @pytest.mark.parametrize(
        "build",
        [
            lambda: Path((0, 0), 1).segment((10, 0)),
            lambda: Path((0, 0), 1).segment([(10, 0), (10, 10), (0, 10)]),
            lambda: Path((0, 0), 1).arc(0, 135, 8),
            lambda: Path((0, 0), 1).s_bend((20, 5)),
            lambda: Path((0, 0), 1).bezier([(5, 0), (10, 10), (20, 10)]),
            lambda: Path((0, 0), 1).segment((5, 0)).arc(-90, 0, 5).s_bend((30, 6)),
            lambda: Path((0, 0), 1).turn(90, 10).segment((10, 30)),
            lambda: Path((0, 0), 1).segment((10, 0)).segment((20, 0), width=2),
        ],
        ids=["segment", "segments", "arc", "s-bend", "bezier", "segment-arc-s-bend",
             "turn-then-segment", "width-change"],
    )
    def test_length_is_the_length_of_the_spine_line(self, build):
        # The same measure taken independently: shapely's length of the spine's vertices.
        path = build()
        assert path.length(include_offset=False) == pytest.approx(
            shapely.LineString(path.spine()).length, rel=1e-9
        )

    @pytest.mark.parametrize(
        "build",
        [
            lambda: Path((0, 0), 1).turn(90, 10).segment((10, 30)),
            lambda: Path((0, 0), 1).segment((10, 0)).segment((20, 0), width=2),
            lambda: Path((0, 0), 1).segment((5, 0)).arc(-90, 0, 5).s_bend((30, 6)),
            lambda: Path((0, 0), 1).bezier([(5, 0), (10, 10), (20, 10)]),
        ],
        ids=["turn-then-segment", "width-change", "segment-arc-s-bend", "bezier"],
    )
    def test_interpolate_walks_the_spine_line(self, build):
        # Positions at distances along the path against shapely's points at the same distances
        # along the spine's vertices; the curve and its chords differ by less than 20 nm.
        path = build()
        line = shapely.LineString(path.spine())
        distances = np.linspace(0, path.length(include_offset=False), 9)
        expected = [line.interpolate(d).coords[0] for d in distances]
        np.testing.assert_allclose(path.interpolate(distances, output="position"), expected,
                                   atol=0.02)

    def test_length_with_offsets_is_the_length_of_the_centre_line(self):
        path = Path((0, 0), 1, offset=0.5).s_bend((20, 5)).s_bend((40, 0), offset=1.5)
        centre = (np.asarray(path.left_vertices()) + np.asarray(path.right_vertices())) / 2
        assert path.length() == pytest.approx(shapely.LineString(centre).length, rel=1e-4)
        assert path.length() != pytest.approx(path.length(include_offset=False), rel=1e-3)

    @pytest.mark.parametrize(
        "build, expected",
        [
            (lambda: Path((0, 0), 1).arc(0, 90, 10).segment((0, 20), relative=True),
             math.pi * 5 + 20),
            (lambda: Path((0, 0), 1).segment((10, 0)).segment((20, 0), 2), 20),
            (lambda: Path((0, 0), 1).segment((10, 0)).arc(-90, 0, 10), 10 + math.pi * 5),
        ],
        ids=["turn-then-straight", "straight-then-taper", "straight-then-turn"],
    )
    def test_length_counts_every_section(self, build, expected):
        path = build()
        spine = path.spine()
        chords = np.hypot(*np.diff(spine, axis=0).T).sum()
        assert path.length() == pytest.approx(chords, abs=1e-9)
        assert path.length() == pytest.approx(expected, rel=veltrane.config.tolerance / 10)

    def test_interpolate_reaches_the_sections_after_a_turn(self):
        path = Path((0, 0), 1).arc(0, 90, 10).segment((0, 20), relative=True)
        turn = path.length() - 20
        positions = path.interpolate([turn + 10, path.length()], output="position")
        np.testing.assert_allclose(positions, [(-10, 20), (-10, 30)], atol=2e-3)

    def test_integration_points(self):
        path = Path((0, 0), 1).segment((10, 0)).turn(90, 10)
        distances, positions, directions, curvatures, widths, offsets = path._integration_points()
        assert distances[0] == 0
        assert distances[-1] == pytest.approx(path.length())
        assert curvatures[-1] == pytest.approx(0.1)
        assert positions.shape == directions.shape == (len(distances), 2)

    def test_caps_and_origin_attributes(self):
        path = Path((0, 0), 1).segment((10, 0))
        path.caps = ("round", 0.5)
        assert path.caps == ("round", 0.5)
        with pytest.raises(ValueError, match="'caps' must be a tuple with 2 values."):
            path.caps = (1, 2, 3)
        with pytest.raises(ValueError, match=r"'caps\[0\]' must be a float or 'round'."):
            path.caps = ("x", 1)
        path.origin = (1, 2)
        np.testing.assert_allclose(path.spine()[-1], (11, 2))
        path.scale_profile = False
        assert path.scale_profile is False

    def test_equality(self):
        a = Path((0, 0), 1).segment((10, 0)).turn(45, 5)
        b = Path((0, 0), 1).segment((10, 0)).turn(45, 5)
        assert a == b
        assert a != Path((0, 0), 1).segment((10, 0)).turn(45, 6)
        assert (a == 1) is False
        assert a.updated_copy(1) == a
        assert a.updated_copy(2, constant_width=True) != a


class TestOutlineAreas:
    @pytest.mark.parametrize("width", [0.5, 2])
    def test_straight_path(self, width):
        path = Path((0, 0), width).segment((30, 10))
        area = outline(path).area
        assert area == pytest.approx(width * path.length(), abs=tolerance_area(path))
        assert path.length() == pytest.approx(math.hypot(30, 10), abs=1e-4)

    @pytest.mark.parametrize("angle, euler", [(90, 0), (-135, 0), (180, 0), (90, 0.5)])
    def test_turns(self, angle, euler):
        path = Path((0, 0), 1.5).turn(angle, 20, euler_fraction=euler)
        shape = outline(path)
        assert shape.is_valid
        assert shape.area == pytest.approx(1.5 * path.length(), abs=tolerance_area(path))
        if euler == 0:
            exact = math.radians(abs(angle)) * 20
            assert exact * (1 - veltrane.config.tolerance / 20) <= path.length() <= exact

    def test_s_bend(self):
        path = Path((0, 0), 1).s_bend((50, 10))
        assert outline(path).area == pytest.approx(path.length(), abs=tolerance_area(path))


class TestSharedMethods:
    def test_polygon_area_matches_shapely_and_width_times_length(self):
        path = Path((0, 0), 2).segment((20, 0)).turn(90, 10)
        polygon = path.to_polygon()
        oracle = shapely.Polygon(polygon.vertices)
        assert path.area() == pytest.approx(oracle.area, rel=1e-9)
        assert path.area() == pytest.approx(2 * path.length(), abs=tolerance_area(path))

    def test_round_caps_add_a_disk(self):
        flat = Path((0, 0), 2).segment((20, 0))
        round_ = Path((0, 0), 2, caps="round").segment((20, 0))
        # Half circles of radius 1 sampled to the tolerance at both ends.
        disk = round_.area() - flat.area()
        assert disk == pytest.approx(math.pi, abs=veltrane.config.tolerance * 2 * math.pi)
        assert disk < math.pi

    def test_copy_is_equal_and_independent(self):
        path = Path((0, 0), 1).segment((10, 0), width=2).turn(45, 5, euler_fraction=0.5)
        copy = path.copy()
        assert copy == path and copy is not path
        copy.translate((1, 0))
        assert copy != path
        np.testing.assert_allclose(copy.spine()[0], (1, 0))

    def test_negative_scaling_keeps_widths_positive(self):
        path = Path((0, 0), 1).segment((10, 0), width=2)
        path.scale(-2)
        assert path.at(0, output="width") == pytest.approx(2)
        assert path.at(1, output="width") == pytest.approx(4)
        assert path.area() == pytest.approx(20 * 3, rel=1e-3)

    def test_mirror_moves_offsets_to_the_other_side(self):
        path = Path((0, 0), 1, offset=1).segment((10, 0))
        path.mirror((1, 0))
        np.testing.assert_allclose(path.center()[-1], (10, -1))
