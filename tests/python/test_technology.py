"""Technology, LayerSpec, MaskSpec, ExtrusionSpec and PortSpec through Python."""

import copy
import warnings

import fathom
import numpy as np
import pytest

from veltrane import extension as ve


@pytest.fixture
def tech():
    return ve.basic_technology()


# ---------------------------------------------------------------------------- basic technology


def test_basic_technology_contents(tech):
    assert str(tech) == "Basic Technology 1.5.4"
    assert list(tech._layers) == ["METAL", "SLAB", "TRENCH", "WG_CLAD", "WG_CORE"]
    assert list(tech._ports) == ["CPW", "Rib", "Strip"]
    assert len(tech._extrusion_specs) == 6
    assert tech.connected_layers == []
    cpw = tech._ports["CPW"]
    assert cpw.classification == "electrical"
    assert cpw.width == pytest.approx(18.7398)
    assert np.allclose(cpw.limits, [-6.46388, 10.40388])
    width, offset, layer = cpw.path_profiles["gnd0"]
    assert (width, offset, layer) == (pytest.approx(6.8199), pytest.approx(-6.20995), (5, 0))
    assert np.allclose(cpw.voltage_path, [[2.8, 1.97], [1.8, 1.97]])
    assert tech._ports["Strip"].width == pytest.approx(2.25)
    assert tech._ports["Rib"].width == pytest.approx(2.16)
    assert np.allclose(tech._ports["Rib"].limits, [-1.0, 1.22])


def test_basic_technology_options():
    assert len(ve.basic_technology(core_fill=True)._extrusion_specs) == 7
    assert ve.basic_technology(metal_thickness=0) is not None
    with pytest.raises(ValueError, match="'core_thickness' must be positive."):
        ve.basic_technology(core_thickness=0, strip_width=0)
    with pytest.raises(ValueError, match="'metal_separation' may not be negative."):
        ve.basic_technology(metal_separation=-1)
    with pytest.warns(RuntimeWarning, match="never uses parametric cache"):
        ve.basic_technology(use_parametric_cache=True)
    assert ve.basic_technology() == ve.basic_technology()


# ---------------------------------------------------------------------------- technology


def test_technology_constructor_and_connections():
    core = ve.LayerSpec((1, 0), "core")
    clad = ve.LayerSpec((2, 0), "clad")
    t = ve.Technology("T", "1", {"CORE": core, "CLAD": clad}, [], {}, ve.basic_technology().get_background_medium("optical"),
                      [("CORE", (2, 0)), ((2, 0), (1, 0))])
    assert str(t) == "T 1"
    assert t.connected_layers == [((1, 0), (2, 0))]
    assert t._layers["CORE"] is core
    with pytest.raises(ValueError, match="cannot be connected to itself"):
        t.add_connection((1, 0), (1, 0))
    t.add_connection((1, 0), (2, 0))
    assert core.conductive and clad.conductive
    assert t.remove_connection((5, 0), (6, 0)) is t
    with pytest.raises(TypeError, match="Key 2 from 'layers' is not a string instance."):
        ve.Technology("T", "1", {"a": core, "b": clad, 3: core}, [], {}, None)
    with pytest.raises(TypeError, match="Only one of 'connected_layers' and 'connections'"):
        ve.Technology("T", "1", {}, [], {}, None, [], connections=[])


def test_technology_extrusion_list_edits(tech):
    specs = tech._extrusion_specs[:3]
    t = ve.Technology("T", "", {}, specs, {}, tech.background_medium)
    extra = tech._extrusion_specs[4]
    t.insert_extrusion_spec(100, extra)
    assert t._extrusion_specs[-1] is extra
    t.insert_extrusion_spec(-100, extra)
    assert t._extrusion_specs[0] is extra
    with pytest.raises(IndexError, match="Index out of range."):
        t.pop_extrusion_spec(5)
    assert t.pop_extrusion_spec(-5) is extra


def test_technology_copies(tech):
    tech._pda_id = "pda"
    shallow = tech.copy()
    assert shallow._layers["SLAB"] is tech._layers["SLAB"]
    deep = copy.deepcopy(tech)
    assert deep._layers["SLAB"] is not tech._layers["SLAB"]
    assert deep._pda_id == ""
    assert deep == tech
    assert tech.extrusion_layers() == {(2, 0), (3, 0), (4, 0), (5, 0)}


