import math
import warnings

import fathom
import numpy as np
import pytest

import veltrane as vt

CORE = fathom.Medium(permittivity=2.1)
CLAD = fathom.Medium(permittivity=2.0)
C = 2.99792458e14  # micrometres per second


def fiber(vector=(0, 0, 1), limits=(-1, 1), **keywords):
    keywords.setdefault("cross_section", [(vt.Circle(0.5, (0, 0)), CORE)])
    return vt.FiberPort((1, 2, 3), vector, (4, 2), limits, **keywords)


def transforms(geometry):
    """The chain of Transformed records around a base geometry: (base, [steps from inside])."""
    steps = []
    while isinstance(geometry, fathom.Transformed):
        kwargs = geometry.kwargs
        step = {k: v for k, v in kwargs.items() if k != "geometry"}
        steps.append(step)
        geometry = kwargs["geometry"]
    return geometry, steps[::-1]


# ------------------------------------------------------------------ axis-aligned view


@pytest.mark.parametrize(
    "vector, direction, theta, phi",
    [
        ((1, 0, 0), "+", 0, 0),
        ((0, 0, -1), "-", 0, 0),
        ((0.6, 0.8, 0), "+", math.degrees(math.acos(0.8)), 0),
        ((0.6, -0.8, 0), "-", math.degrees(math.acos(0.8)), 180),
    ],
)
def test_axis_aligned_direction_and_angles(vector, direction, theta, phi):
    center, size, d, t, p, length = fiber(vector)._axis_aligned_properties()
    assert np.allclose(center, [1, 2, 3])
    assert (d, t, p) == (direction, pytest.approx(theta), pytest.approx(phi))


def test_tilted_fiber_window_projects_onto_the_axis_plane():
    # Tilted by t in the xz plane: the window's height direction tilts with the beam, so its
    # footprint on a z plane is H / cos(t) across x, W across y, and it reaches H tan(t) deep.
    t = math.radians(30)
    width, height = 4, 2
    port = vt.FiberPort((0, 0, 0), (math.sin(t), 0, math.cos(t)), (width, height), (-5, 5))
    _, size, direction, theta, phi, length = port._axis_aligned_properties()
    assert np.allclose(size, [height / math.cos(t), width, 0], atol=1e-5)
    assert length == pytest.approx(height * math.tan(t), abs=1e-5)
    assert direction == "+" and theta == pytest.approx(30)


def test_gaussian_size_is_where_the_field_falls_to_the_tolerance():
    w0, zw, tolerance, f = 2.0, 5.0, 1e-3, 2e14
    port = vt.GaussianPort((0, 0, 0), (0, 0, 1), w0, zw, field_tolerance=tolerance)
    center, size, direction, theta, phi = port._axis_aligned_properties([f, f / 2], 2.25)
    k = 2 * math.pi * f * 1.5 / C
    z_r = k * w0**2 / 2
    # The widest beam is the one of lower frequency (shorter Rayleigh range).
    z_r_low = z_r / 2
    radius = w0 * math.sqrt(1 + (zw / z_r_low) ** 2) * math.sqrt(-math.log(tolerance))
    assert np.allclose(size, [2 * radius, 2 * radius, 0], rtol=1e-9)
    assert (direction, theta, phi) == ("+", 0, 0)
    with pytest.raises(RuntimeError, match="Argument 'frequencies' cannot be empty."):
        port._axis_aligned_properties([])


# ------------------------------------------------------------------ fibre monitors and sources


def test_fiber_monitor():
    frequencies = [1.9e14, 2.0e14]
    port = fiber((0, 0, -1), num_modes=2, added_solver_modes=1, polarization="TE",
                 target_neff=1.4)
    monitor = port.to_fathom_monitor(frequencies, "out")
    assert isinstance(monitor, fathom.ModeMonitor)
    kwargs = monitor.kwargs
    assert kwargs["freqs"] is frequencies
    assert kwargs["store_fields_direction"] == "-" and kwargs["name"] == "out"
    assert kwargs["center"] == pytest.approx((1, 2, 3)) and kwargs["size"] == pytest.approx((4, 2, 0))
    assert kwargs["mode_spec"] == fathom.ModeSpec(
        num_modes=3, target_neff=1.4,
        sort_spec=fathom.ModeSortSpec(filter_key="TE_fraction", filter_reference=0.5),
        angle_theta=0.0, angle_phi=0.0, group_index_step=False, angle_rotation=False,
        precision="double",
    )


