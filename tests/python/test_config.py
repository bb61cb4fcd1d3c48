import pytest

import veltrane
from veltrane import extension


def test_config_is_the_single_instance_and_cannot_be_made():
    assert extension.config is veltrane.config
    assert type(veltrane.config).__name__ == "Config"
    with pytest.raises(TypeError, match=r"^cannot create 'veltrane\.Config' instances$"):
        type(veltrane.config)()
    with pytest.raises(RuntimeError, match="The config class cannot be instantiated"):
        veltrane.config.__init__()


@pytest.mark.parametrize(
    "value, stored",
    [(0.0012345, 0.00123), (0.001, 0.001), (0.00004, 4e-05), (1.5, 1.5)],
)
def test_grid_rounds_to_database_units(value, stored):
    veltrane.config.grid = value
    assert veltrane.config.grid == pytest.approx(stored, abs=1e-12)


def test_grid_too_small_warns_and_resets_to_minimum():
    with pytest.warns(RuntimeWarning, match="Grid value too small. Resetting to minimal value."):
        veltrane.config.grid = 0.00001
    assert veltrane.config.grid == 4e-05


def test_grid_warning_as_error_leaves_grid_unchanged(warnings_as_errors):
    veltrane.config.grid = 0.002
    with pytest.raises(
        RuntimeWarning, match=r"^Grid value too small\. Resetting to minimal value\.$"
    ):
        veltrane.config.grid = 0.00001
    assert veltrane.config.grid == 0.002


@pytest.mark.parametrize(
    "value, error, message",
    [
        (0.000004, ValueError, "Tolerance must be a positive number after conversion"),
        (-1.0, ValueError, "Tolerance must be a positive number after conversion"),
        (float("nan"), ValueError, "Value out of range."),
        ("0.1", TypeError, r"^must be real number, not str$"),
    ],
)
def test_tolerance_refuses_non_positive_values(value, error, message):
    before = veltrane.config.tolerance
    with pytest.raises(error, match=message):
        veltrane.config.tolerance = value
    assert veltrane.config.tolerance == before


def test_tolerance_of_half_a_unit_rounds_up():
    veltrane.config.tolerance = 0.000005
    assert veltrane.config.tolerance == 1e-05


@pytest.mark.parametrize("value", [0, -2.0])
def test_mesh_refinement_must_be_positive(value):
    with pytest.raises(RuntimeError, match="The default mesh_refinement must be positive."):
        veltrane.config.default_mesh_refinement = value
    assert veltrane.config.default_mesh_refinement == 20.0


SWITCHES = [
    "svg_reference_names",
    "svg_reference_ports",
    "svg_reference_port_names",
    "svg_reference_labels",
    "svg_ports",
    "svg_port_names",
    "svg_labels",
    "svg_virtual_connections",
    "use_local_mode_solver",
]


@pytest.mark.parametrize("name", SWITCHES)
def test_switches_take_only_true_or_false(name):
    before = getattr(veltrane.config, name)
    setattr(veltrane.config, name, not before)
    assert getattr(veltrane.config, name) is (not before)
    for value in (1, 0, None, "True"):
        with pytest.raises(RuntimeError, match=r"Expected 'True' or 'False'\."):
            setattr(veltrane.config, name, value)
    assert getattr(veltrane.config, name) is (not before)


def test_switch_defaults():
    c = veltrane.config
    assert (c.svg_ports, c.svg_port_names, c.svg_labels, c.svg_virtual_connections) == (True,) * 4
    assert (
        c.svg_reference_names,
        c.svg_reference_ports,
        c.svg_reference_port_names,
        c.svg_reference_labels,
        c.use_local_mode_solver,
    ) == (False,) * 5
    assert c.svg_reference_depth == -1
    assert c.svg_label_scaling == -1.0


def test_label_scaling_zero_means_default():
    veltrane.config.svg_label_scaling = 0
    assert veltrane.config.svg_label_scaling == -1.0
    veltrane.config.svg_label_scaling = 2.5
    assert veltrane.config.svg_label_scaling == 2.5


