import numpy
import pytest

import veltrane


@pytest.mark.parametrize(
    "function, value, expected",
    [
        (veltrane.snap_to_grid, 0.0015, 0.002),
        (veltrane.snap_to_grid, -0.0015, -0.001),
        (veltrane.snap_to_grid, -0.0016, -0.002),
        (veltrane.grid_floor, -0.0015, -0.002),
        (veltrane.grid_floor, 0.0019, 0.001),
        (veltrane.grid_ceil, 0.0011, 0.002),
        (veltrane.grid_ceil, -0.0019, -0.001),
    ],
)
def test_scalar_rounding(function, value, expected):
    result = function(value)
    assert isinstance(result, float)
    assert result == pytest.approx(expected, abs=1e-12)


def test_grid_and_multiple():
    assert veltrane.snap_to_grid(0.0031, multiple=2) == pytest.approx(0.004)
    assert veltrane.snap_to_grid(1.26, grid=0.5) == pytest.approx(1.5)
    assert veltrane.grid_floor(1.26, 0.1, 2) == pytest.approx(1.2)
    assert veltrane.grid_ceil(value=1.21, grid=0.1, multiple=2) == pytest.approx(1.4)
    with pytest.raises(ValueError, match="'multiple' must be greater than 0."):
        veltrane.snap_to_grid(1.0, multiple=0)
    for grid in (0, -1, 1e-7, float("nan")):
        with pytest.raises(ValueError, match="'grid' must be greater than 0."):
            veltrane.grid_floor(1.0, grid=grid)


def test_result_follows_the_form_of_the_value():
    points = veltrane.snap_to_grid([(0.0004, 1.0006)])
    assert points.dtype == numpy.float64 and points.shape == (1, 2)
    assert numpy.allclose(points, [[0, 1.001]])
    values = veltrane.snap_to_grid([0.0004, 1.0006])
    assert values.shape == (2,)
    assert numpy.allclose(values, [0, 1.001])
    assert veltrane.snap_to_grid([]).shape == (0, 2)
    assert numpy.allclose(veltrane.grid_ceil(numpy.array([[0.0001, -0.0001]])), [[0.001, 0]])
    with pytest.raises(TypeError, match="Argument 'value' must be a scalar"):
        veltrane.snap_to_grid(1 + 2j)
    with pytest.raises(TypeError, match="Argument 'value' must be a scalar"):
        veltrane.snap_to_grid("text")


def test_huge_values_do_not_wrap():
    assert veltrane.snap_to_grid(1e20) == pytest.approx(1e20)
    assert veltrane.snap_to_grid(-1e20) == pytest.approx(-1e20)


def test_s_bend_length():
    assert veltrane.s_bend_length(10, 10) == pytest.approx(17.321)
    assert veltrane.s_bend_length(-10, 10) == pytest.approx(17.321)
    assert veltrane.s_bend_length(25, 10) == pytest.approx(19.365)
    assert veltrane.s_bend_length(25, 10, meander=False) == pytest.approx(20)
    assert veltrane.s_bend_length(50, radius=10) == pytest.approx(20)
    with pytest.raises(ValueError, match="Arc radius must be positive."):
        veltrane.s_bend_length(1, 0)


def test_s_bend_length_default_radius():
    veltrane.config.default_kwargs.pop("radius", None)
    with pytest.raises(RuntimeError, match=r"config.default_kwargs\[\"radius\"\]"):
        veltrane.s_bend_length(10)
    veltrane.config.default_kwargs["radius"] = 10
    assert veltrane.s_bend_length(10) == pytest.approx(17.321)
