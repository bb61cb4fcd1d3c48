"""PathLengthMatching: construction rules, attributes, copies, text forms and stored forms."""

import json
import math

import numpy as np

import pytest

import veltrane as vt
from veltrane import PathLengthMatching


def index_interpolator():
    return vt.Interpolator([0.0, 0.1], [2.4, 2.5])


def stored_round_trips(value, tmp_path):
    _, data = vt.extension._export(value)
    (from_json,), _ = vt.extension._import(byte_repr=data)
    stream = vt.VtzStream(tmp_path / "m.vtz", "w")
    stream.write(value)
    stream.close()
    (from_vtz,) = vt.VtzStream(tmp_path / "m.vtz").data()
    return from_json, from_vtz


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"nets": [0, 1, 1]}, ValueError, r"^Net index 1 repeated in 'nets'\.$"),
        ({"nets": [0, -1, 0]}, ValueError, r"^Net indices in 'nets' must be non-negative\.$"),
        ({"nets": [0, 1], "objective": "phase"}, ValueError,
         r"^Objective 'phase' requires 'index' -- an interpolator over curvature holding n_eff "
         r"values -- or 'frequency', to mode-solve one from the route's own cross-section\.$"),
        ({"objective": "group_delay"}, ValueError, r"holding n_group values"),
        ({"frequency": 1e9}, ValueError, r"^'frequency' is only used by the optical objectives\.$"),
        ({"frequency": 1e9, "index": None, "objective": "length", "nets": [0]}, ValueError,
         r"'frequency' is only used"),
        ({"frequency": -1.0, "objective": "phase"}, ValueError, r"^'frequency' cannot be negative\.$"),
        ({"tolerance": -1.0}, ValueError, r"^'tolerance' cannot be negative\.$"),
        ({"min_gap": -1.0}, ValueError, r"^'min_gap' cannot be negative\.$"),
        ({"nets": [0, 1, 2], "target": [1, 2]}, ValueError,
         r"^'target' must be a single value or one value per net \(3\), not 2\.$"),
        ({"nets": [0, 1, 2], "offsets": [1]}, ValueError,
         r"^'offsets' must have one value per net \(3\), not 1\.$"),
        ({"objective": "delay"}, ValueError,
         r"^Argument 'objective' must be 'length', 'phase', or 'group_delay'\.$"),
        ({"bends": "same"}, ValueError,
         r"^Argument 'bends' must be 'free', 'equal_added', or 'equal'\.$"),
        ({"index": 3}, TypeError, r"^Argument 'index' must be an Interpolator or None\.$"),
        ({"tolerance": "x"}, TypeError, r"^Argument 'tolerance' must be a number or None\.$"),
        ({"nets": [1.5]}, RuntimeError, r"^Error parsing item 'nets\[0\]'\.$"),
        ({"nets": 3}, TypeError, r"^'nets' must be a sequence of numbers\.$"),
    ],
)
def test_construction_refusals(kwargs, error, message):
    with pytest.raises(error, match=message):
        PathLengthMatching(**kwargs)


@pytest.mark.parametrize("name", ["frequency", "tolerance", "min_gap"])
@pytest.mark.parametrize("value", [math.nan, math.inf])
def test_non_finite_numbers_are_refused(name, value):
    kwargs = {"objective": "phase"} if name == "frequency" else {}
    with pytest.raises(ValueError, match=rf"^'{name}' must be finite\.$"):
        PathLengthMatching(**kwargs, **{name: value})
    m = PathLengthMatching(**kwargs, **{name: 2.0})
    with pytest.raises(ValueError, match=rf"^Argument '{name}' must be finite\.$"):
        setattr(m, name, value)
    assert getattr(m, name) == 2.0


def test_construction_and_attributes():
    m = PathLengthMatching()
    assert m.tolerance == 0.001 and m.target is None and m.offsets is None
    assert m.nets == () and m.objective == "length" and m.bends == "free" and m.strict is False
    assert m.frequency is None and m.min_gap is None and m.index is None
    assert repr(m) == 'PathLengthMatching(nets=(), target=None, objective="length", tolerance=0.001, bends="free")'
    assert str(m) == "PathLengthMatching 0 net(s), length"
    m = PathLengthMatching([0, 1], objective="phase", frequency=1.9e14)
    assert m.frequency == 1.9e14 and m.tolerance == 0.005
    assert PathLengthMatching(objective="group_delay", index=index_interpolator()).tolerance == 0.01
    assert PathLengthMatching(target=5).target == 5.0
    assert PathLengthMatching(target=[5]).target == 5.0
    assert PathLengthMatching(nets=[0, 1], target=[5, 6]).target == (5.0, 6.0)
    assert PathLengthMatching(nets=[4], offsets=[1]).offsets == (1.0,)
    assert "nets=(4,)" in repr(PathLengthMatching(nets=[4]))
    full = PathLengthMatching([2, 3], target=[1.5, 2], offsets=[0, 1], objective="phase",
                              frequency=2e14, tolerance=0.02, bends="equal", min_gap=3, strict=True)
    assert repr(full) == (
        'PathLengthMatching(nets=(2, 3), target=(1.5, 2), offsets=(0, 1), objective="phase", '
        'frequency=2e+14, tolerance=0.02, bends="equal", min_gap=3, strict=True)'
    )


@pytest.mark.parametrize(
    "value, expected",
    [
        (np.array([5.0, 6.0]), (5.0, 6.0)),
        (np.arange(2), (0.0, 1.0)),
        (np.float64(5), 5.0),
        (np.array(5.0), 5.0),
        (np.array([5.0]), 5.0),
    ],
)
def test_numpy_targets_and_offsets(value, expected):
    m = PathLengthMatching([0, 1], target=value, offsets=np.array([1.0, 2.0]))
    assert m.target == expected and m.offsets == (1.0, 2.0)
    m.target = None
    m.target = value
    assert m.target == expected


