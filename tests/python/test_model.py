import copy
import gc
import weakref

import pytest

import veltrane as vt


class CustomModel(vt.Model):
    def __init__(self, length=1.0, label="a", port_map=None):
        super().__init__(length=length, label=label, port_map=port_map)
        self.length = length


class XModel(vt.Model):
    def __init__(self):
        super().__init__()


class Modelx(vt.Model):
    pass


class NoSuper(vt.Model):
    def __init__(self, value=0):
        self.value = value


class Runner:
    """A run in progress whose status moves through the given states, one per poll."""

    def __init__(self, *statuses):
        self.statuses = list(statuses)

    @property
    def status(self):
        return self.statuses.pop(0) if len(self.statuses) > 1 else self.statuses[0]


class CostModel(vt.Model):
    def __init__(self, statuses=()):
        super().__init__()
        self.statuses = statuses

    def start(self, *args, **kwargs):
        self.seen = (args, kwargs)
        return Runner(*self.statuses)


def test_base_model_records_keywords_and_function():
    model = vt.Model()
    assert repr(model) == "Model()"
    assert str(model) == "Model"
    assert model.parametric_function == "__init__"
    assert model.parametric_kwargs == {}
    assert model.random_variables == []


def test_positional_arguments_are_refused():
    with pytest.raises(RuntimeError, match=r"'Model.__init__\(\)' takes no positional arguments"):
        vt.Model(1)


def test_subclass_repr_lists_keywords_in_order():
    model = CustomModel(2.5, "b")
    assert repr(model) == "CustomModel(length=2.5, label='b', port_map=None)"
    assert str(model) == "CustomModel"
    assert model.parametric_kwargs == {"length": 2.5, "label": "b", "port_map": None}


def test_subclass_without_super_init_is_uninitialized():
    model = NoSuper()
    assert repr(model) == "NoSuper(<uninitialized>)"
    assert (model == vt.Model()) is False
    assert (model != vt.Model()) is True
    for name, call in [
        ("__copy__", lambda: copy.copy(model)),
        ("__deepcopy__", lambda: copy.deepcopy(model)),
        ("update", lambda: model.update()),
        ("properties", lambda: model.properties),
        ("_id", lambda: model._id),
    ]:
        with pytest.raises(RuntimeError, match=f"not initialized in '{name}'"):
            call()
    assert model.transform(rotation=90) is model
    with pytest.raises(RuntimeError, match="Model instance is not initialized"):
        model.parametric_kwargs


def test_abstract_methods_raise():
    model = vt.Model()
    with pytest.raises(NotImplementedError, match="must implement a 'start' method"):
        model.start(None, [1e9])
    with pytest.raises(NotImplementedError, match="'autograd_smatrix' method for autograd"):
        model.autograd_smatrix(component=None)


def test_transform_returns_the_model_itself():
    model = CustomModel()
    assert model.transform((1, 2), 90, 2, True) is model


def test_equality_compares_class_and_keywords():
    assert CustomModel(1.0) == CustomModel(1.0)
    assert CustomModel(1.0) != CustomModel(2.0)
    assert CustomModel() != vt.Model()
    assert (CustomModel() == 1) is False
    with pytest.raises(
        TypeError, match=r"^'<' not supported between instances of 'CustomModel' and 'CustomModel'$"
    ):
        CustomModel() < CustomModel()
    with pytest.raises(TypeError, match=r"^unhashable type: 'veltrane\.Model'$"):
        hash(vt.Model())


def test_copies_rebuild_from_keywords():
    nested = [1, [2, 3]]
    model = CustomModel(length=3.0, label=nested)
    shallow = copy.copy(model)
    deep = copy.deepcopy(model)
    for duplicate in (shallow, deep):
        assert type(duplicate) is CustomModel
        assert duplicate is not model
        assert duplicate == model
        assert duplicate.length == 3.0
    assert shallow.parametric_kwargs["label"] is nested
    assert deep.parametric_kwargs["label"] == nested
    assert deep.parametric_kwargs["label"] is not nested


def test_deepcopy_memo_must_be_a_dict():
    with pytest.raises(TypeError, match="Deepcopy memo must be a dictionary."):
        vt.Model().__deepcopy__([])


def test_update_reruns_init_with_merged_keywords():
    model = CustomModel(length=1.0, label="x")
    assert model.update(length=5.0) is model
    assert model.length == 5.0
    assert model.parametric_kwargs == {"length": 5.0, "label": "x", "port_map": None}
    kept_id = model._id
    model.update()
    assert model._id == kept_id


