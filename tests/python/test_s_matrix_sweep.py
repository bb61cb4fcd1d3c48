"""Scattering-matrix sweeps over random variables: samples, update order and reset."""

import math

import numpy as np
import pytest
import scipy.stats

import veltrane as vt
from veltrane import extension as ext

FREQUENCIES = [1e9, 2e9]
LOG = []


def reference_draws(seed, n, m, raw=None):
    """Latin-hypercube samples from numpy's MT19937 with the standard 32-bit seeding."""
    if raw is None:
        generator = np.random.MT19937(0)
        generator._legacy_seeding(seed)

        def raw():
            return int(generator.random_raw())

    tables = [list(range(m)) for _ in range(n)]
    samples = []
    for remaining in range(m, 0, -1):
        a = remaining - 1
        sample = []
        for i in range(n):
            index = 0
            if a > 0:
                mask = (1 << a.bit_length()) - 1
                index = raw() & mask
                while index > a:
                    index = raw() & mask
            stratum = tables[i][index]
            tables[i][index] = tables[i][a]
            x1 = raw()
            x2 = raw()
            u = (float(x1) + float(x2) * 4294967296.0) / 18446744073709551616.0
            sample.append((stratum + u) * (1.0 / m))
        samples.append(sample)
    return samples, raw


class GainModel(vt.Model):
    """`start` gives a matrix whose transmission shows the component, technology and gain."""

    starts = []
    fail_at = None

    def __init__(self, gain=1.0):
        LOG.append("model")
        super().__init__(gain=gain)
        self.gain = gain

    def start(self, component, frequencies, **kwargs):
        if len(GainModel.starts) == GainModel.fail_at:
            raise ValueError("second sample fails")
        GainModel.starts.append(dict(kwargs=kwargs, state=state(component), gain=self.gain))
        t = np.full(len(frequencies), self.gain + 0j)
        return vt.SMatrix(frequencies, {("in@0", "out@0"): t})


def state(component):
    technology = component.technology
    sub = component.references[0].component
    return dict(
        core_thickness=technology.parametric_kwargs["core_thickness"],
        width=sub.structures[(1, 0)][0].size[0],
        gap=component.references[0].origin[0],
        top_a=component.parametric_kwargs.get("a"),
    )


@pytest.fixture
def parts(monkeypatch):
    """A registered technology, a parametric sub-component and a parametric top component that
    references it; every rebuild is logged."""
    LOG.clear()
    GainModel.starts = []
    GainModel.fail_at = None
    registry = ext._technology_registry
    basic = registry["veltrane.basic_technology"]

    def logged_technology(**kwargs):
        LOG.append("technology")
        return basic(**kwargs)

    monkeypatch.setitem(registry, "veltrane.basic_technology", logged_technology)
    technology = vt.basic_technology()
    holder = {}

    def sub(width=1.0, use_parametric_cache=False):
        LOG.append("sub")
        component = vt.Component("SUB", technology)
        component.add((1, 0), vt.Rectangle((0, 0), (width, 1)))
        component.parametric_function = "tests.sweep_sub"
        component.parametric_kwargs = {"width": width}
        return component

    def top(gap=1.0, a=0.0, b=0.0, c=0.0, model=None, use_parametric_cache=False):
        LOG.append("top")
        component = vt.Component("TOP", technology)
        component.add(vt.Reference(holder["sub"], (gap, 0)))
        component.add_model(model or holder["model"], "M")
        component.parametric_function = "tests.sweep_top"
        component.parametric_kwargs = {"gap": gap, "a": a, "b": b, "c": c}
        return component

    monkeypatch.setitem(ext._component_registry, "tests.sweep_sub", sub)
    monkeypatch.setitem(ext._component_registry, "tests.sweep_top", top)
    holder["sub"] = sub()
    holder["model"] = GainModel()
    main = top()
    LOG.clear()
    return technology, holder["sub"], main, holder["model"]


def stored(*objects):
    return ext._export(*objects)[1]


def test_latin_hypercube_samples_match_independent_draws(parts):
    _, _, top, _ = parts
    variables = [vt.RandomVariable(name, top, value_range=(0, 1)) for name in "abc"]
    result_variables, results = vt.s_matrix(
        top, FREQUENCIES, *variables, random_samples=5, random_seed=2024, show_progress=False)
    assert result_variables == variables
    expected, _ = reference_draws(2024, 3, 5)
    assert [list(r[:3]) for r in results] == expected
    assert all(isinstance(r[3], vt.SMatrix) for r in results)
    # Each variable takes each of the five strata once.
    for i in range(3):
        assert sorted(int(s[i] * 5) for s in expected) == [0, 1, 2, 3, 4]
    # The same seed gives the same samples.
    again = vt.s_matrix(top, FREQUENCIES, *variables, random_samples=5, random_seed=2024,
                        show_progress=False)[1]
    assert [r[:3] for r in again] == [r[:3] for r in results]