def test_technology_dicts_keep_whole_names():
    layer = ve.LayerSpec((9, 0), "x")
    port = ve.PortSpec("p", 1, (0, 1))
    tech = ve.Technology("T", "1", {"a\x00b": layer, "é": layer}, [], {"p\x00q": port}, fathom.Medium())
    assert tech._layers == {"a\x00b": layer, "é": layer}
    assert tech._layers["a\x00b"] is tech._layers["é"] is layer
    assert list(tech._ports) == ["p\x00q"] and tech._ports["p\x00q"] is port


def test_technology_deepcopy_shares_values_reached_twice():
    medium = fathom.Medium(permittivity=2.0)
    first = ve.basic_technology(top_medium=medium)
    second = ve.Technology("T", "1", {}, [], {}, medium)
    copied_first, copied_medium, copied_second, again = copy.deepcopy(
        [first, medium, second, first]
    )
    assert again is copied_first and copied_medium is not medium
    assert copied_first.background_medium is copied_medium
    assert copied_second.background_medium is copied_medium
    assert copied_first == first and copied_second == second


def test_technology_deepcopy_copies_keywords_and_media_through_one_memo():
    medium = fathom.Medium(permittivity=2.0)
    for copied in (copy.deepcopy(ve.basic_technology(top_medium=medium)),
                   ve.basic_technology(top_medium=medium).copy(deep=True)):
        background = copied.background_medium
        assert background is not medium
        # the stored keyword top_medium was copied to the same object as the background medium
        copied.update()
        assert copied.background_medium is background


def test_technology_parametric_attributes_and_deepcopy_of_keywords():
    tech = ve.Technology("T", "1", {}, [], {}, fathom.Medium())
    assert tech.parametric_function is None and tech.parametric_kwargs == {}
    assert tech.random_variables == []
    shared = [1, 2]
    tech.parametric_function = "my.technology"
    tech.parametric_kwargs = {"a": shared, "b": shared, "itself": tech}
    with pytest.raises(TypeError, match=r"^'parametric_function' must be a string or None\.$"):
        tech.parametric_function = 3
    for copied in (copy.deepcopy(tech), tech.copy(deep=True)):
        kwargs = copied.parametric_kwargs
        assert copied.parametric_function == "my.technology"
        assert kwargs["a"] is kwargs["b"] and kwargs["a"] is not shared and kwargs["a"] == shared
        # a keyword that leads back to the technology finds the copy being made
        assert kwargs["itself"] is copied
    assert ve.basic_technology().parametric_function == "veltrane.basic_technology"


def test_technology_deepcopy_memo_argument_and_failure():
    tech = ve.Technology("T", "1", {}, [], {}, fathom.Medium())
    assert tech.__deepcopy__() == tech and tech.__deepcopy__(None) == tech
    assert tech.__deepcopy__(memo={}) == tech
    with pytest.raises(TypeError, match=r"^Deepcopy memo must be a dictionary\.$"):
        tech.__deepcopy__([])

    class Uncopyable:
        def __deepcopy__(self, memo):
            raise ValueError("no copies")

    failing = ve.Technology("T", "1", {}, [], {}, fathom.Medium(permittivity=Uncopyable()))
    memo = {}
    with pytest.raises(ValueError, match="no copies"):
        failing.__deepcopy__(memo)
    assert id(failing) not in memo


def test_default_technology_lookup_through_layer_names(tech):
    mask = ve.MaskSpec.parse("('SLAB' - 'WG_CORE') * (9, 10)", tech)
    assert mask.get_layers() == {(3, 0), (2, 0), (9, 10)}
    with pytest.raises(RuntimeError, match="not found in technology 'Basic Technology'"):
        ve.MaskSpec.parse("'NOPE'", tech)
    with pytest.raises(RuntimeError, match=r"Failed parsing expression <\(1, 0\) \+> at position 8\."):
        ve.MaskSpec.parse("(1, 0) +", tech)


# ---------------------------------------------------------------------------- layer spec


@pytest.mark.parametrize(
    "color, expected",
    [("#0f0", [0, 255, 0, 255]), ("0F08", [0, 255, 0, 136]), ("#0a141e28", [10, 20, 30, 40]),
     ((10, 20, 30), [10, 20, 30, 255]), ("red", [153, 0, 0, 24]), (None, [76, 0, 153, 24])],
)
def test_layer_spec_colors(color, expected):
    assert list(ve.LayerSpec((3, 0), "", color).color) == expected


@pytest.mark.parametrize(
    "color, message",
    [("#12345", "String length invalid"), ("#1g3", r"Character 'color\[1\]'"),
     ("Blue", r"Character 'color\[1\]'"), ((10, 20, 300), r"Component 'color\[2\]'"),
     ((1, 2), "Tuple 'color' must have 3"), (1.5, "must be a color string or tuple")],
)
def test_layer_spec_color_errors(color, message):
    with pytest.raises(ValueError, match=message):
        ve.LayerSpec((1, 0), "", color)


