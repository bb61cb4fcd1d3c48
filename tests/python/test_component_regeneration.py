import os

import pytest

import veltrane as vt


class PlainModel(vt.Model):
    def __init__(self, tag=0):
        super().__init__(tag=tag)

REGISTRY = vt.extension._component_registry


@pytest.fixture
def technology():
    return vt.basic_technology()


@pytest.fixture
def bar(technology, monkeypatch):
    """A registered parametric function making a bar of the given width; it records its calls."""
    calls = []

    def bar(width=1.0, name="BAR", models=(), use_parametric_cache=True):
        calls.append(dict(width=width, name=name, use_parametric_cache=use_parametric_cache))
        component = vt.Component(name, technology)
        component.add(vt.Rectangle((0, 0), (width, 1)))
        for model_name in models:
            component.add_model(PlainModel(), model_name)
        component.parametric_function = "tests.bar"
        component.parametric_kwargs = {"width": width, "name": name}
        if models:
            component.parametric_kwargs["models"] = models
        return component

    monkeypatch.setitem(REGISTRY, "tests.bar", bar)
    bar.calls = calls
    return bar


def widths(component):
    return [pytest.approx(r.size[0]) for r in component.structures[(0, 0)]]


def test_parametric_attributes(technology):
    component = vt.Component("C", technology)
    assert component.parametric_function is None
    assert component.parametric_kwargs == {}
    kwargs = {"a": 1}
    component.parametric_function = "tests.f"
    component.parametric_kwargs = kwargs
    assert component.parametric_function == "tests.f"
    assert component.parametric_kwargs is kwargs
    component.parametric_function = None
    component.parametric_kwargs = None
    assert (component.parametric_function, component.parametric_kwargs) == (None, {})


@pytest.mark.parametrize(
    "name, value, message",
    [
        ("parametric_function", 3, r"^'parametric_function' must be a string or None\.$"),
        (
            "parametric_kwargs",
            [],
            r"^Value assigned to 'parametric_kwargs' must be a dictionary\.$",
        ),
    ],
)
def test_parametric_attributes_refuse_other_values(name, value, message, technology):
    component = vt.Component("C", technology)
    with pytest.raises(TypeError, match=message):
        setattr(component, name, value)
    with pytest.raises(TypeError, match=rf"^Attribute '{name}' cannot be deleted\.$"):
        delattr(component, name)


def test_random_variables(technology):
    component = vt.Component("C", technology)
    assert component.random_variables == []
    component.random_variables = []
    assert component.random_variables == []
    with pytest.raises(TypeError, match=r"^Items in 'random_variables' must be instances of "):
        component.random_variables = [1]
    with pytest.raises(TypeError, match=r"^Value assigned to 'random_variables' must be an "):
        component.random_variables = 5


def test_update_reruns_with_stored_and_given_arguments(bar, technology):
    component = bar(width=2.0)
    identity = component._id
    component._pda_id = "pda"
    stored = component.parametric_kwargs
    holder = vt.Component("HOLDER", technology)
    reference = holder.add_reference(component)
    assert component.update(width=3.0) is component
    assert bar.calls[-1] == dict(width=3.0, name="BAR", use_parametric_cache=False)
    assert stored == {"width": 2.0, "name": "BAR"}
    assert widths(component) == [3.0]
    assert (component._id, component._pda_id) == (identity, "pda")
    assert reference.component is component
    assert holder.get_structures()[(0, 0)][0].size[0] == pytest.approx(3.0)
    assert component.parametric_kwargs == {"width": 3.0, "name": "BAR"}
    component.update()
    assert bar.calls[-1] == dict(width=3.0, name="BAR", use_parametric_cache=False)


