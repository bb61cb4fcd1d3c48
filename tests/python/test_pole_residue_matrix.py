"""PoleResidueMatrix: construction, evaluation, passivity methods, equality and copies."""

import copy
import re

import numpy as np
import pytest

import veltrane as vt

TWO_PI = 6.283185307179586


def model_values(poles, residues, h, frequencies, delay=0.0):
    """Independent evaluation of one element with numpy."""
    s = -1j * h * np.asarray(frequencies)
    value = residues[-1] + sum(r / (s - p) for p, r in zip(poles, residues[:-1]))
    return value * np.exp(2j * np.pi * np.asarray(frequencies) * delay)


def test_defaults_and_attributes():
    m = vt.PoleResidueMatrix([-1], {("P0", "P0"): [2, 0]})
    assert m.poles.dtype == np.complex128 and m.poles.tolist() == [-1 + 0j]
    assert list(m.residues) == [("P0", "P0")]
    assert m.residues[("P0", "P0")].tolist() == [2 + 0j, 0j]
    assert m.frequency_scaling == TWO_PI
    assert m.delays == {}
    assert m.ports == {"P0": None}
    assert str(m) == "Pole-residue matrix with 1 poles and 1 ports"
    assert repr(m) == (
        "PoleResidueMatrix(poles=[-1+0j], residues={('P0', 'P0'): [2+0j, 0j]}, "
        "frequency_scaling=6.28319, ports={'P0': None}, delays={})"
    )


def test_ports_of_residue_keys():
    port = vt.Port((0, 0), 0, vt.PortSpec("p", 1, (0, 1)))
    m = vt.PoleResidueMatrix([], {("A@0", "B@1"): [0.5]}, ports={"A": port})
    assert list(m.ports) == ["A", "B"]
    assert m.ports["A"] is port and m.ports["B"] is None


@pytest.mark.parametrize(
    "delays, expected",
    [(1e-12, {("a", "b"): 1e-12, ("b", "b"): 1e-12}), (0, {("a", "b"): 0.0, ("b", "b"): 0.0}),
     ({("a", "b"): 2e-12, ("x", "y"): 1.0}, {("a", "b"): 2e-12, ("x", "y"): 1.0})],
)
def test_delays(delays, expected):
    m = vt.PoleResidueMatrix([], {"ab": [1], ("b", "b"): [2]}, delays=delays)
    assert m.delays == expected


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"residues": [1]}, TypeError,
         "Argument 'residues' must be a mapping of port tuples to value arrays."),
        ({"residues": {("P0",): [1, 2]}}, TypeError,
         "Keys in 'elements' must be sequences of 2 strings: input, output."),
        ({"residues": {("P0", "P0"): [1, 2, 3]}}, ValueError,
         "residues['P0', 'P0'] has length 3, but 2 expected."),
        ({"ports": [1]}, TypeError,
         "Argument 'ports' must be a mapping of port names to port instances."),
        ({"ports": {1: None}}, TypeError, "Keys in 'ports' must be strings."),
        ({"ports": {"P0": 1}}, TypeError, "'ports[P0]' must be a port instance or None."),
        ({"delays": -1}, ValueError, "Delays cannot be negative."),
        ({"delays": "x"}, TypeError,
         "Argument 'delays' must be a mapping of port tuples to values, or a single number."),
        ({"delays": {("P0", "P0"): -1}}, ValueError,
         "Delays cannot be negative (negative value in 'delays['P0', 'P0']')."),
        ({"delays": {("P0", "P0"): "x"}}, RuntimeError,
         "Error parsing item 'delays['P0', 'P0']'."),
    ],
)
def test_constructor_errors(kwargs, error, message):
    arguments = {"poles": [-1], "residues": {("P0", "P0"): [1, 0]}, **kwargs}
    with pytest.raises(error, match=re.escape(message)):
        vt.PoleResidueMatrix(**arguments)


def test_failed_initialiser_keeps_the_model():
    m = vt.PoleResidueMatrix([-1], {("P0", "P0"): [1, 0]})
    with pytest.raises(ValueError, match=re.escape("Delays cannot be negative.")):
        m.__init__([-2], {("P0", "P0"): [1, 0]}, delays=-1)
    assert m.poles.tolist() == [-1 + 0j]


