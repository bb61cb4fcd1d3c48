import numpy as np
import pytest

import veltrane as vt


@pytest.mark.parametrize(
    "frequencies, expected",
    [
        (6e12, "optical"),
        (1e9, "electrical"),
        ([1e15, 1e9], "electrical"),
        ((2e14, 3e14), "optical"),
        (np.array([5.9e12, 7e12]), "electrical"),
        (np.float64(1e15), "optical"),
        ([], "optical"),
    ],
)
def test_frequency_classification(frequencies, expected):
    assert vt.frequency_classification(frequencies) == expected


@pytest.mark.parametrize(
    "argument, error, message",
    [
        (None, TypeError, r"^'frequencies' cannot be 'None'\.$"),
        ("high", RuntimeError, r"^Error parsing item 'frequencies\[0\]'\.$"),
        ([1e9, "x"], RuntimeError, r"^Error parsing item 'frequencies\[1\]'\.$"),
    ],
)
def test_frequency_classification_refuses_non_numbers(argument, error, message):
    with pytest.raises(error, match=message):
        vt.frequency_classification(argument)


def test_set_unique_names_renames_a_shared_dependency_once():
    technology = vt.basic_technology()
    shared = vt.Component("cell", technology)
    other = vt.Component("cell", technology)
    first = vt.Component("A", technology)
    second = vt.Component("B", technology)
    first.add(shared, other)
    second.add(shared)
    renamed = vt.set_unique_names(first, second)
    assert sorted(c.name for c in (shared, other)) == ["cell", "cell_1"]
    assert len(renamed) == 1 and renamed[0] in (shared, other)
    assert vt.set_unique_names(first, second) == []
