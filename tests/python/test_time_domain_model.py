"""Time-domain models: recursive convolution of pole-residue models, delays, and stepping."""

import copy

import numpy as np
import pytest
from scipy.integrate import solve_ivp

import veltrane as vt

TWO_PI = 6.283185307179586


def single_pole_model(residues=(1, 0.5), poles=(-1,), delays=None, time_step=1.0):
    matrix = vt.PoleResidueMatrix(list(poles), {("A", "A"): list(residues)}, TWO_PI, delays=delays)
    return vt.TimeDomainModel(matrix, time_step)


def run(model, inputs):
    inputs = np.asarray(inputs, complex).reshape(len(inputs), -1)
    outputs = np.zeros(inputs.shape, complex)
    for n, u in enumerate(inputs):
        model.step_single(np.ascontiguousarray(u), outputs[n])
    return outputs


def test_worked_example():
    model = single_pole_model()
    out = run(model, [1, 0, 0])[:, 0]
    np.testing.assert_allclose(
        out.real, [0.8678794411714423, 0.39957640089372803, 0.14699594306608088], rtol=1e-15
    )
    assert not out.imag.any()
    assert model.keys == ("A",)
    assert str(model) == "Time-domain model with 1 poles and 1 ports"


@pytest.mark.parametrize(
    "poles, residues",
    [((-2.0,), (1.5, 0.0)), ((-1.0 + 3.0j, -1.0 - 3.0j), (0.5 - 0.2j, 0.5 + 0.2j, 0.1))],
)
def test_against_solve_ivp_on_piecewise_linear_input(poles, residues):
    dt = 0.05
    samples = np.random.default_rng(4).normal(size=80)
    samples[0] = 0.0  # the system starts at rest with zero input
    times = dt * np.arange(len(samples))
    out = run(single_pole_model(residues, poles, time_step=dt), samples)[:, 0]
    p = np.array(poles)

    def rhs(t, x):
        z = x[: len(p)] + 1j * x[len(p) :]
        dz = p * z + np.interp(t, times, samples)
        return np.concatenate([dz.real, dz.imag])

    result = solve_ivp(rhs, (0, times[-1]), np.zeros(2 * len(p)), t_eval=times, rtol=1e-12,
                       atol=1e-14, max_step=dt / 4)  # fmt: skip
    states = result.y[: len(p)] + 1j * result.y[len(p) :]
    expected = np.array(residues[:-1]) @ states + residues[-1] * samples
    np.testing.assert_allclose(out, expected, atol=1e-9)


def test_many_keys_and_poles_against_a_numpy_recursion():
    # Five keys give five elements per input (summed four at a time, then one); one element is
    # absent and the first inputs are zero, so keys start unexcited.
    rng = np.random.default_rng(11)
    keys = [f"P{i}@0" for i in range(5)]
    poles = np.concatenate([-rng.uniform(0.1, 0.5, 3) + 1j * rng.uniform(0.5, 2, 3), [-0.3]])
    poles = np.concatenate([poles, poles[:3].conj()])
    n = len(poles)
    residues = {(a, b): 0.1 * (rng.normal(size=n + 1) + 1j * rng.normal(size=n + 1))
                for a in keys for b in keys if (a, b) != (keys[1], keys[3])}  # fmt: skip
    dt = 0.2
    model = vt.TimeDomainModel(vt.PoleResidueMatrix(poles, residues, TWO_PI), dt)
    inputs = rng.normal(size=(60, 5)) + 1j * rng.normal(size=(60, 5))
    inputs[:3, 2] = 0
    series = vt.TimeSeries({k: inputs[:, i] for i, k in enumerate(keys)}, dt)
    result = model.step(series, show_progress=False)

    a = poles * dt
    z = np.exp(a)
    b = (z - 1 - a) / (poles * a)
    c = ((a - 1) * z + 1) / (poles * a)
    r = np.zeros((5, 5, n + 1), complex)
    for (i, o), values in residues.items():
        r[keys.index(i), keys.index(o)] = values
    x = np.zeros((5, n), complex)
    previous = np.zeros(5, complex)
    expected = np.zeros_like(inputs)
    for step, u in enumerate(inputs):
        x = z * x + np.outer(u, b) + np.outer(previous, c)
        previous = u
        expected[step] = np.einsum("iok,ik->o", r, np.concatenate([x, u[:, None]], axis=1))
    got = np.array([result[k] for k in keys]).T
    np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-14)


