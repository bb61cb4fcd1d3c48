import warnings

import pytest

import veltrane as vt

COMPONENTS = vt.extension._component_registry
TECHNOLOGIES = vt.extension._technology_registry


class LengthModel(vt.Model):
    def __init__(self, length=1.0):
        super().__init__(length=length)
        if length < 0:
            raise ValueError("negative length")
        self.length = length


@pytest.fixture
def technology():
    return vt.basic_technology()


@pytest.fixture
def calls():
    return []


@pytest.fixture
def cell(technology, calls, monkeypatch):
    """Registered parametric function of a cell with a bar and references to other cells.

    A cell whose name is in `cell.failing` raises when it is rebuilt (called without the cache).
    """

    def cell(name="CELL", width=1.0, children=(), models=(), use_parametric_cache=True):
        calls.append((name, width))
        if not use_parametric_cache and name in cell.failing:
            raise ValueError(f"cannot rebuild {name}")
        component = vt.Component(name, technology)
        component.add(vt.Rectangle((0, 0), (width, 1)))
        for child in children:
            component.add(child)
        for model_name, classification in models:
            component.add_model(LengthModel(), model_name, classification)
        component.parametric_function = "tests.cell"
        component.parametric_kwargs = {
            "name": name, "width": width, "children": children, "models": models
        }
        return component

    cell.failing = set()
    monkeypatch.setitem(COMPONENTS, "tests.cell", cell)
    return cell


@pytest.fixture
def technology_calls(monkeypatch):
    """Keyword arguments of each rebuild of a basic technology."""
    received = []
    original = TECHNOLOGIES["veltrane.basic_technology"]

    def basic(**kwargs):
        received.append(kwargs)
        return original(**kwargs)

    monkeypatch.setitem(TECHNOLOGIES, "veltrane.basic_technology", basic)
    return received


def width(component):
    return round(float(component.structures[(0, 0)][0].size[0]), 9)


def core_limits(technology):
    return tuple(technology.extrusion_specs[2].limits)


def test_nothing_to_update_returns_an_empty_list(cell, calls):
    reference = vt.Reference(cell())
    del calls[:]
    assert reference.update() == []
    reference.component_updates = {}
    assert reference.update(component_updates={}, model_updates={}) == []
    assert calls == []


def test_component_updates_merge_with_the_reference_dict(cell, calls):
    component = cell(width=1.0)
    before = component.parametric_kwargs
    updates = {"width": 2.0, "name": "CELL"}
    reference = vt.Reference(component, component_updates=updates)
    result = reference.update(component_updates={"width": 3.0})
    assert result == [(component, before)]
    assert result[0][0] is component and result[0][1] is before
    assert calls[-1] == ("CELL", 3.0)
    assert width(component) == 3.0
    assert updates == {"width": 2.0, "name": "CELL"}
    assert reference.component_updates is updates
    # The caller restores the previous state with the returned keyword arguments.
    for updated, kwargs in reversed(result):
        updated.update(**kwargs)
    assert width(component) == 1.0


def test_technology_updates_argument_wins_over_the_reference_dict(
    technology, cell, technology_calls
):
    component = cell()
    reference = vt.Reference(
        component, technology_updates={"core_thickness": 0.3, "slab_thickness": 0.1}
    )
    result = reference.update(technology_updates={"core_thickness": 0.25})
    assert technology_calls[-1]["core_thickness"] == 0.25
    assert technology_calls[-1]["slab_thickness"] == 0.1
    assert technology_calls[-1]["use_parametric_cache"] is False
    assert core_limits(technology) == pytest.approx((0, 0.25))
    assert [type(item[0]) for item in result] == [vt.Technology, vt.Component]
    assert result[0][0] is technology
    # The referenced component, made with that technology, is regenerated after it.
    assert result[1] == (component, component.parametric_kwargs)


def test_chain_regenerates_children_before_parents(technology, cell, calls):
    leaf = cell("LEAF")
    middle = cell("MIDDLE", children=(leaf,))
    top = cell("TOP", children=(middle, leaf))
    reference = vt.Reference(top)
    del calls[:]
    result = reference.update(technology_updates={"core_thickness": 0.3})
    names = [getattr(item[0], "name", None) for item in result]
    assert names == ["Basic Technology", "LEAF", "MIDDLE", "TOP"]
    assert result[1][1] == {} and result[2][1] == {}
    # Each component is matched (a call with its stored arguments) and rebuilt once.
    assert [name for name, _ in calls].count("LEAF") == 2


def test_chain_skips_modified_components_with_a_warning(technology, cell):
    leaf = cell("LEAF")
    top = cell("TOP", children=(leaf,))
    leaf.add(vt.Rectangle((5, 5), (6, 6)))
    reference = vt.Reference(top)
    with pytest.warns(
        RuntimeWarning,
        match=r"^Component 'LEAF' will not be updated because it has been modified after "
        r"creation\.$",
    ):
        result = reference.update(technology_updates={"core_thickness": 0.3})
    assert [item[0].name for item in result] == ["Basic Technology", "TOP"]
    assert len(leaf.structures[(0, 0)]) == 2


def test_chain_ignores_a_switched_active_model(technology, cell):
    leaf = cell("LEAF", models=(("A", "optical"), ("B", "optical")))
    leaf.activate_model("A")
    reference = vt.Reference(cell("TOP", children=(leaf,)))
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        result = reference.update(technology_updates={"core_thickness": 0.3})
    assert [item[0].name for item in result] == ["Basic Technology", "LEAF", "TOP"]
    assert leaf.active_model_name == "A"


