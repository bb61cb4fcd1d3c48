"""Outlines and centre lines of curved paths keep their exact vertices.

The digests pin the sampler's output for arcs, Euler bends, Bezier curves, S bends and
parametric sections with varying profiles, so that work on its speed cannot move a vertex.
"""

import hashlib

import numpy as np
import pytest

from veltrane import Path


def bent():
    path = Path((0, 0), 0.5)
    return path.segment((10, 0)).turn(90, 5).segment((15, 10)).turn(-90, 5).segment((30, 15))


def elliptic_and_euler():
    path = Path((3, -2), 1.2, offset=0.1, caps=(0.5, "round"))
    path.arc(-90, 135, radius=(20, 12), rotation=30, width=(0.4, 2.0, "smooth"),
             offset=(0.3, "linear"))
    return path.turn(-120, 8, euler_fraction=0.6, width=(1.0, "linear"))


def bezier_and_s_bend():
    path = Path((-5, 7), 0.8, caps="round")
    path.bezier([(10, 0), (10, 20), (-15, 25), (30, 40)], relative=True,
                width=("0.8 + 0.4 * u^2", "u"))
    return path.s_bend((40, 8), relative=True, euler_fraction=0.3)


def parametric():
    path = Path((0, 0), 0.6)
    return path.parametric(("25 * u", "3 * sin(6 * u)"), ("25", "18 * cos(6 * u)"),
                           width=(0.3, 0.9, "smooth"), offset=("0.2 * u * (1 - u)", "u"))


def digest(points):
    scaled = np.rint(np.asarray(points) * 1e5).astype(np.int64)
    return len(scaled), hashlib.sha256(scaled.tobytes()).hexdigest()[:32]


@pytest.mark.parametrize(
    "build, outline, spine, center",
    [
        (bent, (112, "62d5ef94b8cd62f813c6b1578037b111"), (75, "d2d870a0ea84f337dad2de9be7b5c4a8"),
         (75, "d2d870a0ea84f337dad2de9be7b5c4a8")),
        (elliptic_and_euler, (983, "a6a2fde4ffb83c91e18ec713cf628e86"),
         (490, "7f9100f5d36f651433f64ce53d43ee57"), (492, "089c2f43ad7c8dc84dc17273961114be")),
        (bezier_and_s_bend, (241, "8cd2ece1412911f90e689cc3168aee0c"),
         (116, "578a2bf85832dc276c45373ac49c4d51"), (116, "578a2bf85832dc276c45373ac49c4d51")),
        (parametric, (114, "84b889b1c21113ad25984146bb0a9c35"),
         (61, "961531ca10b91aa2289af73b5231f878"), (61, "bccc84d54f8ffe9ba229f294fcdf6536")),
    ],
)
def test_vertices_stay_the_same(build, outline, spine, center):
    path = build()
    assert digest(path.to_polygon().vertices) == outline
    assert digest(path.spine()) == spine
    assert digest(path.center()) == center
    # The outline's sides are the separately sampled side lines.
    left, right = path.left_vertices(), path.right_vertices()
    ring = np.asarray(path.to_polygon().vertices)
    for side in (left[1:], right[1:]):
        rows = {tuple(np.rint(v * 1e5).astype(np.int64)) for v in ring}
        assert all(tuple(np.rint(v * 1e5).astype(np.int64)) in rows for v in side)