def test_delays_round_and_resample():
    model = single_pole_model(residues=(1,), poles=(), delays={("A", "A"): 2.5})
    out = run(model, [1, 2, 3, 4, 5])[:, 0]
    assert out.tolist() == [0, 0, 0, 1, 2]  # 2.5 samples round to 3
    model = single_pole_model(residues=(1,), poles=(), delays={("A", "A"): 2.0})
    run(model, [10, 20])  # the line now holds [10, 20], oldest first
    model.time_step = 0.5  # [10, 15, 20, 20]
    assert run(model, [0, 0, 0, 0])[:, 0].tolist() == [10, 15, 20, 20]


def test_copy_reset_and_non_updating_steps():
    model = single_pole_model(delays={("A", "A"): 1.0})
    run(model, [1, 2])
    before = repr(model)
    inputs, first, second = np.array([3 + 0j]), np.zeros(1, complex), np.zeros(1, complex)
    model.step_single(inputs, first, update_state=False)
    model.step_single(inputs, second, update_state=False)
    assert first == second and repr(model) == before
    twin = copy.deepcopy(model)
    assert twin != model and twin == model.copy()
    assert model.reset() is model and twin == model
    np.testing.assert_array_equal(run(twin, [1, 2, 3]), run(model, [1, 2, 3]))


@pytest.mark.parametrize(
    "inputs, outputs, error, message",
    [
        ([1.0], np.zeros(1, complex), TypeError, r"Argument 'inputs' must be a numpy array\."),
        (np.zeros((1, 1), complex), np.zeros(1, complex), ValueError, r"Input array must be 1-dimensional\."),
        (np.zeros(2, complex), np.zeros(1, complex), ValueError,
         r"Input array size \(2\) must match number of ports \(1\)\."),
        (np.zeros(1), np.zeros(1, complex), TypeError, r"Input array must be complex \(np\.complex128\)"),
        (np.zeros(1, complex), np.zeros(1), TypeError, r"Output array 'outputs' must be complex"),
        (np.zeros(1, complex), np.zeros(3, complex), ValueError,
         r"Output array 'outputs' size \(3\) must match number of ports \(1\)\."),
    ],
)  # fmt: skip
def test_step_single_argument_checks(inputs, outputs, error, message):
    model = single_pole_model()
    with pytest.raises(error, match=message):
        model.step_single(inputs, outputs)
    with pytest.raises(error, match=message):
        model._step_single_unchecked(inputs, outputs, 0, True, False)


def test_overlapping_buffers_and_time_step_rules():
    model = single_pole_model()
    shared = np.ones(1, complex)
    with pytest.raises(ValueError, match=r"Arrays 'inputs' and 'outputs' must not overlap\."):
        model.step_single(shared, shared)
    with pytest.raises(ValueError, match=r"Arrays 'inputs' and 'outputs' must not overlap\."):
        model._step_single_unchecked(shared, shared, 0, True, False)
    with pytest.raises(ValueError, match=r"Cannot have negative 'time_step'\."):
        single_pole_model(time_step=-1.0)
    for bad in (float("nan"), float("inf")):
        with pytest.raises(ValueError, match=r"'time_step' must be finite\."):
            model.time_step = bad
    with pytest.raises(ValueError, match=r"Cannot have negative 'time_step'\."):
        model.time_step = -1.0
    idle = single_pole_model(time_step=0.0)
    with pytest.raises(TypeError, match=r"Time-stepping requires the attribute 'time_step' to be positive\."):
        idle.step_single(np.zeros(1, complex), np.zeros(1, complex))
    with pytest.raises(RuntimeError, match=r"Time-stepping requires setting 'time_step' non zero\."):
        idle._step_single_unchecked(np.zeros(1, complex), np.zeros(1, complex), 0, True, False)


def test_delay_lines_are_capped():
    model = single_pole_model(residues=(1,), poles=(), delays={("A", "A"): 1.0})
    with pytest.raises(RuntimeError, match=r"cannot be sampled at this time step"):
        model.time_step = 1e-12
    assert model.time_step == 1.0


def test_unchecked_step_matches_step_single():
    model, twin = single_pole_model(), single_pole_model()
    out_a, out_b = np.zeros(1, complex), np.zeros(1, complex)
    for u in [1.0, 0.5, 0.0]:
        model.step_single(np.array([u], complex), out_a)
        twin._step_single_unchecked(np.array([u], complex), out_b, 0, True, False)
        assert out_a == out_b