def test_corner_draws_come_first_on_the_same_engine(parts):
    _, _, top, _ = parts
    variables = [vt.RandomVariable(name, top, value_range=(0, 1)) for name in "abc"]
    _, results = vt.s_matrix(top, FREQUENCIES, *variables, corner_samples=3, random_samples=4,
                             random_seed=7, show_progress=False)
    corners, raw = reference_draws(7, 3, 3)
    randoms, _ = reference_draws(7, 3, 4, raw)
    expected = [[0.0 if c < 0.5 else 1.0 for c in s] for s in corners] + randoms
    assert [list(r[:3]) for r in results] == expected


def test_all_corners_and_normal_corner_values(parts):
    _, _, top, _ = parts
    variables = [vt.RandomVariable(name, top, value=0.0, stdev=1.0) for name in "abc"]
    _, results = vt.s_matrix(top, FREQUENCIES, *variables, corner_samples=-1, random_seed=1,
                             show_progress=False, corner_coverage=0.9)
    low, high = scipy.stats.norm.ppf(0.05), scipy.stats.norm.ppf(0.95)
    assert len(results) == 8
    for k, r in enumerate(results):
        for i in range(3):
            assert r[i] == pytest.approx(high if (k >> i) & 1 else low, rel=1e-15)


def test_full_discrete_enumeration_order(parts):
    _, _, top, _ = parts
    a = vt.RandomVariable("a", top, values=["x", "y", "z"])
    b = vt.RandomVariable("b", top, values=[10, 20])
    _, results = vt.s_matrix(top, FREQUENCIES, a, b, random_samples=-1, show_progress=False)
    assert [r[:2] for r in results] == [(v, w) for w in (10, 20) for v in ("x", "y", "z")]
    # Two-valued variables: enough corners and randoms give the enumeration too.
    c = vt.RandomVariable("c", top, values=[0, 1])
    _, results = vt.s_matrix(top, FREQUENCIES, b, c, corner_samples=-1, show_progress=False)
    assert [r[:2] for r in results] == [(10, 0), (20, 0), (10, 1), (20, 1)]


def test_sweep_rebuilds_in_order_and_ends_in_the_starting_state(parts):
    technology, sub, top, model = parts
    before = stored(technology, sub, top, model)
    width = vt.RandomVariable("width", sub, value_range=(1.0, 2.0))
    gap = vt.RandomVariable("gap", top, values=[1.0, 2.0, 3.0])
    variables, results = vt.s_matrix(
        top, FREQUENCIES, ("core_thickness", "technology"), width, gap,
        ("gain", "model", {"value": 1.0, "stdev": 0.1}),
        random_samples=4, random_seed=3, show_progress=False)
    # Technologies first, then components (sub-component before its parent), then models.
    assert [v.name for v in variables] == ["core_thickness", "width", "gap", "gain"]
    assert variables[0].parent is technology and variables[3].parent is model
    assert LOG[:4] == ["technology", "sub", "top", "model"]
    assert LOG[4 * 4:] == ["technology", "sub", "top", "model"]  # the reset
    assert len(GainModel.starts) == 4
    for result, start in zip(results, GainModel.starts):
        core, w, g, gain, matrix = result
        assert start["state"]["core_thickness"] == core
        assert start["state"]["width"] == pytest.approx(w, abs=1e-5)
        assert start["state"]["gap"] == pytest.approx(g, abs=1e-5)
        assert start["gain"] == gain
        assert matrix["in@0", "out@0"] == pytest.approx(np.full(2, gain))
    assert len({r[0] for r in results}) == 4
    assert stored(technology, sub, top, model) == before
    assert top.technology is technology and top.references[0].component is sub


def test_failed_sweep_resets_and_reraises(parts):
    technology, sub, top, _ = parts
    GainModel.fail_at = 1
    before = stored(technology, sub, top)
    width = vt.RandomVariable("width", sub, value_range=(1.0, 2.0))
    with pytest.raises(ValueError, match="^second sample fails$"):
        vt.s_matrix(top, FREQUENCIES, ("core_thickness", "technology"), width,
                    random_samples=3, random_seed=1, show_progress=False)
    # The unmodified top is checked against its recipe, two samples rebuild the objects, then
    # the reset does.
    assert LOG == ["top"] + ["technology", "sub", "top"] * 3
    assert stored(technology, sub, top) == before


