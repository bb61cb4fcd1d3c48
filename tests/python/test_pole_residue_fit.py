"""pole_residue_fit: recovery of known rational data, pole-count limits, warnings, delays, ports,
and comparisons with independent tools (scikit-rf vector fitting, the osqp package)."""

import re
import warnings

import numpy as np
import osqp
import pytest
import skrf
from scipy import sparse

import veltrane as vt

GHZ = 1e9
TWO_PI = 2 * np.pi
# Two conjugate pole pairs (s = -i 2 pi f convention, stable) and the residues of a two-port.
POLES = [TWO_PI * GHZ * p for p in (-0.12 - 1.4j, -0.12 + 1.4j, -0.2 - 2.3j, -0.2 + 2.3j)]
RESIDUES = {
    ("P0@0", "P0@0"): [0.05 + 0.02j, 0.05 - 0.02j, 0.08 - 0.01j, 0.08 + 0.01j],
    ("P0@0", "P1@0"): [0.03 - 0.04j, 0.03 + 0.04j, 0.02 + 0.05j, 0.02 - 0.05j],
    ("P1@0", "P0@0"): [0.03 - 0.04j, 0.03 + 0.04j, 0.02 + 0.05j, 0.02 - 0.05j],
    ("P1@0", "P1@0"): [0.04, 0.04, 0.06 + 0.02j, 0.06 - 0.02j],
}
DELAY = 40e-12
FREQUENCIES = np.linspace(0.5 * GHZ, 3.2 * GHZ, 301)


def known_data(constant):
    residues = {k: [TWO_PI * GHZ * r for r in v] + [constant] for k, v in RESIDUES.items()}
    port = vt.Port((0, 0), 0, vt.PortSpec("p", 1, (0, 1)))
    truth = vt.PoleResidueMatrix(POLES, residues, ports={"P0": port, "P1": None}, delays=DELAY)
    return truth, truth(FREQUENCIES)


@pytest.mark.parametrize("real", [False, True])
@pytest.mark.parametrize("feedthrough", [False, True])
@pytest.mark.parametrize("stable", [False, True])
def test_known_rational_function_is_recovered(real, feedthrough, stable):
    truth, data = known_data(0.1 if feedthrough else 0.0)
    model, error = vt.pole_residue_fit(
        data, min_poles=2, max_poles=6, real=real, feedthrough=feedthrough, stable=stable,
        passive=False, delays=DELAY, rms_error_tolerance=1e-6,
    )
    assert error <= 1e-6
    assert model.get_rms_error(data) == pytest.approx(error, rel=1e-6, abs=1e-12)
    assert model.delays == {k: DELAY for k in RESIDUES}
    assert_same_poles(model.poles / model.frequency_scaling, np.array(POLES) / TWO_PI, 1e-4)


def assert_same_poles(actual, expected, rtol):
    """Each expected pole has a distinct actual pole within the relative tolerance."""
    assert len(actual) == len(expected)
    remaining = list(actual)
    for p in expected:
        nearest = min(remaining, key=lambda q: abs(q - p))
        assert abs(nearest - p) <= rtol * abs(p), (actual, expected)
        remaining.remove(nearest)


def test_passive_fit_of_passive_data():
    truth, data = known_data(0.1)
    assert truth.is_passive()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        model, error = vt.pole_residue_fit(data, max_poles=6, real=True, feedthrough=True,
                                           delays="auto", rms_error_tolerance=1e-2)
    assert model.is_passive()
    assert error <= 1e-2


def lossless_tee(frequencies, delays=(20e-12, 35e-12, 50e-12)):
    """An ideal three-way junction of matched lines, each port behind a lossless line; delays
    advance the phase, exp(+i 2 pi f d), in the package's exp(-i 2 pi f t) convention."""
    names = [f"P{i}@0" for i in range(3)]
    junction = np.full((3, 3), 2 / 3) - np.eye(3)
    elements = {
        (a, b): junction[o, i] * np.exp(2j * np.pi * frequencies * (delays[i] + delays[o]))
        for i, a in enumerate(names)
        for o, b in enumerate(names)
    }
    return vt.SMatrix(frequencies, elements), names


