import copy
import gc
import weakref

import pytest

import veltrane as vt


class CustomModel(vt.Model):
    def __init__(self, value=0):
        super().__init__(value=value)
        self.value = value


class XModel(vt.Model):
    def __init__(self):
        super().__init__()


class Modelx(vt.Model):
    pass


@pytest.fixture
def component():
    return vt.Component("c", vt.basic_technology())


def test_added_model_is_active_and_held_itself(component):
    model = CustomModel(1)
    assert component.add_model(model) == "Custom"
    assert component.active_model is model
    assert component.active_model_name == "Custom"
    assert component.models == {"Custom": model}
    assert component.models["Custom"] is model
    assert component.select_active_model("optical") is model
    assert component.select_active_model("electrical") is model


@pytest.mark.parametrize(
    "models, names",
    [
        ([CustomModel, CustomModel, CustomModel], ["Custom", "Custom1", "Custom2"]),
        ([XModel, Modelx, vt.Model, vt.Model], ["X", "Modelx", "Model", "Model1"]),
    ],
)
def test_automatic_names(component, models, names):
    assert [component.add_model(cls()) for cls in models] == names


def test_named_model_replaces_one_of_that_name(component):
    first, second = CustomModel(1), CustomModel(2)
    component.add_model(first, "m")
    assert component.add_model(second, "m", False) == "m"
    assert component.models == {"m": second}


def test_sequence_of_models_with_base_name(component):
    component.add_model(XModel(), "e", "electrical")
    a, b = CustomModel(1), CustomModel(2)
    assert component.add_model([a, b], "m", "optical") == ["m0", "m1"]
    assert component.select_active_model("optical") is b
    assert component.active_model_name == {"optical": "m1", "electrical": "e"}
    assert component.active_model == {"optical": b, "electrical": component.models["e"]}
    assert component.add_model((CustomModel(), XModel()), set_active=None) == ["Custom", "X"]
    assert component.active_model_name == {"optical": "m1", "electrical": "e"}


def test_sequence_stops_at_the_first_non_model(component):
    with pytest.raises(TypeError, match=r"^Object 'model\[1\]' is not an instance of Model.$"):
        component.add_model([CustomModel(), 3, CustomModel()], "m")
    assert list(component.models) == ["m0"]


@pytest.mark.parametrize("model", [3, None, object()])
def test_add_model_refuses_other_objects(component, model):
    with pytest.raises(TypeError, match="must be a Model instance or a sequence of models."):
        component.add_model(model)


@pytest.mark.parametrize("set_active", [1, 0, "both", "Optical", 1.0])
def test_set_active_is_checked_first(component, set_active):
    message = "Argument 'set_active' must be \"optical\", \"electrical\", True, or False."
    with pytest.raises(TypeError, match=message):
        component.add_model(3, set_active=set_active)
    assert component.models == {}


def test_uninitialized_model_is_refused(component):
    class NoSuper(vt.Model):
        def __init__(self):
            pass

    with pytest.raises(RuntimeError, match="not initialized"):
        component.add_model(NoSuper())
    assert component.models == {}


def test_remove_model(component):
    model = CustomModel()
    component.add_model(model, "m")
    component.add_model(XModel(), "x", "electrical")
    assert component.remove_model("absent") is None
    assert component.remove_model("m") is model
    assert component.models.keys() == {"x"}
    assert component.select_active_model("optical") is None
    assert component.active_model_name == {"electrical": "x"}
    component.remove_model("x")
    assert component.active_model is None
    assert component.active_model_name is None


def test_activate_model(component):
    a, b = CustomModel(1), CustomModel(2)
    component.add_model(a, "a")
    component.add_model(b, "b", False)
    assert component.activate_model("b", "electrical") is b
    assert component.active_model == {"optical": a, "electrical": b}
    assert component.activate_model("b") is b
    assert component.active_model is b
    with pytest.raises(KeyError, match="No model with name 'c' found."):
        component.activate_model("c")
    for classification in ("Optical", 1, "both"):
        with pytest.raises(TypeError, match=r"must be \"optical\", \"electrical\", or None."):
            component.activate_model("a", classification)
    assert component.active_model is b


