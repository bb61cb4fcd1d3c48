"""Planar ports and port specifications as simulation objects: mode sources, monitors, mode
solvers and impedance calculators, checked by the keywords the simulation package receives."""

import math
import warnings

import fathom
import numpy as np
import pytest

import veltrane as vt
from veltrane import extension

C = 2.99792458e14  # micrometres per second
ONE_D = (
    "Port specification must have different lower and upper 'limits' to represent a 2D "
    "cross-section. Mode solving for 1D ports is not supported."
)
NO_PATHS = (
    "At least one of 'voltage_path' or 'current_path' must be specified in the electrical "
    "PortSpec to export an impedance calculator. Fully automatic impedance calculation will be "
    "available in a future release."
)
SQUARE = [(-1, -1), (1, -1), (1, 1), (-1, 1)]  # counter-clockwise in (u, z)


def optical_spec(**keywords):
    keywords.setdefault("path_profiles", [(0.5, 0, (1, 0))])
    return vt.PortSpec("wg", 0.5, (-0.1, 0.2), **keywords)


def electrical_spec(voltage_path=None, current_path=None, **keywords):
    if voltage_path is None and current_path is None:
        voltage_path = []
    return vt.PortSpec("line", 4, (-1, 2), voltage_path=voltage_path, current_path=current_path,
                       **keywords)


def mode_spec(**changes):
    keywords = dict(
        num_modes=1, target_neff=1.0, sort_spec=fathom.ModeSortSpec(), angle_theta=0.0,
        angle_phi=0.0, bend_axis=1, bend_radius=None, num_pml=(0, 0), group_index_step=False,
        angle_rotation=False, precision="double",
    )  # fmt: skip
    keywords.update(changes)
    return fathom.ModeSpec(**keywords)


# ------------------------------------------------------------------ axis-aligned properties


@pytest.mark.parametrize(
    "direction, center, size, sense, theta, phi",
    [
        (0, (1, 2, 0.05), (0, 0.5, 0.3), "+", 0, 0),
        (180, (1, 2, 0.05), (0, 0.5, 0.3), "-", 0, 0),
        # Untilted y planes report the azimuth 180.
        (90, (1, 2, 0.05), (0.5, 0, 0.3), "+", 0, 180),
        (270, (1, 2, 0.05), (0.5, 0, 0.3), "-", 0, 180),
        (-90, (1, 2, 0.05), (0.5, 0, 0.3), "-", 0, 180),
        (30, (1, 2, 0.05), (0, 0.5 / math.cos(math.radians(30)), 0.3), "+", 30, 0),
        (-30, (1, 2, 0.05), (0, 0.5 / math.cos(math.radians(30)), 0.3), "+", 30, 180),
        (150, (1, 2, 0.05), (0, 0.5 / math.cos(math.radians(30)), 0.3), "-", 30, 180),
        (120, (1, 2, 0.05), (0.5 / math.cos(math.radians(30)), 0, 0.3), "+", 30, 180),
        (45, (1, 2, 0.05), (0, 0.5 * math.sqrt(2), 0.3), "+", 45, 0),  # ties go to x
    ],
)
def test_axis_aligned_properties(direction, center, size, sense, theta, phi):
    port = vt.Port((1, 2), direction, optical_spec())
    got_center, got_size, got_sense, got_theta, got_phi = port._axis_aligned_properties()
    assert got_center.dtype == np.float64 and got_center.shape == (3,)
    assert np.allclose(got_center, center, atol=1e-12)
    # The size across is a whole number of database units.
    assert np.allclose(got_size, size, atol=0.5e-5)
    assert (got_sense, got_theta, got_phi) == (sense, pytest.approx(theta), pytest.approx(phi))


def test_axis_aligned_vertical_centre_rounds_the_sum_up():
    # (−0.00001 + 0.00002 + 0.00001) / 2 in database units is 1, not 0.5.
    spec = vt.PortSpec("thin", 1, (-0.00001, 0.00002))
    center, size, *_ = vt.Port((0, 0), 0, spec)._axis_aligned_properties()
    assert center[2] == pytest.approx(0.00001) and size[2] == pytest.approx(0.00003)


# ------------------------------------------------------------------ mode specification