def test_passive_fit_of_a_lossless_network_keeps_its_accuracy():
    # Every singular value of the data is 1: the fit must stay within its tolerance while no
    # singular value of the model passes 1, in the band or anywhere outside it.
    data, names = lossless_tee(np.linspace(1e9, 10e9, 201))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        model, error = vt.pole_residue_fit(data)
    assert error <= 1e-4
    assert model.is_passive()
    grid = np.concatenate([np.linspace(-100e9, 100e9, 20001), [1e12, -1e12, 1e15, -1e15]])
    response = model(grid).elements
    matrices = np.array([[response[(a, b)] for a in names] for b in names]).transpose(2, 0, 1)
    assert np.linalg.svd(matrices, compute_uv=False).max() <= 1 + 1e-9


def test_fitted_model_keeps_the_port_names(tmp_path):
    truth, data = known_data(0.0)
    model, _ = vt.pole_residue_fit(data, initial_poles=POLES[1::2], real=True, passive=False,
                                   delays=DELAY, silence_warnings=True)
    assert list(model.ports) == ["P0", "P1"]
    assert model.ports["P0"] is data.ports["P0"]
    path = tmp_path / "fit.s2p"
    model(FREQUENCIES).write_snp(path)
    back = vt.SMatrix.load_snp(path, ["P0", "P1"])
    assert set(back.elements) == set(RESIDUES)


@pytest.mark.parametrize(
    "count, real, feedthrough, limit",
    [(10, False, False, 5), (10, False, True, 4), (10, True, False, 8), (10, True, True, 8),
     (3, False, False, 1), (3, True, True, 1)],
)
def test_pole_count_limit(count, real, feedthrough, limit):
    f = np.linspace(1, 2, count)
    data = vt.SMatrix(f, {("A", "A"): np.exp(-1j * f)})
    message = f"'max_poles' can be at most {limit} due to the number of frequencies ({count})."
    with pytest.warns(RuntimeWarning, match=re.escape(message)):
        vt.pole_residue_fit(data, max_poles=30, real=real, feedthrough=feedthrough,
                            passive=False, rms_error_tolerance=10.0)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"initial_poles": [-1 + 1j] * 6}, RuntimeError,
         "The number of poles (6) must be at most 5 for 10 frequencies."),
        ({"min_poles": 3, "max_poles": 2}, TypeError,
         "'min_poles' cannot be greater than 'max_poles'."),
        ({"max_iterations": -1}, ValueError,
         "Arguments 'min_poles', 'max_poles', 'max_iterations', and 'max_stale_iterations' "
         "cannot be negative."),
        ({"delays": "none"}, TypeError,
         "Argument 'delays' must be a mapping of port tuples to values, a single number, or "
         "'auto'."),
        ({"delays": -1.0}, ValueError, "Delays cannot be negative."),
        ({"rms_error_tolerance": float("inf")}, ValueError,
         "Argument 'rms_error_tolerance' must be finite."),
        ({"rms_error_tolerance": float("nan")}, ValueError,
         "Argument 'rms_error_tolerance' must be finite."),
    ],
)
def test_fit_errors(kwargs, error, message):
    f = np.linspace(1, 2, 10)
    data = vt.SMatrix(f, {("A", "A"): np.exp(-1j * f)})
    with pytest.raises(error, match=re.escape(message)):
        vt.pole_residue_fit(data, passive=False, silence_warnings=True, **kwargs)


@pytest.mark.parametrize(
    "frequencies, values, kwargs, message",
    [
        ([1, 2, 3, 4], [0.5, np.nan, 0.4, 0.3], {},
         "The values of 's_matrix' must be finite (element ('A', 'A'))."),
        ([1, 2, 3, np.inf], [0.5, 0.45, 0.4, 0.3], {},
         "The frequencies of 's_matrix' must be finite."),
        ([1, 2, 3, 4], [0.5, 0.45, 0.4, 0.3], {"initial_poles": [complex(np.nan, -1)]},
         "Argument 'initial_poles' must be finite."),
        ([1, 2, 3, 4], [0.5, 0.45, 0.4, 0.3], {"loss_factor": np.nan},
         "Argument 'loss_factor' must be finite."),
        ([1, 2, 3, 4], [0.5, 0.45, 0.4, 0.3], {"delays": np.nan}, "Delays must be finite."),
        ([1, 2, 3, 4], [0.5, 0.45, 0.4, 0.3], {"delays": {("A", "A"): np.nan}},
         "Delays must be finite (value in 'delays['A', 'A']')."),
    ],
)  # fmt: skip
def test_non_finite_input_is_refused(frequencies, values, kwargs, message):
    # Each of these used to give a plausible model: empty, of no pole or of NaN values.
    data = vt.SMatrix(frequencies, {("A", "A"): values})
    with pytest.raises(ValueError, match=re.escape(message)):
        vt.pole_residue_fit(data, passive=False, silence_warnings=True, **kwargs)


