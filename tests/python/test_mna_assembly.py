"""MNA assembly functions and the PRBS step functions."""

import numpy as np
import pytest

import veltrane as vt
from veltrane import extension


# The generator polynomials of the standard pseudo-random binary sequences.
POLYNOMIALS = {7: "x^7 + x^6 + 1", 15: "x^15 + x^14 + 1", 31: "x^31 + x^28 + 1"}


@pytest.mark.parametrize(
    "function, width, examples",
    [
        (extension._prbs7, 7, {0: 0, 1: 2, 32: 65, 127: 126, 200: 17}),
        (extension._prbs15, 15, {16384: 1}),
        (extension._prbs31, 31, {2**30: 1}),
    ],
)
def test_prbs_examples_and_generator_polynomial(function, width, examples):
    for state, expected in examples.items():
        assert function(state) == expected
    # Each new bit enters at bit 0 and the register keeps the last `width` bits; by the
    # polynomial x^a + x^b + 1 the bit stream obeys s[k] = s[k - a] XOR s[k - b].
    a, b = (int(term[2:]) for term in POLYNOMIALS[width].split(" + ")[:2])
    state = 12345 % (1 << width) or 1
    bits = [(state >> i) & 1 for i in reversed(range(width))]  # oldest first
    for _ in range(1000):
        state = function(state)
        bits.append(state & 1)
        assert bits[-1] == bits[-1 - a] ^ bits[-1 - b]
        assert state == sum(bit << i for i, bit in enumerate(reversed(bits[-width:])))


@pytest.mark.parametrize("function, period", [(extension._prbs7, 127), (extension._prbs15, 32767)])
def test_prbs_full_periods(function, period):
    state, seen, ones = 1, set(), 0
    for step in range(1, period + 1):
        state = function(state)
        ones += state & 1
        if state == 1:
            break
        seen.add(state)
    assert step == period and len(seen) == period - 1
    assert ones == (period + 1) // 2  # 64 ones per PRBS7 period


def test_prbs_argument_errors():
    with pytest.raises(OverflowError, match=r"^can't convert negative int to unsigned$"):
        extension._prbs7(-1)
    for args in [(), (1, 2)]:
        with pytest.raises(RuntimeError, match=r"^Expected 1 positional argument\.$"):
            extension._prbs31(*args)


def resistor(a, b, r=50.0, f=(1e9,)):
    g = np.full(len(f), 1 / r)
    return vt.MNAMatrix(f, {(a, a): g, (b, b): g, (a, b): -g, (b, a): -g})


def test_assemble_mna_of_two_resistors():
    first, second = resistor("a", "b"), resistor("x", "y", 25.0)
    matrix, nodes = extension._assemble_mna(
        [first, second], [[(0, "b"), [1, "x"]], [(0, "a"), (None, "in")], [(1, "y"), (None, "out")]]
    )
    # Instance terminals by index and name, then the boundary members.
    assert list(nodes)[-2:] == [(None, "in"), (None, "out")]
    assert nodes[(0, "a")] == "in" and nodes[(1, "y")] == "out"
    assert nodes[(0, "b")] == nodes[(1, "x")]
    middle = nodes[(0, "b")]
    assert matrix[middle, middle][0] == pytest.approx(1 / 50 + 1 / 25)
    s = extension._mna_to_s(matrix, {"P0": ("in", 50.0), "P1": ("out", 50.0)})
    assert s["P0@0", "P1@0"][0] == pytest.approx(100 / 175)


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((1, []), TypeError, r"Argument 'matrices' must be a sequence\."),
        (([1], []), TypeError, r"Argument 'matrices' must contain 'MNAMatrix' items\."),
        (("M", 1), TypeError, r"Argument 'connections' must be a sequence\."),
        (("M", [1]), TypeError, r"Each connection must be a sequence\."),
        (("M", [[(0, "a", 1)]]), TypeError,
         r"Each connection member must be a '\(index, terminal_name\)' sequence\."),
        (("M", [[(0, 1)]]), TypeError, r"Terminal names must be strings\."),
        (("M", [[(1, "a")]]), IndexError, r"Connection refers to an invalid instance\."),
        (("M", [[(-1, "a")]]), IndexError, r"Connection refers to an invalid instance\."),
        (("M", [[(1.0, "a")]]), TypeError, r"integer"),
        (("M", [[(None, "a\x1db")]]), ValueError,
         r"A boundary terminal name may not contain the group separator control character"),
        (([], []), RuntimeError, r"Cannot assemble an MNA matrix from zero instances\."),
    ],
)  # fmt: skip
def test_assemble_mna_errors(args, error, message):
    matrices, connections = args
    if matrices == "M":
        matrices = [resistor("a", "b")]
    with pytest.raises(error, match=message):
        extension._assemble_mna(matrices, connections)


class Resistor(vt.LumpedModel):
    def __init__(self, r=50.0, port_map=None):
        super().__init__(r=r, port_map=port_map)
        self.r = r

    def start_mna(self, component, frequencies, **kwargs):
        return resistor("T0", "T1", self.r, frequencies)


def test_assemble_component_mna():
    technology = vt.basic_technology()
    part = vt.Component("R", technology)
    part.add_terminal(vt.Terminal((1, 0), vt.Rectangle((0, 0), (1, 1))), "T0")
    part.add_terminal(vt.Terminal((1, 0), vt.Rectangle((4, 0), (5, 1))), "T1")
    part.add_model(Resistor(20.0), "lumped")
    top = vt.Component("TOP", technology)
    top.add(vt.Reference(part))
    matrix = extension._assemble_component_mna(top, [1e9, 2e9])
    assert isinstance(matrix, vt.MNAMatrix) and len(matrix.terminals) == 2
    values = sorted(v[0].real for v in matrix.elements.values())
    assert values == pytest.approx([-1 / 20, -1 / 20, 1 / 20, 1 / 20])
    assert extension._assemble_component_mna(top, [1e9], {}) == extension._assemble_component_mna(top, [1e9])
    with pytest.raises(TypeError, match=r"Argument 'component' must be a 'Component' instance\."):
        extension._assemble_component_mna(1, [1e9])
    with pytest.raises(TypeError, match=r"Argument 'kwargs' must be a dict or None\."):
        extension._assemble_component_mna(top, [1e9], 1)