@pytest.mark.parametrize(
    "polarization, sort_spec",
    [
        ("TM", fathom.ModeSortSpec(filter_key="TM_fraction", filter_reference=0.5)),
        (None, fathom.ModeSortSpec()),
    ],
)
def test_mode_sort_spec_follows_the_polarization(polarization, sort_spec):
    monitor = fiber(polarization=polarization).to_fathom_monitor([2e14], "m")
    assert monitor.mode_spec.sort_spec == sort_spec


@pytest.mark.parametrize(
    "vector, use, expected",
    [
        ((math.sin(0.3), 0, math.cos(0.3)), True, True),
        ((math.sin(0.3), 0, math.cos(0.3)), False, False),
        ((0, 0, 1), True, False),  # not tilted
        ((0.3, 0.3, 0.9), True, False),  # tilted off the planes of the axes
    ],
)
def test_angle_rotation_only_for_tilts_in_an_axis_plane(vector, use, expected):
    spec = fiber(vector).to_fathom_monitor([2e14], "m", use_angle_rotation=use).mode_spec
    assert spec.angle_rotation is expected


def test_tilted_mode_spec_angles_are_radians():
    vector = (0, math.sin(0.2), -math.cos(0.2))
    spec = fiber(vector).to_fathom_monitor([2e14], "m").mode_spec
    _, _, _, theta, phi, _ = fiber(vector)._axis_aligned_properties()
    assert spec.angle_theta == pytest.approx(math.radians(theta))
    assert spec.angle_phi == pytest.approx(math.radians(phi))
    assert spec.angle_theta == pytest.approx(0.2)


def test_fiber_source():
    frequencies = [1.8e14, 2.2e14]
    port = fiber((1, 0, 0), num_modes=2)
    source = port.to_fathom_source(frequencies, 1, "in")
    assert isinstance(source, fathom.ModeSource)
    kwargs = source.kwargs
    assert kwargs["direction"] == "+" and kwargs["mode_index"] == 1 and kwargs["name"] == "in"
    assert kwargs["center"] == pytest.approx((1, 2, 3))
    pulse = kwargs["source_time"]
    assert pulse.factory == "from_frequency_range"
    assert (pulse.fmin, pulse.fmax) == (1.8e14, 2.2e14)
    rho = 0.4e14 / 2e14
    assert kwargs["num_freqs"] == int(1 + 5 * (1 - 1 / (8 * rho + 1)))
    assert port.to_fathom_source(frequencies).name is None


@pytest.mark.parametrize("index", [-1, 1])
def test_fiber_source_mode_index_out_of_range(index):
    with pytest.raises(ValueError, match=r"Argument 'mode_index' out of range 0 - 0\."):
        fiber().to_fathom_source([2e14], index)


@pytest.mark.parametrize(
    "call",
    [
        lambda p: p.to_fathom_monitor([], "m"),
        lambda p: p.to_fathom_source([]),
    ],
)
def test_empty_frequencies(call):
    with pytest.raises(RuntimeError, match="Argument 'frequencies' cannot be empty."):
        call(fiber())


def test_source_frequencies_must_be_positive():
    with pytest.raises(ValueError, match="Frequencies must be positive."):
        fiber().to_fathom_source([2e14, 0])


# ------------------------------------------------------------------ fibre structures


def test_structures_along_x_are_turned_onto_the_axis():
    structures = fiber((1, 0, 0)).to_fathom_structures()
    [structure] = structures
    assert isinstance(structure, fathom.Structure) and structure.medium is CORE
    base, steps = transforms(structure.geometry)
    assert isinstance(base, fathom.Cylinder)
    assert steps == [
        {"rotation": (pytest.approx(math.pi / 2), 0)},
        {"rotation": (pytest.approx(math.pi / 2), 2)},
        {"translation": pytest.approx((1, 2, 3))},
    ]


def test_structures_along_z_are_turned_half_round():
    # -vy is a negative zero, so atan2 gives 180 degrees.
    [structure] = fiber((0, 0, 1)).to_fathom_structures()
    _, steps = transforms(structure.geometry)
    assert steps == [{"rotation": (pytest.approx(math.pi), 2)}, {"translation": pytest.approx((1, 2, 3))}]


