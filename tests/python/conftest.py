"""Shared fixtures of the Python tests."""

import gc
import importlib
import os
import pathlib
import sys
import warnings

import pytest

import veltrane

_REPOSITORY = pathlib.Path(__file__).resolve().parents[2]


def unknown_keyword(function, keyword):
    """Pattern of the running interpreter's own message for a keyword argument `keyword` that
    the built-in `function` does not take: CPython's argument parser words it as "'wrong' is an
    invalid keyword argument for turn()" up to 3.12, and "turn() got an unexpected keyword
    argument 'wrong'" from 3.13 on."""
    if sys.version_info >= (3, 13):
        return rf"{function}\(\) got an unexpected keyword argument '{keyword}'"
    return rf"'{keyword}' is an invalid keyword argument for {function}\(\)"


def pytest_addoption(parser):
    parser.addoption(
        "--run-slow",
        action="store_true",
        help="also run the tests marked slow (building and installing the wheel); "
        "VELTRANE_RUN_SLOW=1 does the same",
    )


def pytest_collection_modifyitems(config, items):
    if config.getoption("--run-slow") or os.environ.get("VELTRANE_RUN_SLOW") == "1":
        return
    skip = pytest.mark.skip(reason="slow: run with --run-slow or VELTRANE_RUN_SLOW=1")
    for item in items:
        if "slow" in item.keywords:
            item.add_marker(skip)


def _probe_directory():
    """Directory of the test-only `_frame_probe` extension built next to this veltrane."""
    package = pathlib.Path(os.path.abspath(veltrane.__file__)).parent
    if package.parent.name == "pkg":  # a build tree's ready-to-import package
        candidate = package.parent.parent / "test_modules"
        if candidate.is_dir():
            return candidate
    builds = sorted(
        _REPOSITORY.glob("build/*/test_modules/_frame_probe*"), key=lambda p: p.stat().st_mtime
    )
    return builds[-1].parent if builds else None


def _import_probe(name):
    """Imports the built test extension `name`; fails the test when it was not built."""
    directory = _probe_directory()
    if directory is None:
        pytest.fail(f"the {name} test extension was not built (VELTRANE_BUILD_TESTS)")
    sys.path.insert(0, str(directory))
    try:
        return importlib.import_module(name)
    finally:
        sys.path.remove(str(directory))


@pytest.fixture
def quiet_default_technology():
    """Silences the warning that the basic default technology is taken for want of one (the
    viewport tests open layouts without a technology)."""
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", "Setting default technology", RuntimeWarning)
        yield


@pytest.fixture(scope="session")
def probe():
    """The `_frame_probe` module (converters, status translation and media called directly)."""
    return _import_probe("_frame_probe")


@pytest.fixture(scope="session")
def guard_probe():
    """The `_guard_probe` module (binding entries that throw C++ exceptions through the guard)."""
    return _import_probe("_guard_probe")


@pytest.fixture(scope="session")
def router_probe():
    """The `_router_probe` module (the grid router's search on small grids)."""
    return _import_probe("_router_probe")

_CONFIG_FIELDS = [
    "grid",
    "tolerance",
    "default_mesh_refinement",
    "default_technology",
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
    """Every test starts and ends with the same module configuration, default technology
    included. The default technology cannot go back to unset once made, so a test that finds
    none set starts with the basic default that the first lookup makes (without its warning)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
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


def _as_shapely(shape):
    import shapely

    if isinstance(shape, shapely.Geometry):
        return shape
    if hasattr(shape, "to_polygon"):  # planar structures
        shape = shape.to_polygon()
    if hasattr(shape, "vertices"):  # a veltrane Polygon, holes included when present
        holes = getattr(shape, "holes", ())
        return shapely.Polygon(shape.vertices, list(holes)).buffer(0)
    return shapely.Polygon(shape).buffer(0)


@pytest.fixture
def same_shape():
    """Compares two planar shapes by the area of their symmetric difference.

    Each shape may be a point sequence, a veltrane planar structure or a shapely geometry:
    `same_shape(a, b, tolerance=1e-6)` asserts that the symmetric difference covers at most
    `tolerance` square micrometres.
    """

    def check(actual, expected, tolerance=1e-6):
        a, b = _as_shapely(actual), _as_shapely(expected)
        difference = a.symmetric_difference(b).area
        assert difference <= tolerance, f"symmetric difference {difference} > {tolerance}"

    return check


@pytest.fixture
def growth_kib():
    """Runs a function once and returns how far the resident memory of the process grew over it,
    in KiB (memory in use now, not the process's peak: a peak left by earlier work cannot hide a
    leak)."""
    page_kib = os.sysconf("SC_PAGE_SIZE") // 1024

    def resident_kib():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * page_kib

    def growth(function):
        gc.collect()
        before = resident_kib()
        function()
        gc.collect()
        return resident_kib() - before

    return growth


@pytest.fixture(scope="session")
def deep_chain_gds(tmp_path_factory):
    """A GDSII file of a 10^5-level chain: cell C<i> places C<i-1> at (1, 0); C0 holds a unit
    square on (0, 0). Returns the path and the depth."""
    import gdstk

    depth = 100000
    lib = gdstk.Library()
    previous = lib.new_cell("C0")
    previous.add(gdstk.rectangle((0, 0), (1, 1)))
    for i in range(1, depth):
        cell = lib.new_cell(f"C{i}")
        cell.add(gdstk.Reference(previous, (1, 0)))
        previous = cell
    path = tmp_path_factory.mktemp("deep_chain") / "chain.gds"
    lib.write_gds(str(path))
    return path, depth
