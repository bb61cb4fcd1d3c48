"""Python time steppers: stepping, set-up with status polling, copies and model members."""

import copy

import numpy as np
import pytest

import veltrane as vt


class Gain(vt.TimeStepper):
    def __init__(self, gain=2.0, statuses=None):
        super().__init__(gain=gain, statuses=statuses)
        self.gain = gain
        self.statuses = statuses
        self.setups = []

    keys = ("A", "B")

    def setup_state(self, *, component, time_step, carrier_frequency, show_progress, **kwargs):
        self.setups.append((component.name, time_step, carrier_frequency, kwargs))
        if self.statuses:
            statuses = list(self.statuses)

            class Runner:
                @property
                def status(self):
                    return statuses.pop(0) if len(statuses) > 1 else statuses[0]

            return Runner()
        return None

    def step_single(self, inputs, outputs, time_index, update_state, shutdown):
        outputs[:] = self.gain * inputs[::-1]


class Through(vt.Model):
    def __init__(self):
        super().__init__()

    def start(self, component, frequencies, **kwargs):
        return vt.SMatrix(frequencies, {})


vt.register_time_stepper_class(Gain)


def test_step_through_the_loop(capfd):
    stepper = Gain(3.0)
    with pytest.warns(RuntimeWarning, match=r"Input keys not in 'keys' are being ignored: \[Z\]"):
        result = stepper.step(vt.TimeSeries({"A": [1, 2], "Z": [5]}, 0.5, 2), show_progress=False)
    assert result["B"].tolist() == [3, 6] and result["A"].tolist() == [0, 0]
    assert result.time_index == 2 and result.time_step == 0.5
    zero = stepper.step(steps=3, time_step=1.0)
    assert len(zero) == 3
    assert capfd.readouterr().out.endswith("Progress: 3/3\n")
    with pytest.raises(TypeError, match=r"Argument 'inputs' must be a TimeSeries instance\."):
        stepper.step([1])
    with pytest.raises(NotImplementedError, match=r"must implement a 'step_single' method\."):
        vt.TimeStepper().step_single(None, None, 0, True, False)


def test_setup_with_polled_runner(capfd):
    component = vt.Component("C", vt.basic_technology())
    running = {"message": "running", "progress": 50}
    stepper = Gain(statuses=[running, {"message": "success", "progress": 100}])
    assert stepper.setup(component, 1e-12, carrier_frequency=2e14, extra=1) is stepper
    assert stepper.setups == [("C", 1e-12, 2e14, {"extra": 1})]
    assert stepper._verilog_a_time_step == 1e-12 and stepper._verilog_a_component is component
    assert capfd.readouterr().out == "Progress: 50% /\rProgress: 100% \n"
    failing = Gain(statuses=[{"message": "error", "progress": 0, "error": "bad"}])
    with pytest.raises(RuntimeError, match=r"^Time stepper setup resulted in error: bad$"):
        failing.setup(component, 1e-12, show_progress=False)
    with pytest.raises(ValueError, match=r"'time_step' must be positive\."):
        stepper.setup(component, 0.0)
    with pytest.raises(ValueError, match=r"'carrier_frequency' cannot be negative\."):
        stepper.setup(component, 1.0, carrier_frequency=-1)
    with pytest.raises(RuntimeError, match=r"Missing required argument 'component'\."):
        stepper.setup(time_step=1.0)
    with pytest.raises(TypeError, match=r"Argument 'component' must be a Component instance\."):
        stepper.setup(1, 1.0)


def test_copies_update_and_text_forms():
    stepper = Gain(4.0)
    assert repr(stepper) == "Gain(gain=4.0, statuses=None)" and str(stepper) == "Gain"
    for other in (copy.copy(stepper), copy.deepcopy(stepper)):
        assert other == stepper and other is not stepper and other.gain == 4.0
    assert stepper.update(gain=5.0) is stepper and stepper.gain == 5.0
    assert stepper.parametric_kwargs == {"gain": 5.0, "statuses": None}
    assert stepper != Gain(4.0)
    with pytest.raises(TypeError, match=r"Argument 0 is not a subclass of 'TimeStepper'\."):
        vt.register_time_stepper_class(int)
    assert vt.extension._time_stepper_registry["Gain"] is Gain


def test_model_members_and_component_setup():
    technology = vt.basic_technology()
    component = vt.Component("C", technology)
    model = Through()
    component.add_model(model, "m")
    with pytest.raises(RuntimeError, match=r"No default time stepper defined\."):
        model.time_stepper
    fallback, own = Gain(1.0), Gain(2.0)
    vt.config.default_time_steppers = {"*": fallback}
    try:
        assert model.time_stepper is fallback
        vt.config.default_time_steppers = {"Through": own, "*": fallback}
        assert model.time_stepper is own
    finally:
        vt.config.default_time_steppers = {}
    explicit = Gain(7.0)
    model.time_stepper = explicit
    assert model.time_stepper is explicit
    ready = model.setup_time_stepper(component, 1e-12, show_progress=False)
    assert isinstance(ready, Gain) and ready is not explicit and ready.gain == 7.0
    assert ready.setups and not explicit.setups
    ready = component.setup_time_stepper(1e-12, show_progress=False)
    assert ready.setups[0][:2] == ("C", 1e-12)
    with pytest.raises(TypeError, match=r"'time_stepper' must be an instance of the TimeStepper class or None\."):
        model.time_stepper = 1
    model.time_stepper = None
    with pytest.raises(RuntimeError, match=r"No default time stepper provided\."):
        model.setup_time_stepper(component, 1e-12)


def test_write_verilog_a(tmp_path):
    path = Gain().write_verilog_a(tmp_path / "gain.va", module_name="gain")
    assert path == (tmp_path / "gain.va").resolve()
    text = path.read_text()
    assert "module gain(A, B);" in text and "parameter real z0 = 50.0;" in text


def test_dropped_steppers_are_collected(growth_kib):
    def make_many():
        for _ in range(100000):
            Gain()

    make_many()  # the allocator's pools settle first
    assert growth_kib(make_many) < 20000  # KiB: flat, not growing with the count


def test_stored_forms(tmp_path):
    vt.register_model_class(Through)
    model = Through()
    model.time_stepper = Gain(6.0)
    _, data = vt.extension._export(model)
    (back,), _ = vt.extension._import(byte_repr=data)
    assert isinstance(back.time_stepper, Gain) and back.time_stepper.gain == 6.0
    assert back == model and back.time_stepper == model.time_stepper
    stream = vt.VtzStream(tmp_path / "m.vtz", "w")
    stream.write(model, Gain(8.0))
    stream.close()
    loaded_model, loaded_stepper = vt.VtzStream(tmp_path / "m.vtz").data()
    assert loaded_model.time_stepper.gain == 6.0 and loaded_stepper == Gain(8.0)

    class Unregistered(vt.TimeStepper):
        def __init__(self):
            super().__init__()

    _, data = vt.extension._export(Unregistered())
    with pytest.raises(RuntimeError, match=r"TimeStepper class 'Unregistered' not found in register"):
        vt.extension._import(byte_repr=data)
