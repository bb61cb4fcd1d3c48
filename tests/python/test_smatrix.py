import copy
import math

import numpy as np
import pytest
import skrf

import veltrane
from veltrane import SMatrix


def random_matrix(ports, frequencies, seed=1):
    rng = np.random.default_rng(seed)
    names = [f"P{i}@0" for i in range(ports)]
    return {
        (a, b): rng.normal(size=len(frequencies)) + 1j * rng.normal(size=len(frequencies))
        for a in names
        for b in names
    }


def test_construction_attributes_and_text_forms():
    s = SMatrix([1e9, 2e9], {("P0@0", "P1@0"): [0.5, 0.5j]})
    assert str(s) == "S matrix with 2 ports"
    assert repr(s) == (
        "SMatrix(frequencies=[1e+09, 2e+09], elements={('P0@0', 'P1@0'): [0.5+0j, 0.5j]}, "
        "ports={'P0': None, 'P1': None})"
    )
    assert s.frequencies.dtype == np.float64 and s.frequencies.tolist() == [1e9, 2e9]
    assert list(s.elements) == [("P0@0", "P1@0")]
    assert s.elements["P0@0", "P1@0"].dtype == np.complex128
    assert s.ports == {"P0": None, "P1": None}
    empty = SMatrix([], {})
    assert str(empty) == "S matrix with 0 ports"
    assert SMatrix([2.99792458e14 / 1.55], {}).wavelengths[0] == pytest.approx(1.55, rel=1e-15)


def test_port_names_of_key_halves_and_given_ports():
    port = veltrane.Port((0, 0), 0, veltrane.PortSpec("p", 1, (0, 1)))
    s = SMatrix(
        [1.0],
        {("P0@x", "a@b@1"): [1], ("P0@", "A"): [1], "ab": [2]},
        ports={"P0": port, "extra": None},
    )
    assert set(s.ports) == {"P0", "extra", "P0@x", "a@b", "P0@", "A", "a", "b"}
    assert s.ports["P0"] is port
    assert s["ab"].tolist() == [2]
    assert s["a", "b"].tolist() == [2]


def test_subscript_of_absent_elements():
    s = SMatrix([1.0, 2.0], {("P0@0", "P1@0"): [1, 2]})
    values = s["P0@0", "P1@0"]
    values[0] = 7
    assert s["P0@0", "P1@0"].tolist() == [1, 2]
    assert s["P1@3", "P0@0"].tolist() == [0, 0]
    with pytest.raises(KeyError, match="'P9' is not a valid port name."):
        s["P9@0", "P0@0"]
    with pytest.raises(
        TypeError, match=r"Keys in 'elements' must be sequences of 2 strings: input, output\."
    ):
        s[5]


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (([1.0], {}), {"ports": []}, TypeError,
         r"Argument 'ports' must be a mapping of port names to port instances\."),
        (([1.0], {}), {"ports": {1: None}}, TypeError, r"Keys in 'ports' must be strings\."),
        (([1.0], {}), {"ports": {"A": 3}}, TypeError,
         r"'ports\[A\]' must be a port instance or None\."),
        (([1.0], []), {}, TypeError,
         r"Argument 'elements' must be a mapping of port tuples to value arrays\."),
        (([1.0], {("a",): [1]}), {}, TypeError,
         r"Keys in 'elements' must be sequences of 2 strings: input, output\."),
        (([1.0, 2.0], {("P0@0", "P1@0"): [1, 2, 3]}), {}, ValueError,
         r"elements\['P0@0', 'P1@0'\] has length 3, but 'frequencies' has length 2: "
         r"same size expected\."),
        ((None, {}), {}, TypeError, r"'frequencies' cannot be 'None'\."),
    ],
)  # fmt: skip
def test_constructor_errors_keep_the_old_matrix(args, kwargs, error, message):
    s = SMatrix([5.0], {})
    with pytest.raises(error, match=message):
        s.__init__(*args, **kwargs)
    assert s.frequencies.tolist() == [5.0]


def test_equality_copies_and_time_delay():
    f = np.linspace(1e9, 2e9, 5)
    s = SMatrix(f, random_matrix(2, f))
    c = s.copy()
    assert c == s and c is not s and copy.deepcopy(s) == s and copy.copy(s) == s
    c.properties.tag = 1
    assert c == s
    assert (s == 5) is False and (s != 5) is True
    c.apply_time_delay(1e-9).apply_time_delay(-1e-9)
    np.testing.assert_allclose(c["P0@0", "P1@0"], s["P0@0", "P1@0"], rtol=1e-13)
    c.apply_time_delay(0.25e-9)
    assert c != s
    expected = s["P0@0", "P1@0"] * np.exp(2j * np.pi * f * 0.25e-9)
    np.testing.assert_allclose(c["P0@0", "P1@0"], expected, rtol=1e-14)
    nan = SMatrix([1.0], {("A", "B"): [math.nan]})
    assert nan == nan and nan != nan.copy()


