import numpy as np
import pytest
import skrf

import veltrane
from exact_scattering import terminal_scattering
from veltrane import SMatrix, YMatrix, ZMatrix

NAMES = ["T0", "T1", "T2"]
Z0 = np.array([25.0, 50.0, 75.0])


def random_network(seed=0, count=3):
    rng = np.random.default_rng(seed)
    f = np.linspace(1e9, 3e9, 4)
    values = rng.normal(size=(4, count, count)) + 1j * rng.normal(size=(4, count, count))
    return f, values


def terminal_elements(values, names):
    return {(p, q): values[:, i, j] for i, p in enumerate(names) for j, q in enumerate(names)}


def s_elements(values, count):
    # Key (p, q) holds scikit-rf's s[f, q, p].
    return {
        (f"T{p}@0", f"T{q}@0"): values[:, q, p] for p in range(count) for q in range(count)
    }


def s_array(matrix, count):
    out = np.zeros((len(matrix.frequencies), count, count), complex)
    for p in range(count):
        for q in range(count):
            out[:, q, p] = matrix[f"T{p}@0", f"T{q}@0"]
    return out


def terminal_array(matrix, names):
    return np.stack([np.stack([matrix[p, q] for q in names], -1) for p in names], 1)


def test_z_and_y_to_s_against_scikit_rf():
    f, z = random_network()
    impedances = dict(zip(NAMES, Z0))
    s = veltrane.z_to_s_matrix(ZMatrix(f, terminal_elements(z, NAMES)), impedances)
    np.testing.assert_allclose(s_array(s, 3), skrf.network.z2s(z, Z0), rtol=1e-12, atol=1e-14)
    s = veltrane.y_to_s_matrix(YMatrix(f, terminal_elements(z, NAMES)), impedances)
    np.testing.assert_allclose(s_array(s, 3), skrf.network.y2s(z, Z0), rtol=1e-12, atol=1e-14)


def test_s_to_z_and_y_against_scikit_rf():
    f, s = random_network(1)
    s *= 0.2
    matrix = SMatrix(f, s_elements(s, 3))
    impedances = dict(zip(NAMES, Z0))
    z = veltrane.s_to_z_matrix(matrix, impedances)
    assert isinstance(z, ZMatrix)
    np.testing.assert_allclose(terminal_array(z, NAMES), skrf.network.s2z(s, Z0), rtol=1e-11)
    y = veltrane.s_to_y_matrix(matrix, impedances=impedances)
    np.testing.assert_allclose(terminal_array(y, NAMES), skrf.network.s2y(s, Z0), rtol=1e-11)
    back = veltrane.z_to_s_matrix(z, impedances)
    np.testing.assert_allclose(s_array(back, 3), s, atol=1e-12)



@pytest.mark.parametrize("kind", ["z_to_s", "y_to_s"])
@pytest.mark.parametrize("impedance", [1e12, 1e50, 1e250, 1e-12, 1e-50, 1e-250])
def test_references_far_apart_convert_exactly(kind, impedance):
    # A passive network with terminals at 50 and 75 ohm and one far from both: S is that of exact
    # rational arithmetic, to rounding, and no larger than 1.
    rng = np.random.default_rng(61)
    a, b = rng.normal(size=(2, 3, 3))
    z = 30 * a @ a.T + 10 * np.eye(3) + 20j * (b + b.T)
    m = z if kind == "z_to_s" else np.linalg.inv(z)
    impedances = [50.0, 75.0, impedance]
    matrix = (ZMatrix if kind == "z_to_s" else YMatrix)([1e9], terminal_elements(m[None], NAMES))
    s = s_array(getattr(veltrane, kind + "_matrix")(matrix, dict(zip(NAMES, impedances))), 3)[0]
    expected = terminal_scattering(m, impedances, admittance=kind == "y_to_s")
    np.testing.assert_allclose(s, expected, rtol=0, atol=1e-12)
    assert np.linalg.norm(s, 2) <= 1 + 1e-12

COMPLEX_Z0 = np.array([25.0 + 10.0j, 50.0 - 20.0j, 75.0 + 5.0j])