def test_monitor_keywords():
    frequencies = [1.9e14, 2.0e14]
    spec = optical_spec(num_modes=2, added_solver_modes=3, polarization="TE", target_neff=2.4)
    monitor = vt.Port((1, 2), 180, spec).to_fathom_monitor(frequencies, "out")
    assert isinstance(monitor, fathom.ModeMonitor)
    assert monitor.kwargs.keys() == {"freqs", "mode_spec", "store_fields_direction", "center",
                                     "size", "name"}
    assert monitor.freqs is frequencies and monitor.name == "out"
    assert monitor.store_fields_direction == "-"
    assert monitor.center == pytest.approx((1, 2, 0.05))
    assert monitor.size == pytest.approx((0, 0.5, 0.3))
    assert monitor.mode_spec == mode_spec(
        num_modes=5, target_neff=2.4,
        sort_spec=fathom.ModeSortSpec(filter_key="TE_fraction", filter_reference=0.5),
    )  # fmt: skip


@pytest.mark.parametrize(
    "polarization, sort_spec",
    [
        ("TM", fathom.ModeSortSpec(filter_key="TM_fraction", filter_reference=0.5)),
        (None, fathom.ModeSortSpec()),
    ],
)
def test_sort_spec_follows_the_polarization(polarization, sort_spec):
    port = vt.Port((0, 0), 0, optical_spec(polarization=polarization))
    assert port.to_fathom_monitor([2e14], "m").mode_spec.sort_spec == sort_spec


@pytest.mark.parametrize(
    "direction, radius",
    [(0, -10), (180, 10), (90, 10), (270, -10), (30, -10)],
)
def test_bent_port_radius_sign_follows_the_plane(direction, radius):
    port = vt.Port((0, 0), direction, optical_spec(), bend_radius=10)
    spec = port.to_fathom_monitor([2e14], "m").mode_spec
    assert spec.bend_radius == pytest.approx(radius)
    assert spec.num_pml == (12, 12) and spec.bend_axis == 1
    # A left turn and a right turn on the same plane have opposite radii.
    other = vt.Port((0, 0), direction, optical_spec(), bend_radius=-10)
    assert other.to_fathom_monitor([2e14], "m").mode_spec.bend_radius == pytest.approx(-radius)


@pytest.mark.parametrize(
    "direction, use, rotation",
    [(30, True, True), (-30, True, True), (30, False, False), (0, True, False),
     (90, True, False), (180, True, False), (270, True, False), (360, True, False)],
)  # fmt: skip
def test_angle_rotation_only_for_tilted_ports(direction, use, rotation):
    port = vt.Port((0, 0), direction, optical_spec())
    for record in (port.to_fathom_monitor([2e14], "m", use),
                   port.to_fathom_source([2e14], use_angle_rotation=use),
                   port.to_fathom_mode_solver([2e14], use_angle_rotation=use,
                                              technology=simple_technology())):
        assert record.mode_spec.angle_rotation is rotation


def test_tilted_mode_spec_angles_are_radians():
    spec = vt.Port((0, 0), -30, optical_spec()).to_fathom_monitor([2e14], "m").mode_spec
    assert spec.angle_theta == pytest.approx(math.pi / 6)
    assert spec.angle_phi == pytest.approx(math.pi)


# ------------------------------------------------------------------ sources


def test_source_keywords():
    frequencies = [1.8e14, 2.2e14]
    port = vt.Port((1, 2), 90, optical_spec(num_modes=3))
    source = port.to_fathom_source(frequencies, 2, "in")
    assert isinstance(source, fathom.ModeSource)
    assert source.kwargs.keys() == {"mode_spec", "source_time", "center", "size", "direction",
                                    "mode_index", "num_freqs", "name"}
    assert (source.direction, source.mode_index, source.name) == ("+", 2, "in")
    assert source.center == pytest.approx((1, 2, 0.05))
    assert source.size == pytest.approx((0.5, 0, 0.3))
    assert source.mode_spec == mode_spec(num_modes=3, angle_phi=pytest.approx(math.pi))
    assert source.source_time == fathom.GaussianPulse.from_frequency_range(fmin=1.8e14,
                                                                          fmax=2.2e14)
    assert source.num_freqs == 4
    assert port.to_fathom_source(frequencies).name is None