def test_update_keeps_the_chosen_active_model_when_the_fresh_component_has_it(bar):
    component = bar(models=("A", "B"))
    assert component.active_model_name == "B"
    component.activate_model("A")
    component.update()
    assert component.active_model_name == "A"
    assert set(component.models) == {"A", "B"}
    # A name the fresh component does not have leaves its own choice active.
    component.rename_model("A", "C")
    component.update()
    assert component.active_model_name == "B"


def test_update_keeps_the_component_when_the_function_fails(bar, monkeypatch):
    component = bar(width=2.0)

    def broken(**kwargs):
        raise ValueError("broken function")

    monkeypatch.setitem(REGISTRY, "tests.bar", broken)
    with pytest.raises(ValueError, match="broken function"):
        component.update(width=5.0)
    assert widths(component) == [2.0]

    monkeypatch.setitem(REGISTRY, "tests.bar", lambda **kwargs: 7)
    with pytest.raises(
        TypeError,
        match=r"^Updated object returned by parametric function 'tests\.bar' is not a "
        r"'Component' instance\.$",
    ):
        component.update()
    assert widths(component) == [2.0]


@pytest.mark.parametrize(
    "function, kwargs, message",
    [
        (None, None, r"^Missing parametric data in component\.$"),
        ("tests.bar", None, r"^Missing parametric data in component\.$"),
        (
            "tests.unknown",
            {},
            r"^Parametric component function not found in component registry\.$",
        ),
    ],
)
def test_update_errors(function, kwargs, message, technology):
    component = vt.Component("C", technology)
    component.parametric_function = function
    component.parametric_kwargs = kwargs
    with pytest.raises(RuntimeError, match=message):
        component.update()


def test_tree_view_hands_the_component_and_arguments_to_the_tree(technology):
    top, middle, leaf = (vt.Component(n, technology) for n in ("TOP", "MIDDLE", "LEAF"))
    middle.add(leaf)
    top.add(middle, middle, leaf)
    tree = top.tree_view()
    assert type(tree).__name__ == "_Tree"
    assert tree.component is top
    assert repr(tree).splitlines() == ["TOP", "  MIDDLE", "    LEAF", "  LEAF"]
    by_reference = top.tree_view(True, interactive=True)
    assert (by_reference.by_reference, by_reference.interactive) == (True, True)
    assert repr(by_reference).splitlines() == [
        "TOP", "  MIDDLE", "    LEAF", "  MIDDLE", "    LEAF", "  LEAF"
    ]
    with pytest.raises(
        TypeError, match=r"^_Tree\.__init__\(\) got an unexpected keyword argument 'unknown'$"
    ):
        top.tree_view(unknown=1)


def test_write_oas_writes_the_hierarchy(tmp_path, technology):
    component = vt.Component("C", technology)
    component.add(vt.Rectangle((0, 0), (1, 1)))
    path = tmp_path / "c.oas"
    assert component.write_oas(path, compression_level=0, library_properties=vt.Properties()) is component
    assert path.read_bytes().startswith(b"%SEMI-OASIS\r\n")
    # The module function writes the same bytes for OASIS names.
    other = tmp_path / "module.oas"
    vt.write_layout(str(other), component, compression_level=0)
    assert other.read_bytes() == path.read_bytes()


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(pre_export_function=3), TypeError, r"^'pre_export_function' must be callable\.$"),
        (
            dict(library_properties={}),
            TypeError,
            r"^'library_properties' must be a Properties instance\.$",
        ),
        (dict(compression_level=300), OverflowError, "greater than maximum"),
        (dict(compression_level=-1), OverflowError, "less than minimum"),
        (dict(filename=5), TypeError, r"^expected str, bytes or os\.PathLike object, not int$"),
        (dict(level=5), TypeError, "write_oas"),
    ],
)
def test_write_oas_argument_errors(kwargs, error, message, tmp_path, technology):
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        with pytest.raises(error, match=message):
            vt.Component("C", technology).write_oas(**kwargs)
    finally:
        os.chdir(cwd)
    assert list(tmp_path.iterdir()) == []
