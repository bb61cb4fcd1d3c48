"""Stored forms of Python models, through the probe's own copy of the Model type."""

import json

import pytest


@pytest.fixture
def classes(probe):
    """Two registered model classes of the probe's Model type (the registry restored after)."""
    saved = dict(probe._model_registry)

    class CustomModel(probe.Model):
        def __init__(self, length=1.0, label="a", port_map=None):
            super().__init__(length=length, label=label, port_map=port_map)
            self.length = length

    class Plain(probe.Model):
        pass

    probe.register_model_class(CustomModel, Plain)
    yield CustomModel, Plain
    probe._model_registry.clear()
    probe._model_registry.update(saved)


def test_payload_layout(probe, classes):
    custom, _ = classes
    payload = probe.model_payload(custom(length=2.0))
    assert payload.startswith(b"\x0bCustomModel\x01")


def test_payload_round_trip_rebuilds_through_the_registry(probe, classes):
    custom, plain = classes
    model = custom(length=2.5, label=[1, "x"])
    rebuilt = probe.model_from_payload(probe.model_payload(model))
    assert type(rebuilt) is custom
    assert rebuilt is not model
    assert rebuilt.length == 2.5
    assert rebuilt.parametric_kwargs == {"length": 2.5, "label": [1, "x"], "port_map": None}
    assert rebuilt == model
    assert type(probe.model_from_payload(probe.model_payload(plain()))) is plain


def test_json_form(probe, classes):
    custom, _ = classes
    model = custom(length=3.0)
    document = json.loads(probe.model_json(model))
    assert document["type"] == 24
    assert document["type_version"] == "0.0"
    assert document["time_stepper"] is None
    assert document["base_class"] == "Model"
    assert document["name"] == "CustomModel"
    assert document["parametric_data"]["function"] == "__init__"
    rebuilt = probe.model_from_json(probe.model_json(model))
    assert type(rebuilt) is custom
    assert rebuilt.length == 3.0
    assert rebuilt == model


def test_json_without_parametric_data_calls_the_class_without_keywords(probe, classes):
    custom, _ = classes
    document = json.loads(probe.model_json(custom(length=5.0)))
    document["parametric_data"] = None
    rebuilt = probe.model_from_json(json.dumps(document))
    assert rebuilt.length == 1.0


def test_unregistered_class_is_refused_when_loading(probe, classes):
    custom, _ = classes
    payload = probe.model_payload(custom())
    text = probe.model_json(custom())
    del probe._model_registry["CustomModel"]
    message = (
        r"^Model class 'CustomModel' not found in register: use the 'register_model_class' "
        r"function to register the class before loading a vtz file.$"
    )
    with pytest.raises(RuntimeError, match=message):
        probe.model_from_payload(payload)
    with pytest.raises(RuntimeError, match=message):
        probe.model_from_json(text)


def test_registered_object_that_is_no_model_is_refused(probe, classes):
    custom, _ = classes
    payload = probe.model_payload(custom())
    probe._model_registry["CustomModel"] = lambda **kwargs: 3
    with pytest.raises(RuntimeError, match="Object created by 'CustomModel' must be an instance"):
        probe.model_from_payload(payload)


def test_truncated_payload_gives_nothing(probe, classes):
    custom, _ = classes
    payload = probe.model_payload(custom())
    with pytest.raises(AssertionError, match="read failed"):
        probe.model_from_payload(payload[:5])


@pytest.mark.parametrize(
    "class_name, display",
    [("CustomModel", "Custom"), ("XModel", "X"), ("Model", "Model"), ("Modelx", "Modelx")],
)
def test_display_names(probe, class_name, display):
    model = type(class_name, (probe.Model,), {})()
    name, text, _ = probe.model_facts(model)
    assert name == display
    assert text == "Abstract model"


def test_describes_terminals_follows_the_port_map(probe, classes):
    custom, _ = classes
    assert probe.model_facts(custom())[2] is False
    assert probe.model_facts(custom(port_map={"P0": ("T0", None)}))[2] is True


@pytest.mark.parametrize("deep", [False, True])
def test_core_copy_goes_through_the_python_copy(probe, classes, deep):
    custom, _ = classes
    label = [1, 2]
    model = custom(label=label)
    copy = probe.model_copy(model, deep)
    assert type(copy) is custom
    assert copy is not model
    assert copy == model
    assert (copy.parametric_kwargs["label"] is label) is not deep


def test_core_copy_refuses_a_copy_that_is_no_model(probe):
    class Odd(probe.Model):
        def __copy__(self):
            return 3

    with pytest.raises(TypeError, match="Method '__copy__' from model did not return a 'Model'"):
        probe.model_copy(Odd(), False)