def test_phase_estimate_refuses_a_repeated_frequency():
    # The estimate divides by logarithms of neighbouring frequency ratios; it returned NaN.
    f = [1e9, 2e9, 2e9, 3e9]
    d = SMatrix(f, {("P0@0", "P1@0"): [0.9, 0.8, 0.8, 0.7]})
    with pytest.raises(
        ValueError,
        match=r"^Phase estimation requires distinct frequencies; 2000000000 appears more than "
        r"once\.$",
    ):
        d.estimate_phase()


def test_force_symmetric_and_estimates():
    s = SMatrix([1.0], {("A", "B"): [2.0], ("B", "A"): [4.0], ("A", "C"): [1j]})
    assert s.force_symmetric() is s
    assert s["A", "B"].tolist() == [3.0] and s["B", "A"].tolist() == [3.0]
    assert s["C", "A"].tolist() == [1j]
    f = np.linspace(1e9, 10e9, 50)
    d = SMatrix(f, {("P0@0", "P1@0"): 0.9 * np.exp(2j * np.pi * f * 3e-10)})
    delays = d.estimate_delays()
    assert list(delays) == [("P0@0", "P1@0")]
    assert delays["P0@0", "P1@0"] == pytest.approx(3e-10, rel=1e-6)
    assert d.estimate_delays(lossless=True)["P0@0", "P1@0"] == pytest.approx(3e-10, rel=1e-3)
    phase = d.estimate_phase()
    assert phase is not d
    np.testing.assert_allclose(abs(phase["P0@0", "P1@0"]), 0.9)
    assert d["P0@0", "P1@0"][3] == pytest.approx(0.9 * np.exp(2j * np.pi * f[3] * 3e-10))


@pytest.mark.parametrize("ports", [1, 2, 3])
def test_write_snp_read_by_scikit_rf(tmp_path, ports):
    f = np.array([3e9, 1e9, 2e9])
    elements = random_matrix(ports, f, seed=ports)
    s = SMatrix(f, elements)
    path = tmp_path / f"x.s{ports}p"
    assert s.write_snp(path) is s
    network = skrf.Network(str(path))
    order = np.argsort(f)
    np.testing.assert_allclose(network.f, f[order])
    np.testing.assert_allclose(network.z0, 50)
    for (p, q), values in elements.items():
        i, j = int(p[1]), int(q[1])
        np.testing.assert_allclose(network.s[:, j, i], values[order], rtol=1e-15)
    back = SMatrix.load_snp(path)
    for key, values in elements.items():
        np.testing.assert_allclose(back[key], values[order], rtol=1e-15)
    array, frequencies = veltrane.load_snp(path)
    assert array.shape == (3, ports, ports) and frequencies.tolist() == sorted(f)
    np.testing.assert_allclose(array, network.s, rtol=1e-15)


def test_load_snp_port_lists(tmp_path):
    f = [1e9]
    path = tmp_path / "x.s3p"
    SMatrix(f, random_matrix(3, f)).write_snp(str(path))
    assert set(SMatrix.load_snp(path, [("A", 2), "B"]).ports) == {"A", "B"}
    assert set(SMatrix.load_snp(path, "abc").ports) == {"a", "b", "c"}
    with pytest.raises(TypeError, match=r"'ports' must be a sequence of strings\."):
        SMatrix.load_snp(path, None)
    with pytest.raises(TypeError, match=r"'ports\[1\]' is not a string or tuple\[string, int\]\."):
        SMatrix.load_snp(path, ["A", 3])
    with pytest.raises(OverflowError, match=r"^can't convert negative value to size_t$"):
        SMatrix.load_snp(path, [("A", -1)])


def test_json_store_round_trip():
    f = [1e9, 2e9]
    s = SMatrix(f, random_matrix(2, f))
    _, data = veltrane.extension._export(s)
    (back,), _ = veltrane.extension._import(byte_repr=data)
    assert isinstance(back, SMatrix) and back == s and back is not s


def test_vtz_stream_round_trip(tmp_path):
    f = [1e9, 2e9]
    s = SMatrix(f, random_matrix(2, f))
    stream = veltrane.VtzStream(tmp_path / "s.vtz", "w")
    stream.write(s)
    stream.close()
    (back,) = veltrane.VtzStream(tmp_path / "s.vtz").data()
    assert isinstance(back, SMatrix) and back == s