def test_complex_references_against_scikit_rf_waves():
    """With complex per-port references the conversions follow the travelling-wave definition
    S = F^-1 (Z - Zr)(Z + Zr)^-1 F, F = diag(sqrt(Re Zr)). scikit-rf's pseudo waves scale port i by
    sqrt(Re Zr_i) / |Zr_i| instead, so the two differ by D = diag(Re Zr / |Zr|):
    S = D^-1 S_pseudo D. Power waves reflect against conj(Zr):
    S_power = S + 2j G Im(Zr) (Z + Zr)^-1 G^-1 with G = diag(1 / (2 sqrt(Re Zr)))."""
    f, z = random_network(2)
    impedances = dict(zip(NAMES, COMPLEX_Z0))
    d = np.diag(COMPLEX_Z0.real / np.abs(COMPLEX_Z0))
    g = np.diag(1 / (2 * np.sqrt(COMPLEX_Z0.real)))
    s = s_array(veltrane.z_to_s_matrix(ZMatrix(f, terminal_elements(z, NAMES)), impedances), 3)
    pseudo = skrf.network.z2s(z, COMPLEX_Z0, s_def="pseudo")
    np.testing.assert_allclose(s, np.linalg.inv(d) @ pseudo @ d, rtol=1e-12, atol=1e-13)
    power = skrf.network.z2s(z, COMPLEX_Z0, s_def="power")
    correction = 2j * g @ np.diag(COMPLEX_Z0.imag) @ np.linalg.inv(z + np.diag(COMPLEX_Z0))
    np.testing.assert_allclose(s + correction @ np.linalg.inv(g), power, rtol=1e-12, atol=1e-13)

    y = np.linalg.inv(z)
    s_y = s_array(veltrane.y_to_s_matrix(YMatrix(f, terminal_elements(y, NAMES)), impedances), 3)
    np.testing.assert_allclose(s_y, s, rtol=1e-10, atol=1e-12)

    # Back from S: the pseudo-wave matrix of the same network gives scikit-rf's Z and Y.
    matrix = SMatrix(f, s_elements(s, 3))
    z_back = terminal_array(veltrane.s_to_z_matrix(matrix, impedances), NAMES)
    y_back = terminal_array(veltrane.s_to_y_matrix(matrix, impedances=impedances), NAMES)
    pseudo_z = skrf.network.s2z(d @ s @ np.linalg.inv(d), COMPLEX_Z0, s_def="pseudo")
    np.testing.assert_allclose(z_back, pseudo_z, rtol=1e-10)
    np.testing.assert_allclose(z_back, z, rtol=1e-10)
    np.testing.assert_allclose(y_back, np.linalg.inv(pseudo_z), rtol=1e-10)


def test_single_number_forms_of_impedances():
    f, z = random_network(2)
    matrix = ZMatrix(f, terminal_elements(z, NAMES))
    expected = skrf.network.z2s(z, 50.0)
    for impedances in ([], [None], [50], [50.0 + 0j]):
        s = veltrane.z_to_s_matrix(matrix, *impedances)
        np.testing.assert_allclose(s_array(s, 3), expected, rtol=1e-12, atol=1e-14)
    s = veltrane.z_to_s_matrix(matrix, {"T0": 50, "T1": 50, "T2": 50.0, "extra": 1})
    np.testing.assert_allclose(s_array(s, 3), expected, rtol=1e-12, atol=1e-14)
    s = veltrane.z_to_s_matrix(matrix, 75)
    np.testing.assert_allclose(s_array(s, 3), skrf.network.z2s(z, 75.0), rtol=1e-12, atol=1e-14)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda m: veltrane.z_to_s_matrix(YMatrix([1.0], {})), TypeError,
         r"'z_matrix' must be a ZMatrix instance\."),
        (lambda m: veltrane.s_to_z_matrix(m), TypeError, r"'s_matrix' must be an SMatrix instance\."),
        (lambda m: veltrane.y_to_s_matrix(m), TypeError, r"'y_matrix' must be a YMatrix instance\."),
        (lambda m: veltrane.s_to_y_matrix(m), TypeError, r"'s_matrix' must be an SMatrix instance\."),
        (lambda m: veltrane.y_to_z_matrix(m), TypeError, r"'y_matrix' must be a YMatrix instance\."),
        (lambda m: veltrane.z_to_y_matrix(1), TypeError, r"'z_matrix' must be a ZMatrix instance\."),
        (lambda m: veltrane.z_to_s_matrix(m, {1: 50}), TypeError,
         r"'impedances' dict keys must be strings \(terminal names\)\."),
        (lambda m: veltrane.z_to_s_matrix(m, {"T0": "x"}), TypeError,
         r"'impedances' dict values must be numbers \(float or complex\)\."),
        (lambda m: veltrane.z_to_s_matrix(m, "50"), TypeError,
         r"'impedances' must be a number \(float or complex\) or a dict mapping terminal names "
         r"to numbers\."),
        (lambda m: veltrane.z_to_s_matrix(m, {"T0": 50}), RuntimeError,
         r"Missing impedance for terminal 'T1'\."),
        (lambda m: veltrane.z_to_s_matrix(m, {}), RuntimeError,
         r"Missing impedance for terminal 'T0'\."),
        (lambda m: veltrane.z_to_s_matrix(m, 50j), RuntimeError,
         r"Reference impedance for terminal 'T0' must have a positive real part\."),
    ],
)  # fmt: skip
def test_conversion_errors(call, error, message):
    f, z = random_network(3, 2)
    matrix = ZMatrix(f, terminal_elements(z, NAMES[:2]))
    with pytest.raises(error, match=message):
        call(matrix)


