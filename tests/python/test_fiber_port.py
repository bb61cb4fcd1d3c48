import copy

import fathom
import numpy as np
import pytest

import veltrane as vt

CORE = fathom.Medium(permittivity=2.1)
CLAD = fathom.Medium(permittivity=2.0)


def fiber(**overrides):
    arguments = dict(
        center=(0, 0, 0),
        input_vector=(0, 0, 1),
        size=(4, 4),
        extrusion_limits=(-1, 1),
        cross_section=[(vt.Circle(2, (0, 0)), CLAD), (vt.Circle(0.5, (0, 0)), CORE)],
    )
    arguments.update(overrides)
    return vt.FiberPort(**arguments)


def test_construction_stores_every_field():
    core = vt.Circle(0.5, (0, 0))
    port = vt.FiberPort(
        (1, 2, 3), (0, 0, 2), (-2, 3), (-1, 2), [(core, CORE)], 3, "te", 1.45, 2
    )
    assert np.allclose(port.center, [1, 2, 3])
    assert np.array_equal(port.input_vector, [0, 0, 1])
    assert np.allclose(port.size, [2, 3])
    assert np.allclose(port.extrusion_limits, [-1, 2])
    assert port.num_modes == 3 and port.added_solver_modes == 2
    assert port.polarization == "TE" and port.target_neff == 1.45
    assert port.classification == "optical"
    [(structure, medium)] = port.cross_section
    assert structure is core and medium is CORE


def test_defaults():
    port = vt.FiberPort((0, 0, 0), (1, 0, 0), (1, 1), (-1, 1))
    assert port.cross_section == []
    assert (port.num_modes, port.added_solver_modes) == (1, 0)
    assert port.polarization == "" and port.target_neff == 1


@pytest.mark.parametrize(
    "overrides, error, message",
    [
        ({"input_vector": (0, 0, 1e-17)}, ValueError, "'input_vector' must have non-negligible"),
        ({"input_vector": (0, 0, float("nan"))}, ValueError, "non-negligible length"),
        ({"input_vector": (0, 1)}, TypeError, "'input_vector' must be a sequence of 3 numbers."),
        ({"center": None}, TypeError, "'center' cannot be 'None'."),
        ({"center": (0, "a", 0)}, RuntimeError, r"Error parsing item 'center\[1\]'."),
        ({"size": 3}, TypeError, "'size' must be a sequence of 2 numbers."),
        ({"extrusion_limits": (0, 1)}, ValueError, "The lower 'extrusion_limit' must be negative"),
        ({"extrusion_limits": (-1, 0)}, ValueError, "The upper 'extrusion_limit' must be positive"),
        ({"num_modes": 0}, ValueError, "Argument 'num_modes' must be positive."),
        ({"added_solver_modes": -1}, ValueError, "'added_solver_modes' cannot be negative."),
        ({"polarization": "Te"}, ValueError, "must be '', 'TE', 'TM', or None."),
        ({"cross_section": None}, TypeError, "must be a sequence of '\\(structure, medium\\)'"),
        ({"cross_section": [(vt.Circle(1, (0, 0)),)]}, TypeError, r"'cross_section\[0\]' must"),
        ({"cross_section": [("circle", CORE)]}, TypeError, r"'cross_section\[0\]\[0\]' must be a 2D"),
    ],
)
def test_construction_refuses_bad_arguments(overrides, error, message):
    with pytest.raises(error, match=message):
        fiber(**overrides)


def test_failed_init_leaves_the_port_unchanged():
    port = fiber()
    with pytest.raises(
        ValueError,
        match=r"^The lower 'extrusion_limit' must be negative to guarantee that "
        r"the cross-section structures are present in the port plane\.$",
    ):
        port.__init__((0, 0, 0), (0, 0, 1), (1, 1), (0, 1))
    assert np.allclose(port.extrusion_limits, [-1, 1])


def test_center_snaps_to_the_half_grid():
    port = fiber(center=(0.00025, -0.00025, 0.00075))
    assert np.allclose(port.center, [0.0005, 0, 0.001], atol=0, rtol=1e-12)
    port.center = (0.00025, -0.00026, 0)
    assert np.allclose(port.center, [0.0005, -0.0005, 0], atol=0, rtol=1e-12)


@pytest.mark.parametrize(
    "text, stored", [("te", "TE"), ("TM", "TM"), ("tm", "TM"), ("None", ""), ("", ""), (None, "")]
)
def test_polarization_texts(text, stored):
    port = fiber(polarization=text)
    assert port.polarization == stored
    port.polarization = "TE"
    port.polarization = text
    assert port.polarization == stored


