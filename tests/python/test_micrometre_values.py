"""Lengths read back in micrometres are the doubles nearest the stored database units.

A database unit is 1e-5 micrometre; 30000 units must read back as 0.3, not as
30000 * 1e-5 = 0.30000000000000004. Values here are chosen where the product misses.
"""

import inspect
import math
import warnings

import fathom
import numpy as np
import pytest

import veltrane as vt


def spec():
    return vt.PortSpec("strip", 2.3, (-0.6, 0.7), path_profiles=[(0.3, 0.6, (1, 0))])


def component():
    c = vt.Component("values")
    c.add((1, 0), vt.Rectangle((0.3, 0.7), (15.1, 2.9)))
    return c


def reference():
    return vt.Reference(component(), origin=(2.3, 3.3), columns=2, spacing=(0.6, 2.9))


def path():
    p = vt.Path((0.3, 0.7), 0.6)
    p.segment((15.1, 0.7))
    return p


CASES = {
    "rectangle polygon vertices": (
        lambda: vt.Rectangle((0.3, 0.7), (15.1, 15.3)).to_polygon().vertices,
        [[15.1, 15.3], [0.3, 15.3], [0.3, 0.7], [15.1, 0.7]],
    ),
    "rectangle center": (lambda: vt.Rectangle(center=(0.3, 0.7), size=(2.3, 2.9)).center,
                         [0.3, 0.7]),
    "rectangle size": (lambda: vt.Rectangle(center=(0.3, 0.7), size=(2.3, 2.9)).size, [2.3, 2.9]),
    "rectangle bounds": (lambda: np.array(vt.Rectangle((0.3, 0.7), (15.1, 2.9)).bounds()),
                         [[0.3, 0.7], [15.1, 2.9]]),
    "rectangle x_min": (lambda: vt.Rectangle((0.3, 0.7), (15.1, 2.9)).x_min, 0.3),
    "rectangle x_max": (lambda: vt.Rectangle((0.3, 0.7), (15.1, 2.9)).x_max, 15.1),
    "polygon vertices": (lambda: vt.Polygon([(0.3, 0.7), (2.3, 0.7), (0.3, 2.9)]).vertices,
                         [[0.3, 0.7], [2.3, 0.7], [0.3, 2.9]]),
    "circle radius": (lambda: vt.Circle(0.3, (0.7, 2.3)).radius, 0.3),
    "circle radii": (lambda: vt.Circle((0.3, 0.6), (0.7, 2.3)).radius, [0.3, 0.6]),
    "circle center": (lambda: vt.Circle(0.3, (0.7, 2.3)).center, [0.7, 2.3]),
    "port center": (lambda: vt.Port((0.3, 0.7), 0, spec()).center, [0.3, 0.7]),
    "port bend radius": (lambda: vt.Port((0.3, 0.7), 0, spec(), bend_radius=2.9).bend_radius,
                         2.9),
    "port spec width": (lambda: spec().width, 2.3),
    "port spec limits": (lambda: spec().limits, [-0.6, 0.7]),
    "port spec profiles": (lambda: spec().path_profiles_list(), [(0.3, 0.6, (1, 0))]),
    "label origin": (lambda: vt.Label("t", (0.3, 0.7)).origin, [0.3, 0.7]),
    "reference origin": (lambda: reference().origin, [2.3, 3.3]),
    "reference spacing": (lambda: reference().spacing, [0.6, 2.9]),
    "reference x_min": (lambda: reference().x_min, 2.6),
    "path origin": (lambda: vt.Path((0.3, 0.7), 0.6).origin, [0.3, 0.7]),
    "path spine ends": (lambda: path().spine()[[0, -1]], [[0.3, 0.7], [15.1, 0.7]]),
    "terminal center": (lambda: vt.Terminal((1, 0), vt.Rectangle((0.3, 0.7), (2.3, 3.3))).center(),
                        [1.3, 2.0]),
    "terminal x_min": (lambda: vt.Terminal((1, 0), vt.Rectangle((0.3, 0.7), (2.3, 3.3))).x_min,
                       0.3),
    "component bounds": (lambda: np.array(component().bounds()), [[0.3, 0.7], [15.1, 2.9]]),
    "grid snapping": (lambda: vt.snap_to_grid([(0.3, 0.7)]), [[0.3, 0.7]]),
}