def test_port_names_of_s_keys():
    # One impedance goes to each port name; a name holding '@' keeps it.
    s = SMatrix([1.0], {("a@b@0", "a@b@0"): [0.2], ("c@0", "c@0"): [0.1]})
    z = veltrane.s_to_z_matrix(s, 50)
    assert sorted(z.terminals) == ["a@b", "c"]
    assert z["c", "c"][0] == pytest.approx(50 * 1.1 / 0.9)
    with pytest.raises(
        RuntimeError, match=r"^S matrix has multi-mode ports; cannot convert to Z matrix\.$"
    ):
        veltrane.s_to_z_matrix(SMatrix([1.0], {("P0@0", "P0@1"): [0.1]}))


def floating_delta(impedances=(37 + 12j, 61 - 5j, 23 + 40j)):
    # Admittance matrix of three branches between three terminals and no path to ground: its
    # rows sum to zero, so it is singular, though rounding leaves it invertible in floating point.
    y = np.zeros((3, 3), complex)
    for (a, b), z in zip([(0, 1), (1, 2), (0, 2)], impedances):
        for p, q, sign in [(a, a, 1), (b, b, 1), (a, b, -1), (b, a, -1)]:
            y[p, q] += sign / z
    return y


def test_floating_networks_are_singular():
    y = floating_delta()
    assert np.abs(np.linalg.inv(y)).max() > 1e15  # what a plain inversion returns
    f = [1e9]
    with pytest.raises(RuntimeError, match=r"^Y matrix is singular at frequency index 0\."):
        veltrane.y_to_z_matrix(YMatrix(f, terminal_elements(y[None], NAMES)))
    # S of open circuits up to rounding: I - S vanishes next to I and S, and Z would be noise.
    open_s = SMatrix(f, {(f"T{i}@0", f"T{i}@0"): [1.0 - 1e-15] for i in range(3)})
    with pytest.raises(
        RuntimeError, match=r"^Singular matrix in s_to_z_matrix at frequency index 0: \(I - S\)"
    ):
        veltrane.s_to_z_matrix(open_s)
    # Z of the floating network's pseudo-inverse is a singular Z; Z to Y refuses it.
    z = np.linalg.pinv(y)
    with pytest.raises(RuntimeError, match=r"^Z matrix is singular at frequency index 0\."):
        veltrane.z_to_y_matrix(ZMatrix(f, terminal_elements(z[None], NAMES)))


@pytest.mark.parametrize(
    "impedance, others", [(50.0, {}), (1e-6, {"b": 1e9, "c": 1e12, "d": 1e15})]
)
def test_contradictory_mna_stamp_is_refused(impedance, others):
    # Row i2 forces i1 = 0 and row i1 forces v(a) = 0, so row a (port admittance, i1) cannot
    # balance the port's excitation: no solution exists, whatever a rank-revealing solve returns.
    # Beside it, ports of 1e9 to 1e15 ohm, each on a resistor of half its impedance, make columns
    # of the solution far larger than the 1e-6-ohm port's: each column's residual is judged on its
    # own.
    stamp = {("a", "i1"): [1.0], ("i1", "a"): [1.0], ("i2", "i1"): [1.0], ("i2", "i2"): [0.0]}
    stamp.update({(node, node): [2 / z] for node, z in others.items()})
    ports = {"P": ("a", impedance)} | {f"P{node}": (node, z) for node, z in others.items()}
    with pytest.raises(RuntimeError, match=r"^Singular augmented MNA matrix at frequency index 0\."):
        veltrane.extension._mna_to_s(veltrane.MNAMatrix([1e9], stamp), ports)
    # Without the contradictory port, the others solve: S = (z/2 - z) / (z/2 + z) = -1/3.
    del ports["P"]
    if ports:
        s = veltrane.extension._mna_to_s(veltrane.MNAMatrix([1e9], stamp), ports)
        for name in ports:
            assert s[f"{name}@0", f"{name}@0"][0] == pytest.approx(-1 / 3, rel=1e-12)