def test_non_contiguous_arrays_are_refused():
    matrix = vt.PoleResidueMatrix([-1], {("A", "B"): [1, 0]}, TWO_PI)
    model = vt.TimeDomainModel(matrix, 1.0)
    assert model.keys == ("A", "B")
    with pytest.raises(ValueError, match=r"Input array must be contiguous\."):
        model.step_single(np.zeros(4, complex)[::2], np.zeros(2, complex))
    with pytest.raises(ValueError, match=r"Output array 'outputs' must be contiguous\."):
        model._step_single_unchecked(np.zeros(2, complex), np.zeros(4, complex)[::2], 0, True, 0)


def stored_round_trips(value, tmp_path):
    _, data = vt.extension._export(value)
    (from_json,), _ = vt.extension._import(byte_repr=data)
    stream = vt.VtzStream(tmp_path / "t.vtz", "w")
    stream.write(value)
    stream.close()
    (from_vtz,) = vt.VtzStream(tmp_path / "t.vtz").data()
    return from_json, from_vtz


def test_stored_forms_keep_the_state(tmp_path):
    model = single_pole_model(delays={("A", "A"): 2.0})
    run(model, [1, 2, 3])
    continued = []
    for loaded in stored_round_trips(model, tmp_path):
        assert isinstance(loaded, vt.TimeDomainModel) and loaded == model
        continued.append(run(loaded, [4, 5, 6]))
    expected = run(model, [4, 5, 6])  # the original continues as the stored ones do
    for outputs in continued:
        np.testing.assert_allclose(outputs, expected, rtol=1e-15)


def test_stored_series(tmp_path):
    series = vt.TimeSeries({"A": [1, 2j], "B": [3]}, 1e-9, 4)
    for loaded in stored_round_trips(series, tmp_path):
        assert isinstance(loaded, vt.TimeSeries) and loaded == series


def annex_g_product(x, y):
    """Complex product with the recovery of infinities of IEC 60559 complex arithmetic."""
    a, b, c, d = (np.float64(v) for v in (x.real, x.imag, y.real, y.imag))
    with np.errstate(invalid="ignore"):
        re, im = a * c - b * d, a * d + b * c
    if not (np.isnan(re) and np.isnan(im)):
        return complex(re, im)
    if np.isinf(a) or np.isinf(b):
        a, b = np.copysign(1.0 if np.isinf(a) else 0.0, a), np.copysign(1.0 if np.isinf(b) else 0.0, b)
        c, d = (np.copysign(0.0, v) if np.isnan(v) else v for v in (c, d))
    if np.isinf(c) or np.isinf(d):
        c, d = np.copysign(1.0 if np.isinf(c) else 0.0, c), np.copysign(1.0 if np.isinf(d) else 0.0, d)
        a, b = (np.copysign(0.0, v) if np.isnan(v) else v for v in (a, b))
    with np.errstate(invalid="ignore"):
        return complex(np.inf * (a * c - b * d), np.inf * (a * d + b * c))


def test_infinite_inputs_follow_the_complex_product_rules():
    # After an infinite input the states hold infinities; the products that come out NaN in both
    # parts recover their infinities, as the standard complex product does.
    pole, residue, constant, dt = -1.0 + 2.0j, 0.5 - 0.25j, 0.5 + 0.5j, 0.5
    model = vt.TimeDomainModel(vt.PoleResidueMatrix([pole], {("A", "A"): [residue, constant]}, TWO_PI), dt)
    a = pole * dt
    z = np.exp(a)
    b = (z - 1 - a) / (pole * a)
    c = ((a - 1) * z + 1) / (pole * a)
    inputs = [complex(np.inf, 0.0), 1.0 + 0.0j, 0.0j, 0.0j]
    x, previous, expected = 0j, 0j, []
    for n, u in enumerate(inputs):
        if n == 0:
            x = annex_g_product(b, u)
        else:
            x = annex_g_product(z, x) + annex_g_product(b, u) + annex_g_product(c, previous)
        previous = u
        expected.append(annex_g_product(residue, x) + annex_g_product(constant, u))
    got = run(model, inputs)[:, 0]
    expected = np.array(expected)
    assert np.isinf(expected).any()
    np.testing.assert_array_equal(got, expected)