def test_update_without_keyword_arguments_is_refused():
    model = vt.Model()
    model.parametric_kwargs = None
    with pytest.raises(RuntimeError, match="Missing parametric data in model."):
        model.update()


@pytest.mark.parametrize(
    "name, value, error",
    [
        ("parametric_function", 3, "'parametric_function' must be a string or None."),
        ("parametric_kwargs", [1], "Value assigned to 'parametric_kwargs' must be a dictionary."),
        ("random_variables", 5, "must be an iterable of RandomVariable instances."),
        ("random_variables", [1], "Items in 'random_variables' must be instances of RandomVariable."),
    ],
)
def test_parametric_attribute_types(name, value, error):
    model = vt.Model()
    with pytest.raises(TypeError, match=error):
        setattr(model, name, value)


def test_parametric_kwargs_is_the_stored_dict():
    model = vt.Model()
    stored = {"a": 1}
    model.parametric_kwargs = stored
    assert model.parametric_kwargs is stored
    model.parametric_function = None
    assert model.parametric_function is None
    model.random_variables = []
    assert model.random_variables == []


def test_properties_and_identity():
    model = vt.Model()
    assert len(model._id) == 36
    model.properties = vt.Properties()
    with pytest.raises(TypeError, match="Value must be an instance of 'Properties'."):
        model.properties = 1


def test_estimate_cost_sums_task_estimates():
    finished = {
        "message": "success",
        "progress": 100,
        "tasks": {"a": {"estimated_cost": 2}, "b": {"estimated_cost": 0.5}, "c": 7},
    }
    model = CostModel([finished])
    assert model.estimate_cost("x", key=1) == 2.5
    assert model.seen == (("x",), {"key": 1, "cost_estimation": True})
    assert CostModel([{"message": "success", "progress": 100}]).estimate_cost() == 0.0


def test_estimate_cost_polls_a_running_status():
    running = {"message": "running", "progress": 40}
    finished = {"message": "success", "progress": 100, "tasks": {"t": {"estimated_cost": 3}}}
    assert CostModel([running, finished]).estimate_cost() == 3.0


@pytest.mark.parametrize(
    "status, error, text",
    [
        ({"message": "success"}, RuntimeError, "must contain keys 'message' and 'progress'"),
        ([1], TypeError, "Model status must be a dictionary."),
        ({"message": 3, "progress": 0}, RuntimeError, "must be one of 'success', 'error', or"),
        ({"message": "Running", "progress": 0}, RuntimeError, r"\(found 'Running'\)"),
        ({"message": "error", "progress": 0, "error": "boom"}, RuntimeError,
         "^Model run resulted in error: boom$"),
        ({"message": "error", "progress": 0, "tasks": {"t1": {"error": "bad"}, "t2": {}}},
         RuntimeError, "^Model run resulted in error: \nError from task t1: bad$"),
        ({"message": "error", "progress": 0}, RuntimeError, r"^Model run resulted in error\.$"),
    ],
)
def test_estimate_cost_status_errors(status, error, text):
    with pytest.raises(error, match=text):
        CostModel([status]).estimate_cost()


@pytest.fixture
def registry():
    """The module's model class registry, restored after the test."""
    registry = vt.extension._model_registry
    saved = dict(registry)
    yield registry
    registry.clear()
    registry.update(saved)


def test_register_model_class(registry):
    vt.register_model_class(CustomModel, XModel)
    assert registry["CustomModel"] is CustomModel
    assert registry["XModel"] is XModel

    class CustomModel2(vt.Model):
        pass

    CustomModel2.__name__ = "CustomModel"
    vt.register_model_class(CustomModel2)
    assert registry["CustomModel"] is CustomModel2
    registry.clear()
    with pytest.raises(TypeError, match=r"^Argument 0 is not a subclass of 'Model'.$"):
        vt.register_model_class(int, CustomModel)
    with pytest.raises(TypeError, match=r"^Argument 1 is not a subclass of 'Model'.$"):
        vt.register_model_class(XModel, dict)
    assert registry == {"XModel": XModel}


def test_unreferenced_models_are_released():
    model = CustomModel()
    alive = weakref.ref(model)
    del model
    gc.collect()
    assert alive() is None


def test_model_referring_to_itself_is_released():
    model = CustomModel()
    model.parametric_kwargs["self"] = model
    alive = weakref.ref(model)
    del model
    gc.collect()
    assert alive() is None
