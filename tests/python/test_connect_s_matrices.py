import os
import pickle
import subprocess
import sys

import numpy as np
import pytest
import skrf
from fresh_interpreter import PACKAGE_PARENT

from veltrane import extension

connect = extension._connect_s_matrices


def random_s(ports, count=7, seed=0):
    rng = np.random.default_rng(seed)
    return 0.4 * (rng.normal(size=(count, ports, ports)) + 1j * rng.normal(size=(count, ports, ports)))


def to_dict(index, s):
    ports = s.shape[1]
    return {((index, f"P{p}@0"), (index, f"P{q}@0")): s[:, q, p] for p in range(ports) for q in range(ports)}


def network(s):
    return skrf.Network(frequency=skrf.Frequency.from_f(np.arange(1, len(s) + 1), unit="hz"), s=s)


def from_result(result, ports):
    # ports: list of (instance, name) in network order.
    out = np.zeros((len(next(iter(result.values()))), len(ports), len(ports)), complex)
    for p, a in enumerate(ports):
        for q, b in enumerate(ports):
            out[:, q, p] = result[(a, b)]
    return out


def test_cascade_of_two_ports_against_scikit_rf():
    a, b = random_s(2, seed=1), random_s(2, seed=2)
    result = connect({**to_dict(0, a), **to_dict(1, b)}, [((0, "P1", 1), (1, "P0", 1))], 2)
    assert set(result) == {(x, y) for x in [(0, "P0@0"), (1, "P1@0")] for y in [(0, "P0@0"), (1, "P1@0")]}
    expected = skrf.network.connect(network(a), 1, network(b), 0).s
    np.testing.assert_allclose(from_result(result, [(0, "P0@0"), (1, "P1@0")]), expected, atol=1e-12)


def test_ports_of_one_instance_against_innerconnect():
    a = random_s(4, seed=3)
    result = connect(to_dict(0, a), [((0, "P1", 1), (0, "P2", 1))], 1)
    expected = skrf.network.innerconnect(network(a), 1, 2).s
    np.testing.assert_allclose(from_result(result, [(0, "P0@0"), (0, "P3@0")]), expected, atol=1e-12)


def test_chain_of_three():
    a, b, c = random_s(2, seed=4), random_s(3, seed=5), random_s(2, seed=6)
    s_dict = {**to_dict(0, a), **to_dict(1, b), **to_dict(2, c)}
    result = connect(s_dict, [((0, "P1", 1), (1, "P0", 1)), ((1, "P1", 1), (2, "P0", 1))], 3)
    ab = skrf.network.connect(network(a), 1, network(b), 0)  # ports: a0, b1, b2
    # scikit-rf moves the last port of the first network after the second network's ports.
    expected = skrf.network.connect(ab, 1, network(c), 0).s  # ports: a0, c1, b2
    ports = [(0, "P0@0"), (2, "P1@0"), (1, "P2@0")]
    np.testing.assert_allclose(from_result(result, ports), expected, atol=1e-12)


def test_long_chain_over_many_frequencies_against_scikit_rf():
    # Frequencies are combined in blocks: 150 of them leave a partial block. The values are
    # strided views into one array, as circuit models pass them.
    rng = np.random.default_rng(8)
    count, frequencies = 40, 150
    shape = (count, frequencies, 2, 2)
    s = 0.4 * (rng.normal(size=shape) + 1j * rng.normal(size=shape))
    s_dict = {((i, f"P{p}@0"), (i, f"P{q}@0")): s[i, :, q, p]
              for i in range(count) for p in range(2) for q in range(2)}  # fmt: skip
    result = connect(s_dict, [((i, "P1", 1), (i + 1, "P0", 1)) for i in range(count - 1)], count)
    expected = network(s[0])
    for i in range(1, count):
        expected = skrf.network.connect(expected, 1, network(s[i]), 0)
    got = from_result(result, [(0, "P0@0"), (count - 1, "P1@0")])
    np.testing.assert_allclose(got, expected.s, rtol=1e-12, atol=0)


def test_worked_cascade_and_edge_cases():
    t = [0.5 + 0.5j]
    s_dict = {
        ((0, "P0@0"), (0, "P1@0")): t, ((0, "P1@0"), (0, "P0@0")): t,
        ((1, "P0@0"), (1, "P1@0")): t, ((1, "P1@0"), (1, "P0@0")): t,
    }  # fmt: skip
    result = connect(s_dict, [((0, "P1", 1), (1, "P0", 1))], 2)
    assert result[(0, "P0@0"), (1, "P1@0")][0] == pytest.approx(t[0] * t[0])
    assert result[(0, "P0@0"), (0, "P0@0")][0] == 0
    unchanged = connect({((0, "A@0"), (0, "B@0")): [0.5, 1]}, [], 1)
    assert unchanged[(0, "A@0"), (0, "B@0")].dtype == np.complex128
    assert unchanged[(0, "A@0"), (0, "B@0")].tolist() == [0.5, 1]
    assert connect({}, [((0, "P", 1), (1, "P", 1))], 2) == {}
    real_array = connect({((0, "A@0"), (0, "B@0")): np.array([0.5, 1.0])}, [], 1)
    assert real_array[(0, "A@0"), (0, "B@0")].tolist() == [0.5, 1]
    # Mode count of the second end is the one used; a zero-mode join still groups the instances.
    assert len(connect(s_dict, [((0, "P1", 2), (1, "P0", 0))], 2)) == 4