def test_reference_depth_takes_64_bit_integers():
    veltrane.config.svg_reference_depth = 3
    assert veltrane.config.svg_reference_depth == 3
    with pytest.raises(OverflowError, match=r"^int too big to convert$"):
        veltrane.config.svg_reference_depth = 2**70
    with pytest.raises(TypeError, match=r"^'float' object cannot be interpreted as an integer$"):
        veltrane.config.svg_reference_depth = 1.5
    assert veltrane.config.svg_reference_depth == 3


@pytest.mark.parametrize("name", ["default_kwargs", "default_time_steppers"])
def test_default_dicts_are_live_and_must_be_exact_dicts(name):
    live = getattr(veltrane.config, name)
    assert getattr(veltrane.config, name) is live
    live["x"] = 1
    assert getattr(veltrane.config, name)["x"] == 1

    class Sub(dict):
        pass

    for value in (Sub(), [], None):
        with pytest.raises(RuntimeError, match=f"'{name}' must be a dictionary."):
            setattr(veltrane.config, name, value)
    replacement = {"y": 2}
    setattr(veltrane.config, name, replacement)
    assert getattr(veltrane.config, name) is replacement


@pytest.mark.parametrize("name", ["grid", "svg_ports", "default_kwargs", "svg_label_scaling"])
def test_deleting_a_setting_fails_and_keeps_it(name):
    before = getattr(veltrane.config, name)
    with pytest.raises(TypeError, match=r"^Configuration attributes cannot be deleted\.$"):
        delattr(veltrane.config, name)
    assert getattr(veltrane.config, name) == before


def test_text_lists_the_configuration():
    # The default technology cannot go back to unset once a test has used it, so it is set here.
    technology = veltrane.basic_technology()
    veltrane.config.default_technology = technology
    veltrane.config.default_kwargs = {"radius": 5}
    text = str(veltrane.config)
    assert text == repr(veltrane.config)
    assert text.splitlines() == [
        "Current configuration:",
        "- grid: 0.001",
        "- tolerance: 0.005",
        "- default mesh refinement: 20",
        f"- default technology: {technology}",
        "- default time steppers: {}",
        "- default kwargs: {'radius': 5}",
        "- use local mode solver: False",
    ]


def test_stored_configuration_applies_bounds(probe):
    before = probe.config_values()
    stored = probe.config_json('{"grid": 2, "tolerance": 0, "mesh_refinement": -1}', False)
    assert stored == {"grid": 4e-05, "tolerance": 0.005, "mesh_refinement": 20.0}
    assert probe.config_values() == before
    stored = probe.config_json('{"grid": 250, "tolerance": 7, "default_technology": null}', True)
    assert stored == {"grid": 0.0025, "tolerance": 7e-05}
    assert probe.config_values()[:2] == (250, 7)
    assert probe.config_json("[1, 2]", True) == {}


@pytest.mark.parametrize(
    "config, message",
    [
        ('{"grid": 800, "mesh_refinement": "fine"}', "type must be number"),
        ('{"grid": 800, "default_technology": "missing"}', "Technology not found in data: missing"),
        ('{"grid": 800, "default_kwargs": 5}', r"^'default_kwargs' must be a dictionary\.$"),
    ],
)
def test_failed_stored_configuration_leaves_config_unchanged(probe, config, message):
    before = probe.config_values()
    with pytest.raises(RuntimeError, match=message):
        probe.config_json(config, True)
    assert probe.config_values() == before


def test_vtz_configuration_section(probe):
    before = probe.config_values()
    stored = probe.config_vtz(2, 0, -1.0, 0, False)
    assert stored == {
        "grid": 4e-05,
        "tolerance": 0.005,
        "mesh_refinement": 20.0,
        "default_technology": None,
        "default_time_steppers": None,
        "default_kwargs": None,
    }
    assert probe.config_values() == before
    assert probe.config_vtz(300, 9, 5.0, 0, True)["grid"] == 0.003
    assert probe.config_values()[:3] == (300, 9, 5.0)


def test_damaged_vtz_configuration_section_leaves_config_unchanged(probe):
    before = probe.config_values()
    with pytest.raises(RuntimeError, match="Invalid configuration section"):
        probe.config_vtz(800, 9, 5.0, 5, True)
    assert probe.config_values() == before
