"""Models run through `start`: direct results, runners polled by status, and circuits."""

import numpy as np
import pytest

import veltrane as vt
from veltrane import extension


class ThroughModel(vt.Model):
    """A lossy delay line between ports 'in' and 'out'; `start` returns the matrix itself."""

    def __init__(self, transmission=0.5, delay=0.0):
        super().__init__(transmission=transmission, delay=delay)
        self.transmission = transmission
        self.delay = delay

    def start(self, component, frequencies, **kwargs):
        t = self.transmission * np.exp(2j * np.pi * np.asarray(frequencies) * self.delay)
        return vt.SMatrix(frequencies, {("in@0", "out@0"): t, ("out@0", "in@0"): t})


class Runner:
    def __init__(self, statuses, result):
        self._statuses = list(statuses)
        self.s_matrix = result

    @property
    def status(self):
        return self._statuses.pop(0) if len(self._statuses) > 1 else self._statuses[0]


class ScriptedModel(vt.Model):
    """`start` returns a runner that reports the scripted status dicts in turn."""

    def __init__(self, statuses=()):
        super().__init__(statuses=list(statuses))
        self.statuses = list(statuses)
        self.calls = []

    def start(self, component, frequencies, **kwargs):
        self.calls.append(kwargs)
        result = vt.SMatrix(frequencies, {("in@0", "out@0"): np.ones(len(frequencies))})
        return Runner(self.statuses, result)


class CircuitModel(vt.Model):
    """The scattering matrix of a component from its references' models and connections."""

    def __init__(self):
        super().__init__()

    def start(self, component, frequencies, **kwargs):
        netlist = component.get_netlist(suppress_warnings=True)
        s_dict = {}
        for index, reference in enumerate(netlist["instances"]):
            s = reference.component.s_matrix(frequencies, show_progress=False)
            for (a, b), values in s.elements.items():
                s_dict[(index, a), (index, b)] = values
        result = extension._connect_s_matrices(
            s_dict, netlist["connections"], len(netlist["instances"])
        )
        names = {(index, f"{port}@0"): f"{name}@0" for (index, port, _), name in netlist["ports"].items()}
        elements = {
            (names[a], names[b]): values
            for (a, b), values in result.items()
            if a in names and b in names
        }
        return vt.SMatrix(frequencies, elements)


@pytest.fixture
def technology():
    return vt.basic_technology()


def guide(technology, model):
    component = vt.Component("GUIDE", technology)
    component.add_port(vt.Port((0, 0), 0, technology.ports["Strip"]), "in")
    component.add_port(vt.Port((10, 0), 180, technology.ports["Strip"]), "out")
    component.add_model(model, "through")
    return component


def test_start_returning_a_matrix(technology, capfd):
    model = ThroughModel(0.5)
    component = guide(technology, model)
    s = model.s_matrix(component, [1e14, 2e14])
    assert s["in@0", "out@0"].tolist() == [0.5, 0.5]
    assert capfd.readouterr().out == "Starting\u2026\rProgress: 100% \n"
    s = component.s_matrix([1e14], show_progress=False)
    assert s["out@0", "in@0"].tolist() == [0.5]
    assert capfd.readouterr().out == ""


def test_runner_progress_lines(technology, capfd):
    statuses = [
        {"message": "running", "progress": 150},
        {"message": "running", "progress": -5},
        {"message": "running", "progress": 42.9},
        {"message": "success", "progress": 100},
    ]
    model = ScriptedModel(statuses)
    component = guide(technology, model)
    s = component.s_matrix([1e14], model_kwargs={"option": 1})
    assert s["in@0", "out@0"].tolist() == [1]
    assert model.calls == [{"option": 1}]
    assert capfd.readouterr().out == (
        "Starting\u2026\rProgress: 100% \\\rProgress: 0% |\rProgress: 42% /\rProgress: 100% \n"
    )


@pytest.mark.parametrize(
    "status, message",
    [
        ({"message": "error", "progress": 0, "error": "boom"},
         r"^Model run resulted in error: boom$"),
        ({"message": "error", "progress": 0, "tasks": {"a": {"error": "bad"}, "b": {}}},
         r"^Model run resulted in error: \nError from task a: bad$"),
        ({"message": "error", "progress": 0}, r"^Model run resulted in error\.$"),
        ({"message": "Running", "progress": 0},
         r"^Model status 'message' must be one of 'success', 'error', or 'running' "
         r"\(found 'Running'\)\.$"),
        ({"message": "running"},
         r"^Model status dictionary must contain keys 'message' and 'progress'\.$"),
    ],
)  # fmt: skip
def test_run_errors(technology, capfd, status, message):
    component = guide(technology, ScriptedModel([status]))
    with pytest.raises(RuntimeError, match=message):
        component.s_matrix([1e14])
    out = capfd.readouterr().out
    if "must contain" not in message:
        assert out.endswith("Progress: error\n")


def test_exception_from_start_reaches_the_caller(technology):
    class Failing(vt.Model):
        def __init__(self):
            super().__init__()

        def start(self, component, frequencies, **kwargs):
            raise ZeroDivisionError("boom")

    component = guide(technology, Failing())
    with pytest.raises(ZeroDivisionError, match="boom"):
        component.s_matrix([1e14], show_progress=False)


def test_argument_errors(technology):
    model = ThroughModel()
    component = guide(technology, model)
    with pytest.raises(RuntimeError, match=r"Argument 'frequencies' cannot be empty\."):
        model.s_matrix(None, [])
    with pytest.raises(TypeError, match=r"'component' must be a Component instance\."):
        model.s_matrix(None, [1.0])
    with pytest.raises(TypeError, match=r"Extra arguments must be passed as a keyword arguments dict\."):
        model.s_matrix(component, [1.0], model_kwargs=None)
    with pytest.raises(TypeError, match=r"with string keys\."):
        component.s_matrix([1e14], model_kwargs=None)
    with pytest.raises(RuntimeError, match=r"Argument 'frequencies' cannot be empty\."):
        component.s_matrix([])
    with pytest.raises(RuntimeError, match=r"No active electrical model found in component 'GUIDE'\."):
        vt.Component("GUIDE").s_matrix([1e9])

    class Uninitialized(vt.Model):
        def __init__(self):
            pass

    with pytest.raises(RuntimeError, match=r"not initialized in 's_matrix'"):
        Uninitialized().s_matrix(component, [1.0])


def test_circuit_of_connected_references(technology, capfd):
    first, second = ThroughModel(0.5, 1e-12), ThroughModel(0.8, 2e-12)
    chain = vt.Component("CHAIN", technology)
    chain.add(vt.Reference(guide(technology, first)), vt.Reference(guide(technology, second), (10, 0)))
    assert chain.add_reference_ports() == ["P0", "P1"]
    chain.add_model(CircuitModel(), "circuit")
    f = np.array([1e14, 1.5e14])
    s = chain.s_matrix(f)
    expected = 0.4 * np.exp(2j * np.pi * f * 3e-12)
    np.testing.assert_allclose(s["P0@0", "P1@0"], expected, atol=1e-12)
    np.testing.assert_allclose(s["P1@0", "P0@0"], expected, atol=1e-12)
    assert s["P0@0", "P0@0"].tolist() == [0, 0]
    assert capfd.readouterr().out == "Starting\u2026\rProgress: 100% \n"
