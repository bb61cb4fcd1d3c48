import json
import math

import fathom
import pytest

import veltrane


class Unserializable(fathom.FathomBaseModel):
    """A package object that the byte helper cannot serialise."""


def test_prototype_text(probe):
    assert probe.medium("prototype", None) == "<null>"


def test_bytes_come_from_the_package_helper(probe):
    medium = fathom.Medium(permittivity=2.0)
    ok, data = probe.medium("bytes", medium)
    assert ok and data == veltrane._fathom_to_bytes(medium)


def test_equal_serialisations_are_equal_media_with_equal_hashes(probe):
    a, b = fathom.Medium(permittivity=2.0), fathom.Medium(permittivity=2.0)
    assert a is not b
    assert probe.medium("equals", a, b)
    assert probe.medium("hash", a) == probe.medium("hash", b)
    assert not probe.medium("equals", a, fathom.Medium(permittivity=3.0))
    assert not probe.medium("equals", a, None)


def test_hash_combines_the_bytes(probe):
    medium = fathom.Medium()
    h = 0
    for byte in veltrane._fathom_to_bytes(medium):
        h ^= ((h << 6) + (h >> 2) + 0x517CC1B727220A95 + byte) & 0xFFFFFFFFFFFFFFFF
    assert probe.medium("hash", medium) == h


def test_medium_that_cannot_serialise_is_an_error_not_equal_to_others(probe):
    broken = Unserializable(value=object())
    assert probe.medium("equals_self", broken)
    with pytest.raises(TypeError, match=r"^Value of type 'object' cannot be serialized\.$"):
        probe.medium("equals", broken, Unserializable(value=object()))
    with pytest.raises(TypeError, match=r"^Value of type 'object' cannot be serialized\.$"):
        probe.medium("hash", broken)
    with pytest.raises(TypeError, match=r"^Value of type 'object' cannot be serialized\.$"):
        probe.medium("json", broken)


def test_json_form_is_the_json_after_the_prefix(probe):
    medium = fathom.Medium(permittivity=2.0)
    assert json.loads(probe.medium("json", medium)) == json.loads(
        veltrane._fathom_to_bytes(medium)[2:]
    )


def test_json_form_read_back_rebuilds_without_keeping_bytes(probe):
    medium = fathom.Medium(permittivity=2.0, name="x")
    obj, kept = probe.medium_from("json", probe.medium("json", medium).encode())
    assert obj == medium and kept == b""


def test_base64_json_string_is_decoded_and_its_bytes_kept(probe):
    import base64

    medium = fathom.Medium(permittivity=2.0)
    data = veltrane._fathom_to_bytes(medium)
    text = json.dumps(base64.b64encode(data).decode())
    obj, kept = probe.medium_from("json", text.encode())
    assert obj == medium and kept == data
    with pytest.raises(RuntimeError, match="Invalid base64"):
        probe.medium_from("json", b'"not base64!"')


def test_from_bytes_keeps_the_bytes(probe):
    data = veltrane._fathom_to_bytes(fathom.Box(size=(1, 2, 3)))
    obj, kept = probe.medium_from("bytes", data)
    assert obj == fathom.Box(size=(1, 2, 3)) and kept == data


def test_from_bytes_refuses_foreign_data(probe):
    with pytest.raises(ValueError, match=r"^Unsupported serialized simulation-package data\.$"):
        probe.medium_from("bytes", b"\x80\x04\x95pickle")


def test_from_cbor(probe):
    # CBOR map {"type": "Medium", "kwargs": {}}
    cbor = b"\xa2dtypefMediumfkwargs\xa0"
    obj, kept = probe.medium_from("cbor", cbor)
    assert obj == fathom.Medium() and kept == b""
    with pytest.raises(RuntimeError, match=r"parse error at byte 22: .*expected end of input"):
        probe.medium_from("cbor", cbor + b"\x00")
    with pytest.raises(RuntimeError, match=r"parse error at byte 1: .*invalid byte: 0xC1"):
        probe.medium_from("cbor", b"\xc1\x00")  # a tagged item


@pytest.mark.parametrize("deep", [True, False])
def test_copy_calls_the_object_copy_and_keeps_the_bytes(probe, deep):
    calls = []

    class Tracked(fathom.Medium):
        def copy(self, deep=True):
            calls.append(deep)
            return super().copy(deep)

    medium = Tracked(permittivity=[1.0])
    obj, data = probe.medium("copy", medium, deep)
    assert calls == [deep]
    assert obj == medium and obj is not medium
    assert (obj.permittivity is medium.permittivity) is (not deep)
    assert data == veltrane._fathom_to_bytes(medium)


def test_copy_without_a_copy_method_is_empty(probe):
    assert probe.medium("copy", object(), True) is None


def test_text_comes_from_the_package_helper(probe):
    assert probe.medium("text", fathom.Medium(permittivity=2.0)) == "Medium(permittivity=2.0)"


def test_parse_media(probe):
    core, metal = fathom.Medium(permittivity=12.0), fathom.PEC
    assert probe.media(core) is core
    assert probe.media({"optical": core}) is core
    assert probe.media({"electrical": metal}) == {"electrical": metal}
    both = probe.media({"optical": core, "electrical": core})
    assert both == {"optical": core, "electrical": core}
    assert probe.media(None, "medium", False) == {}
    with pytest.raises(TypeError, match="^'medium' cannot be 'None'.$"):
        probe.media(None)
    with pytest.raises(TypeError, match="expected to be a Fathom base model or a dictionary"):
        probe.media(3.5)
    with pytest.raises(TypeError, match=r"^Dictionary value 'medium\['optical'\]' is expected"):
        probe.media({"optical": 2.0})
    with pytest.warns(RuntimeWarning, match="Key 'thermal' in 'medium' is invalid"):
        assert probe.media({"optical": core, "thermal": core}) is core