@pytest.mark.parametrize("getter, expected", CASES.values(), ids=CASES.keys())
def test_lengths_read_back_as_the_nearest_double(getter, expected):
    value = getter()
    value = value.tolist() if isinstance(value, np.ndarray) else value
    assert value == expected  # exact: no tolerance


def test_large_vertex_arrays_convert_exactly():
    # The vectorised conversion of a long ring: every vertex is the double nearest its units.
    units = np.arange(0, 4_000_000, 70_000)
    ring = [(0.0, 0.0)] + [(u / 1e5, 1.0) for u in units[1:]] + [(u / 1e5, 2.0) for u in units[::-1]]
    vertices = vt.Polygon(ring).vertices
    assert set(vertices[:, 0].tolist()) == {u / 1e5 for u in units}


# ------------------------------------------------------------------ every length the API returns

M = fathom.Medium(permittivity=2.0)
C = 299792458e6  # micrometres per second


def path_with_offset():
    p = vt.Path((0.3, 0.7), 0.6, offset=0.3)
    p.segment((15.1, 0.7))
    return p


def electrical_spec():
    return vt.PortSpec("e", 2.3, (-0.6, 0.7), path_profiles={"a": (0.3, 0.6, (1, 0))},
                       voltage_path=[(0.3, -0.6), (0.3, 0.7)],
                       current_path=vt.Rectangle((-0.3, -0.6), (0.9, 0.7)), default_radius=4.7)


def terminal():
    return vt.Terminal((1, 0), vt.Rectangle((0.3, 0.7), (2.3, 3.3)))


def ring():
    return vt.Circle(2.3, (0.7, 0.3), inner_radius=0.6)


def gaussian():
    return vt.GaussianPort((0.3, 0.7, 2.3), (0, 0, -1), 2.3, 0.6)


def fiber():
    return vt.FiberPort((0.3, 0.7, 2.3), (0, 0, 1), (2.3, 0.6), (-0.6, 0.7))


def matching():
    return vt.PathLengthMatching(target=2.3, offsets=(0.3, 0.7), tolerance=0.3, min_gap=0.6)


TETRAHEDRON = [[0.3, 0.7, 0.3], [2.3, 0.7, 0.3], [0.3, 2.3, 0.3], [0.3, 0.7, 2.3]]
RECTANGLE = lambda: vt.Rectangle((0.3, 0.7), (15.1, 2.9))  # noqa: E731
TRIANGLE = lambda: vt.Polygon([(0.3, 0.7), (2.3, 0.7), (0.3, 2.9)])  # noqa: E731
BOUNDS = {  # object, bounds: the x_min ... y_mid attributes follow from them
    "Rectangle": (RECTANGLE, [[0.3, 0.7], [15.1, 2.9]]),
    "Polygon": (TRIANGLE, [[0.3, 0.7], [2.3, 2.9]]),
    "Circle": (ring, [[-1.6, -2.0], [3.0, 2.6]]),
    "Path": (path_with_offset, [[0.3, 0.7], [15.1, 1.3]]),
    "Reference": (reference, [[2.6, 4.0], [18.0, 6.2]]),
    "Terminal": (terminal, [[0.3, 0.7], [2.3, 3.3]]),
}

