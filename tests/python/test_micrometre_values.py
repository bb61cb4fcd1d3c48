"""Lengths read back in micrometres are the doubles nearest the stored database units.

A database unit is 1e-5 micrometre; 30000 units must read back as 0.3, not as
30000 * 1e-5 = 0.30000000000000004. Values here are chosen where the product misses.
"""

import numpy as np
import pytest

import veltrane as vt


def spec():
    return vt.PortSpec("strip", 2.3, (-0.6, 0.7), path_profiles=[(0.3, 0.6, (1, 0))])


def component():
    c = vt.Component("values")
    c.add((1, 0), vt.Rectangle((0.3, 0.7), (15.1, 2.9)))
    return c


def reference():
    return vt.Reference(component(), origin=(2.3, 3.3), columns=2, spacing=(0.6, 2.9))


def path():
    p = vt.Path((0.3, 0.7), 0.6)
    p.segment((15.1, 0.7))
    return p


CASES = {
    "rectangle polygon vertices": (
        lambda: vt.Rectangle((0.3, 0.7), (15.1, 15.3)).to_polygon().vertices,
        [[15.1, 15.3], [0.3, 15.3], [0.3, 0.7], [15.1, 0.7]],
    ),
    "rectangle center": (lambda: vt.Rectangle(center=(0.3, 0.7), size=(2.3, 2.9)).center,
                         [0.3, 0.7]),
    "rectangle size": (lambda: vt.Rectangle(center=(0.3, 0.7), size=(2.3, 2.9)).size, [2.3, 2.9]),
    "rectangle bounds": (lambda: np.array(vt.Rectangle((0.3, 0.7), (15.1, 2.9)).bounds()),
                         [[0.3, 0.7], [15.1, 2.9]]),
    "rectangle x_min": (lambda: vt.Rectangle((0.3, 0.7), (15.1, 2.9)).x_min, 0.3),
    "rectangle x_max": (lambda: vt.Rectangle((0.3, 0.7), (15.1, 2.9)).x_max, 15.1),
    "polygon vertices": (lambda: vt.Polygon([(0.3, 0.7), (2.3, 0.7), (0.3, 2.9)]).vertices,
                         [[0.3, 0.7], [2.3, 0.7], [0.3, 2.9]]),
    "circle radius": (lambda: vt.Circle(0.3, (0.7, 2.3)).radius, 0.3),
    "circle radii": (lambda: vt.Circle((0.3, 0.6), (0.7, 2.3)).radius, [0.3, 0.6]),
    "circle center": (lambda: vt.Circle(0.3, (0.7, 2.3)).center, [0.7, 2.3]),
    "port center": (lambda: vt.Port((0.3, 0.7), 0, spec()).center, [0.3, 0.7]),
    "port bend radius": (lambda: vt.Port((0.3, 0.7), 0, spec(), bend_radius=2.9).bend_radius,
                         2.9),
    "port spec width": (lambda: spec().width, 2.3),
    "port spec limits": (lambda: spec().limits, [-0.6, 0.7]),
    "port spec profiles": (lambda: spec().path_profiles_list(), [(0.3, 0.6, (1, 0))]),
    "label origin": (lambda: vt.Label("t", (0.3, 0.7)).origin, [0.3, 0.7]),
    "reference origin": (lambda: reference().origin, [2.3, 3.3]),
    "reference spacing": (lambda: reference().spacing, [0.6, 2.9]),
    "reference x_min": (lambda: reference().x_min, 2.6),
    "path origin": (lambda: vt.Path((0.3, 0.7), 0.6).origin, [0.3, 0.7]),
    "path spine ends": (lambda: path().spine()[[0, -1]], [[0.3, 0.7], [15.1, 0.7]]),
    "terminal center": (lambda: vt.Terminal((1, 0), vt.Rectangle((0.3, 0.7), (2.3, 3.3))).center(),
                        [1.3, 2.0]),
    "terminal x_min": (lambda: vt.Terminal((1, 0), vt.Rectangle((0.3, 0.7), (2.3, 3.3))).x_min,
                       0.3),
    "component bounds": (lambda: np.array(component().bounds()), [[0.3, 0.7], [15.1, 2.9]]),
    "grid snapping": (lambda: vt.snap_to_grid([(0.3, 0.7)]), [[0.3, 0.7]]),
}


@pytest.mark.parametrize("getter, expected", CASES.values(), ids=CASES.keys())
def test_lengths_read_back_as_the_nearest_double(getter, expected):
    value = getter()
    value = value.tolist() if isinstance(value, np.ndarray) else value
    assert value == expected  # exact: no tolerance


def test_large_vertex_arrays_convert_exactly():
    # The vectorised conversion of a long ring: every vertex is the double nearest its units.
    units = np.arange(0, 4_000_000, 70_000)
    ring = [(0.0, 0.0)] + [(u / 1e5, 1.0) for u in units[1:]] + [(u / 1e5, 2.0) for u in units[::-1]]
    vertices = vt.Polygon(ring).vertices
    assert set(vertices[:, 0].tolist()) == {u / 1e5 for u in units}