def test_layer_spec_patterns_and_equality():
    assert ve.LayerSpec((1, 0), "").pattern == "\\\\"
    assert ve.LayerSpec((5, 5), "").pattern == "\\"
    assert ve.LayerSpec((20, 3), "").pattern == "//"
    spec = ve.LayerSpec((1, 0), "d", "#fff", ".")
    with pytest.raises(
        ValueError,
        match=r"^Argument 'pattern' must be one of 'solid', 'hollow', '\\', "
        r"'\\\\', '/', '//', '-', '=', 'x', 'xx', '\+', '\+\+', '\.', or ':'\.$",
    ):
        spec.pattern = ""
    with pytest.raises(ValueError, match=r"Character 'color\[0\]'"):
        spec.color = "red"
    other = spec.copy()
    other.properties.x = 1
    assert other == spec
    assert repr(spec).startswith('LayerSpec(layer=(1, 0), description="d", color="#ffffffff"')


# ---------------------------------------------------------------------------- mask spec


def test_mask_spec_algebra():
    a, b, c = ve.MaskSpec((1, 0)), ve.MaskSpec((2, 0)), ve.MaskSpec((3, 0))
    union = a + b + c
    assert len(union.operand1) == 3 and union.operand2 == []
    diff = a - (2, 0) - (3, 0)
    assert len(diff.operand2) == 2
    assert -(-a) == a
    grown = a ** 0.1
    twice = (a ** 0.1) ** 0.1
    assert twice.dilation == pytest.approx(0.2)
    nested = (a ** 0.1) ** -0.05
    assert len(nested.operand1) == 1 and nested.dilation == pytest.approx(-0.05)
    assert str(nested) == "(1, 0)**0.1**(-0.05)"
    assert ve.MaskSpec().layer is None and str(ve.MaskSpec()) == "()"
    assert ve.MaskSpec(translation=1 + 2j, operand1=(1, 0)).translation.tolist() == [1, 2]
    with pytest.raises(ValueError, match="Argument 'operation' must be one of"):
        ve.MaskSpec((1, 0), (2, 0), "+-")
    with pytest.raises(RuntimeError, match="between MaskSpec instances and layers"):
        a + 1.5
    assert (a == (1, 0)) is False
    with pytest.raises(
        TypeError,
        match=r"^'<' not supported between instances of 'veltrane\.MaskSpec' and "
        r"'veltrane\.MaskSpec'$",
    ):
        a < b
    assert grown.dilation == pytest.approx(0.1)


def test_mask_spec_format_with_names():
    mask = ve.MaskSpec.parse("(0, 0) * (1, 0)", ve.basic_technology())
    assert mask.format({(0, 0): "A", (1, 0): "B"}) == "'A' * 'B'"
    with pytest.raises(TypeError, match="must be a dictionary."):
        mask.format([1])


# ---------------------------------------------------------------------------- extrusion spec


@pytest.mark.parametrize(
    "make, getter",
    [
        (lambda media: ve.Technology("T", "1", {}, [], {}, media), "get_background_medium"),
        (lambda media: ve.ExtrusionSpec(None, media, (0, 1)), "get_medium"),
    ],
    ids=["technology", "extrusion_spec"],
)
def test_medium_by_classification(make, getter):
    optical, electrical = fathom.Medium(permittivity=2.0), fathom.Medium(permittivity=3.0)
    get = getattr(make(optical), getter)
    # the electrical medium falls back to the optical one
    assert get("optical") is optical and get("electrical") is optical
    assert getattr(make({"optical": optical, "electrical": electrical}), getter)("electrical") is electrical
    with pytest.raises(ValueError, match=r"^Argument 'classification' must be one of 'electrical' or 'optical'\.$"):
        get("Optical")
    only_electrical = getattr(make({"electrical": electrical}), getter)
    with pytest.raises(RuntimeError, match=r"^Medium for classification 'optical' is not available\.$"):
        only_electrical("optical")




