"""Rasters of overlapping boxes on several layers (colours, opacities, hatch patterns, display
modes and pixel ratios) against a sample-by-sample numpy rendering of the same rules: box fills,
capped strokes of the box sides, layer order, premultiplied blending, hatches and the 2 x 2
reduction, compared on every pixel."""

import math
import warnings

import numpy as np
import pytest

import veltrane
from veltrane import extension as ext
from viewport_packet_decoder import decode_raster

PATTERNS = ["solid", "hollow", "\\", "\\\\", "/", "//", "|", "||", "-", "=", "x", "xx", "+",
            "++", ".", ":"]  # fmt: skip
# (layer, datatype), colour, pattern, boxes (µm); coordinates away from sample centres and
# from the sample distances of the strokes.
LAYERS = [
    ((1, 0), (255, 0, 0, 128), "x", [(1.137, 0.911, 11.263, 9.377)]),
    ((2, 7), (0, 90, 255, 255), "hollow", [(4.213, 3.089, 7.951, 12.043)]),
    ((3, 1), (20, 200, 40, 60), "//", [(8.029, 5.187, 18.613, 13.771), (2.3, 11.2, 6.4, 14.1)]),
    ((5, 0), (250, 240, 0, 0), "solid", [(12.41, 1.13, 16.73, 7.61)]),
    ((6, 3), (120, 0, 200, 200), ":", [(0.61, 4.43, 19.17, 6.19)]),
]
WORLD = (0.0, 0.0, 20.0, 15.0)
VIEW = dict(generation=1, content_width=40, content_height=30, viewport_width=40,
            viewport_height=30, viewport_pixel_x=0, viewport_pixel_y=0, max_depth=0,
            hidden_layers=None)  # fmt: skip


@pytest.fixture(scope="module")
def scene():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        technology = veltrane.config.default_technology.copy()
        technology.layers = {
            f"L{i}": veltrane.LayerSpec(layer, f"l{i}", colour, pattern)
            for i, (layer, colour, pattern, _) in enumerate(LAYERS)
        }
        component = veltrane.Component("LAYERS")
        for layer, _, _, boxes in LAYERS:
            for x0, y0, x1, y1 in boxes:
                component.add(layer, veltrane.Rectangle((x0, y0), (x1, y1)))
        return ext._ViewportScene.from_component(component, technology)


def round_half_away(value):
    return np.sign(value) * np.floor(np.abs(value) + 0.5)


def hatch_coverage(pattern, layer, dpr, width, height):
    """Coverage of every output pixel (raster rows and columns) by a hatch pattern."""
    if pattern == 0:
        return np.ones((height, width))
    if pattern == 1:
        return np.zeros((height, width))
    period = 16 * dpr if pattern % 2 == 0 else 16 * dpr * 0.6
    line = max(16 * dpr / 10, 1.0)
    number, datatype = layer
    columns = np.arange(width, dtype=float)[None, :]
    rows = np.arange(height, dtype=float)[:, None]
    u = columns - 0.5 - ((7 * number + 13 * datatype) % 17) * period / 17
    v = rows - 0.5 - ((11 * number + 3 * datatype) % 19) * period / 19
    u, v = np.broadcast_arrays(u, v)

    def frac(z):
        return z - np.floor(z)

    def distance(q):
        return np.abs(frac(q / period) - 0.5) * period

    def cover(d, half):
        s = np.clip((d - (half - 0.75)) / ((half + 0.75) - (half - 0.75)), 0.0, 1.0)
        return 1 - s * s * (3 - 2 * s)

    half = line / 2
    if pattern in (2, 3):
        return cover(distance(u + v), half)
    if pattern in (4, 5):
        return cover(distance(u - v), half)
    if pattern in (6, 7):
        return cover(distance(u), half)
    if pattern in (8, 9):
        return cover(distance(v), half)
    if pattern in (10, 11):
        return np.maximum(cover(distance(u + v), half), cover(distance(u - v), half))
    if pattern in (12, 13):
        return np.maximum(cover(distance(u), half), cover(distance(v), half))
    a, b = frac(u / period) - 0.5, frac(v / period) - 0.5
    return cover(period * np.sqrt(a * a + b * b), line)