# Every public getter and method that returns lengths (micrometres, or their squares for areas),
# with values that a reading in database units (1e5 times too large) or converted twice
# (1e5 times too small) cannot meet.
LENGTHS = {
    "Rectangle.center": (lambda: RECTANGLE().center, [7.7, 1.8]),
    "Rectangle.size": (lambda: RECTANGLE().size, [14.8, 2.2]),
    "Rectangle.area": (lambda: RECTANGLE().area(), 32.56),
    "Rectangle.perimeter": (lambda: RECTANGLE().perimeter(), 34.0),
    "Polygon.vertices": (lambda: TRIANGLE().vertices, [[0.3, 0.7], [2.3, 0.7], [0.3, 2.9]]),
    "Polygon.holes": (
        lambda: vt.boolean(vt.Rectangle((0, 0), (10, 10)), vt.Rectangle((2.3, 2.3), (4.7, 4.7)),
                           "-")[0].holes,
        [[[4.7, 2.3], [2.3, 2.3], [2.3, 4.7], [4.7, 4.7]]],
    ),
    "Polygon.area": (lambda: TRIANGLE().area(), 2.2),
    "Polygon.perimeter": (lambda: TRIANGLE().perimeter(), 4.2 + math.hypot(2.0, 2.2)),
    "Circle.radius": (lambda: ring().radius, 2.3),
    "Circle.inner_radius": (lambda: ring().inner_radius, 0.6),
    "Circle.center": (lambda: ring().center, [0.7, 0.3]),
    "Circle.area": (lambda: ring().area(), math.pi * (2.3**2 - 0.6**2)),
    "Circle.perimeter": (lambda: ring().perimeter(), 2 * math.pi * (2.3 + 0.6)),
    "Path.origin": (lambda: path_with_offset().origin, [0.3, 0.7]),
    "Path.spine": (lambda: path_with_offset().spine()[[0, -1]], [[0.3, 0.7], [15.1, 0.7]]),
    "Path.center": (lambda: path_with_offset().center()[[0, -1]], [[0.3, 1.0], [15.1, 1.0]]),
    "Path.left_vertices": (lambda: path_with_offset().left_vertices()[[0, -1]], [[0.3, 1.3], [15.1, 1.3]]),
    "Path.right_vertices": (lambda: path_with_offset().right_vertices()[[0, -1]],
                            [[0.3, 0.7], [15.1, 0.7]]),
    "Path.at": (lambda: path_with_offset().at(0.5)[:3], ([7.7, 0.7], 0.6, 0.3)),
    "Path.length": (lambda: path_with_offset().length(), 14.8),
    "Path.interpolate": (lambda: path_with_offset().interpolate(2.3)[:3],
                         ([[2.6, 1.0]], [0.6], [0.3])),
    "Path.area": (lambda: path_with_offset().area(), 14.8 * 0.6),
    "Path.perimeter": (lambda: path_with_offset().perimeter(), 2 * (14.8 + 0.6)),
    "Label.origin": (lambda: vt.Label("t", (0.3, 0.7)).origin, [0.3, 0.7]),
    "Port.center": (lambda: vt.Port((0.3, 0.7), 0, spec()).center, [0.3, 0.7]),
    "Port.bend_radius": (lambda: vt.Port((0.3, 0.7), 0, spec(), bend_radius=2.9).bend_radius,
                         2.9),
    "PortSpec.width": (lambda: electrical_spec().width, 2.3),
    "PortSpec.limits": (lambda: electrical_spec().limits, [-0.6, 0.7]),
    "PortSpec.default_radius": (lambda: electrical_spec().default_radius, 4.7),
    "PortSpec.path_profiles": (lambda: electrical_spec().path_profiles,
                               {"a": (0.3, 0.6, (1, 0))}),
    "PortSpec.path_profiles_list": (lambda: electrical_spec().path_profiles_list(),
                                    [(0.3, 0.6, (1, 0))]),
    "PortSpec.path_profile_for": (lambda: electrical_spec().path_profile_for((1, 0)), (0.3, 0.6)),
    "PortSpec.get_paths": (lambda: electrical_spec().get_paths((0.3, 0.7))[0][1].origin,
                           [0.3, 0.7]),
    "PortSpec.voltage_path": (lambda: electrical_spec().voltage_path, [[0.3, -0.6], [0.3, 0.7]]),
    "PortSpec.current_path": (lambda: electrical_spec().current_path,
                              [[0.9, 0.7], [-0.3, 0.7], [-0.3, -0.6], [0.9, -0.6]]),
    "FiberPort.center": (lambda: fiber().center, [0.3, 0.7, 2.3]),
    "FiberPort.size": (lambda: fiber().size, [2.3, 0.6]),
    "FiberPort.extrusion_limits": (lambda: fiber().extrusion_limits, [-0.6, 0.7]),
    "GaussianPort.center": (lambda: gaussian().center, [0.3, 0.7, 2.3]),
    "GaussianPort.waist_radius": (lambda: gaussian().waist_radius, 2.3),
    "GaussianPort.waist_position": (lambda: gaussian().waist_position, 0.6),
    "GaussianPort.waist_distance": (lambda: gaussian().waist_distance, 0.6),
    "MaskSpec.dilation": (lambda: vt.MaskSpec((1, 0), dilation=0.3).dilation, 0.3),
    "MaskSpec.translation": (lambda: vt.MaskSpec((1, 0), translation=(0.3, 0.7)).translation,
                             [0.3, 0.7]),
    "ExtrusionSpec.limits": (lambda: vt.ExtrusionSpec(vt.MaskSpec((1, 0)), M, (0.3, 2.3)).limits,
                             [0.3, 2.3]),
    "ExtrusionSpec.reference": (
        lambda: vt.ExtrusionSpec(vt.MaskSpec((1, 0)), M, (0.3, 2.3), reference=0.7).reference, 0.7),
    "Extruded.limits": (lambda: vt.Extruded(M, RECTANGLE(), (0.3, 2.3)).limits, [0.3, 2.3]),
    "Extruded.dilations": (lambda: vt.Extruded(M, RECTANGLE(), (0.3, 2.3), (0.3, -0.6)).dilations,
                           [0.3, -0.6]),
    "Polyhedron.vertices": (
        lambda: vt.Polyhedron(M, TETRAHEDRON, [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]).vertices,
        TETRAHEDRON,
    ),
    "Reference.origin": (lambda: reference().origin, [2.3, 3.3]),
    "Reference.spacing": (lambda: reference().spacing, [0.6, 2.9]),
    "Reference.center": (lambda: reference().center(), [10.3, 5.1]),
    "Reference.size": (lambda: reference().size(), [15.4, 2.2]),
    "Reference.convex_hull": (lambda: reference().convex_hull(),
                              [[18.0, 6.2], [2.6, 6.2], [2.6, 4.0], [18.0, 4.0]]),
    "Component.bounds": (lambda: component().bounds(), ([0.3, 0.7], [15.1, 2.9])),
    "Component.center": (lambda: component().center(), [7.7, 1.8]),
    "Component.size": (lambda: component().size(), [14.8, 2.2]),
    "Component.convex_hull": (lambda: component().convex_hull(),
                              [[15.1, 2.9], [0.3, 2.9], [0.3, 0.7], [15.1, 0.7]]),
    "Component.slice_profile": (lambda: component().slice_profile("y", (2.3, 1.1)),
                                [(14.8, 5.4, (1, 0))]),
    "Terminal.center": (lambda: terminal().center(), [1.3, 2.0]),
    "Terminal.size": (lambda: terminal().size(), [2.0, 2.6]),
    "PathLengthMatching.target": (lambda: matching().target, 2.3),
    "PathLengthMatching.offsets": (lambda: matching().offsets, (0.3, 0.7)),
    "PathLengthMatching.tolerance": (lambda: matching().tolerance, 0.3),
    "PathLengthMatching.min_gap": (lambda: matching().min_gap, 0.6),
    "SMatrix.wavelengths": (lambda: vt.SMatrix([C / 1.55], {}).wavelengths, [1.55]),
    "YMatrix.wavelengths": (lambda: vt.YMatrix([C / 1.55], {}).wavelengths, [1.55]),
    "ZMatrix.wavelengths": (lambda: vt.ZMatrix([C / 1.55], {}).wavelengths, [1.55]),
    "MNAMatrix.wavelengths": (lambda: vt.MNAMatrix([C / 1.55], {}).wavelengths, [1.55]),
    "snap_to_grid": (lambda: vt.snap_to_grid(0.2999999), 0.3),
    "grid_ceil": (lambda: vt.grid_ceil(0.23, 0.3), 0.3),
    "grid_floor": (lambda: vt.grid_floor(0.67, 0.3), 0.6),
    # The run of an S bend of two opposite arcs: 2 sqrt(r^2 - (r - offset / 2)^2), on the grid.
    "s_bend_length": (lambda: vt.s_bend_length(2.3, 4.7),
                      pytest.approx(2 * math.sqrt(4.7**2 - 3.55**2), abs=1e-3)),
}
for name, (make, bounds) in BOUNDS.items():
    (x0, y0), (x1, y1) = bounds
    expected = {"bounds": (bounds[0], bounds[1]), "x_min": x0, "y_min": y0, "x_max": x1,
                "y_max": y1, "x_mid": (x0 + x1) / 2, "y_mid": (y0 + y1) / 2}
    for member, value in expected.items():
        getter = (lambda m, f: lambda: getattr(m(), f)())(make, member) if member == "bounds" \
            else (lambda m, f: lambda: getattr(m(), f))(make, member)
        LENGTHS[f"{name}.{member}"] = (getter, value)