def test_structures_extrude_between_the_limits():
    port = vt.FiberPort((0, 0, 0), (0, 0, 1), (4, 2), (-2, 6),
                        [(vt.Rectangle((0, 0), (1, 2)), CORE), (vt.Circle(1, (0, 0)), CLAD)])
    first, second = port.to_fathom_structures()
    box, _ = transforms(first.geometry)
    assert isinstance(box, fathom.Box) and box.size == (1, 2, 8)
    cylinder, _ = transforms(second.geometry)
    assert cylinder.length == 8 and cylinder.radius == 1 and second.medium is CLAD


def test_structures_of_a_port_without_cross_section():
    assert fiber(cross_section=[]).to_fathom_structures() == []


def test_tilted_port_with_short_limits_warns_and_still_builds():
    t = math.radians(40)
    port = fiber((math.sin(t), 0, math.cos(t)), limits=(-0.1, 10),
                 cross_section=[(vt.Circle(0.5, (0, 0)), CORE), (vt.Circle(2, (0, 0)), CLAD)])
    with pytest.warns(RuntimeWarning, match="lower extrusion limit is too high") as record:
        structures = port.to_fathom_structures()
    assert len(structures) == 2
    assert not any("upper extrusion limit" in str(w.message) for w in record)


def test_structure_warning_as_error_stops_the_conversion():
    t = math.radians(40)
    port = fiber((math.sin(t), 0, math.cos(t)), limits=(-10, 0.1))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="upper extrusion limit is too small"):
            port.to_fathom_structures()


# ------------------------------------------------------------------ mode solver


@pytest.fixture
def technology():
    optical = fathom.Medium(permittivity=1.44)
    electrical = fathom.Medium(permittivity=3.9)
    return vt.Technology("T", "1", {}, [], {}, {"optical": optical, "electrical": electrical})


def test_mode_solver(technology):
    frequencies = [1.9e14, 2.1e14]
    port = fiber((0, 1, 0), added_solver_modes=2)
    solver = port.to_fathom_mode_solver(frequencies, 12, True, technology)
    assert isinstance(solver, fathom.plugins.mode.ModeSolver)
    kwargs = solver.kwargs
    assert kwargs["freqs"] is frequencies and kwargs["direction"] == "+"
    assert kwargs["mode_spec"].group_index_step is True and kwargs["mode_spec"].num_modes == 3
    _, size, *_ = port._axis_aligned_properties()
    plane = kwargs["plane"]
    assert isinstance(plane, fathom.Box) and plane.size == tuple(size)
    assert plane.center == pytest.approx((1, 2, 3))
    simulation = kwargs["simulation"]
    assert simulation.medium is technology.background_medium["optical"]
    assert simulation.run_time == 1e-12 and simulation.center == pytest.approx((1, 2, 3))
    assert simulation.size == pytest.approx((size[0], (size[0] + size[2]) / 2, size[2]))
    assert simulation.grid_spec == fathom.GridSpec.auto(
        wavelength=C / 2.1e14, min_steps_per_wvl=12.0, min_steps_per_sim_size=12.0
    )
    assert simulation.structures == port.to_fathom_structures()


def test_mode_solver_takes_the_electrical_background_below_6_thz(technology):
    solver = fiber().to_fathom_mode_solver([5e12, 2e14], technology=technology)
    assert solver.simulation.medium is technology.background_medium["electrical"]
    refinement = vt.config.default_mesh_refinement
    assert solver.simulation.grid_spec.min_steps_per_wvl == refinement


def test_mode_solver_defaults_to_the_default_technology(technology):
    vt.config.default_technology = technology
    solver = fiber().to_fathom_mode_solver([2e14])
    assert solver.simulation.medium is technology.background_medium["optical"]


def test_mode_solver_refusals(technology):
    with pytest.raises(ValueError, match="At least 1 frequency value required."):
        fiber().to_fathom_mode_solver([], technology=technology)
    with pytest.raises(TypeError, match="Argument 'technology' must be a Technology instance."):
        fiber().to_fathom_mode_solver([2e14], technology="basic")
    with pytest.raises(ValueError, match="Frequencies must be positive."):
        fiber().to_fathom_mode_solver([2e14, -1], technology=technology)
    with pytest.raises(ValueError, match="Argument 'mesh_refinement' must be positive."):
        fiber().to_fathom_mode_solver([2e14], -3, technology=technology)
    without = vt.Technology("T", "1", {}, [], {}, {"electrical": CLAD})
    with pytest.raises(RuntimeError, match="Missing base model."):
        fiber().to_fathom_mode_solver([2e14], technology=without)