@pytest.mark.parametrize(
    "args, error, message",
    [
        (({}, []), RuntimeError, r"Expected 3 arguments\."),
        (([], [], 1), TypeError, r"Argument 's_dict' must be a dictionary\."),
        (({1: [1]}, [], 1), TypeError, r"'s_dict' key must be 2-tuples\."),
        (({((0, "P0@0"), 1): [1]}, [], 1), TypeError, r"'s_dict' key elements must be 2-tuples\."),
        (({((0, "A"), (0, "B")): 1}, [], 1), TypeError, r"'s_dict' value must be a sequence\."),
        (({}, 1, 1), TypeError, r"Argument 'connections' must be a sequence\."),
        (({}, [1], 1), TypeError, r"'connections' items must be 2-tuples\."),
        (({}, [(1, 2)], 1), TypeError, r"'connections' must be tuples of 3-tuples\."),
        (({}, [], -1), TypeError, r"Argument 'num_instances' must be a non-negative integer\."),
        (({((0, "A"), (0, "B")): [1, 2], ((0, "B"), (0, "A")): [1]}, [], 1), ValueError,
         r"'s_dict' value for \(\(0, 'B'\), \(0, 'A'\)\) has length 1, but other values have "
         r"length 2\."),
        (({((3, "A"), (0, "B")): [1]}, [], 2), ValueError,
         r"Instance index 3 is not below 'num_instances' \(2\)\."),
        (({}, [((0, "A", 1), (5, "B", 1))], 2), ValueError,
         r"Instance index 5 is not below 'num_instances' \(2\)\."),
    ],
)  # fmt: skip
def test_argument_errors(args, error, message):
    with pytest.raises(error, match=message):
        connect(*args)


def test_singular_connection_is_an_error():
    # Two ideal lossless through-lines joined in a loop: the denominator vanishes.
    s_dict = {((0, "A@0"), (0, "B@0")): [1.0], ((0, "B@0"), (0, "A@0")): [1.0]}
    with pytest.raises(RuntimeError, match=r"Singular connection"):
        connect(s_dict, [((0, "A", 1), (0, "B", 1))], 1)


def test_value_forms_agree_and_inputs_are_left_alone():
    # Strided complex views are read in place; lists, real arrays and contiguous copies agree,
    # the inputs stay unchanged and every result is a fresh array.
    a, b = random_s(2, seed=7), random_s(2, seed=8)
    views = {**to_dict(0, a), **to_dict(1, b)}
    kept = {key: value.copy() for key, value in views.items()}
    joins = [((0, "P1", 1), (1, "P0", 1))]
    expected = connect(views, joins, 2)
    for form in (list, np.ascontiguousarray, lambda v: [complex(x) for x in v]):
        got = connect({key: form(value) for key, value in views.items()}, joins, 2)
        assert set(got) == set(expected)
        for key in got:
            np.testing.assert_array_equal(got[key], expected[key])
    for key, value in views.items():
        np.testing.assert_array_equal(value, kept[key])
    untouched = connect(views, [], 2)
    for key, value in untouched.items():
        np.testing.assert_array_equal(value, views[key])
        assert not np.shares_memory(value, views[key])
    real = {key: value.real.copy() for key, value in views.items()}
    got = connect(real, joins, 2)
    want = connect({key: value + 0j for key, value in real.items()}, joins, 2)
    assert set(got) == set(want)
    for key in got:
        np.testing.assert_array_equal(got[key], want[key])



def two_mode_dict(index, s):
    """Elements of a two-port with two modes per port; network port order P0@0, P0@1, P1@0, P1@1."""
    names = ["P0@0", "P0@1", "P1@0", "P1@1"]
    return {((index, a), (index, b)): s[:, q, p] for p, a in enumerate(names) for q, b in enumerate(names)}


CONNECT_IN_CHILD = """
import pickle, sys
from veltrane import extension
s_dict, connections = pickle.loads(sys.stdin.buffer.read())
sys.stdout.buffer.write(pickle.dumps(extension._connect_s_matrices(s_dict, connections, 2)))
"""


def test_declared_mode_count_above_the_modes_present_joins_only_those():
    # Modes that no element names join nothing: a count of 10**12 costs what a count of 2 does.
    # (In a child process, so that a regression fails on the time-out instead of hanging.)
    a, b = random_s(4, seed=8), random_s(4, seed=9)
    s_dict = {**two_mode_dict(0, a), **two_mode_dict(1, b)}
    child = subprocess.run(
        [sys.executable, "-c", CONNECT_IN_CHILD],
        input=pickle.dumps((s_dict, [((0, "P1", 10**12), (1, "P0", 10**12))])),
        capture_output=True, env=dict(os.environ, PYTHONPATH=PACKAGE_PARENT), cwd="/", timeout=120,
    )  # fmt: skip
    assert child.returncode == 0, child.stderr.decode()
    huge = pickle.loads(child.stdout)
    for count in (2, 3):
        result = connect(s_dict, [((0, "P1", count), (1, "P0", count))], 2)
        assert result.keys() == huge.keys()
        assert all(np.array_equal(result[k], huge[k]) for k in result)
    ports = [(0, "P0@0"), (0, "P0@1"), (1, "P1@0"), (1, "P1@1")]
    assert set(huge) == {(x, y) for x in ports for y in ports}
    expected = skrf.network.connect(network(a), 2, network(b), 0, num=2).s
    np.testing.assert_allclose(from_result(huge, ports), expected, atol=1e-12)