def test_attribute_setters():
    port = fiber()
    port.input_vector = (3, 0, 4)
    assert np.allclose(port.input_vector, [0.6, 0, 0.8])
    port.size = (-2, 3)
    assert np.allclose(port.size, [-2, 3])
    port.size = 2 + 3j
    assert np.allclose(port.size, [2, 3])
    port.extrusion_limits = (1, 2)
    assert np.allclose(port.extrusion_limits, [1, 2])
    port.num_modes = 4294967295
    port.added_solver_modes = 0
    assert port.num_modes == 4294967295 and port.added_solver_modes == 0
    port.target_neff = 2.5
    assert port.target_neff == 2.5
    rectangle = vt.Rectangle((0, 0), (1, 1))
    port.cross_section = [(rectangle, CORE)]
    assert port.cross_section == [(rectangle, CORE)]


@pytest.mark.parametrize(
    "name, value, error, message",
    [
        ("num_modes", 0, ValueError, "Value out of range."),
        ("num_modes", 4294967296, ValueError, "Value out of range."),
        ("num_modes", 2**70, ValueError, "Value out of range."),
        ("added_solver_modes", -1, ValueError, "Value out of range."),
        ("input_vector", (0, 0, 0), ValueError, "non-negligible length"),
        ("polarization", 1, TypeError, r"^bad argument type for built-in operation$"),
        ("polarization", "x", ValueError, "must be '', 'TE', 'TM', or None."),
        ("cross_section", [(vt.Circle(1, (0, 0)), CORE), (1, CORE)], TypeError, r"\[1\]\[0\]"),
        ("center", None, TypeError, "'center' cannot be 'None'."),
        ("size", None, TypeError, "'size' cannot be 'None'."),
        (
            "classification",
            "electrical",
            AttributeError,
            r"^attribute 'classification' of 'veltrane\.FiberPort' objects is not writable$",
        ),
    ],
)
def test_refused_assignments_leave_the_port_unchanged(name, value, error, message):
    port = fiber(polarization="TM")
    before = repr(port)
    with pytest.raises(error, match=message):
        setattr(port, name, value)
    assert repr(port) == before


def test_deleting_vector_attributes_reports_none():
    port = fiber()
    with pytest.raises(TypeError, match="'center' cannot be 'None'."):
        del port.center
    with pytest.raises(TypeError, match="'extrusion_limits' cannot be 'None'."):
        del port.extrusion_limits


def test_text_forms():
    port = vt.FiberPort((1, 2, 3), (0, 0, 1), (4, 5), (-1, 2), num_modes=2, polarization="TE")
    assert str(port) == "FiberPort at (1, 2, 3)"
    assert repr(port) == (
        "FiberPort((1, 2, 3), (0, 0, 1), size=(4, 5), extrusion_limits=(-1, 2), cross_section=[], "
        'num_modes=2, added_solver_modes=0, target_neff=1, polarization="TE")'
    )
    with_section = fiber()
    assert "cross_section=[(Circle(" in repr(with_section)


def test_equality_and_matching():
    a, b = fiber(), fiber()
    assert a == b and not a != b and a.matches(b)
    c = fiber(extrusion_limits=(-1, 3))
    assert c.matches(a) and c != a
    d = fiber(num_modes=2)
    assert not d.matches(a) and d != a
    e = fiber(input_vector=(0, 0, 1 + 1e-17))
    assert e == a
    assert not fiber(cross_section=[(vt.Circle(2, (0, 0)), CORE)]).matches(a)
    assert (a == 1) is False and (a != 1) is True


def test_matching_other_kinds():
    port = fiber()
    gaussian = vt.GaussianPort((0, 0, 0), (0, 0, 1), 2)
    planar = vt.Port((0, 0), 0, vt.basic_technology().ports["Strip"])
    assert port.matches(gaussian) is False and port.is_connected_to(gaussian) is False
    assert port.matches(planar) is False and port.is_connected_to(planar) is False
    with pytest.raises(TypeError, match="must be an instance of one of the port classes."):
        port.matches(1)
    with pytest.raises(TypeError, match="must be an instance of one of the port classes."):
        port.is_connected_to("P0")


def test_unhashable_and_unordered():
    port = fiber()
    with pytest.raises(TypeError, match=r"^unhashable type: 'veltrane\.FiberPort'$"):
        hash(port)
    with pytest.raises(
        TypeError,
        match=r"^'<' not supported between instances of 'veltrane\.FiberPort' and "
        r"'veltrane\.FiberPort'$",
    ):
        port < fiber()