def test_parse_media_warning_as_error_stops(probe, warnings_as_errors):
    with pytest.raises(RuntimeWarning, match="Key 1 in 'medium' is invalid"):
        probe.media({1: fathom.Medium()})


@pytest.mark.parametrize(
    "frequencies, count, fmin, fmax",
    [
        ([2e14], 1, 1.98e14, 2.02e14),
        ([1e14, 3e14], 5, 1e14, 3e14),
        ([1e9, 5e9], 3, 1e9, 5e9),
    ],
)
def test_source_time(probe, frequencies, count, fmin, fmax):
    pulse, n = probe.source_time(frequencies)
    assert n == count
    assert pulse.factory == "from_frequency_range"
    assert pulse.kwargs == pytest.approx({"fmin": fmin, "fmax": fmax})


@pytest.mark.parametrize("frequencies", [[1e14, 0], [-1.0], [1e14, math.nan]])
def test_source_time_needs_positive_frequencies(probe, frequencies):
    with pytest.raises(ValueError, match="^Frequencies must be positive.$"):
        probe.source_time(frequencies)


def test_layer_refinement_of_a_metal(probe):
    spec = probe.layer_refinement(fathom.PEC, 0.0, 0.5, 4)
    assert spec.factory == "from_layer_bounds"
    kwargs = spec.kwargs
    assert kwargs["min_steps_along_axis"] == pytest.approx(3.9)
    assert kwargs["bounds_snapping"] == "bounds"
    assert kwargs["axis"] == 2 and kwargs["bounds"] == (0.0, 0.5)
    assert kwargs["refinement_inside_sim_only"] is False
    assert kwargs["corner_finder"] == fathom.CornerFinderSpec(medium="metal")
    assert kwargs["corner_refinement"] == fathom.GridRefinement(num_cells=2, dl=0.25)


@pytest.mark.parametrize(
    "medium, steps", [(fathom.PEC, 0), (fathom.Medium(permittivity=4.0), 4)]
)
def test_layer_refinement_without_steps(probe, medium, steps):
    kwargs = probe.layer_refinement(medium, 0.0, 0.5, steps).kwargs
    assert "min_steps_along_axis" not in kwargs
    assert kwargs["bounds_snapping"] == "lower"
    assert kwargs["corner_refinement"] == fathom.GridRefinement(num_cells=2)
    metal = medium is fathom.PEC
    assert kwargs["corner_finder"].medium == ("metal" if metal else "dielectric")


def test_lossy_metal_counts_as_metal(probe):
    kwargs = probe.layer_refinement(fathom.LossyMetalMedium(conductivity=1.0), 0, 1, 2).kwargs
    assert kwargs["corner_finder"].medium == "metal"


def test_layer_refinement_needs_a_medium(probe):
    with pytest.raises(RuntimeError, match="Invalid medium type for extrusion specification."):
        probe.layer_refinement(None, 0, 1, 1)


def test_geometry_wrappers(probe):
    box = fathom.Box(size=(1, 1, 1))
    assert probe.geometry("translated", box, 0, 0, 0) is box
    assert probe.geometry("translated", box, -0.0, 0, -0.0) is box
    assert probe.geometry("rotated", box, 2, 720, 0) is box
    assert probe.geometry("scaled", box, 1, 1, 1) is box
    assert probe.geometry("translated", box, 1, 2, 3) == box.translated(1, 2, 3)
    assert probe.geometry("rotated", box, 1, 90, 0) == box.rotated(math.pi / 2, 1)
    assert probe.geometry("scaled", box, 2, 1, 1) == box.scaled(2, 1, 1)


def test_material_lookup_and_permittivity_medium(probe):
    assert probe.material("cSi", "default") is fathom.material_library["cSi"]["default"]
    with pytest.raises(KeyError, match=r"^'Unobtainium'$"):
        probe.material("Unobtainium", "default")
    assert probe.medium_from_permittivity(12.3) == fathom.Medium(permittivity=12.3)


def test_handles(probe):
    handles = probe.handles()
    assert handles["default_medium"] == fathom.Medium()
    assert handles["periodic_boundary"] == fathom.BoundarySpec.all_sides(fathom.Periodic())
    assert handles["pec"] is fathom.PEC
    assert handles["logging"] is fathom.config.logging
    assert handles["empty_tuple"] == ()


def test_layer_refinement_of_an_extrusion_specification(probe):
    dielectric = fathom.Medium(permittivity=4.0)
    media = {"optical": dielectric, "electrical": fathom.PEC}
    electrical = probe.extrusion_refinement(media, 0, 50000, 4, 1).kwargs
    assert electrical["bounds"] == (0.0, 0.5) and electrical["min_steps_along_axis"] == 3.9
    assert electrical["corner_refinement"] == fathom.GridRefinement(num_cells=2, dl=0.25)
    optical = probe.extrusion_refinement(media, 0, 50000, 4, 0).kwargs
    assert optical["corner_finder"].medium == "dielectric"
    fallback = probe.extrusion_refinement(fathom.PEC, -10000, 10000, 2, 1).kwargs
    assert fallback["corner_finder"].medium == "metal" and fallback["bounds"] == (-0.1, 0.1)
    with pytest.raises(RuntimeError, match="Invalid medium type for extrusion specification."):
        probe.extrusion_refinement({"electrical": fathom.PEC}, 0, 1, 1, 0)