def test_without_chain_only_the_technology_is_updated(technology, cell, calls):
    reference = vt.Reference(cell("TOP", children=(cell("LEAF"),)))
    del calls[:]
    result = reference.update(
        technology_updates={"core_thickness": 0.3}, chain_technology_updates=False
    )
    assert [item[0] for item in result] == [technology]
    assert calls == []


def test_failed_update_rolls_back_what_it_had_updated(technology, cell, calls):
    first, second, third = cell("FIRST"), cell("SECOND"), cell("THIRD")
    top = cell("TOP", children=(first, second, third))
    states = {c.name: (c.structures, c.parametric_kwargs, c.references) for c in (first, top)}
    technology_before = technology.copy()
    core_spec = technology.extrusion_specs[2]
    cell.failing.add("SECOND")
    reference = vt.Reference(top, technology_updates={"core_thickness": 0.3})
    del calls[:]
    with pytest.raises(ValueError, match="cannot rebuild SECOND"):
        reference.update()
    # Matched and rebuilt FIRST, matched SECOND, failed rebuilding it; THIRD was never reached.
    assert calls == [("FIRST", 1.0)] * 2 + [("SECOND", 1.0)] * 2
    # The technology and FIRST were updated before SECOND failed: both are back.
    assert technology == technology_before
    assert technology.extrusion_specs[2] is core_spec
    assert core_limits(technology) == pytest.approx((0, 0.22))
    for component in (first, top):
        structures, kwargs, references = states[component.name]
        assert component.structures == structures
        assert component.parametric_kwargs is kwargs
        assert component.references == references


def test_missing_model_rolls_back_the_component(cell):
    component = cell(width=1.0)
    reference = vt.Reference(component, model_updates={"length": 2})
    with pytest.raises(
        RuntimeError, match=r"^Component 'CELL' has no active model after update\.$"
    ):
        reference.update(component_updates={"width": 4.0})
    assert width(component) == 1.0


def test_model_updates_go_to_the_active_model_of_the_classification(technology):
    component = vt.Component("C", technology)
    optical, electrical = LengthModel(1.0), LengthModel(2.0)
    component.add_model(optical, "Optical", "optical")
    component.add_model(electrical, "Electrical", "electrical")
    before = optical.parametric_kwargs
    reference = vt.Reference(component, model_updates={"length": 3.0})
    assert reference.update() == [(optical, before)]
    assert (optical.length, electrical.length) == (3.0, 2.0)
    result = reference.update(
        model_updates={"Electrical": {"length": 4.0}, "Optical": {"length": 5.0}},
        classification="electrical",
    )
    assert result == [(electrical, {"length": 2.0})]
    assert (optical.length, electrical.length) == (3.0, 4.0)
    # The argument wins over the reference's own flat dictionary.
    reference.update(model_updates={"length": 6.0})
    assert optical.length == 6.0


def test_failed_model_update_rolls_back_the_component(cell):
    component = cell(width=1.0, models=(("Length", "optical"),))
    model = component.models["Length"]
    reference = vt.Reference(component, model_updates={"length": -1.0})
    with pytest.raises(ValueError, match="negative length"):
        reference.update(component_updates={"width": 4.0})
    assert width(component) == 1.0
    assert component.models["Length"] is model


def test_model_updates_for_another_model_contribute_nothing(cell):
    reference = vt.Reference(cell(), model_updates={"Other": {"length": 2}})
    assert reference.update() == []
    assert reference.update(model_updates={"Other": {"length": 3}}) == []


def test_chain_update_warning_as_error_rolls_back(technology, cell):
    leaf = cell("LEAF")
    leaf.add(vt.Rectangle((5, 5), (6, 6)))
    reference = vt.Reference(cell("TOP", children=(leaf,)))
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning, match="will not be updated"):
            reference.update(technology_updates={"core_thickness": 0.3})
    assert core_limits(technology) == pytest.approx((0, 0.22))


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (
            dict(technology_updates=None),
            TypeError,
            r"^Argument 'technology_updates' must be a dictionary\.$",
        ),
        (
            dict(component_updates=[], model_updates=None),
            TypeError,
            r"^Argument 'component_updates' must be a dictionary\.$",
        ),
        (dict(model_updates=1), TypeError, r"^Argument 'model_updates' must be a dictionary\.$"),
        (
            dict(classification="Optical"),
            ValueError,
            r"^Argument 'classification' must be one of 'electrical' or 'optical'\.$",
        ),
        (dict(unknown=1), TypeError, "connect"),
    ],
)
def test_argument_errors(cell, kwargs, error, message):
    with pytest.raises(error, match=message):
        vt.Reference(cell()).update(**kwargs)


class LumpedResistor(vt.LumpedModel):
    def __init__(self, resistance=50.0, port_map=None):
        super().__init__(resistance=resistance, port_map=port_map)
        self.resistance = resistance


def test_model_updates_reach_an_active_lumped_model(technology):
    component = vt.Component("R", technology)
    model = LumpedResistor(50.0, port_map={"P0": ("a", 50.0)})
    component.add_model(model, "Lumped", "electrical")
    reference = vt.Reference(component, model_updates={"resistance": 75.0})
    assert reference.update(classification="electrical") == [(model, {"resistance": 50.0})]
    assert model.resistance == 75.0 and model.port_map == {"P0": ("a", 50.0)}