def test_floating_port_pair_keeps_its_solution():
    # A resistor between two floating nodes seen by one port across them: the system is singular
    # (the common potential is free) but consistent, and S is that of a series resistor.
    stamp = {("a", "a"): [0.01], ("b", "b"): [0.01], ("a", "b"): [-0.01], ("b", "a"): [-0.01]}
    s = veltrane.extension._mna_to_s(veltrane.MNAMatrix([1e9], stamp), {"P": ("a", "b", 50.0)})
    assert s["P@0", "P@0"][0] == pytest.approx((100 - 50) / (100 + 50))


# Every conversion that judges its system singular, on one frequency: the matrix m (row, column)
# goes in as the conversion's input (for "mna" a stamp of nodes T0, T1, ... with a grounded 50-ohm
# port on each of `ports`, all by default), and the result comes out as an array in the same
# layout.
SINGULAR_MESSAGES = {
    "y_to_z": r"^Y matrix is singular at frequency index 0\. Cannot invert\.",
    "z_to_y": r"^Z matrix is singular at frequency index 0\. Cannot invert\.",
    "z_to_s": r"^Singular matrix in z_to_s_matrix at frequency index 0: \(Z \+ Zr\) is not",
    "y_to_s": r"^Singular matrix in y_to_s_matrix at frequency index 0: \(I \+ Zr\*Y\) is not",
    "s_to_z": r"^Singular matrix in s_to_z_matrix at frequency index 0: \(I - S\) is not",
    "s_to_y": r"^Singular matrix in s_to_y_matrix at frequency index 0: \(I \+ S\) is not",
    "mna": r"^Singular augmented MNA matrix at frequency index 0\.",
}


def convert(kind, m, ports=None):
    names = NAMES[: len(m)]
    f = [1e9]
    if kind == "mna":
        stamp = veltrane.MNAMatrix(f, terminal_elements(m[None], names))
        port_map = {name: (name, 50.0) for name in ports or names}
        return s_array(veltrane.extension._mna_to_s(stamp, port_map), len(ports or names))[0]
    if kind.startswith("s_"):
        matrix = SMatrix(f, s_elements(m[None], len(m)))
    else:
        matrix = (YMatrix if kind[0] == "y" else ZMatrix)(f, terminal_elements(m[None], names))
    result = getattr(veltrane, kind + "_matrix")(matrix)
    return (s_array(result, len(m)) if kind.endswith("_s") else terminal_array(result, names))[0]


def reference(kind, m):
    """scikit-rf's (or numpy's) conversion of a well-scaled matrix, at 50 ohms."""
    oracle = {
        "y_to_z": np.linalg.inv,
        "z_to_y": np.linalg.inv,
        "z_to_s": lambda m: skrf.network.z2s(m[None], 50.0)[0],
        "y_to_s": lambda m: skrf.network.y2s(m[None], 50.0)[0],
        "mna": lambda m: skrf.network.y2s(m[None], 50.0)[0],
        "s_to_z": lambda m: skrf.network.s2z(m[None], 50.0)[0],
        "s_to_y": lambda m: skrf.network.s2y(m[None], 50.0)[0],
    }
    return oracle[kind](m)


_rng = np.random.default_rng(12)
WELL_SCALED = _rng.normal(size=(3, 3)) + 1j * _rng.normal(size=(3, 3)) + 3 * np.eye(3)
WELL_SCALED_S = 0.3 * (_rng.normal(size=(3, 3)) + 1j * _rng.normal(size=(3, 3)))


def levels(exponent):
    """Terminals 10^exponent apart in level: diag(10^-exponent, 1, 10^exponent)."""
    return np.diag(10.0 ** np.array([-exponent, 0, exponent]))


# Levels 10^6 and 10^8 apart: the scaled networks hold entries from 10^-16 to 10^16, which only
# a scaling of both the rows and the columns brings to a well-conditioned system.
LEVEL_EXPONENTS = (6, 8)


