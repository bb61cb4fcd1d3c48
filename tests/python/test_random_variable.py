import copy
import json
import math

import pytest
import scipy.stats

import veltrane as vt
from veltrane import extension as ext


def document(data):
    return json.loads(data.decode("utf-8"))


@pytest.mark.parametrize(
    "kwargs, kind, size, value",
    [
        ({"value": 1, "stdev": 0}, "fixed", 1, 1),
        ({"value": 1, "stdev": 0.0}, "fixed", 1, 1),
        ({"value": 1, "stdev": 0j}, "fixed", 1, 1),
        ({"value": 1}, "fixed", 1, 1),
        ({"values": [5]}, "fixed", 1, 5),
        ({"values": [1, 2, 3]}, "discrete", 3, None),
        ({"value": 1.0, "stdev": 0.1}, "normal", None, None),
        ({"value_range": (0, 10)}, "uniform", None, None),
    ],
)
def test_variants(kwargs, kind, size, value):
    variable = vt.RandomVariable("x", **kwargs)
    assert variable.type == kind
    assert variable.size() == size
    assert variable.value == value
    assert variable.parent is None


def test_value_spec_and_text_forms():
    normal = vt.RandomVariable("x", value=1.0, stdev=0.5)
    assert repr(normal) == "RandomVariable('x', **{'value': 1.0, 'stdev': 0.5})"
    assert str(normal) == "Normal random variable 'x'"
    assert vt.RandomVariable("d", values=(1, 2)).value_spec == {"values": (1, 2)}
    assert vt.RandomVariable("u", value_range=[0, 3]).value_spec == {"value_range": (0, 3)}
    assert vt.RandomVariable("f", value=4).value_spec == {"value": 4}
    assert str(vt.RandomVariable("u", value_range=[0, 3])) == "Uniform random variable 'u'"
    assert type(normal).__module__ == "veltrane.monte_carlo"


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((1,), {"value": 1}, TypeError, r"^Argument 'name' must be a string\.$"),
        (("x", 3), {"value": 1}, TypeError, r"^Argument 'parent' must be None, or a Component"),
        (("x",), {}, RuntimeError, r"^One of 'value', 'values', or 'value_range' must be"),
        (("x",), {"value": 1, "values": [1, 2]}, RuntimeError, r"^Only one of 'value', 'values'"),
        (("x",), {"values": [1, 2], "stdev": 1}, RuntimeError, r"^Argument 'stdev' can only be"),
        (("x",), {"value_range": [1]}, TypeError, r"^'value_range' must be a sequence with len"),
        (("x",), {"value_range": 5}, TypeError, r"^'value_range' must be a sequence with len"),
        (("x",), {"values": []}, TypeError, r"^'values' must be a sequence with length greater"),
        (("x",), {"value": 1.0, "stdev": -0.1}, ValueError,
         r"^Argument 'stdev' must be a non-negative number \(not NaN\)\.$"),
        (("x",), {"value": 1.0, "stdev": float("nan")}, ValueError,
         r"^Argument 'stdev' must be a non-negative number \(not NaN\)\.$"),
        (("x",), {"value": 1, "stdev": -2}, ValueError,
         r"^Argument 'stdev' must be a non-negative number \(not NaN\)\.$"),
    ],
)  # fmt: skip
def test_constructor_errors(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        vt.RandomVariable(*args, **kwargs)


def test_failed_init_keeps_previous_variable():
    variable = vt.RandomVariable("x", value=2)
    with pytest.raises(TypeError, match=r"^'values' must be a sequence"):
        variable.__init__("y", values=[])
    assert variable.name == "x" and variable.value == 2


@pytest.mark.parametrize("cdf", [1e-300, 1e-16, 1e-10, 0.001, 0.025, 0.2, 0.5, 0.7, 0.975, 0.9999999])
def test_normal_against_scipy(cdf):
    variable = vt.RandomVariable("x", value=0.0, stdev=1.0)
    expected = scipy.stats.norm.ppf(max(cdf, 1e-16))
    result = variable.set_by_cdf(cdf)
    assert result == variable.value
    assert result == pytest.approx(expected, rel=1e-15, abs=0.0)


def test_normal_formula_and_limits():
    variable = vt.RandomVariable("x", value=1.0, stdev=0.1)
    assert variable.value is None
    assert variable.set_by_cdf(0.5) == 1.0
    z = scipy.stats.norm.ppf(0.9)
    assert variable.set_by_cdf(0.9) == pytest.approx(z * 0.1 + 1.0, rel=1e-15)
    assert math.isfinite(variable.set_by_cdf(0.0)) and math.isfinite(variable.set_by_cdf(1.0))
    assert variable.set_by_cdf(1.0) == pytest.approx(
        scipy.stats.norm.ppf(0.9999999999999999) * 0.1 + 1.0, rel=1e-15)


def test_discrete_and_uniform_formulas():
    discrete = vt.RandomVariable("d", values=["a", "b", "c"])
    assert [discrete.set_by_cdf(c) for c in (0.0, 0.33, 0.34, 0.67, 1.0)] == ["a", "a", "b", "c", "c"]
    uniform = vt.RandomVariable("u", value_range=(0, 10))
    result = uniform.set_by_cdf(0.25)
    assert type(result) is float and result == 2.5
    # Against scipy's uniform distribution, on a range whose lower end is not 0.
    shifted = vt.RandomVariable("s", value_range=(-3.5, 6.25))
    for cdf in (0.0, 0.1, 0.3, 0.77, 1.0):
        expected = scipy.stats.uniform(loc=-3.5, scale=9.75).ppf(cdf)
        assert shifted.set_by_cdf(cdf) == pytest.approx(expected, rel=1e-15, abs=1e-15)
    complex_range = vt.RandomVariable("c", value_range=(1j, 3j))
    assert complex_range.set_by_cdf(0.5) == 2j
    fixed = vt.RandomVariable("f", value="kept")
    assert fixed.set_by_cdf(0.3) == "kept"


@pytest.mark.parametrize("cdf", [-0.1, 1.5, math.nan])
@pytest.mark.parametrize("spec", [{"values": [1, 2, 3]}, {"value_range": (0, 1)},
                                  {"value": 0.0, "stdev": 1.0}])
def test_cdf_out_of_range_or_nan_keeps_value(spec, cdf):
    variable = vt.RandomVariable("x", **spec)
    before = variable.set_by_cdf(0.5)
    with pytest.raises(ValueError, match=r"^CDF value out of range 0 - 1\.$"):
        variable.set_by_cdf(cdf)
    assert variable.value == before


def test_equality_and_copies():
    technology = vt.basic_technology()
    a = vt.RandomVariable("x", technology, values=[[1], [2]])
    b = vt.RandomVariable("x", values=[[1], [2]])
    assert a == b and not (a != b)
    assert a != vt.RandomVariable("y", values=[[1], [2]])
    assert (a == 3) is False
    a.set_by_cdf(0.9)
    assert a != b
    shallow = copy.copy(a)
    deep = copy.deepcopy(a)
    assert shallow == a and deep == a
    assert shallow.parent is technology and deep.parent is technology
    assert shallow.value is a.value
    assert deep.value is not a.value and deep.value == a.value
    assert shallow is not a


def test_name_and_parent_setters():
    variable = vt.RandomVariable("x", value=1)
    variable.name = "y"
    assert variable.name == "y"
    component = vt.Component("C", vt.basic_technology())
    variable.parent = component
    assert variable.parent is component
    variable.parent = None
    with pytest.raises(TypeError, match=r"^'name' must be a string\.$"):
        variable.name = 3
    with pytest.raises(TypeError, match=r"^'parent' must be None, or a Component, Technology"):
        variable.parent = 3
    with pytest.raises(TypeError, match=r"random_variables|name"):
        del variable.name


VARIABLES = [
    vt.RandomVariable("f", value=2.5),
    vt.RandomVariable("n", value=1.0, stdev=0.25),
    vt.RandomVariable("u", value_range=(1, 2.5)),
    vt.RandomVariable("d", values=["a", 2, 3.5, None]),
]


@pytest.mark.parametrize("variable", VARIABLES, ids=lambda v: v.type)
def test_json_round_trip_and_key_order(variable):
    objects, data = ext._export(variable)
    (loaded,), _ = ext._import(byte_repr=data)
    assert type(loaded) is vt.RandomVariable
    assert loaded == variable and loaded.type == variable.type
    entry = next(v for v in document(data)["data"].values() if v.get("type") == 3)
    assert [k for k in entry if k in ("name", "value_spec", "variant")] == [
        "name", "value_spec", "variant"]
    assert entry["variant"] == variable.type.capitalize()
    assert entry["name"] == variable.name


@pytest.mark.parametrize("variable", VARIABLES, ids=lambda v: v.type)
def test_vtz_round_trip(tmp_path, variable):
    vt.write_vtz(tmp_path / "v.vtz", variable, {"inside": [variable]})
    loaded, inside = vt.load_full_vtz(tmp_path / "v.vtz")
    assert type(loaded) is vt.RandomVariable and loaded == variable
    assert inside["inside"][0] == variable


def test_json_unknown_variant_reads_as_fixed():
    _, data = ext._export(vt.RandomVariable("n", value=1.0, stdev=0.25))
    text = data.decode("utf-8").replace('"variant":"Normal"', '"variant":"Odd"')
    assert text != data.decode("utf-8")
    (loaded,), _ = ext._import(byte_repr=text.encode("utf-8"))
    assert loaded.type == "fixed"
    assert loaded.value in ([1.0, 0.25], (1.0, 0.25))


def test_basic_technology_records_its_variables():
    technology = vt.basic_technology(sidewall_angle_stdev=0, core_thickness=0.3)
    variables = technology.random_variables
    assert [v.name for v in variables] == [
        "core_thickness", "slab_thickness", "clad_thickness", "box_thickness", "mask_dilation",
        "sidewall_angle"]
    assert variables[0].value_spec == {"value": 0.3, "stdev": 0.002}
    assert variables[-1].type == "fixed" and variables[-1].value == 0.0
    assert all(v.type == "normal" for v in variables[:-1])


@pytest.mark.parametrize("make", [vt.basic_technology, lambda: vt.Component("C", vt.basic_technology())])
def test_random_variables_setters_take_variables(tmp_path, make):
    owner = make()
    variables = [vt.RandomVariable("a", values=[1, 2]), vt.RandomVariable("b", value=3)]
    owner.random_variables = variables
    assert owner.random_variables == variables
    vt.write_vtz(tmp_path / "o.vtz", owner)
    (loaded,) = vt.load_full_vtz(tmp_path / "o.vtz")
    assert loaded.random_variables == variables
    (from_json,), _ = ext._import(byte_repr=ext._export(owner)[1])
    assert from_json.random_variables == variables
    with pytest.raises(TypeError, match=r"^Items in 'random_variables' must be instances of Ran"):
        owner.random_variables = [variables[0], 1]