def test_connection_needs_opposite_vector_and_mirrored_mode():
    # An off-centre, asymmetric cross-section: the reflection mirrors it across x = 0.
    left = vt.Rectangle(center=(-1, 0), size=(1, 1))
    right = vt.Rectangle(center=(1, 0), size=(1, 1))
    a = fiber(center=(1, 0, 0), cross_section=[(left, CORE)])
    b = fiber(center=(1, 0, 0), input_vector=(0, 0, -1), cross_section=[(right, CORE)])
    assert a.is_connected_to(b)
    assert not a.is_connected_to(fiber(center=(1, 0, 0), input_vector=(0, 0, -1),
                                       cross_section=[(left, CORE)]))
    assert not a.is_connected_to(fiber(center=(1, 0, 0), cross_section=[(right, CORE)]))
    assert not a.is_connected_to(fiber(center=(2, 0, 0), input_vector=(0, 0, -1),
                                       cross_section=[(right, CORE)]))


def test_reflected():
    structure = vt.Rectangle(center=(1, 0), size=(1, 1))
    port = fiber(center=(1, 2, 3), input_vector=(1, 0, 0), cross_section=[(structure, CORE)])
    port.properties.tag = 1
    reflection = port.reflected()
    assert type(reflection) is vt.FiberPort
    assert np.allclose(reflection.center, [1, 2, 3])
    assert np.array_equal(reflection.input_vector, [-1, 0, 0])
    [(mirrored, medium)] = reflection.cross_section
    assert mirrored is not structure and medium is CORE
    assert np.allclose(mirrored.center, [-1, 0])
    assert np.allclose(structure.center, [1, 0])
    assert len(reflection.properties) == 0
    assert reflection._id != port._id
    assert reflection.is_connected_to(port) and port.is_connected_to(reflection)


def test_shallow_and_deep_copies():
    port = fiber()
    port.properties.label = 7
    for shallow in (port.copy(), copy.copy(port), port.copy(False)):
        assert type(shallow) is vt.FiberPort and shallow == port and shallow is not port
        assert shallow.cross_section[0][0] is port.cross_section[0][0]
        assert shallow._id != port._id
        assert shallow.properties.label == 7
    for deep in (port.copy(True), copy.deepcopy(port)):
        assert deep == port and deep._id != port._id
        assert deep.cross_section[0][0] is not port.cross_section[0][0]
        assert deep.cross_section[0][1] is port.cross_section[0][1]
        assert deep.properties.label == 7
    # Copies own their modes: changing one leaves the other alone.
    shallow = port.copy()
    shallow.num_modes = 5
    assert port.num_modes == 1


def test_deep_copy_keeps_structures_shared_within_the_port():
    circle = vt.Circle(1, (0, 0))
    port = fiber(cross_section=[(circle, CORE), (circle, CLAD)])
    deep = port.copy(True)
    first, second = deep.cross_section
    assert first[0] is second[0] and first[0] is not circle


def test_subclass_and_python_object_identity():
    class Tagged(vt.FiberPort):
        pass

    port = Tagged((0, 0, 0), (0, 0, 1), (1, 1), (-1, 1))
    component = vt.Component("C", vt.basic_technology())
    component.add_port(port, "F")
    assert component["F"] is port
    assert type(port.copy()) is vt.FiberPort


def test_identity_and_properties():
    port = fiber()
    identity = port._id
    assert len(identity) == 36 and port._id == identity
    port._id = "12345678-1234-5678-1234-567812345678"
    assert port._id == "12345678-1234-5678-1234-567812345678"
    with pytest.raises(RuntimeError, match="invalid uuid string"):
        port._id = "not an identity"
    properties = vt.Properties()
    properties.weight = 2
    port.properties = properties
    assert port.properties.weight == 2 and port.properties is not properties
    with pytest.raises(TypeError, match="Value must be an instance of 'Properties'."):
        port.properties = {"weight": 3}


def test_uninitialised_object_raises():
    port = vt.FiberPort.__new__(vt.FiberPort)
    with pytest.raises(RuntimeError, match="not initialized"):
        port.center
    with pytest.raises(RuntimeError, match="not initialized"):
        port.copy()


def test_planar_port_recognises_3d_ports_by_type_not_by_name():
    planar = vt.Port((0, 0), 0, vt.basic_technology().ports["Strip"])
    assert planar.matches(fiber()) is False
    assert planar.is_connected_to(vt.GaussianPort((0, 0, 0), (0, 0, 1), 1)) is False
    impostor = type("FiberPort", (), {})()
    with pytest.raises(TypeError, match="must be an instance of one of the port classes."):
        planar.matches(impostor)
