"""Every conversion of a port into a simulation object refuses frequencies that are not finite
and positive, whether it builds a source, a monitor or a mode solver."""

import math

import pytest
from test_port3d_fathom import fiber
from test_port_fathom import optical_spec, rib_spec, simple_technology

import veltrane as vt


def planar():
    return vt.Port((0, 0), 0, optical_spec())


def gaussian():
    return vt.GaussianPort((0, 0, 0), (0, 0, -1), 2.5, 1)


CONVERSIONS = {
    "Port.to_fathom_source": lambda f: planar().to_fathom_source(f),
    "Port.to_fathom_monitor": lambda f: planar().to_fathom_monitor(f, "m"),
    "Port.to_fathom_mode_solver": lambda f: vt.Port((0, 0), 0, rib_spec()).to_fathom_mode_solver(
        f, technology=simple_technology()),
    "PortSpec.to_fathom": lambda f: rib_spec().to_fathom(f, technology=simple_technology()),
    "FiberPort.to_fathom_source": lambda f: fiber().to_fathom_source(f),
    "FiberPort.to_fathom_monitor": lambda f: fiber().to_fathom_monitor(f, "m"),
    "FiberPort.to_fathom_mode_solver": lambda f: fiber().to_fathom_mode_solver(f),
    "GaussianPort.to_fathom_source": lambda f: gaussian().to_fathom_source(f),
    "GaussianPort.to_fathom_monitor": lambda f: gaussian().to_fathom_monitor(f, "m"),
}  # fmt: skip

REFUSED = {
    "infinite": ([math.inf], "Frequencies must be finite."),
    "infinite among finite": ([2e14, math.inf], "Frequencies must be finite."),
    "negative": ([-2e14], "Frequencies must be positive."),
    "zero": ([2e14, 0.0], "Frequencies must be positive."),
    "NaN": ([math.nan], "Frequencies must be positive."),
    "negative infinity": ([-math.inf], "Frequencies must be positive."),
}


@pytest.mark.parametrize("convert", CONVERSIONS.values(), ids=CONVERSIONS.keys())
@pytest.mark.parametrize("frequencies, message", REFUSED.values(), ids=REFUSED.keys())
def test_conversions_refuse_frequencies_that_are_not_finite_and_positive(
    convert, frequencies, message
):
    with pytest.raises(ValueError, match=message):
        convert(frequencies)


@pytest.mark.parametrize("convert", CONVERSIONS.values(), ids=CONVERSIONS.keys())
def test_conversions_take_finite_positive_frequencies(convert):
    assert convert([1.9e14, 2e14]) is not None