def test_evaluation_matches_numpy():
    poles = [-0.2 + 3j, -0.2 - 3j, -1.0]
    residues = [0.3 + 0.1j, 0.3 - 0.1j, 0.5, 0.05]
    m = vt.PoleResidueMatrix(poles, {("P0@0", "P1@0"): residues}, frequency_scaling=2.0,
                             delays=3e-2)
    f = np.linspace(-3, 3, 41)
    s = m(f)
    assert isinstance(s, vt.SMatrix)
    expected = model_values(poles, residues, 2.0, f, 3e-2)
    np.testing.assert_allclose(s.elements[("P0@0", "P1@0")], expected, rtol=1e-13, atol=1e-15)
    assert set(s.ports) == {"P0", "P1"}
    assert m(1.5e14).frequencies.tolist() == [1.5e14]
    with pytest.raises(RuntimeError, match=re.escape("Argument 'frequencies' cannot be empty.")):
        m([])


def test_equality_includes_delays_and_copies_share_ports():
    port = vt.Port((0, 0), 0, vt.PortSpec("p", 1, (0, 1)))
    a = vt.PoleResidueMatrix([-1], {("P0", "P0"): [1, 0]}, ports={"P0": port}, delays=1e-12)
    b = vt.PoleResidueMatrix([-1], {("P0", "P0"): [1, 0]}, ports={"P0": port}, delays=2e-12)
    assert a != b
    for c in (a.copy(), copy.copy(a), copy.deepcopy(a)):
        assert c == a and c is not a
        assert c.ports["P0"] is port
    assert vt.PoleResidueMatrix([-1], {("P0", "P0"): [1, 0]}) != vt.PoleResidueMatrix(
        [-1], {("P0", "P0"): [1, 0.5]}
    )
    assert (a == 1) is False


def test_rms_error_against_data():
    m = vt.PoleResidueMatrix([-1], {("A", "A"): [1, 0]})
    f = [0.1, 0.2, 0.3]
    data = m(f)
    assert m.get_rms_error(data) == 0
    extra = vt.SMatrix(f, {("A", "A"): data.elements[("A", "A")], ("B", "B"): [1, 1, 1]})
    assert m.get_rms_error(extra) == pytest.approx(np.sqrt(0.5))
    with pytest.raises(TypeError, match=re.escape("Argument 's_matrix' must be an SMatrix instance.")):
        m.get_rms_error(m)


def largest_singular_value(model, frequencies):
    """Largest singular value of the model matrix on a grid (numpy SVD), delays ignored."""
    inputs = sorted({k[0] for k in model.residues})
    outputs = sorted({k[1] for k in model.residues})
    s = -1j * model.frequency_scaling * np.asarray(frequencies)
    h = np.zeros((len(frequencies), len(outputs), len(inputs)), complex)
    for (i, o), r in model.residues.items():
        h[:, outputs.index(o), inputs.index(i)] = r[-1] + sum(
            r[n] / (s - p) for n, p in enumerate(model.poles)
        )
    return np.linalg.svd(h, compute_uv=False).max(axis=1)


TWO_PORT = {
    ("A", "A"): [0.15 + 0.05j, 0.15 - 0.05j, 0.3],
    ("A", "B"): [0.1, 0.1, 0.0],
    ("B", "A"): [0.1, 0.1, 0.0],
    ("B", "B"): [0.1 + 0.1j, 0.1 - 0.1j, 0.2],
}


@pytest.mark.parametrize("scale", [0.2, 0.5, 1.0, 1.5])
def test_is_passive_agrees_with_dense_svd(scale):
    residues = {k: [v * scale for v in r[:-1]] + [r[-1]] for k, r in TWO_PORT.items()}
    m = vt.PoleResidueMatrix([-0.2 - 1j, -0.2 + 1j], residues, frequency_scaling=1.0)
    sigma = largest_singular_value(m, np.linspace(-5, 5, 20001))
    assert m.is_passive() == bool(sigma.max() <= 1)


def test_non_finite_model_is_not_passive():
    assert not vt.PoleResidueMatrix([-1], {("A", "A"): [float("nan"), 0]}).is_passive()
    assert not vt.PoleResidueMatrix([], {("A", "A"): [float("inf")]}).is_passive()