def test_extrusion_spec_reference_words(tech):
    medium = tech.get_background_medium("optical")
    spec = ve.ExtrusionSpec(None, medium, (0, 0.25))
    assert spec.reference == "top"
    assert ve.ExtrusionSpec(None, medium, (0, 0.25), reference="middle").reference == "middle"
    assert ve.ExtrusionSpec(None, medium, (0, 0.25), reference=0.1).reference == pytest.approx(0.1)
    with pytest.raises(ValueError, match="Inconsistent extrusion limits"):
        ve.ExtrusionSpec(None, medium, (1, 1))
    spec.limits = (0, 2)
    assert spec.reference == "top"
    spec = ve.ExtrusionSpec(None, medium, (0, 2), reference=1.0)
    assert spec.reference == "middle"
    spec.limits = (0, 4)
    assert spec.reference == "middle"
    spec.mask_spec = (1, 0)
    assert spec.mask_layers() == {(1, 0)}
    with pytest.raises(TypeError, match="must be either a layer tuple or an instance of MaskSpec"):
        spec.mask_spec = None
    shallow = spec.copy()
    assert shallow.mask_spec is spec.mask_spec
    assert spec.copy(deep=True).mask_spec is not spec.mask_spec
    assert shallow == spec


# ---------------------------------------------------------------------------- port spec


def test_port_spec_construction():
    spec = ve.PortSpec("s", 0.1234567, (2, -1), path_profiles=[(0.5, 0, (1, 0))] * 12)
    assert spec.width == pytest.approx(0.12346)
    assert spec.limits.tolist() == [-1, 2]
    assert len(spec.path_profiles) == 12
    with pytest.raises(ValueError, match="Argument 'width' must be positive."):
        ve.PortSpec("s", 0, (0, 1))
    with pytest.raises(ValueError, match="Width must be positive."):
        ve.PortSpec("s", 1, (0, 1), path_profiles=[(0, 0, (1, 0))])
    with pytest.raises(TypeError, match=r"'path_profiles\[0\]' must be a sequence of length 3."):
        ve.PortSpec("s", 1, (0, 1), path_profiles=[(1, 0)])
    electrical = ve.PortSpec("e", 1, (0, 1), voltage_path=[])
    assert electrical.classification == "electrical"
    optical = ve.PortSpec("o", 1, (0, 1))
    with pytest.raises(RuntimeError, match="can only be set on electrical port specs"):
        optical.voltage_path = [(0, 0)]


@pytest.mark.parametrize("text, stored", [("TE", "TE"), ("tm", "TM"), (None, "")])
def test_port_spec_polarization_keyword_and_repr(text, stored):
    spec = ve.PortSpec("s", 1, (0, 1), polarization=text)
    assert spec.polarization == stored
    again = eval(repr(spec), vars(ve))
    assert again == spec and again.polarization == stored
    with pytest.raises(ValueError, match="Argument 'polarization' must be 'TE', 'TM', or None."):
        ve.PortSpec("s", 1, (0, 1), polarization="XY")


@pytest.mark.parametrize(
    "structure",
    [
        ve.Rectangle((-1, 0), (1, 0.5)),
        ve.Circle(1, (0, 0.5)),
        ve.Polygon([(0, 0), (1, 0), (1, 1)]),
        ve.Path((0, 0), 0.2).segment((1, 0)),
    ],
    ids=["rectangle", "circle", "polygon", "path"],
)
def test_port_spec_current_path_from_structure(structure):
    spec = ve.PortSpec("e", 2, (0, 1), current_path=structure, voltage_path=[(0, 0), (0, 1)])
    expected = structure.to_polygon().vertices
    assert spec.classification == "electrical"
    assert spec.current_path.shape == expected.shape
    assert np.allclose(spec.current_path, expected, atol=1e-5)
    # the points read back build an equal specification, through the constructor and the setter
    again = ve.PortSpec("e", 2, (0, 1), current_path=spec.current_path, voltage_path=[(0, 0), (0, 1)])
    assert again == spec
    again.current_path = [(0, 0)]
    assert again != spec
    again.current_path = spec.current_path
    assert again == spec
    assert spec.copy() == spec and spec.inverted().inverted() == spec


def test_port_spec_current_path_structure_errors():
    corners = ve.PortSpec("e", 2, (0, 1), current_path=ve.Rectangle((-1, 0), (1, 0.5)))
    assert sorted(map(tuple, corners.current_path.tolist())) == [
        (-1, 0), (-1, 0.5), (1, 0), (1, 0.5)
    ]
    with pytest.raises(RuntimeError, match=r"^Structures used as current paths cannot contain holes\.$"):
        ve.PortSpec("e", 2, (0, 1), current_path=ve.Circle(1, (0, 0), inner_radius=0.5))
    # the setter takes points only
    with pytest.raises(TypeError, match="current_path"):
        corners.current_path = ve.Rectangle((0, 0), (1, 1))