@pytest.mark.parametrize(
    "frequencies, count",
    [
        ([2e14], 1),
        ([1.8e14, 2.2e14], 4),
        ([1e14, 3e14], 5),
        ([3e14, 1e14, 2e14], 5),
        ([1e13, 1e15], 5),
        ([1e9], 1),
        ([1e9, 3e9], 2),
        ([1e9, 1e10], 3),
        ([1e12, 2e14], 3),  # one frequency below 6 THz makes the range electrical
        # Denormal and huge frequencies: the centre of the range neither vanishes nor overflows.
        ([5e-324], 1),
        ([5e-324, 1.5e-323], 2),
        ([1e308, 1.7e308], 5),
    ],
)
def test_source_frequency_count(frequencies, count):
    port = vt.Port((0, 0), 0, optical_spec())
    assert port.to_fathom_source(frequencies).num_freqs == count


@pytest.mark.parametrize("modes, index, top", [(1, 1, 0), (1, -1, 0), (3, 3, 2)])
def test_source_mode_index_out_of_range(modes, index, top):
    port = vt.Port((0, 0), 0, optical_spec(num_modes=modes, added_solver_modes=2))
    with pytest.raises(ValueError, match=rf"Argument 'mode_index' out of range 0 - {top}\."):
        port.to_fathom_source([2e14], index)


@pytest.mark.parametrize(
    "call",
    [lambda p: p.to_fathom_source([]), lambda p: p.to_fathom_monitor([], "m")],
)
def test_empty_frequencies(call):
    with pytest.raises(RuntimeError, match="Argument 'frequencies' cannot be empty."):
        call(vt.Port((0, 0), 0, optical_spec()))


# ------------------------------------------------------------------ one-dimensional ports


@pytest.mark.parametrize(
    "call",
    [
        lambda p: p.to_fathom_source([2e14]),
        lambda p: p.to_fathom_monitor([2e14], "m"),
        lambda p: p.to_fathom_mode_solver([2e14]),
        # The limits are checked before the arguments.
        lambda p: p.to_fathom_source(),
        lambda p: p.to_fathom_monitor([], "m"),
        lambda p: p.to_fathom_mode_solver([], technology="none"),
        lambda p: p.spec.to_fathom([2e14]),
        lambda p: p.spec.to_fathom(),
    ],
)
def test_one_dimensional_ports_cannot_be_mode_solved(call):
    port = vt.Port((0, 0), 0, vt.PortSpec("flat", 1, (0.5, 0.5)))
    with pytest.raises(RuntimeError, match=ONE_D):
        call(port)


# ------------------------------------------------------------------ mode solvers

CORE = fathom.Medium(permittivity=12.0)
SLAB = fathom.Medium(permittivity=11.0)
OXIDE = fathom.Medium(permittivity=2.1)
METAL = fathom.LossyMetalMedium(conductivity=40.0)
AIR = fathom.Medium(permittivity=1.0)


def simple_technology():
    extrusions = [
        vt.ExtrusionSpec(vt.MaskSpec((1, 0)), CORE, (0, 0.2)),
        vt.ExtrusionSpec(vt.MaskSpec((2, 0)), SLAB, (0, 0.05)),
        vt.ExtrusionSpec(vt.MaskSpec((3, 0)), {"optical": CORE, "electrical": METAL}, (1, 1.5)),
        vt.ExtrusionSpec(vt.MaskSpec((4, 0)), CORE, (5, 6)),  # above every port here
    ]
    return vt.Technology("T", "1", {}, extrusions, {}, {"optical": OXIDE, "electrical": AIR})


def rib_spec(**keywords):
    profiles = [(0.5, 0, (1, 0)), (3, 0, (2, 0)), (1, 0, (4, 0))]
    return vt.PortSpec("rib", 2, (-0.5, 0.7), path_profiles=profiles, **keywords)


def z_range(solid):
    if isinstance(solid, vt.Extruded):
        assert solid.axis == "z"
        return solid.limits
    return solid.vertices[:, 2].min(), solid.vertices[:, 2].max()