def badly_scaled_cases():
    # Diagonal matrices are regular at any scaling: a 1e12-ohm leakage beside a milliohm conductor.
    yield "y_to_z", np.diag([1e-12, 1e3]).astype(complex), np.diag([1e12, 1e-3])
    yield "z_to_y", np.diag([1e12, 1e-3]).astype(complex), np.diag([1e-12, 1e3])
    yield "z_to_s", np.diag([0, 1e17]).astype(complex), reference("z_to_s", np.diag([0, 1e17]))
    yield "y_to_s", np.diag([0, 1e15]).astype(complex), reference("y_to_s", np.diag([0, 1e15]))
    yield "mna", np.diag([1e15, 0]).astype(complex), reference("mna", np.diag([1e15, 0]))
    # Whole networks scaled by 10^12 and 10^-12, and terminals at levels apart (ideal
    # transformers of ratio L on each side: Y -> L Y L, Z^-1 = L^-1 Y^-1 L^-1).
    for kind in ("y_to_z", "z_to_y"):
        inverse = np.linalg.inv(WELL_SCALED)
        yield kind, 1e12 * WELL_SCALED, 1e-12 * inverse
        yield kind, 1e-12 * WELL_SCALED, 1e12 * inverse
        for e in LEVEL_EXPONENTS:
            yield kind, levels(e) @ WELL_SCALED @ levels(e), levels(-e) @ inverse @ levels(-e)
    # Port waves at levels apart: a similarity L M L^-1 of the input gives L S L^-1.
    for kind in ("z_to_s", "y_to_s", "mna", "s_to_z", "s_to_y"):
        m = WELL_SCALED_S if kind.startswith("s_") else WELL_SCALED
        for e in LEVEL_EXPONENTS:
            yield kind, levels(e) @ m @ levels(-e), levels(e) @ reference(kind, m) @ levels(-e)


@pytest.mark.parametrize(
    "kind, m, expected", list(badly_scaled_cases()), ids=lambda v: v if isinstance(v, str) else ""
)
def test_badly_scaled_regular_networks_convert_to_full_precision(kind, m, expected):
    np.testing.assert_allclose(convert(kind, m), expected, rtol=1e-12, atol=0)


def singular_cases():
    floating = floating_delta()  # rows summing to zero: singular up to rounding
    singular_z = np.linalg.pinv(floating)
    eye = np.eye(3)
    for scale in (1, 1e12, 1e-12):
        yield "y_to_z", scale * floating, None
        yield "z_to_y", scale * singular_z, None
    for e in LEVEL_EXPONENTS:
        yield "y_to_z", levels(e) @ floating @ levels(e), None
        yield "z_to_y", levels(-e) @ singular_z @ levels(-e), None
    # The matrix each conversion factorises is the floating network, at the terminals' levels.
    for e in (0,) + LEVEL_EXPONENTS:
        x = levels(e) @ floating @ levels(-e)
        yield "z_to_s", x - 50 * eye, None
        yield "y_to_s", (x - eye) / 50, None
        yield "s_to_z", eye - x / np.abs(x).max(), None
        yield "s_to_y", x / np.abs(x).max() - eye, None
    # A port on T0 and two branch currents T1, T2: row T2 forces T1 = 0 and row T1 forces
    # v(T0) = 0, so row T0 (port admittance, T1) cannot balance the port's excitation, at any
    # scaling of the stamp.
    for scales in [(1, 1, 1), (1e12, 1e12, 1e12), (1e-12, 1e-12, 1e-12), (1e12, 1e-12, 1)]:
        stamp = np.zeros((3, 3), complex)
        stamp[0, 1], stamp[1, 0], stamp[2, 1] = scales
        yield "mna", stamp, ["T0"]


@pytest.mark.parametrize(
    "kind, m, ports", list(singular_cases()), ids=lambda v: v if isinstance(v, str) else ""
)
def test_singular_networks_are_refused_at_any_scale(kind, m, ports):
    with pytest.raises(RuntimeError, match=SINGULAR_MESSAGES[kind]):
        convert(kind, m, ports)


@pytest.mark.parametrize("kind", list(SINGULAR_MESSAGES))
@pytest.mark.parametrize("row", [0, 2])
def test_nan_rows_are_refused(kind, row):
    m = (WELL_SCALED_S if kind.startswith("s_") else WELL_SCALED).copy()
    m[row] = np.nan
    with pytest.raises(RuntimeError, match=SINGULAR_MESSAGES[kind]):
        convert(kind, m)
    m[row] = 1.0
    m[row, 1] = np.nan
    with pytest.raises(RuntimeError, match=SINGULAR_MESSAGES[kind]):
        convert(kind, m)


@pytest.mark.parametrize("conductance", [1e-12, 1.0, 1e12])
def test_floating_port_pair_solves_at_any_scale(conductance):
    # The common potential of the pair is free whatever the conductance between them.
    stamp = {("a", "a"): [conductance], ("b", "b"): [conductance], ("a", "b"): [-conductance],
             ("b", "a"): [-conductance]}
    s = veltrane.extension._mna_to_s(veltrane.MNAMatrix([1e9], stamp), {"P": ("a", "b", 50.0)})
    resistance = 1 / conductance
    assert s["P@0", "P@0"][0] == pytest.approx((resistance - 50) / (resistance + 50), rel=1e-12)