class KeepingRunner:
    def __init__(self, kwargs, frequencies):
        self.kwargs = kwargs
        self.s_matrix = vt.SMatrix(frequencies, {("in@0", "out@0"): np.ones(len(frequencies))})
        self.polls = 0

    @property
    def status(self):
        self.polls += 1
        return {"message": "success" if self.polls > 1 else "running", "progress": 50}


class KeepingModel(vt.Model):
    runners = []

    def __init__(self):
        super().__init__()

    def start(self, component, frequencies, **kwargs):
        runner = KeepingRunner(kwargs, frequencies)
        KeepingModel.runners.append(runner)
        return runner


def test_each_sample_has_its_own_start_keywords(parts, capfd):
    technology, sub, top, _ = parts
    KeepingModel.runners = []
    top.update(model=KeepingModel())
    extra = {"keep": [1]}
    width = vt.RandomVariable("width", value_range=(0.0, 1.0))
    variables, results = vt.s_matrix(
        top, FREQUENCIES, (("SUB", 0), {"component_updates": [width]}),
        random_samples=2, random_seed=5, model_kwargs={**extra, "updates": "replaced"})
    runners = KeepingModel.runners
    assert len(runners) == 2 and runners[0].kwargs is not runners[1].kwargs
    for runner, result in zip(runners, results):
        assert runner.kwargs["keep"] == [1]
        assert runner.kwargs["updates"] == {("SUB", 0): {"component_updates": {"width": result[0]}}}
    assert results[0][0] != results[1][0]
    output = capfd.readouterr().out
    assert output == ("Starting sample 1 of 2\u2026\nStarting sample 2 of 2\u2026\n"
                      "Sample 1 done.\nSample 2 done.\nAll samples done!\n")


def test_stored_variables_are_used_without_arguments(parts):
    technology, sub, top, _ = parts
    stored_variable = vt.RandomVariable("a", values=[4, 5])
    top.random_variables = [stored_variable, vt.RandomVariable("b", value=2)]
    variables, results = vt.s_matrix(top, FREQUENCIES, random_samples=1, show_progress=False,
                                     chain_technology_updates=False)
    names = [v.name for v in variables]
    assert names[:6] == ["core_thickness", "slab_thickness", "clad_thickness", "box_thickness",
                         "mask_dilation", "sidewall_angle"]
    assert names[6:] == ["a", "b"]
    assert stored_variable.parent is top
    assert variables[0].parent is technology


def test_no_variables(parts):
    _, _, top, _ = parts
    assert vt.s_matrix(top, FREQUENCIES, ("a", "component", {"value": 1}), show_progress=False) \
        == ([vt.RandomVariable("a", value=1)], [])
    assert LOG == ["top"] and GainModel.starts == []
    variables, results = vt.s_matrix(top, FREQUENCIES, ("a", "component", {"value": 1}),
                                     random_samples=3, show_progress=False)
    assert len(results) == 1 and results[0][0] == 1


def test_negative_random_samples_with_a_normal_variable_warns(parts):
    _, _, top, _ = parts
    a = vt.RandomVariable("a", top, value=0.0, stdev=1.0)
    with pytest.warns(RuntimeWarning, match="^Argument 'random_samples' ignored: negative value"):
        _, results = vt.s_matrix(top, FREQUENCIES, a, random_samples=-1, corner_samples=-1,
                                 show_progress=False)
    assert len(results) == 2


