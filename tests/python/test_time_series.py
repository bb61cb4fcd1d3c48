"""Time series and the time-step loop."""

import numpy as np
import pytest

import veltrane as vt
from veltrane import TimeSeries

TWO_PI = 6.283185307179586


@pytest.fixture
def series():
    return TimeSeries({"P0@0": [0, 1, 2, 3], "T1": [-1, -2, -3]}, 1e-10, 5)


def test_access(series):
    assert series["T1"].tolist() == [-1, -2, -3, 0]
    assert series[6] == {"P0@0": 1 + 0j, "T1": -2 + 0j}
    assert len(series) == 4
    np.testing.assert_array_equal(series.times, [(5 + n) * 1e-10 for n in range(4)])
    keys, raw = series._raw_data
    assert keys == ["P0@0", "T1"] and raw.shape == (4, 2) and raw[2, 1] == -3
    assert list(series.values) == ["P0@0", "T1"]
    assert series.time_step == 1e-10 and series.time_index == 5
    series.time_index = 7
    assert series[7]["T1"] == -1
    assert str(series) == "Time series with 2 values of length 4"
    assert repr(TimeSeries({"P0@0": [0, 1], "T1": [-1, 0]}, 1e-10, 5)) == (
        'TimeSeries(values={"P0@0": [0j, 1+0j], "T1": [-1+0j, 0j]}, time_step=1e-10, time_index=5)'
    )
    assert repr(TimeSeries({"A": [1.5, -1j]}, 1e-9, 3)) == (
        'TimeSeries(values={"A": [1.5+0j, -1j]}, time_step=1e-09, time_index=3)'
    )


@pytest.mark.parametrize(
    "key, error, message",
    [
        (9, IndexError, r"TimeSeries index out of range \(index >= 5 and index < 9\)\."),
        (4, IndexError, r"TimeSeries index out of range \(index >= 5 and index < 9\)\."),
        (1.5, TypeError, r"TimeSeries keys must be strings or integers\."),
        ("P9", TypeError, r"Key not found in TimeSeries\."),
    ],
)
def test_subscript_errors(series, key, error, message):
    with pytest.raises(error, match=message):
        series[key]


@pytest.mark.parametrize("time_step", [float("nan"), float("inf")])
def test_time_step_must_be_finite(time_step):
    with pytest.raises(ValueError, match=r"^Argument 'time_step' must be finite\.$"):
        TimeSeries({"A": [1, 2]}, time_step)


def test_construction_errors():
    with pytest.raises(TypeError, match=r"'values' must be a dictionary mapping port names"):
        TimeSeries([], 1.0)
    with pytest.raises(TypeError, match=r"Keys in 'values' must be strings\."):
        TimeSeries({1: [1]}, 1.0)
    with pytest.raises(TypeError, match=r"values\['A'\]"):
        TimeSeries({"A": 1}, 1.0)


def test_addition_copies_and_equality(series):
    later = TimeSeries({"P0@0": [4], "X": [9]}, 1e-10, 9)
    joined = series + later
    assert len(joined) == 5 and joined["X"].tolist() == [0, 0, 0, 0, 9]
    assert joined["P0@0"].tolist() == [0, 1, 2, 3, 4]
    assert sum([series, later]) == joined
    with pytest.warns(RuntimeWarning, match=r"'time_index' of second operand \(5\) does not match"):
        series + series
    with pytest.raises(RuntimeError, match=r"equal 'time_step'"):
        series + TimeSeries({"A": [1]}, 1.0)
    with pytest.raises(RuntimeError, match=r"Operation can only be performed between TimeSeries objects\."):
        series + 1
    assert series.copy() == series and series.copy() is not series
    assert series != later and (series == 1) is False


def test_run_time_steps_matches_stepping_by_hand(capfd):
    matrix = vt.PoleResidueMatrix([-1, -2], {("A", "B"): [1, 0.5, 0.1], ("B", "A"): [0.2, 0, 0]}, TWO_PI)
    model, twin = vt.TimeDomainModel(matrix, 0.1), vt.TimeDomainModel(matrix, 0.1)
    rng = np.random.default_rng(3)
    samples = {"A": rng.normal(size=6), "B": rng.normal(size=6)}
    result = model.step(TimeSeries(samples, 0.1, 10))
    out = capfd.readouterr().out
    assert out.startswith("Starting\u2026\rProgress: 0/6\r") and out.endswith("Progress: 6/6\n")
    assert result.time_index == 10 and result.time_step == 0.1
    outputs = np.zeros(2, complex)
    for n in range(6):
        twin.step_single(np.array([samples["A"][n], samples["B"][n]], complex), outputs)
        assert result[10 + n] == {"A": outputs[0], "B": outputs[1]}
    free = model.step(steps=3, time_step=0.1, show_progress=False)
    assert len(free) == 3 and free.time_index == 0


def test_step_arguments_and_warnings():
    matrix = vt.PoleResidueMatrix([-1], {("A", "A"): [1, 0]}, TWO_PI)
    model = vt.TimeDomainModel(matrix, 0.1)
    with pytest.raises(ValueError, match=r"The duration of the time step must be positive\."):
        model.step(steps=2)
    with pytest.raises(ValueError, match=r"The number of time steps cannot be negative\."):
        model.step(steps=-1, time_step=0.1)
    with pytest.raises(TypeError, match=r"Argument 'inputs' must be a TimeSeries instance or None\."):
        model.step([1])
    with pytest.raises(ValueError, match=r"differs from the model's 'time_step'"):
        model.step(TimeSeries({"A": [1]}, 0.2), show_progress=False)
    with pytest.warns(RuntimeWarning, match=r"Input keys not in 'keys' are being ignored: \[Z\]"):
        model.step(TimeSeries({"A": [1], "Z": [2]}, 0.1), show_progress=False)
    with pytest.raises(TypeError, match=r"Time-stepping requires the attribute 'time_step' to be positive\."):
        vt.TimeDomainModel(matrix, 0.0).step(steps=1, time_step=1.0)


@pytest.mark.parametrize(
    "change",
    [
        lambda d: d.update(shape=[2, 10**12, 2]),
        lambda d: d.update(keys=["B", "A"]),
        lambda d: d["values"].pop(),
    ],
)
def test_damaged_json_series_are_refused(change):
    import json

    _, data = vt.extension._export(TimeSeries({"A": [1, 2j], "B": [3]}, 1e-9, 4))
    document = json.loads(data)
    (entry,) = [v for v in document["data"].values() if v.get("type") == 30]
    change(entry)
    with pytest.raises(RuntimeError, match=r"Invalid TimeSeries data\."):
        vt.extension._import(byte_repr=json.dumps(document).encode())