def test_setters_do_not_validate_and_keep_the_field_on_failure():
    m = PathLengthMatching([0, 1])
    m.nets = [1, 1]
    assert m.nets == (1, 1)
    with pytest.raises(ValueError, match=r"^Argument 'frequency' cannot be negative\.$"):
        m.frequency = -1
    with pytest.raises(ValueError, match=r"^Argument 'tolerance' cannot be negative\.$"):
        m.tolerance = -1
    with pytest.raises(ValueError, match=r"^Argument 'objective' must be"):
        m.objective = "delay"
    assert m.objective == "length" and m.frequency is None
    m.objective = "group_delay"
    m.bends = "equal_added"
    m.min_gap = 2
    assert (m.objective, m.bends, m.min_gap) == ("group_delay", "equal_added", 2.0)
    del m.min_gap, m.target, m.nets
    assert m.min_gap is None and m.target is None and m.nets == ()
    for name in ("objective", "bends", "index", "strict", "properties", "_id"):
        with pytest.raises(TypeError, match=rf"{name}"):
            delattr(m, name)


def test_uninitialised_instance_raises():
    m = PathLengthMatching.__new__(PathLengthMatching)
    with pytest.raises(RuntimeError, match=r"."):
        m.nets
    with pytest.raises(RuntimeError, match=r"."):
        repr(m)
    with pytest.raises(RuntimeError, match=r"."):
        m.copy()
    with pytest.raises(RuntimeError, match=r"."):
        PathLengthMatching() == m


def test_copies_and_comparison():
    m = PathLengthMatching([0, 1], objective="phase", index=index_interpolator(), strict=True)
    c = m.copy()
    assert c == m and c is not m
    assert c.index is not m.index and c.index == m.index
    import copy

    assert copy.deepcopy(m) == m and copy.copy(m) == m
    c.strict = False
    assert c != m
    with pytest.raises(TypeError, match=r"not supported"):
        m < c
    a = PathLengthMatching(target=[1, 2])
    a.properties["x"] = 1
    assert a == PathLengthMatching(target=[1, 2])
    nan = PathLengthMatching(target=[math.nan])
    assert nan != nan.copy()


def test_stored_forms_round_trip(tmp_path):
    index = index_interpolator()
    m = PathLengthMatching([2, 0, 5], target=[1.0, 2.0, 3.5], offsets=[0.1, 0.2, 0.3],
                           objective="group_delay", index=index, tolerance=0.02, bends="equal",
                           min_gap=1.5, strict=True)
    m.properties["tag"] = 7
    for back in stored_round_trips(m, tmp_path):
        assert back == m and back.properties["tag"] == 7
    shared = [m, PathLengthMatching([1], objective="phase", index=index)]
    from_json, from_vtz = stored_round_trips(shared, tmp_path)
    assert from_json == shared and from_vtz == shared
    # The vtz form writes a shared index once; the JSON form holds each index in full.
    assert from_vtz[0].index is from_vtz[1].index
    for back in stored_round_trips(PathLengthMatching(), tmp_path):
        assert back == PathLengthMatching()


def test_non_finite_numbers_read_back_from_json(tmp_path):
    # JSON has no NaN or infinity: they are written as null and read back as NaN.
    m = PathLengthMatching([0, 1, 2], target=[math.nan, math.inf, 2.5], offsets=[-math.inf, 0.5, 0.0])
    _, data = vt.extension._export(m)
    (back,), _ = vt.extension._import(byte_repr=data)
    assert np.isnan(back.target[:2]).all() and back.target[2] == 2.5
    assert math.isnan(back.offsets[0]) and back.offsets[1] == 0.5
    (from_vtz,) = stored_round_trips(m, tmp_path)[1:]
    assert list(from_vtz.target[1:]) == [math.inf, 2.5] and from_vtz.offsets[0] == -math.inf


@pytest.mark.parametrize("key, value, message", [
    ("objective", "delay", r"Invalid 'objective' value"),
    ("objective", 1, r"Invalid 'objective' value"),
    ("bends", "same", r"Invalid 'bends' value"),
])
def test_unknown_json_names_are_errors(key, value, message):
    _, data = vt.extension._export(PathLengthMatching([0, 1]))
    document = json.loads(data)
    (entry,) = [v for v in document["data"].values() if v.get("type") == 36]
    entry[key] = value
    with pytest.raises(RuntimeError, match=message):
        vt.extension._import(byte_repr=json.dumps(document).encode())


def test_damaged_vtz_counts_are_refused(tmp_path):
    path = tmp_path / "m.vtz"
    stream = vt.VtzStream(path, "w")
    stream.write(PathLengthMatching(list(range(40))))
    stream.close()
    raw = bytearray(path.read_bytes())
    # The net count is written just before the first net (zigzag 0, then zigzag 1).
    at = raw.find(bytes([0, 2, 4, 6, 8]))
    assert at > 0
    raw[at - 1] = 0xFF
    path.write_bytes(bytes(raw))
    with pytest.raises(RuntimeError, match=r"."):
        vt.VtzStream(path).data()


def test_stored_inside_values_next_to_a_time_stepper(tmp_path):
    from test_time_stepper import Gain

    value = {"stepper": Gain(8.0), "matching": PathLengthMatching([1], target=3)}
    for back in stored_round_trips(value, tmp_path):
        assert back == value