# ------------------------------------------------------------------ Gaussian monitors and sources


@pytest.mark.parametrize("vector, distance", [((0, 0, -1), 2), ((0, 0, 1), -2)])
def test_gaussian_waist_distance(vector, distance):
    port = vt.GaussianPort((0, 0, 0), vector, 3, 2, 30)
    monitor = port.to_fathom_monitor([2e14], "g")
    source = port.to_fathom_source([2e14], "s")
    for record in (monitor, source):
        assert record.waist_distance == pytest.approx(distance)
        assert record.waist_radius == pytest.approx(3)
        assert record.pol_angle == pytest.approx(math.radians(30))


def test_gaussian_monitor_and_source_keywords():
    frequencies = [1.9e14, 2.0e14]
    port = vt.GaussianPort((1, 0, 2), (0.8, 0, -0.6), 2.5)
    center, size, direction, theta, phi = port._axis_aligned_properties(frequencies, 2.0)
    monitor = port.to_fathom_monitor(frequencies, "g", 2.0)
    assert isinstance(monitor, fathom.GaussianOverlapMonitor)
    assert monitor.freqs is frequencies and monitor.name == "g"
    assert monitor.center == (1, 0, 2) and monitor.size == pytest.approx(tuple(size))
    assert monitor.angle_theta == pytest.approx(math.radians(theta))
    assert monitor.angle_phi == pytest.approx(math.radians(phi))
    source = port.to_fathom_source(frequencies, medium=2.0)
    assert isinstance(source, fathom.GaussianBeam)
    assert source.direction == direction == "+" and source.name is None
    assert source.source_time.factory == "from_frequency_range"
    assert isinstance(source.num_freqs, int) and source.num_freqs >= 1


def test_gaussian_medium_sets_the_size():
    port = vt.GaussianPort((0, 0, 0), (0, 0, 1), 1, 10)
    wide = port.to_fathom_monitor([2e14], "g").size
    narrow = port.to_fathom_monitor([2e14], "g", fathom.Medium(permittivity=4)).size
    assert narrow[0] < wide[0]


def test_gaussian_conversions_refuse_empty_frequencies():
    port = vt.GaussianPort((0, 0, 0), (0, 0, 1), 1)
    with pytest.raises(RuntimeError, match="Argument 'frequencies' cannot be empty."):
        port.to_fathom_monitor([], "g")
    with pytest.raises(RuntimeError, match="Argument 'frequencies' cannot be empty."):
        port.to_fathom_source([])


def test_cross_section_geometries_by_structure_kind():
    ring = vt.Circle((2, 2), (0, 0), inner_radius=(1, 1))
    frame = vt.Polygon([(-3, -3), (3, -3), (3, 3), (-3, 3)], holes=[[(-1, -1), (1, -1), (1, 1)]])
    turned = vt.Rectangle(center=(1, 0), size=(2, 1), rotation=30)
    port = vt.FiberPort((0, 0, 0), (0, 0, 1), (8, 8), (-1, 3),
                        [(ring, CORE), (frame, CORE), (turned, CORE)])
    ring_geometry, frame_geometry, turned_geometry = (
        transforms(s.geometry)[0] for s in port.to_fathom_structures()
    )
    assert isinstance(ring_geometry, fathom.ClipOperation)
    assert ring_geometry.operation == "difference"
    assert (ring_geometry.geometry_a.radius, ring_geometry.geometry_b.radius) == (2, 1)
    assert ring_geometry.geometry_a.center == pytest.approx((0, 0, 1))
    assert isinstance(frame_geometry, fathom.ClipOperation)
    outer, hole = frame_geometry.geometry_a, frame_geometry.geometry_b
    assert isinstance(outer, fathom.ComplexPolySlabBase) and outer.slab_bounds == (-1, 3)
    assert len(outer.vertices) == 4 and len(hole.vertices) == 3
    # A turned rectangle is made at the origin, turned about z and moved to its center.
    steps = transforms(port.to_fathom_structures()[2].geometry)[1]
    assert steps[:2] == [{"rotation": (pytest.approx(math.radians(30)), 2)},
                         {"translation": pytest.approx((1, 0, 1))}]
    assert turned_geometry.center == (0, 0, 0) and turned_geometry.size == pytest.approx((2, 1, 4))