def reference_image(scene, mode, dpr):
    width, height = VIEW["content_width"] + 2, VIEW["content_height"] + 2
    x0, y0, x1, y1 = WORLD
    nx, ny = (x1 - x0) / VIEW["viewport_width"], (y1 - y0) / VIEW["viewport_height"]
    bx, by = (0 * nx + x0) - nx, (0 * ny + y0) - ny
    kx, ky = 2 / nx, 2 / ny
    cx = np.arange(2 * width) + 0.5
    cy = np.arange(2 * height) + 0.5
    radius = max(0.5, dpr)
    records = {}
    for record in scene.geometry()["records"]:
        records.setdefault(record["layer"], []).append(record["bounds"])
    canvas = np.zeros((2 * height, 2 * width, 4), np.int64)
    for layer in sorted(scene.layers(), key=lambda entry: entry["id"]):
        red, green, blue, opacity = layer["color"]
        pattern = PATTERNS.index(layer["pattern"])
        interior_drawn = mode == "filled" or (mode == "hatched" and pattern != 1)
        interior = np.zeros((2 * height, 2 * width), bool)
        outline = np.zeros_like(interior)
        for (ax, ay), (zx, zy) in records[layer["id"]]:
            sx0, sx1 = (ax - bx) * kx, (zx - bx) * kx
            sy0, sy1 = (ay - by) * ky, (zy - by) * ky
            interior |= ((cy >= sy0) & (cy < sy1))[:, None] & ((cx >= sx0) & (cx < sx1))[None, :]
            corners = [(sx0, sy0), (sx1, sy0), (sx1, sy1), (sx0, sy1)]
            for (px, py), (qx, qy) in zip(corners, corners[1:] + corners[:1]):
                dx, dy = qx - px, qy - py
                offset = (0.0, 0.0)
                if mode == "filled" or (mode == "hatched" and pattern != 1):
                    k = min(max((dpr - 1) / 4, 0.0), 0.25)
                    if (dx > 0 and dy == 0) or (dx == 0 and dy > 0):
                        k = k / 2 + 0.25
                    length = math.hypot(dx, dy)
                    offset = (k * -dy / length, k * dx / length)
                tx = cx[None, :] + offset[0]
                ty = cy[:, None] + offset[1]
                t = np.clip(((tx - px) * dx + (ty - py) * dy) / (dx * dx + dy * dy), 0, 1)
                outline |= (tx - (px + t * dx)) ** 2 + (ty - (py + t * dy)) ** 2 <= radius**2
        fill_alpha = int(np.clip(round_half_away(255 * (opacity / 255) ** 0.3), 0, 255))
        hatch_alpha = 77 if pattern == 0 else int(
            np.clip(round_half_away(0.65 * 255 * (opacity / 255) ** 0.3), 0, 255))
        if interior_drawn:
            if mode == "filled":
                alpha = np.full(interior.shape, fill_alpha)
            else:
                coverage = hatch_coverage(pattern, layer["layer"], dpr, width, height)
                alpha = round_half_away(coverage * hatch_alpha).astype(np.int64)
                alpha = np.repeat(np.repeat(alpha, 2, axis=0), 2, axis=1)
            blend = interior & (alpha != 0)
            a = alpha[blend][:, None]
            old = canvas[blend]
            colour = np.array([red, green, blue])
            new = np.empty_like(old)
            new[:, :3] = np.minimum(255, (colour * a + 127) // 255 + (old[:, :3] * (255 - a) + 127) // 255)
            new[:, 3] = np.minimum(255, a[:, 0] + (old[:, 3] * (255 - a[:, 0]) + 127) // 255)
            canvas[blend] = new
        canvas[outline] = (red, green, blue, 255)
    return (canvas.reshape(height, 2, width, 2, 4).sum(axis=(1, 3)) + 2) // 4


@pytest.mark.parametrize("mode", ["filled", "hatched", "outline"])
@pytest.mark.parametrize("dpr", [1.0, 1.5, 2.0])
def test_overlapping_layers_match_a_sample_reference(scene, mode, dpr):
    raster = decode_raster(scene.raster(*WORLD, **VIEW, effective_dpr=dpr, display_mode=mode))
    assert raster["status"] == 1
    expected = reference_image(scene, mode, dpr)
    assert (expected[..., 3] > 0).mean() > 0.3
    np.testing.assert_array_equal(raster["image"], expected)
