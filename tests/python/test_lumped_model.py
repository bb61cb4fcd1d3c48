"""Lumped models: port maps, runs of `start_mna`, the MNA-to-S solve, copies and stored forms."""

import copy
import re

import numpy as np
import pytest
import skrf

import veltrane as vt
from veltrane import extension


class SeriesResistor(vt.LumpedModel):
    def __init__(self, resistance=50.0, port_map=None):
        super().__init__(resistance=resistance, port_map=port_map)
        self.resistance = resistance

    def start_mna(self, component, frequencies, **kwargs):
        g = np.full(len(frequencies), 1 / self.resistance)
        return vt.MNAMatrix(frequencies, {("a", "a"): g, ("b", "b"): g, ("a", "b"): -g, ("b", "a"): -g})


class ScriptedRunner:
    def __init__(self, statuses, matrix):
        self.statuses = list(statuses)
        self.matrix = matrix

    @property
    def status(self):
        return self.statuses.pop(0) if len(self.statuses) > 1 else self.statuses[0]

    @property
    def mna_matrix(self):
        return self.matrix if self.statuses[0]["message"] == "success" else None


class Scripted(vt.LumpedModel):
    def __init__(self, statuses=(), port_map=None):
        super().__init__(statuses=list(statuses), port_map=port_map)
        self.statuses = list(statuses)

    def start_mna(self, component, frequencies, **kwargs):
        g = np.full(len(frequencies), 0.02)
        return ScriptedRunner(self.statuses, vt.MNAMatrix(frequencies, {("a", "a"): g}))


class Failing(vt.LumpedModel):
    def __init__(self, port_map=None):
        super().__init__(port_map=port_map)

    def start_mna(self, component, frequencies, **kwargs):
        raise ZeroDivisionError("boom")


vt.register_model_class(SeriesResistor)

PORTS = {"P0": ("a", 50.0), "P1": ("b", 50.0)}


@pytest.fixture
def component():
    return vt.Component("R", vt.basic_technology())


@pytest.mark.parametrize("resistance", [10.0, 50.0, 200.0])
def test_series_resistor(component, resistance):
    model = SeriesResistor(resistance, port_map=PORTS)
    s = model.s_matrix(component, [1e9, 2e9], show_progress=False)
    np.testing.assert_allclose(s["P0@0", "P1@0"], 100 / (resistance + 100), rtol=1e-14)
    np.testing.assert_allclose(s["P0@0", "P0@0"], resistance / (resistance + 100), rtol=1e-14)
    direct = extension._mna_to_s(model.start_mna(component, [1e9]), PORTS)
    assert direct["P1@0", "P0@0"][0] == pytest.approx(100 / (resistance + 100))


def test_grounded_rc_ladder_against_scikit_rf():
    f = np.linspace(1e9, 5e9, 4)
    w = 2 * np.pi * f
    g1, g2, c1, c2 = 1 / 30, 1 / 70, 1e-12, 2.5e-12
    # Nodes n1, n2: g1 from n1 to ground, g2 between n1 and n2, capacitors to ground at both.
    y = np.zeros((len(f), 2, 2), complex)
    y[:, 0, 0] = g1 + g2 + 1j * w * c1
    y[:, 1, 1] = g2 + 1j * w * c2
    y[:, 0, 1] = y[:, 1, 0] = -g2
    stamp = y.conj()  # the system's exp(-iwt) convention: a capacitor is -jwC
    names = ["n1", "n2"]
    mna = vt.MNAMatrix(f, {(a, b): stamp[:, i, j] for i, a in enumerate(names) for j, b in enumerate(names)})
    s = extension._mna_to_s(mna, {"P0": ("n1", 50.0), "P1": ("n2", 75.0)})
    expected = skrf.network.y2s(y, np.array([50.0, 75.0])).conj()
    for p in range(2):
        for q in range(2):
            np.testing.assert_allclose(s[f"P{p}@0", f"P{q}@0"], expected[:, q, p], rtol=1e-12, atol=1e-14)


def test_port_map_forms():
    model = SeriesResistor(port_map={"b": ("sig", "ref", 50), "a": ("node1", 50 + 5j)})
    assert list(model.port_map) == ["a", "b"]
    assert model.port_map == {"a": ("node1", 50 + 5j), "b": ("sig", "ref", 50.0)}
    assert type(model.port_map["b"][2]) is float
    model.port_map = {"P": ("sig", "", 50 + 0j)}
    assert model.port_map == {"P": ("sig", "", 50.0)}
    assert "port_map" not in model.parametric_kwargs
    model.update(resistance=5.0)
    assert model.port_map == {"P": ("sig", "", 50.0)} and model.resistance == 5.0
    model.port_map = None
    assert model.port_map is None
    assert SeriesResistor(port_map={}).port_map is None


@pytest.mark.parametrize(
    "value, error, message",
    [
        ([], TypeError, r"'port_map' must be a dict\."),
        ({1: ("a", 50)}, TypeError, r"'port_map' keys must be strings \(port names\)\."),
        ({"P": ["a", 50]}, TypeError, r"'port_map' values must be tuples of"),
        ({"P": (1, 50)}, TypeError, r"'port_map' signal terminal must be a string\."),
        ({"P": ("a", None, 50)}, TypeError,
         r"Differential port_map entries must use a non-empty reference terminal string\."),
        ({"P": ("a", 50.0, 50.0)}, TypeError, r"'port_map' reference terminal must be a string or None\."),
        ({"P": ("a", "50")}, TypeError, r"'port_map' impedance must be a number \(float or complex\)\."),
        ({"P": ("a", "a", 50)}, ValueError,
         r"A differential port_map entry must use distinct signal and reference terminals\."),
    ],
)  # fmt: skip
def test_port_map_errors_keep_the_old_map(value, error, message):
    model = SeriesResistor(port_map=PORTS)
    with pytest.raises(error, match=message):
        model.port_map = value
    assert model.port_map == PORTS