# The public members that return no lengths (objects that hold lengths are read through the
# getters above); each is named so that a new member must be sorted into one table or the other.
OTHERS = {
    "Circle": "add_gds_property copy to_polygon transform translate rotate scale mirror properties "
              "sector rotation min_evals",
    "Component": "copy add add_reference remove add_port remove_port rename_port select_ports "
                 "query add_virtual_connection remove_virtual_connection structure_count "
                 "label_count get_structures get_labels dependencies detect_dependency_cycle "
                 "replace_technology layers remap_layers filter_layers remap_label_layers "
                 "filter_label_layers flatten set_bounds build_mask write_gds name technology "
                 "ports virtual_connections structures labels references properties write_oas "
                 "update tree_view parametric_function parametric_kwargs random_variables "
                 "add_terminal remove_terminal rename_terminal detect_ports terminals "
                 "add_virtual_connection_by_instance remove_virtual_connection_by_instance "
                 "invalid_virtual_connections add_virtual_net remove_virtual_net "
                 "remove_virtual_net_member remove_virtual_net_by_instance "
                 "virtual_connections_by_instance virtual_nets s_matrix add_model remove_model "
                 "activate_model select_active_model rename_model models active_model "
                 "active_model_name setup_time_stepper extrude extract_connectivity get_netlist "
                 "get_instance_maps disconnected_reference_ports add_reference_ports",
    "ConstructiveSolid": "copy to_fathom medium operand1 operand2 operation properties",
    "Expression": "copy parameters expressions properties",
    "Extruded": "copy to_fathom medium face axis properties",
    "ExtrusionSpec": "copy get_medium mask_layers properties medium sidewall_angle mask_spec "
                     "extrude",
    "ExtrusionTable": "append insert",
    "FiberPort": "copy matches is_connected_to reflected to_fathom_monitor to_fathom_source "
                 "to_fathom_structures to_fathom_mode_solver properties classification "
                 "input_vector cross_section num_modes added_solver_modes polarization "
                 "target_neff",
    "GaussianPort": "copy matches is_connected_to reflected fields to_fathom_monitor "
                    "to_fathom_source properties classification input_vector num_modes "
                    "added_solver_modes polarization_angle field_tolerance",
    "Interpolator": "copy x y method coords extrapolation parameter_names properties",
    "Label": "add_gds_property copy transform translate rotate scale mirror properties text "
             "anchor rotation scaling x_reflection",
    "LayerSpec": "copy properties layer description color pattern conductive device_marker",
    "LayerTable": "",
    "LumpedModel": "s_matrix start_mna start update port_map",
    "MNAMatrix": "copy force_symmetric frequencies elements terminals properties",
    "MaskSpec": "copy get_layers uses_translation format parse properties operand1 operand2 "
                "operation layer",
    "Model": "transform estimate_cost start autograd_smatrix update properties "
             "parametric_function parametric_kwargs random_variables s_matrix "
             "setup_time_stepper time_stepper",
    "Path": "segment arc turn s_bend bezier parametric updated_copy add_gds_property copy "
            "to_polygon transform translate rotate scale mirror caps scale_profile size "
            "properties",
    "PathLengthMatching": "copy nets objective index frequency bends strict properties",
    "PoleResidueMatrix": "is_passive enforce_passivity get_rms_error copy properties poles "
                         "residues frequency_scaling delays ports",
    "Polygon": "add_gds_property copy to_polygon transform translate rotate scale mirror "
               "remove_collinear fillet properties",
    "Polyhedron": "write_ply copy to_fathom properties medium triangles",
    "Port": "copy matches is_connected_to can_connect_to properties classification "
            "input_direction num_modes added_solver_modes spec extended inverted terminals "
            "to_fathom_source to_fathom_monitor to_fathom_mode_solver "
            "to_fathom_impedance_calculator",
    "PortSpec": "copy symmetric inverted combined_with profile_matches properties classification "
                "description num_modes added_solver_modes polarization target_neff impedance "
                "to_fathom to_fathom_impedance_calculator",
    "PortSpecTable": "",
    "Properties": "copy keys add_gds_property get",
    "RandomVariable": "size set_by_cdf properties type value_spec name parent value",
    "Rectangle": "add_gds_property copy to_polygon transform translate rotate scale mirror "
                 "properties rotation",
    "Reference": "copy translate transform rotate scale mirror query get_repetition "
                 "get_structures get_labels transformed_component get_ports connect "
                 "add_gds_property rotation scaling x_reflection columns rows component "
                 "component_name technology_updates component_updates model_updates "
                 "s_matrix_kwargs time_stepper_kwargs properties update get_terminals",
    "SMatrix": "copy write_snp load_snp force_symmetric estimate_delays estimate_phase "
               "apply_time_delay frequencies elements ports properties",
    "Technology": "copy insert_extrusion_spec pop_extrusion_spec add_layer remove_layer add_port "
                  "remove_port add_connection remove_connection get_background_medium update "
                  "extrusion_layers properties name version layers extrusion_specs ports "
                  "connected_layers connections background_medium parametric_function "
                  "parametric_kwargs random_variables",
    "Terminal": "copy transform translate rotate scale mirror routing_layer structure properties",
    "TimeDomainModel": "copy step_single step reset pole_residue_matrix time_step keys properties",
    "TimeSeries": "copy properties values time_step time_index times",
    "TimeStepper": "step_single step setup_state setup write_verilog_a reset update properties "
                   "parametric_function parametric_kwargs random_variables",
    "VtzStream": "close contents load_component load_technology write data properties config",
    "YMatrix": "copy force_symmetric to_z_matrix frequencies elements terminals properties",
    "ZMatrix": "copy force_symmetric to_y_matrix frequencies elements terminals properties",
    "": "apodized_focused_grating apodized_grating basic_technology boolean cross envelope "
        "fathom_structures_from_layout find_top_level focused_grating frequency_classification "
        "grating heal linear_taper load_full_vtz load_layout load_snp load_vtz mmi offset "
        "pole_residue_fit register_model_class register_time_stepper_class ruler s_matrix "
        "s_to_y_matrix s_to_z_matrix set_unique_names text vernier_scale write_layout write_vtz "
        "y_to_s_matrix y_to_z_matrix z_to_s_matrix z_to_y_matrix",
}