def expected_structures(port, technology, tolerance, classification):
    """The port's waveguide drawn and extruded through the public API, filtered by its limits."""
    component = vt.Component("oracle", technology=technology)
    component.add_port(port.copy())
    length = 4 * port.spec.width
    angle = math.radians(port.input_direction)
    end = (port.center[0] + length * math.cos(angle), port.center[1] + length * math.sin(angle))
    for width, offset, layer in port.spec.path_profiles_list():
        component.add(layer, vt.Path(port.center, width, offset).segment(end))
    lower, upper = port.spec.limits
    solids = component.extrude(length, extrusion_tolerance=tolerance,
                               classification=classification)
    structures = []
    for solid in solids:
        zmin, zmax = z_range(solid)
        if zmin <= upper and zmax >= lower:
            structures.append(solid.to_fathom())
    return structures


def test_optical_mode_solver():
    technology = simple_technology()
    frequencies = [1.5e14, 2.0e14]
    port = vt.Port((3, -1), 90, rib_spec(num_modes=2, added_solver_modes=1), bend_radius=20)
    solver = port.to_fathom_mode_solver(frequencies, 8, True, technology)
    assert isinstance(solver, fathom.plugins.mode.ModeSolver)
    assert solver.kwargs.keys() == {"simulation", "plane", "freqs", "mode_spec", "direction"}
    assert solver.freqs is frequencies and solver.direction == "+"
    assert solver.mode_spec == mode_spec(
        num_modes=3, angle_phi=pytest.approx(math.pi), bend_radius=pytest.approx(20),
        num_pml=(12, 12), group_index_step=True,
    )  # fmt: skip
    assert solver.plane == fathom.Box(center=pytest.approx((3, -1, 0.1)),
                                      size=pytest.approx((2, 0, 1.2)))
    simulation = solver.simulation
    assert simulation.kwargs.keys() == {"structures", "medium", "grid_spec", "center", "size",
                                        "boundary_spec", "run_time"}
    assert simulation.medium is OXIDE and simulation.run_time == 1e-12
    assert simulation.boundary_spec == fathom.BoundarySpec.all_sides(fathom.Periodic())
    assert simulation.center == pytest.approx((3, -1, 0.1))
    # Along the axis, half the smaller of the plane's sides.
    assert simulation.size == pytest.approx((2, 0.6, 1.2))
    assert simulation.grid_spec == fathom.GridSpec.auto(
        wavelength=C / 2e14, max_scale=1.4, min_steps_per_wvl=8.0, min_steps_per_sim_size=8.0,
        layer_refinement_specs=(),
    )  # fmt: skip
    tolerance = C / 2e14 / 8
    structures = expected_structures(port, technology, tolerance, "optical")
    # Core and slab; the layer above the port's limits is left out.
    assert [s.medium for s in structures] == [CORE, SLAB]
    assert simulation.structures == structures


def test_mode_solver_defaults_take_the_configuration():
    technology = simple_technology()
    vt.config.default_technology = technology
    port = vt.Port((0, 0), 0, rib_spec())
    solver = port.to_fathom_mode_solver([2e14])
    refinement = vt.config.default_mesh_refinement
    assert solver.simulation.grid_spec.min_steps_per_wvl == refinement
    assert solver.mode_spec.group_index_step is False
    assert solver.simulation.medium is OXIDE
    assert solver.simulation.structures == expected_structures(
        port, technology, C / 2e14 / refinement, "optical")


def test_electrical_frequencies_switch_media_but_not_refinements():
    # An optical specification solved below 6 THz: electrical media and background, but no
    # layer refinements and the optical maximum scale.
    technology = simple_technology()
    port = vt.Port((0, 0), 0, vt.PortSpec("both", 2, (-0.5, 1.7),
                                          path_profiles=[(0.5, 0, (1, 0)), (1, 0, (3, 0))]))
    solver = port.to_fathom_mode_solver([1e9, 5e12], 10, technology=technology)
    simulation = solver.simulation
    assert simulation.medium is AIR
    assert [s.medium for s in simulation.structures] == [CORE, METAL]
    tolerance = min(vt.config.tolerance, 0.05) / 10
    assert simulation.structures == expected_structures(port, technology, tolerance,
                                                        "electrical")
    assert simulation.grid_spec.layer_refinement_specs == ()
    assert simulation.grid_spec.max_scale == 1.4
    assert simulation.grid_spec.wavelength == pytest.approx(C / 5e12)
    optical = port.to_fathom_mode_solver([6e12], 10, technology=technology).simulation
    assert optical.medium is OXIDE
    assert [s.medium for s in optical.structures] == [CORE, CORE]