def test_fit_argument_types():
    with pytest.raises(TypeError, match=re.escape("Argument 's_matrix' must be an SMatrix instance.")):
        vt.pole_residue_fit([1, 2])
    one = vt.SMatrix([1.0], {("A", "A"): [0.5]})
    with pytest.raises(ValueError, match=re.escape("At least 2 frequencies are required.")):
        vt.pole_residue_fit(one)


def test_initial_pole_warnings():
    truth, data = known_data(0.0)
    conjugates = "If 'real=True', 'initial_poles' must come in conjugate pairs. Adding conjugates"
    with pytest.warns(RuntimeWarning, match=re.escape(conjugates)):
        vt.pole_residue_fit(data, initial_poles=[POLES[1]], real=True, passive=False,
                            delays=DELAY, rms_error_tolerance=1.0)
    reflected = "Initial poles with positive real part are anti-causal"
    with pytest.warns(RuntimeWarning, match=re.escape(reflected)):
        vt.pole_residue_fit(data, initial_poles=[POLES[0], -POLES[1].conjugate()], real=True,
                            passive=False, delays=DELAY, rms_error_tolerance=1.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vt.pole_residue_fit(data, initial_poles=[-POLES[1].conjugate()], real=True, passive=False,
                            delays=DELAY, silence_warnings=True)


def test_tolerance_warning():
    truth, data = known_data(0.0)
    with pytest.warns(RuntimeWarning, match=r"Desired RMS error tolerance not reached: "):
        vt.pole_residue_fit(data, max_poles=1, passive=False, delays=DELAY)


def to_skrf_network(data):
    """The S matrix as a scikit-rf network in its own (conjugated) time convention."""
    ports = ["P0@0", "P1@0"]
    s = np.zeros((len(data.frequencies), 2, 2), complex)
    for (i, o), values in data.elements.items():
        s[:, ports.index(o), ports.index(i)] = np.conj(values)
    return skrf.Network(frequency=skrf.Frequency.from_f(data.frequencies, unit="hz"), s=s)


def test_against_scikit_rf_vector_fitting():
    from skrf.vectorFitting import VectorFitting

    truth, data = known_data(0.1)
    undelayed = vt.PoleResidueMatrix(truth.poles, truth.residues)(FREQUENCIES)
    model, error = vt.pole_residue_fit(undelayed, initial_poles=[POLES[1], POLES[3]], real=True,
                                       feedthrough=True, passive=False,
                                       silence_warnings=True)
    vf = VectorFitting(to_skrf_network(undelayed))
    vf.vector_fit(n_poles_real=0, n_poles_cmplx=2, fit_constant=True, fit_proportional=False)
    reference = vf.get_rms_error()
    assert error <= max(10 * reference, 1e-8)
    # scikit-rf keeps one pole of each pair, in rad/s and its own convention.
    theirs = np.concatenate([vf.poles, vf.poles.conj()]).conj() / TWO_PI
    assert_same_poles(model.poles / model.frequency_scaling, theirs, 1e-3)


def test_quadratic_program_matches_the_osqp_package(probe):
    rng = np.random.default_rng(7)
    b = rng.normal(size=(12, 5))
    p = b.T @ b
    a = rng.normal(size=(3, 5))
    u = np.array([-0.5, -0.2, 0.1])
    x = probe.solve_passivity_qp(p, a, u)
    solver = osqp.OSQP()
    solver.setup(sparse.csc_matrix(np.triu(p)), np.zeros(5), sparse.csc_matrix(a),
                 np.full(3, -np.inf), u, verbose=False)
    reference = solver.solve(raise_error=False)
    assert reference.info.status == "solved"
    np.testing.assert_allclose(x, reference.x, rtol=1e-9, atol=1e-12)
