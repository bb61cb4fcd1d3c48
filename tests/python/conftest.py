"""Shared fixtures of the Python tests."""

import warnings

import pytest

import veltrane

_CONFIG_FIELDS = [
    "grid",
    "tolerance",
    "default_mesh_refinement",
    "default_time_steppers",
    "default_kwargs",
    "svg_reference_depth",
    "svg_reference_names",
    "svg_reference_ports",
    "svg_reference_port_names",
    "svg_reference_labels",
    "svg_ports",
    "svg_port_names",
    "svg_labels",
    "svg_label_scaling",
    "svg_virtual_connections",
    "use_local_mode_solver",
]


@pytest.fixture(autouse=True)
def restore_config():
    """Every test starts and ends with the same module configuration."""
    saved = {name: getattr(veltrane.config, name) for name in _CONFIG_FIELDS}
    saved_dicts = {name: dict(saved[name]) for name in ("default_time_steppers", "default_kwargs")}
    yield
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name, value in saved.items():
            setattr(veltrane.config, name, value)
    for name, contents in saved_dicts.items():
        current = getattr(veltrane.config, name)
        current.clear()
        current.update(contents)


@pytest.fixture
def warnings_as_errors():
    """Turns every warning into an exception for the duration of a test."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        yield