@pytest.mark.parametrize("classification", ["Optical", "both", ""])
def test_select_active_model_checks_the_range(component, classification):
    with pytest.raises(ValueError, match="must be one of 'electrical' or 'optical'."):
        component.select_active_model(classification)


def test_rename_keeps_an_active_model_active(component):
    model = CustomModel()
    component.add_model(model, "a")
    assert component.rename_model("a", "b") is component
    assert component.models == {"b": model}
    assert component.active_model is model
    assert component.active_model_name == "b"


def test_rename_onto_a_taken_name_exchanges_names_and_active_names(component):
    a, b = CustomModel(1), CustomModel(2)
    component.add_model(a, "a", "optical")
    component.add_model(b, "b", "electrical")
    component.rename_model("a", "b")
    assert component.models == {"a": b, "b": a}
    # Each range keeps its model under that model's new name.
    assert component.active_model == {"optical": a, "electrical": b}
    assert component.active_model_name == {"optical": "b", "electrical": "a"}


def test_rename_of_a_missing_name_renames_the_active_name(component):
    b = CustomModel()
    component.add_model(b, "b", False)
    component.add_model(CustomModel(), "a")
    component.remove_model("a")
    component.activate_model("b", "electrical")
    component.rename_model("x", "b")
    assert component.models == {"b": b}
    component.rename_model("b", "b")
    assert component.models == {"b": b}
    assert component.active_model_name == {"electrical": "b"}


def test_models_survive_copies(component):
    model = CustomModel(4)
    model.properties["key"] = 3
    component.add_model(model, "m", "optical")
    component.add_model(XModel(), "x", "electrical")
    for duplicate in (component.copy(), copy.copy(component), copy.deepcopy(component)):
        assert duplicate == component
        copied = duplicate.models["m"]
        assert type(copied) is CustomModel
        assert copied is not model
        assert copied.value == 4
        assert copied.properties["key"] == model.properties["key"]
        assert copied.properties is not model.properties
        assert copied == model
        assert duplicate.active_model_name == {"optical": "m", "electrical": "x"}
        assert duplicate.select_active_model("optical") is copied


def test_deepcopy_keeps_a_shared_model_shared(component):
    model = CustomModel(payload := [1, 2])
    component.add_model(model, "a")
    component.add_model(model, "b")
    holder = {"component": component, "payload": payload}
    duplicate = copy.deepcopy(holder)
    models = duplicate["component"].models
    assert models["a"] is models["b"]
    assert models["a"].value is duplicate["payload"]


def test_equality_sees_the_models(component):
    other = vt.Component("c", component.technology)
    component.add_model(CustomModel(1), "m")
    other.add_model(CustomModel(1), "m")
    assert component == other
    other.add_model(CustomModel(2), "m")
    assert component != other


def test_component_keeps_its_models_alive(component):
    model = CustomModel(3)
    model.extra = "state"
    alive = weakref.ref(model)
    component.add_model(model, "m")
    del model
    gc.collect()
    assert component.models["m"].extra == "state"
    component.remove_model("m")
    gc.collect()
    assert alive() is None


def test_failing_model_copy_fails_the_component_copy(component):
    class Failing(vt.Model):
        def __deepcopy__(self, memo):
            raise ValueError("no copies")

    component.add_model(Failing())
    for make_copy in (component.copy, lambda: copy.deepcopy(component)):
        with pytest.raises(ValueError, match="no copies"):
            make_copy()


def test_model_copy_that_is_no_model_fails_the_component_copy(component):
    class Odd(vt.Model):
        def __deepcopy__(self, memo):
            return "odd"

    component.add_model(Odd())
    with pytest.raises(TypeError, match="Method '__deepcopy__' from model did not return a 'Model'"):
        copy.deepcopy(component)
