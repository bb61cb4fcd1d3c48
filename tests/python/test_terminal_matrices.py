import copy
import math

import numpy as np
import pytest

import veltrane
from veltrane import MNAMatrix, YMatrix, ZMatrix

KINDS = [(YMatrix, "Y matrix"), (ZMatrix, "Z matrix"), (MNAMatrix, "MNA matrix")]


@pytest.mark.parametrize("cls, head", KINDS)
def test_construction_text_forms_and_subscript(cls, head):
    name = cls.__name__
    m = cls([1e9, 2e9], {("in", "out"): [1, 2j], "ab": [3, 4]}, terminals={"T0": None})
    assert str(m) == f"{head} with 5 terminals"
    assert repr(cls([1.0], {("a", "b"): [1]})) == (
        f"{name}(frequencies=[1], elements={{('a', 'b'): [1+0j]}}, "
        "terminals={'a': None, 'b': None})"
    )
    assert str(cls([1.0], {("a", "a"): [1]})) == f"{head} with 1 terminals"
    assert m["in", "out"].tolist() == [1, 2j]
    assert m[["a", "b"]].tolist() == [3, 4]
    assert m["in", "T0"].tolist() == [0, 0]
    with pytest.raises(KeyError, match="'x' is not a valid terminal name."):
        m["in", "x"]
    with pytest.raises(KeyError, match="'x' is not a valid terminal name."):
        m["x", "y"]
    assert list(m.terminals) == ["T0", "a", "b", "in", "out"]
    assert list(m.elements) == [("a", "b"), ("in", "out")]
    assert m.wavelengths[0] == pytest.approx(2.99792458e14 / 1e9)
    assert str(cls([1.0, 2.0], {})) == f"{head} with 0 terminals"


@pytest.mark.parametrize("cls, head", KINDS)
def test_constructor_errors(cls, head):
    name = cls.__name__
    cases = [
        (([1.0], {}), {"terminals": []}, TypeError,
         r"Argument 'terminals' must be a mapping of terminal names to terminal instances\."),
        (([1.0], {}), {"terminals": {1: None}}, TypeError, r"Keys in 'terminals' must be strings\."),
        (([1.0], {}), {"terminals": {"a": 1}}, TypeError,
         r"'terminals\[a\]' must be a Terminal instance or None\."),
        (([1.0], []), {}, TypeError,
         r"Argument 'elements' must be a mapping of terminal tuples to value arrays\."),
        (([1.0], {"abc": [1]}), {}, TypeError,
         r"Keys in 'elements' must be sequences of 2 strings: terminal1, terminal2\."),
        (([1.0, 2.0, 3.0], {("in", "out"): [1, 2]}), {}, ValueError,
         rf"{name} elements\['in', 'out'\] has length 2, but 'frequencies' has length 3: "
         r"same size expected\."),
    ]  # fmt: skip
    for args, kwargs, error, message in cases:
        with pytest.raises(error, match=message):
            cls(*args, **kwargs)


@pytest.mark.parametrize("cls, head", KINDS)
def test_equality_copies_and_symmetry(cls, head):
    terminal = veltrane.Terminal((1, 0), veltrane.Rectangle((0, 0), (1, 1)))
    m = cls([1.0], {("a", "b"): [2.0]}, terminals={"a": terminal})
    c = m.copy()
    assert c == m and c is not m and copy.deepcopy(m) == m
    assert c.terminals["a"] is terminal and copy.deepcopy(m).terminals["a"] is terminal
    assert (m == 1) is False and (m != 1) is True
    with pytest.raises(
        TypeError,
        match=rf"^'<' not supported between instances of 'veltrane\.{cls.__name__}' and "
        rf"'veltrane\.{cls.__name__}'$",
    ):
        m < m
    assert m.force_symmetric() is m
    assert m["b", "a"].tolist() == [2.0]
    both = cls([1.0], {("a", "b"): [2.0], ("b", "a"): [4.0]}).force_symmetric()
    assert both["a", "b"].tolist() == [3.0] and both["b", "a"].tolist() == [3.0]
    nan = cls([math.nan], {})
    assert nan == nan and nan != nan.copy()


def test_kinds_are_not_equal_to_each_other():
    assert YMatrix([1.0], {("a", "b"): [1]}) != ZMatrix([1.0], {("a", "b"): [1]})


def test_inversions_against_numpy():
    rng = np.random.default_rng(3)
    names = ["a", "b", "c"]
    values = rng.normal(size=(2, 3, 3)) + 1j * rng.normal(size=(2, 3, 3))
    y = YMatrix([1e9, 2e9], {(p, q): values[:, i, j] for i, p in enumerate(names)
                             for j, q in enumerate(names)})  # fmt: skip
    z = y.to_z_matrix()
    assert isinstance(z, ZMatrix)
    inverse = np.linalg.inv(values)
    for i, p in enumerate(names):
        for j, q in enumerate(names):
            np.testing.assert_allclose(z[p, q], inverse[:, i, j], rtol=1e-12)
    back = veltrane.z_to_y_matrix(z)
    assert isinstance(back, YMatrix) and isinstance(veltrane.y_to_z_matrix(y), ZMatrix)
    np.testing.assert_allclose(back["a", "c"], y["a", "c"], rtol=1e-12)
    assert isinstance(z.to_y_matrix(), YMatrix)
    with pytest.raises(RuntimeError, match="Y matrix has no terminals."):
        YMatrix([1.0], {}).to_z_matrix()


@pytest.mark.parametrize("cls", [YMatrix, ZMatrix, MNAMatrix])
def test_stored_forms_round_trip(tmp_path, cls):
    m = cls([1e9, 2e9], {("a", "b"): [1, 2j], ("b", "b"): [3, 4]})
    _, data = veltrane.extension._export(m)
    (back,), _ = veltrane.extension._import(byte_repr=data)
    assert type(back) is cls and back == m
    stream = veltrane.VtzStream(tmp_path / "m.vtz", "w")
    stream.write(m)
    stream.close()
    (back,) = veltrane.VtzStream(tmp_path / "m.vtz").data()
    assert type(back) is cls and back == m