def public_members():
    """'Type.member' for every public member of every public type, and the public functions."""
    names = set()
    for name in vt.__all__:
        item = getattr(vt, name)
        if inspect.isclass(item):
            names.update(f"{name}.{m}" for m in vars(item) if not m.startswith("_"))
        elif callable(item):
            names.add(name)
    return names


def test_every_public_member_is_sorted_into_lengths_or_others():
    others = {f"{t}.{m}" if t else m for t, members in OTHERS.items() for m in members.split()}
    assert not others & LENGTHS.keys()
    assert sorted(public_members() - others - LENGTHS.keys()) == []  # not sorted yet
    assert sorted((others | LENGTHS.keys()) - public_members()) == []  # gone from the API


def same_values(value, expected):
    if isinstance(expected, dict):
        return value.keys() == expected.keys() and all(
            same_values(value[k], expected[k]) for k in expected)
    if isinstance(expected, (list, tuple)):
        value = list(value)
        return len(value) == len(expected) and all(map(same_values, value, expected))
    if isinstance(expected, (int, bool)) and not isinstance(value, float):
        return value == expected
    return value == (expected if hasattr(expected, "expected") else
                     pytest.approx(expected, rel=1e-6, abs=1e-9))


@pytest.mark.parametrize("getter, expected", LENGTHS.values(), ids=LENGTHS.keys())
def test_every_length_reads_in_micrometres(getter, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the default technology being set
        value = getter()
    assert same_values(value, expected), value