def test_runner(component, capfd):
    model = SeriesResistor(port_map=PORTS)
    runner = model.start(component, [1e9])
    assert type(runner).__name__ == "LumpedModelRunner"
    assert runner.status == {"message": "success", "progress": 100.0}
    assert isinstance(runner.mna_matrix, vt.MNAMatrix)
    assert runner.s_matrix is runner.s_matrix
    with pytest.raises(RuntimeError, match=r"LumpedModel.start\(\) requires a non-empty port_map\."):
        SeriesResistor().start(component, [1e9])
    pending = Scripted([{"message": "running", "progress": 10}], port_map={"P": ("a", 50)})
    runner = pending.start(component, [1e9])
    assert runner.s_matrix is None and runner.mna_matrix is None


def test_polled_run_progress(component, capfd):
    statuses = [
        {"message": "running", "progress": 150},
        {"message": "running", "progress": -5},
        {"message": "running", "progress": 42.9},
        {"message": "success", "progress": 100},
    ]
    s = Scripted(statuses, port_map={"P": ("a", 50)}).s_matrix(component, [1e9])
    assert s["P@0", "P@0"][0] == pytest.approx(0.0)
    assert capfd.readouterr().out == (
        "Starting...\rProgress: 100% \\\rProgress: 0% |\rProgress: 42% /\rProgress: 100% \n"
    )


@pytest.mark.parametrize(
    "status, message",
    [
        ({"message": "done", "progress": 0},
         r"LumpedModel status 'message' must be one of 'success', 'error', or 'running' \(found 'done'\)\."),
        ({"message": "error", "progress": 0, "error": "boom"}, r"^LumpedModel run resulted in error: boom$"),
        ({"message": "error", "progress": 0}, r"^LumpedModel run resulted in error\.$"),
        ({"progress": 0}, r"LumpedModel status dictionary must contain keys 'message' and 'progress'\."),
    ],
)  # fmt: skip
def test_run_errors_reach_the_caller(component, status, message):
    # The run's own error, not a report of the missing matrix it leads to.
    model = Scripted([status], port_map={"P": ("a", 50)})
    with pytest.raises(RuntimeError, match=message):
        model.s_matrix(component, [1e9], show_progress=False)


def test_exception_of_start_mna(component):
    model = Failing(port_map={"P": ("a", 50)})
    with pytest.raises(ZeroDivisionError, match="^boom$"):
        model.start(component, [1e9])
    with pytest.raises(ZeroDivisionError, match="^boom$") as info:
        model.s_matrix(component, [1e9], show_progress=False)
    assert info.value.__cause__ is None
    component.add_model(model, "lumped")
    with pytest.raises(ZeroDivisionError, match="^boom$"):
        component.s_matrix([1e9], show_progress=False)


def test_model_kwargs_none_raises_its_own_error(component):
    model = SeriesResistor(port_map=PORTS)
    with pytest.raises(
        TypeError, match=r"^Extra arguments must be passed as a keyword arguments dict\.$"
    ):
        model.s_matrix(component, [1e9], show_progress=False, model_kwargs=None)


def test_text_forms_copies_and_equality():
    model = SeriesResistor(20.0, port_map={"in": ("in", 50.0)})
    assert repr(model) == "SeriesResistor(resistance=20.0, port_map={'in': ('in', 50.0)})"
    assert str(model) == "SeriesResistor"
    for other in (copy.copy(model), copy.deepcopy(model)):
        assert other == model and other is not model and other.port_map == model.port_map
    assert model != SeriesResistor(20.0, port_map={"in": ("in", 75.0)})
    assert (model == 1) is False

    class Uninitialized(vt.LumpedModel):
        def __init__(self):
            pass

    bare = Uninitialized()
    assert repr(bare) == "Uninitialized(<uninitialized>)"
    for call in (lambda: bare.port_map, lambda: bare.start(None, [1.0]), lambda: bare.s_matrix(None, [1.0])):
        with pytest.raises(RuntimeError, match=r"LumpedModel instance is not initialized in"):
            call()
    with pytest.raises(RuntimeError, match=r"takes no positional arguments"):
        vt.LumpedModel(1)


def test_component_models_and_stored_forms(tmp_path):
    technology = vt.basic_technology()
    component = vt.Component("R", technology)
    component.add_port(vt.Port((0, 0), 0, technology.ports["CPW"]), "P0")
    model = SeriesResistor(25.0, port_map=PORTS)
    component.add_model(model, "lumped")
    assert component.models["lumped"] is model
    s = component.s_matrix([1e9], show_progress=False)
    assert s.ports["P0"] is component.ports["P0"] and s.ports["P1"] is None
    vt.write_vtz(tmp_path / "r.vtz", component)
    loaded = vt.load_vtz(tmp_path / "r.vtz")["components"][0]
    back = loaded.models["lumped"]
    assert type(back) is SeriesResistor and back.port_map == PORTS and back == model
    _, data = extension._export(model)
    (again,), _ = extension._import(byte_repr=data)
    assert type(again) is SeriesResistor and again == model


class Plain(vt.Model):
    def __init__(self, value=0):
        super().__init__(value=value)


@pytest.mark.parametrize("make", [lambda: SeriesResistor(port_map=PORTS), lambda: Plain(1)])
def test_dropped_models_are_collected(make, growth_kib):
    def make_many():
        for _ in range(100000):
            make()

    make_many()  # the allocator's pools settle first
    assert growth_kib(make_many) < 20000  # flat, not growing with the count