@pytest.mark.parametrize(
    "count, spec, kwargs, message",
    [
        (63, {"value_range": (0, 1)}, {"random_samples": 1},
         r"^Number of random variables is above the maximum allowed: 62\.$"),
        (25, {"value": 0.0, "stdev": 1.0}, {"corner_samples": -1},
         r"^Number of samples is above the maximum allowed: 1048576\.$"),
        (21, {"values": [0, 1]}, {"random_samples": -1},
         r"^Number of samples is above the maximum allowed: 1048576\.$"),
        (1, {"value_range": (0, 1)}, {"random_samples": 2**40},
         r"^Number of samples is above the maximum allowed: 1048576\.$"),
        (62, {"values": list(range(3))}, {"random_samples": -1},
         r"^Number of discrete variable combinations overflows the maximum integer size"),
    ],
)
def test_sample_counts_are_limited_before_anything_runs(parts, count, spec, kwargs, message):
    technology, sub, top, _ = parts
    before = stored(technology, sub, top)
    variables = [vt.RandomVariable(f"v{i}", top, **spec) for i in range(count)]
    with pytest.raises(OverflowError, match=message):
        vt.s_matrix(top, FREQUENCIES, *variables, show_progress=False, **kwargs)
    assert GainModel.starts == [] and LOG == []
    assert stored(technology, sub, top) == before


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((), {}, TypeError, r"^'s_matrix' expects at least 2 positional arguments"),
        ((FREQUENCIES,), {"corner_coverage": 1.0}, ValueError,
         r"^Argument 'corner_coverage' must be strictly between 0 and 1\.$"),
        ((FREQUENCIES,), {"component_args": []}, TypeError,
         r"^Argument 'component_args' must be a tuple\.$"),
        ((FREQUENCIES,), {"component_kwargs": []}, TypeError,
         r"^Argument 'component_kwargs' must be a dict\.$"),
        ((FREQUENCIES,), {"model_kwargs": 1}, TypeError,
         r"^Argument 'model_kwargs' must be a dict\.$"),
        ((FREQUENCIES,), {"callback_fn": 1}, TypeError,
         r"^Argument 'callback_fn' must be callable\.$"),
        ((FREQUENCIES,), {"random_seed": 1.5}, TypeError,
         r"^Argument 'random_seed' must be an integer\.$"),
        ((FREQUENCIES, 5), {}, TypeError, r"^Arguments must be RandomVariable instances or tup"),
        ((FREQUENCIES, ("a", "other")), {}, TypeError,
         r"^'object' string can only be 'component', 'model', or 'technology'\.$"),
        ((FREQUENCIES, ("a", 3)), {}, TypeError, r"^'object' must be a string or an instance"),
        ((FREQUENCIES, ("zz", "component")), {}, KeyError, r"does not have a random variable"),
        ((FREQUENCIES, (("R", 0), [])), {}, TypeError, r"^In tuple '\(ref_spec, updates\)'"),
        ((FREQUENCIES, (("R", 0), {"model_updates": 3})), {}, TypeError,
         r"""^'updates\["model_updates"\]' be a sequence of 'RandomVariable' instances\.$"""),
        ((FREQUENCIES, (("R", 0), {"component_updates": [1]})), {}, TypeError,
         r"""^'updates\["component_updates"\]\[0\]' is not a 'RandomVariable' instance\.$"""),
    ],
)
def test_argument_errors(parts, args, kwargs, error, message):
    _, _, top, _ = parts
    with pytest.raises(error, match=message):
        vt.s_matrix(*((top,) + args if args else ()), **kwargs)


def test_component_argument_errors(parts):
    with pytest.raises(TypeError, match=r"^Argument 'component' must be a Component instance"):
        vt.s_matrix(3, FREQUENCIES)
    with pytest.raises(TypeError, match=r"^Return object from 'component' function must be"):
        vt.s_matrix(lambda: 3, FREQUENCIES)
    bare = vt.Component("BARE", parts[0])
    with pytest.raises(RuntimeError, match=r"^Component 'BARE' has no active electrical model\.$"):
        vt.s_matrix(bare, FREQUENCIES)
    with pytest.raises(RuntimeError, match=r"^Component 'BARE' has no active optical model\.$"):
        vt.s_matrix(bare, [2e14])


def test_callable_component_and_callback(parts):
    technology, sub, top, _ = parts
    made = []

    def make(gap=1.0):
        made.append(gap)
        return ext._component_registry["tests.sweep_top"](gap=gap)

    seen = []
    gap = ("gap", "component", {"values": [2.0, 3.0]})
    variables, results = vt.s_matrix(
        make, FREQUENCIES, gap, random_samples=-1, show_progress=False,
        component_kwargs={"gap": 9.0}, callback_fn=lambda c, v: seen.append((c, v)))
    assert made == [9.0, 2.0, 3.0, 9.0]
    assert [r[0] for r in results] == [2.0, 3.0]
    assert len(seen) == 2 and seen[0][1] == tuple(variables)
    assert [s["state"]["gap"] for s in GainModel.starts] == pytest.approx([2.0, 3.0], abs=1e-5)
    assert math.isclose(results[0][1]["in@0", "out@0"][0].real, 1.0)