def test_electrical_specification_refines_its_layers_thickest_first():
    technology = simple_technology()
    spec = vt.PortSpec("line", 2, (-0.5, 1.7), voltage_path=[(0, 0.2), (0, 1)],
                       path_profiles=[(0.5, 0, (1, 0)), (3, 0, (2, 0)), (1, 0, (3, 0))])
    refinement = 15.0
    for frequencies, classification in (([2e14], "optical"), ([1e10], "electrical")):
        solver = vt.Port((0, 0), 0, spec).to_fathom_mode_solver(frequencies, refinement,
                                                               technology=technology)
        extrusions = technology.extrusion_specs
        # Thicknesses 0.5 (metal), 0.2 (core), 0.05 (slab).
        thickest_first = [extrusions[2], extrusions[0], extrusions[1]]
        steps = extension._layer_steps_from_refinement(refinement)
        expected = tuple(extension._make_layer_refinement_spec(e, steps, "electrical")
                         for e in thickest_first)
        grid_spec = solver.simulation.grid_spec
        assert grid_spec.layer_refinement_specs == expected, classification
        assert grid_spec.max_scale == extension._auto_scale_from_refinement(refinement)


def test_mode_solver_refusals():
    technology = simple_technology()
    port = vt.Port((0, 0), 0, rib_spec())
    with pytest.raises(ValueError, match="At least 1 frequency value required."):
        port.to_fathom_mode_solver([], technology=technology)
    with pytest.raises(TypeError, match="Argument 'technology' must be a Technology instance."):
        port.to_fathom_mode_solver([2e14], technology="T")
    with pytest.raises(ValueError, match="Frequencies must be positive."):
        port.to_fathom_mode_solver([2e14, 0], technology=technology)
    with pytest.raises(ValueError, match="Argument 'mesh_refinement' must be positive."):
        port.to_fathom_mode_solver([2e14], 0, technology=technology)
    with pytest.raises(ValueError, match="Argument 'mesh_refinement' must be positive."):
        port.to_fathom_mode_solver([2e14], float("nan"), technology=technology)
    # The simulation needs a background medium for the frequencies' classification.
    without = vt.Technology("T", "1", {}, technology.extrusion_specs, {}, {"electrical": AIR})
    with pytest.raises(RuntimeError, match="Missing base model."):
        port.to_fathom_mode_solver([2e14], technology=without)


def test_port_spec_to_fathom_is_the_solver_of_a_port_at_the_origin():
    technology = simple_technology()
    spec = rib_spec()
    solver = spec.to_fathom([1.9e14, 2e14], 12, True, technology, use_angle_rotation=True)
    port = vt.Port((0, 0), 0, spec)
    assert solver == port.to_fathom_mode_solver([1.9e14, 2e14], 12, True, technology, True)
    assert solver.plane.center == pytest.approx((0, 0, 0.1))
    with pytest.raises(ValueError, match="At least 1 frequency value required."):
        spec.to_fathom([], technology=technology)
    with pytest.raises(TypeError, match=r"to_fathom_mode_solver\(\) missing required argument"):
        spec.to_fathom()


# ------------------------------------------------------------------ impedance calculators


def calculator(direction, center=(0, 0), inverted=False, **paths):
    port = vt.Port(center, direction, electrical_spec(**paths), inverted=inverted)
    return port.to_fathom_impedance_calculator()


@pytest.mark.parametrize(
    "direction, path, sign",
    [
        (0, [(0, 0), (0, 1)], "+"),
        (0, [(0, 1), (0, 0)], "-"),
        (180, [(0, 0), (0, 1)], "-"),
        (180, [(0, 1), (0, 0)], "+"),
        (90, [(0, 0), (0, 1)], "-"),
        (270, [(0, 0), (0, 1)], "+"),
    ],
)
def test_vertical_voltage_path(direction, path, sign):
    result = calculator(direction, voltage_path=path)
    assert isinstance(result, fathom.ImpedanceCalculator) and result.current_integral is None
    voltage = result.voltage_integral
    assert voltage == fathom.AxisAlignedVoltageIntegral(
        center=pytest.approx((0, 0, 0.5)), size=(0, 0, 1), sign=sign,
        extrapolate_to_endpoints=True, snap_path_to_grid=True,
    )  # fmt: skip