def test_port_spec_symmetry_and_equality():
    sym = ve.PortSpec("a", 1, (0, 1), path_profiles=[(0.5, 0.2, (1, 0)), (0.5, -0.2, (1, 0))])
    assert sym.symmetric() and sym.inverted() is sym
    asym = ve.PortSpec("b", 1, (0, 1), path_profiles={"x": (0.5, 0.2, (1, 0))})
    inverted = asym.inverted()
    assert inverted is not asym and inverted.path_profiles["x"][1] == pytest.approx(-0.2)
    renamed = asym.copy()
    renamed.description = "other"
    assert renamed == asym
    combined = asym.combined_with(sym, 1.0)
    assert isinstance(combined.path_profiles, list) and len(combined.path_profiles) == 3


def test_technology_text_forms(tech):
    text = repr(tech)
    assert text.startswith("Name: Basic Technology\nVersion: 1.5.4\n\nLayers:\n")
    assert "\n\nConnected layers: []" in text
    html = tech._repr_html_()
    assert html.startswith("<div>Name: Basic Technology</div><div>Version: 1.5.4</div>")
    assert "<summary>Extrusion Specs</summary>" in html


def test_default_technology(monkeypatch):
    ve.config.default_technology = ve.basic_technology()
    current = ve.config.default_technology
    assert current is ve.config.default_technology
    with pytest.raises(TypeError, match="must be an instance of the Technology class"):
        ve.config.default_technology = 1
    spec = ve.LayerSpec("SLAB", "by name")
    assert spec.layer == (3, 0)


# ---------------------------------------------------------------------------- port


def test_port_grid_and_names(tech):
    ve.config.default_technology = tech
    port = ve.Port((0.00049, 0.00051), 0, "Strip")
    assert port.center.tolist() == [0.0, 0.0005]
    assert ve.Port((0.00049, 0.00051), 90, "Strip").center.tolist() == [0.0005, 0.001]
    assert ve.Port((0.00049, 0.00051), 45, "Strip").center.tolist() == [0.0005, 0.0005]
    assert port.spec is tech._ports["Strip"]
    port.input_direction = 90
    assert port.center.tolist() == [0.0, 0.0005]
    with pytest.raises(ValueError, match="Port specification name not found in technology."):
        ve.Port((0, 0), 0, "Nope")
    with pytest.raises(TypeError, match="'spec' cannot be an electrical port specification."):
        port.spec = tech._ports["CPW"]


def test_port_compatibility():
    sym = ve.PortSpec("s", 1, (0, 1), path_profiles=[(0.5, 0, (1, 0))])
    asym = ve.PortSpec("a", 1, (0, 1), path_profiles={"x": (0.4, 0.2, (1, 0))})
    a, b = ve.Port((1, 1), 0, sym), ve.Port((1, 1), 360, sym)
    assert a.matches(b) and a == b
    assert a.is_connected_to(ve.Port((1, 1), 180, sym, inverted=True))
    assert not a.is_connected_to(a)
    p = ve.Port((1, 1), 0, asym)
    flipped = p.copy()
    flipped.inverted = True
    flipped.input_direction = 180
    assert not p.matches(flipped) and p.is_connected_to(flipped)
    assert p.can_connect_to(ve.Port((5, 5), 0, asym, inverted=True))
    assert not p.can_connect_to(ve.Port((5, 5), 0, asym))
    assert ve.Port((0, 0), 10, sym) == ve.Port((0, 0), 370, sym)
    assert (a == 1) is False
    with pytest.raises(TypeError, match="must be an instance of one of the port classes"):
        a.matches(1)
    assert p.copy().spec is asym and p.copy(deep=True).spec is not asym
    assert str(ve.Port((1.5, 0), 90, sym)) == 'Port at (1.5, 0) at 90 deg with spec "s"'


def test_port_spec_impedance_and_paths(tech):
    spec = ve.PortSpec("e", 1, (0, 1), num_modes=2, impedance=50, voltage_path=[(0, 0), (1, 0)])
    assert spec.impedance is not None
    spec.num_modes = 4
    assert spec.num_modes == 4
    with pytest.raises(RuntimeError, match="can only be set on electrical port specs"):
        ve.PortSpec("o", 1, (0, 1)).impedance = 50
    cpw = tech._ports["CPW"]
    assert cpw.path_profile_for((5, 0), tech)[0] == pytest.approx([6.8199, 6.8199, 3.6])
    assert cpw.path_profile_for("WG_CORE", tech) is None
    assert tech._ports["Strip"].path_profile_for((2, 0), tech) == pytest.approx((0.5, 0.0))
    paths = tech._ports["Rib"].get_paths((1, 2))
    assert [layer for layer, _ in paths] == [(2, 0), (3, 0), (1, 0)]
