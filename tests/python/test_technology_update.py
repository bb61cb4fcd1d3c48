import pytest

import veltrane
from veltrane import extension


@pytest.fixture
def registry_entry():
    """Restores the registry's basic technology entry after a test replaces it."""
    registry = extension._technology_registry
    saved = registry["veltrane.basic_technology"]
    yield registry
    registry["veltrane.basic_technology"] = saved


def core_limits(technology):
    return [float(x) for x in technology._extrusion_specs[2].limits]


class TestTechnologyUpdate:
    def test_update_rebuilds_with_changed_keyword_and_keeps_the_others(self):
        technology = veltrane.basic_technology(strip_width=0.6)
        strip = technology._ports["Strip"]
        assert core_limits(technology) == pytest.approx([0.0, 0.22])

        result = technology.update(core_thickness=0.3)

        assert result is technology
        assert core_limits(technology) == pytest.approx([0.0, 0.3])
        # strip_width 0.6 was kept from the stored keywords: 0.9 * (0.6 + 2 * 1.0)
        assert technology._ports["Strip"].width == pytest.approx(2.34)
        # objects handed out before show the new contents
        assert strip is technology._ports["Strip"]
        assert strip.limits[1] == pytest.approx(1.3)

    def test_later_update_starts_from_merged_keywords(self):
        technology = veltrane.basic_technology()
        technology.update(core_thickness=0.3)
        technology.update(strip_width=0.6)
        assert core_limits(technology) == pytest.approx([0.0, 0.3])
        assert technology._ports["Strip"].width == pytest.approx(2.34)

    def test_update_equals_a_fresh_build(self):
        technology = veltrane.basic_technology()
        technology.update(core_thickness=0.3, core_fill=True)
        fresh = veltrane.basic_technology(core_thickness=0.3, core_fill=True)
        assert len(technology._extrusion_specs) == 7
        assert technology == fresh

    def test_constructor_technology_has_no_parametric_data(self):
        technology = veltrane.Technology("T", "1", {}, [], {}, veltrane.basic_technology().background_medium)
        with pytest.raises(RuntimeError, match=r"^Missing parametric data in technology\.$"):
            technology.update()

    def test_non_technology_result_raises_and_leaves_technology_unchanged(self, registry_entry):
        technology = veltrane.basic_technology()
        before = veltrane.basic_technology()
        registry_entry["veltrane.basic_technology"] = lambda **kwargs: 42
        with pytest.raises(
            TypeError,
            match=r"^Updated object returned by parametric function 'veltrane\.basic_technology' "
            r"is not a 'Technology' instance\.$",
        ):
            technology.update(core_thickness=0.3)
        assert technology == before

    def test_function_receives_stored_and_call_arguments(self, registry_entry):
        calls = []
        original = registry_entry["veltrane.basic_technology"]

        def recording(*args, **kwargs):
            calls.append((args, kwargs))
            return original(**kwargs)

        registry_entry["veltrane.basic_technology"] = recording
        technology = veltrane.basic_technology(rib_width=0.45)
        technology.update(core_thickness=0.3)
        args, kwargs = calls[0]
        assert args == ()
        assert kwargs["rib_width"] == 0.45
        assert kwargs["core_thickness"] == 0.3
        assert kwargs["use_parametric_cache"] is False

    def test_function_exception_propagates_and_leaves_technology_unchanged(self, registry_entry):
        technology = veltrane.basic_technology()
        before = veltrane.basic_technology()
        with pytest.raises(ValueError, match=r"^'core_thickness' must be positive\.$"):
            technology.update(core_thickness=0)
        assert technology == before

    def test_missing_registry_entry_raises(self, registry_entry):
        technology = veltrane.basic_technology()
        before = veltrane.basic_technology()
        del registry_entry["veltrane.basic_technology"]
        with pytest.raises(
            RuntimeError,
            match=r"^Parametric technology function not found in technology registry\.$",
        ):
            technology.update(core_thickness=0.3)
        assert technology == before


def test_update_looks_the_function_up_in_the_registry_only():
    registry = extension._technology_registry
    medium = veltrane.basic_technology().background_medium
    technology = veltrane.Technology("T", "1", {}, [], {}, medium)
    technology.parametric_kwargs = {"version": "1"}
    calls = []

    def rebuild(**kwargs):
        calls.append(kwargs)
        return veltrane.Technology("T", kwargs["version"], {}, [], {}, medium)

    # a name that is importable but not registered is not found
    technology.parametric_function = "veltrane.Technology"
    with pytest.raises(
        RuntimeError, match=r"^Parametric technology function not found in technology registry\.$"
    ):
        technology.update()
    # a name that only the registry knows is
    technology.parametric_function = "tests.not.importable"
    registry["tests.not.importable"] = rebuild
    try:
        assert technology.update(version="2") is technology
    finally:
        del registry["tests.not.importable"]
    assert technology.version == "2"
    assert calls == [{"version": "2", "use_parametric_cache": False}]
