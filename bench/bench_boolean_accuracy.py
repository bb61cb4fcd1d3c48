"""Distance of boolean and erosion results from shapely's exact ones, in grid steps.

Booleans of pairs of random slanted polygons (a seeded set, every operation) are compared with
shapely's exact combination of the same grid points by Hausdorff distance; erosions of a random
triangle and rectangle, which unite their operands first, with shapely's mitred erosion of the
union. Prints the median, 95th percentile and largest distance of each set, and the distance of
one erosion whose sharp corner once magnified a biased crossing.

Run by hand: PYTHONPATH=build/dev/pkg .venv/bin/python bench/bench_boolean_accuracy.py
"""

import numpy as np
import shapely

import veltrane as vt

OPERATIONS = {
    "+": shapely.union,
    "*": shapely.intersection,
    "-": shapely.difference,
    "^": shapely.symmetric_difference,
}


def to_shapely(polygons):
    return shapely.union_all(
        [shapely.Polygon(p.vertices, [np.asarray(h) for h in p.holes]) for p in polygons])


def random_polygon(rng, size=5.0):
    """A simple polygon of 3 to 7 vertices at random angles and distances around a random centre
    (micrometres), within a square of the size around the origin."""
    while True:
        count = rng.integers(3, 8)
        angles = np.sort(rng.uniform(0, 2 * np.pi, count))
        radii = rng.uniform(0.3, 1.0, count) * size / 4
        centre = rng.uniform(-size / 4, size / 4, 2)
        try:
            polygon = vt.Polygon(np.column_stack([centre[0] + radii * np.cos(angles),
                                                  centre[1] + radii * np.sin(angles)]).tolist())
        except RuntimeError:  # too small to hold an area once on the grid
            continue
        if to_shapely([polygon]).is_valid:
            return polygon


def boolean_distances(seed=1, cases=400):
    rng = np.random.default_rng(seed)
    distances = []
    for _ in range(cases):
        a, b = random_polygon(rng), random_polygon(rng)
        operation = list(OPERATIONS)[rng.integers(len(OPERATIONS))]
        expected = OPERATIONS[operation](to_shapely([a]), to_shapely([b]))
        got = to_shapely(vt.boolean([a], [b], operation))
        if expected.is_empty or got.is_empty:
            continue
        distances.append(shapely.hausdorff_distance(got, expected) / vt.config.grid)
    return np.array(distances)


def erosion_distance(shapes, distance):
    expected = to_shapely(shapes).buffer(distance, join_style="mitre", mitre_limit=5.0)
    got = to_shapely(vt.offset(shapes, distance))
    if expected.is_empty and got.is_empty:
        return 0.0
    return shapely.hausdorff_distance(got, expected) / vt.config.grid


def rectangle_polygon(low, high):
    return vt.Polygon([(low[0], low[1]), (high[0], low[1]), (high[0], high[1]), (low[0], high[1])])


def erosion_distances(seed=2, cases=300):
    rng = np.random.default_rng(seed)
    distances = []
    for _ in range(cases):
        triangle = vt.Polygon(np.round(rng.uniform(-3, 3, (3, 2)), 3).tolist())
        corners = np.sort(np.round(rng.uniform(-2.5, 2.5, (2, 2)), 3), axis=0)
        if (corners[1] - corners[0]).min() < 0.1:
            continue
        rectangle = rectangle_polygon(corners[0], corners[1])
        distances.append(erosion_distance([triangle, rectangle], -0.3))
    return np.array(distances)


def summary(name, distances):
    print(f"{name}:\n  {len(distances)} cases, median {np.median(distances):.3f}, "
          f"p95 {np.percentile(distances, 95):.3f}, max {distances.max():.3f} grid steps")


def main():
    summary("booleans of random slanted polygons", boolean_distances())
    summary("erosions of a triangle and a rectangle by 0.3", erosion_distances())
    sharp = [vt.Polygon([(-2.122, 1.643), (2.146, 2.78), (0.303, -2.586)]),
             rectangle_polygon((-2.114, -0.976), (0.118, 1.57))]
    print(f"sharp erosion: {erosion_distance(sharp, -0.3):.3f} grid steps")


if __name__ == "__main__":
    main()