@pytest.mark.parametrize(
    "direction, center, size, sign",
    [
        # u runs along +y, −y, −x, +x for the four directions.
        (0, (3, 5.5, 0.5), (0, 3, 0), "+"),
        (180, (3, 2.5, 0.5), (0, 3, 0), "-"),
        (90, (1.5, 4, 0.5), (3, 0, 0), "-"),
        (270, (4.5, 4, 0.5), (3, 0, 0), "+"),
    ],
)
def test_horizontal_voltage_path_runs_across_the_port(direction, center, size, sign):
    result = calculator(direction, (3, 4), voltage_path=[(0, 0.5), (3, 0.5)])
    voltage = result.voltage_integral
    assert isinstance(voltage, fathom.AxisAlignedVoltageIntegral)
    assert voltage.center == pytest.approx(center) and voltage.size == pytest.approx(size)
    assert voltage.sign == sign


def test_oblique_voltage_path_is_stretched_across():
    result = calculator(30, voltage_path=[(-1, 0.5), (1, 0.5)])
    voltage = result.voltage_integral
    stretch = 1 / math.cos(math.radians(30))
    assert voltage.center == pytest.approx((0, 0, 0.5))
    assert voltage.size == pytest.approx((0, 2 * stretch, 0))
    assert voltage.sign == "+"


@pytest.mark.parametrize("direction, axis, scale", [(0, 0, 1), (90, 1, -1), (180, 0, -1),
                                                    (270, 1, 1), (-30, 0, 2 / math.sqrt(3))])
def test_custom_voltage_path(direction, axis, scale):
    path = [(0, 0), (1, 0.5), (2, 2)]
    voltage = calculator(direction, (3, 4), voltage_path=path).voltage_integral
    assert isinstance(voltage, fathom.Custom2DVoltageIntegral)
    assert voltage.kwargs.keys() == {"axis", "position", "vertices"}
    across, along = ((4, 3) if axis == 0 else (3, 4))
    assert voltage.axis == axis and voltage.position == pytest.approx(along)
    vertices = voltage.vertices
    assert vertices.dtype == np.float64
    assert np.allclose(vertices, [(across + u * scale, z) for u, z in path])


@pytest.mark.parametrize(
    "direction, path, sign",
    [
        (0, SQUARE, "+"),
        (0, SQUARE[::-1], "-"),
        (180, SQUARE, "-"),
        (180, SQUARE[::-1], "+"),
        (90, SQUARE, "+"),
        (270, SQUARE, "-"),
    ],
)
def test_rectangular_current_path(direction, path, sign):
    result = calculator(direction, (3, 4), current_path=[(u, z + 1) for u, z in path])
    assert result.voltage_integral is None
    center = (3, 4, 1)
    size = (0, 2, 2) if direction in (0, 180) else (2, 0, 2)
    assert result.current_integral == fathom.AxisAlignedCurrentIntegral(
        center=pytest.approx(center), size=pytest.approx(size), sign=sign,
        snap_contour_to_grid=True,
    )  # fmt: skip


def test_rectangle_structure_as_current_path():
    rectangle = vt.Rectangle((-1, 0), (2, 1))
    current = calculator(0, current_path=rectangle).current_integral
    assert isinstance(current, fathom.AxisAlignedCurrentIntegral)
    assert current.center == pytest.approx((0, 0.5, 0.5))
    assert current.size == pytest.approx((0, 3, 1))


@pytest.mark.parametrize(
    "path, rows",
    [
        ([(0, 0), (2, 0), (0, 1)], 4),  # closed by repeating the first point
        ([(0, 0), (2, 0), (0, 1), (0, 0)], 4),  # already closed
        ([(0, 0), (2, 0), (2, 1), (1, 2), (0, 1)], 6),
    ],
)
def test_custom_current_path_is_closed(path, rows):
    current = calculator(180, (3, 4), current_path=path).current_integral
    assert isinstance(current, fathom.Custom2DCurrentIntegral)
    assert current.axis == 0 and current.position == pytest.approx(3)
    assert current.vertices.shape == (rows, 2)
    assert np.allclose(current.vertices[0], current.vertices[-1])
    assert np.allclose(current.vertices[: len(path)], [(4 - u, z) for u, z in path])