@pytest.mark.parametrize("real", [False, True])
@pytest.mark.parametrize("feedthrough", [False, True])
def test_enforce_passivity(real, feedthrough):
    residues = {k: [v * 0.7 for v in r[:-1]] + [r[-1]] for k, r in TWO_PORT.items()}
    m = vt.PoleResidueMatrix([-0.2 - 1j, -0.2 + 1j], residues, frequency_scaling=1.0)
    grid = np.linspace(-5, 5, 20001)
    before = m(grid)
    violation = largest_singular_value(m, grid).max() - 1
    assert violation > 0.1
    assert m.enforce_passivity(np.linspace(-0.5, 0.5, 101), real=real, feedthrough=feedthrough)
    assert m.is_passive()
    assert largest_singular_value(m, grid).max() <= 1 + 1e-6
    after = m(grid)
    change = max(np.abs(after.elements[k] - before.elements[k]).max() for k in TWO_PORT)
    assert change < 1.5 * violation


def test_enforce_passivity_arguments():
    m = vt.PoleResidueMatrix([-1 + 2j], {("A", "A"): [0.5, 0]})
    with pytest.raises(RuntimeError, match=re.escape("Argument 'frequencies' cannot be empty.")):
        m.enforce_passivity([])
    with pytest.raises(ValueError, match=re.escape("Argument 'max_iterations' must be positive.")):
        m.enforce_passivity([1.0], max_iterations=0)
    with pytest.raises(
        ValueError,
        match=re.escape("With 'real=True' every complex pole must have its conjugate among the poles."),
    ):
        m.enforce_passivity([1.0], real=True)
    assert m.poles.tolist() == [-1 + 2j]


def test_uninitialised_object_raises():
    m = vt.PoleResidueMatrix.__new__(vt.PoleResidueMatrix)
    with pytest.raises(
        RuntimeError, match=r"^'veltrane\.PoleResidueMatrix' object is not initialized\.$"
    ):
        m.poles
    with pytest.raises(
        RuntimeError, match=r"^'veltrane\.PoleResidueMatrix' object is not initialized\.$"
    ):
        m([1.0])


def stored_sample():
    port = vt.Port((0, 0), 90, vt.PortSpec("p", 1, (0, 1)))
    return vt.PoleResidueMatrix(
        [-0.5 + 2j, -0.5 - 2j],
        {("A@0", "B@0"): [0.1 + 0.2j, 0.1 - 0.2j, 0.25], ("B@0", "B@0"): [1e-300j, -0.0, 1]},
        frequency_scaling=1.5,
        ports={"A": port},
        delays={("A@0", "B@0"): 1.25e-12},
    )


def test_json_store_round_trip():
    m = stored_sample()
    _, data = vt.extension._export(m)
    (back,), _ = vt.extension._import(byte_repr=data)
    assert isinstance(back, vt.PoleResidueMatrix) and back == m and back is not m
    assert back.delays == m.delays


def test_vtz_stream_round_trip(tmp_path):
    m = stored_sample()
    stream = vt.VtzStream(tmp_path / "m.vtz", "w")
    stream.write(m)
    stream.close()
    (back,) = vt.VtzStream(tmp_path / "m.vtz").data()
    assert isinstance(back, vt.PoleResidueMatrix) and back == m
    assert repr(back) == repr(m)


def resonator_model(ports, pairs, gain, seed, f_low, f_high):
    """A real (conjugate-pair) model in physical units: poles in rad/s with h = 2 pi."""
    rng = np.random.default_rng(seed)
    f0 = np.linspace(f_low, f_high, pairs + 2)[1:-1]
    damping = 0.03 * f0
    poles = np.ravel([[TWO_PI * (-d - 1j * f), TWO_PI * (-d + 1j * f)] for f, d in zip(f0, damping)])
    names = [f"P{i}@0" for i in range(ports)]
    residues = {}
    for i in names:
        for o in names:
            r = TWO_PI * damping * gain * (rng.normal(size=pairs) + 1j * rng.normal(size=pairs))
            residues[(i, o)] = list(np.ravel(np.column_stack([r.conj(), r]))) + [gain * rng.normal()]
    return vt.PoleResidueMatrix(list(poles), residues)


def test_enforcement_of_a_model_in_physical_units():
    # Poles of about 1e10 rad/s: the programs must be solved in scaled units to succeed.
    m = resonator_model(8, 6, 0.15, 5, 1e9, 20e9)
    grid = np.linspace(-40e9, 40e9, 40001)
    assert largest_singular_value(m, grid).max() > 1.3
    assert m.enforce_passivity(np.linspace(1e9, 20e9, 400), real=True)
    assert largest_singular_value(m, grid).max() <= 1 + 1e-6