def test_both_integrals_and_passed_options():
    spec = electrical_spec(voltage_path=[(0, 0), (0, 1)], current_path=SQUARE)
    port = vt.Port((0, 0), 0, spec)
    extrapolate, snap = object(), "no"
    result = port.to_fathom_impedance_calculator(extrapolate, snap_to_grid=snap)
    assert result.voltage_integral.extrapolate_to_endpoints is extrapolate
    assert result.voltage_integral.snap_path_to_grid is snap
    assert result.current_integral.snap_contour_to_grid is snap
    assert spec.to_fathom_impedance_calculator(extrapolate, snap) == result


def test_inverted_port_mirrors_its_paths():
    # The waveguide of an inverted port is drawn with mirrored offsets; its integrals follow,
    # as they do for the port of the inverted specification.
    paths = {"voltage_path": [(0, 0.5), (2, 0.5)],
             "current_path": [(1, 0), (3, 0), (3, 1), (2, 2)]}
    spec = electrical_spec(path_profiles=[(1, 0, (3, 0)), (1, 2, (3, 0))], **paths)
    inverted = vt.Port((0, 0), 0, spec, inverted=True).to_fathom_impedance_calculator()
    assert inverted == vt.Port((0, 0), 0, spec.inverted()).to_fathom_impedance_calculator()
    voltage = inverted.voltage_integral
    assert voltage.center == pytest.approx((0, -1, 0.5)) and voltage.sign == "-"
    assert np.allclose(inverted.current_integral.vertices[:, 0], [-1, -3, -3, -2, -1])
    assert spec.voltage_path.tolist() == [[0, 0.5], [2, 0.5]]  # the PortSpec itself is unchanged
    # A symmetric cross-section is the same either way round, and so are its integrals.
    symmetric = electrical_spec(path_profiles=[(1, 0, (3, 0))], **paths)
    assert symmetric.inverted() is symmetric
    assert (vt.Port((0, 0), 0, symmetric, inverted=True).to_fathom_impedance_calculator()
            == vt.Port((0, 0), 0, symmetric).to_fathom_impedance_calculator())


@pytest.mark.parametrize(
    "paths, voltage, current, message",
    [
        ({"voltage_path": [(0, 0)], "current_path": SQUARE}, False, True,
         "Voltage integral path must have at least 2 vertices to be valid."),
        ({"voltage_path": [(0, 0), (0, 1)], "current_path": [(0, 0), (1, 1)]}, True, False,
         "Current integral path must have at least 3 vertices to be valid."),
        ({"voltage_path": [(0, 0), (0, 1)], "current_path": [(0, 0)]}, True, False,
         "Current integral path must have at least 3 vertices to be valid."),
    ],
)  # fmt: skip
def test_short_paths_warn_and_are_left_out(paths, voltage, current, message):
    with pytest.warns(RuntimeWarning, match=message):
        result = calculator(0, **paths)
    assert (result.voltage_integral is not None) == voltage
    assert (result.current_integral is not None) == current
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match=message):
            calculator(0, **paths)


def test_a_missing_path_is_left_out_silently():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert calculator(0, voltage_path=[(0, 0), (0, 1)]).current_integral is None
        assert calculator(0, current_path=SQUARE).voltage_integral is None


@pytest.mark.parametrize(
    "paths",
    [
        {"voltage_path": []},
        {"voltage_path": [], "current_path": []},
        {"voltage_path": [(0, 0)], "current_path": [(0, 0), (1, 1)]},
        {"current_path": [(0, 0), (1, 0)]},
    ],
)
def test_no_usable_path_is_an_error(paths):
    with pytest.raises(RuntimeError, match=NO_PATHS):
        calculator(0, **paths)


@pytest.mark.parametrize(
    "call",
    [
        lambda p: p.to_fathom_impedance_calculator(),
        lambda p: p.to_fathom_impedance_calculator(1, 2, 3),  # checked before the arguments
        lambda p: p.spec.to_fathom_impedance_calculator(),
    ],
)
def test_only_electrical_ports_export_an_impedance_calculator(call):
    message = "Only electrical ports can export an impedance calculator."
    with pytest.raises(TypeError, match=message):
        call(vt.Port((0, 0), 0, optical_spec()))
