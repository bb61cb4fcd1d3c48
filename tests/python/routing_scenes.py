"""Seeded routing scenes of two kinds, a shapely judge of the spacing of the routes `_route_auto`
builds in them, and one net of a scene routed on its own against chosen routes.

A `random_scene` is two devices facing each other across a gap, each with a column of ports; net i
joins port i of the left column to port i of the right one (or, in a crossing scene, to the port
counted from the other end). The columns differ in pitch and are shifted against each other, so
that the routes must jog sideways together: fans, staircases of bends, S-bends and runs at
45 degrees beside each other. Some scenes add blocks in the gap.

A `block_scene` draws one of the layouts of `BLOCK_LAYOUTS` instead: wide fans between columns of
different pitch and extent, tight buses jogging far over a short gap, reversed orders through
crossings, a third device below taking some of the nets, or target ports walled in by a closed
ring, with up to four blocks in the gap and now and then a group of nets matched in length.
"""

import itertools
import math
import random
import re

import shapely
from shapely.ops import unary_union

import veltrane as vt

import routing_sections

LAYER = (2, 0)


def device(technology, name, side, ys):
    """A block with a port on its right (side +1) or left (side -1) edge at each height."""
    strip = technology.ports["Strip"]
    component = vt.Component(name, technology)
    component.add(LAYER, vt.Rectangle((0, min(ys) - 5), (10, max(ys) + 5)))
    x = 10 if side > 0 else 0
    for k, y in enumerate(ys):
        component.add_port(vt.Port((x, y), 180 if side > 0 else 0, strip), f"P{k}")
    return component


def _crossing(technology, arm=3.0):
    strip = technology.ports["Strip"]
    cross = vt.Component("CROSS", technology)
    cross.add(LAYER, vt.Path((-arm, 0), 0.5).segment((arm, 0)))
    cross.add(LAYER, vt.Path((0, -arm), 0.5).segment((0, arm)))
    for name, position, direction in [("W", (-arm, 0), 0), ("E", (arm, 0), 180),
                                      ("S", (0, -arm), 90), ("N", (0, arm), 270)]:
        cross.add_port(vt.Port(position, direction, strip), name)
    return cross


def random_scene(seed, grid=None, use_s_bends=None, diagonal=None):
    """The container, the `_route_auto` keyword values and the scene's blocks (as shapely
    polygons) of scene `seed`; `grid`, `use_s_bends` and `diagonal` (45-degree bends) are drawn
    when not given."""
    rng = random.Random(seed)
    technology = vt.basic_technology()
    strip = technology.ports["Strip"]
    grid = grid if grid is not None else rng.choice([0.5, 1.0])
    use_s_bends = use_s_bends if use_s_bends is not None else rng.random() < 0.5
    diagonal = diagonal if diagonal is not None else rng.random() < 0.4
    offset = rng.choice([1.0, 1.5, 2.0])
    count = rng.randint(2, 5)
    # Port pitches wide enough that neighbouring ports keep the offset, narrow enough that the
    # routes stay close while they jog.
    pitch_left = grid * rng.randint(int((offset + 1.5) / grid), int((offset + 6.0) / grid))
    pitch_right = grid * rng.randint(int((offset + 1.5) / grid), int((offset + 6.0) / grid))
    shift = rng.choice([rng.uniform(-40, 40), grid * rng.randint(-60, 60)])
    gap = rng.choice([rng.uniform(40, 160), grid * rng.randint(80, 300)])
    left_ys = [k * pitch_left for k in range(count)]
    right_ys = [k * pitch_right for k in range(count)]
    left = device(technology, "LEFT", +1, left_ys)
    right = device(technology, "RIGHT", -1, right_ys)
    top = vt.Component("TOP", technology)
    a, b = vt.Reference(left, (0, 0)), vt.Reference(right, (10 + gap, shift))
    top.add(a, b)
    crossing = count <= 3 and rng.random() < 0.2
    order = list(range(count))
    if crossing:
        order = order[::-1]
    nets = [((a, f"P{i}", 0), (b, f"P{order[i]}", 0)) for i in range(count)]
    blocks = []
    for _ in range(rng.choice([0, 0, 1, 2])):
        x = rng.uniform(25, 10 + gap - 25)
        y = rng.uniform(min(0, shift) - 20, max(left_ys[-1], shift + right_ys[-1]) + 20)
        w, h = rng.uniform(2, 10), rng.uniform(2, 10)
        blocks.append(((x, y), (x + w, y + h)))
    values = dict(
        component=top, nets=nets, bend=routing_sections.bend(5.0, strip),
        bend45=routing_sections.named_bend(45, 5.0, strip) if diagonal else None,
        crossing=_crossing(technology) if crossing else None,
        straight_fn=routing_sections.straight, straight_kwargs={},
        s_bend_fn=routing_sections.s_bend, s_bend_kwargs={}, route_spec=strip,
        obstacles=[a, b] + [vt.Rectangle(*block) for block in blocks],
        max_crossings=count if crossing else 0, net_reorder=rng.random() < 0.3, radius=5.0,
        grid_size=grid, max_iterations=20000, length_cost=1.0, bend90_cost=10.0,
        bend45_cost=4.0, crossing_cost=5.0, proximity_cost=0.0, proximity_range=0,
        parallel_cost=0.0, collision_layers=[LAYER], collision_offset=offset, inner_model=None,
        search_margin=-1.0, max_reroute_rounds=2, reroute_history_cost=1.0,
        use_s_bends=use_s_bends, refine_routes=rng.random() < 0.8, show_progress=False,
        matching=None,
    )
    return top, values, [shapely.box(x0, y0, x1, y1) for (x0, y0), (x1, y1) in blocks]


def route_scene(values):
    return vt.extension._route_auto(*values.values())


# The layouts of `block_scene`, as `block_layout` names them.
BLOCK_LAYOUTS = ("fan", "jog", "crossing", "third", "ring")


def block_layout(seed):
    """The layout that `block_scene(seed)` draws, one of `BLOCK_LAYOUTS`."""
    return _draw_layout(random.Random(seed))


def _draw_layout(rng):
    return rng.choice(BLOCK_LAYOUTS)


def top_device(technology, name, xs):
    """A block below a row of ports on its top edge at height 0, one at each x, facing down."""
    strip = technology.ports["Strip"]
    component = vt.Component(name, technology)
    component.add(LAYER, vt.Rectangle((min(xs) - 5, -10), (max(xs) + 5, 0)))
    for k, x in enumerate(xs):
        component.add_port(vt.Port((x, 0), 270, strip), f"P{k}")
    return component


def _pitch(rng, grid, least, most):
    """A multiple of the grid from `least` to `most` (µm)."""
    return grid * rng.randint(math.ceil(least / grid), math.floor(most / grid))


def _ring(edge, y_low, y_high, depth, margin, wall):
    """Four bars closing in the ports from `y_low` to `y_high` on the left edge, at x = `edge`, of
    a device: `margin` above and below the outer ports, `depth` out from the edge, `wall` thick,
    the bar along the edge sunk 1 µm into the device so that the ring stays closed past the
    device's ends. As ((x0, y0), (x1, y1)) boxes."""
    outer, inner, back = edge - depth - wall, edge - depth, edge + 1.0
    y0, y1 = y_low - margin - wall, y_high + margin + wall
    return [((outer, y0), (inner, y1)), ((outer, y0), (back + wall, y_low - margin)),
            ((outer, y_high + margin), (back + wall, y1)), ((back, y0), (back + wall, y1))]


def block_scene(seed):
    """The container, the `_route_auto` keyword values and the blocks (as shapely polygons) of
    block scene `seed`, drawn in the layout `block_layout(seed)` names:
      - "fan": 3 to 10 nets from a column of ports at a narrow pitch to one at a wide pitch;
      - "jog": a bus of 3 to 8 nets at a tight pitch, shifted by 20 to 80 µm over a gap of 30 to
        90 µm;
      - "crossing": 2 to 5 nets in reversed order, through crossings (a cross of two 6 µm paths,
        ports at the four ends) at a crossing cost of 5 to 20;
      - "third": a third device below the gap, with ports on its top edge that the lowest ports
        of the two facing devices are joined to;
      - "ring": one or two neighbouring target ports walled in by a closed ring of four bars, one
        sunk into the device they end on (nets to them can never route).
    Every layout adds 0 to 4 blocks in the gap; fans, jogs and third devices now and then match
    a group of neighbouring nets in length. The grid is 0.5 or 1 µm, the collision offset 0.5 to
    3 µm; S-bends, refined routes, net reordering and 45-degree bends are drawn, and so is the
    budget `max_iterations`: 20,000 or 50,000, and 10,000 or 20,000 in a ring."""
    rng = random.Random(seed)
    layout = _draw_layout(rng)
    technology = vt.basic_technology()
    strip = technology.ports["Strip"]
    grid = rng.choice([0.5, 1.0])
    offset = rng.choice([0.5, 1.0, 1.5, 2.0, 2.5, 3.0])
    use_s_bends = rng.random() < 0.5
    diagonal = rng.random() < 0.3
    net_reorder = rng.random() < 0.4
    refine_routes = rng.random() < 0.7
    budget = rng.choice([20000, 50000])
    # Neighbouring ports at least this far apart keep the offset between their routes.
    least = offset + 1.5
    bottom_xs, bottom_at, ring = [], None, None
    if layout == "fan":
        count = rng.randint(3, 10)
        narrow, wide = _pitch(rng, grid, least, least + 2.5), _pitch(rng, grid, least + 3, 20)
        pitches = (narrow, wide) if rng.random() < 0.5 else (wide, narrow)
        left_ys, right_ys = ([k * p for k in range(count)] for p in pitches)
        gap = rng.uniform(60, 200)
        shift = (left_ys[-1] - right_ys[-1]) / 2 + rng.uniform(-30, 30)
    elif layout == "jog":
        count = rng.randint(3, 8)
        pitch = _pitch(rng, grid, least, least + 1.5)
        left_ys = right_ys = [k * pitch for k in range(count)]
        gap = rng.uniform(30, 90)
        shift = rng.choice([-1, 1]) * rng.uniform(20, 80)
    elif layout == "crossing":
        count = rng.randint(2, 5)
        pitches = [_pitch(rng, grid, least + 0.5, least + 4) for _ in range(2)]
        left_ys, right_ys = ([k * p for k in range(count)] for p in pitches)
        gap = rng.uniform(60, 150)
        shift = rng.uniform(-15, 15)
    elif layout == "third":
        through, down_left, down_right = rng.randint(1, 4), rng.randint(1, 3), rng.randint(0, 2)
        pitch = _pitch(rng, grid, least, least + 6)
        left_ys = [k * pitch for k in range(through + down_left)]
        right_ys = [k * pitch for k in range(through + down_right)]
        gap = rng.uniform(80, 180)
        shift = rng.uniform(-20, 20)
        bottom_pitch = _pitch(rng, grid, least, least + 8)
        bottom_xs = [k * bottom_pitch for k in range(down_left + down_right)]
        bottom_at = (10 + gap / 2 - bottom_xs[-1] / 2 + rng.uniform(-gap / 4, gap / 4),
                     min(0, shift) - 5 - rng.uniform(20, 50))
    else:
        count = rng.randint(3, 6)
        margin, wall = rng.uniform(2, 4), rng.uniform(1.5, 3)
        pitch = _pitch(rng, grid, least + margin + wall, least + margin + wall + 8)
        left_ys = right_ys = [k * pitch for k in range(count)]
        gap = rng.uniform(50, 120)
        shift = rng.uniform(-20, 20)
        walled = rng.randint(1, 2)
        # A walled-in net spends its whole budget on every search of it: rings take the smaller
        # budgets, so that their calls stay as short as the others'.
        budget = rng.choice([10000, 20000])
        first = rng.randint(0, count - walled)
        ring = (first, walled, rng.uniform(6, 20), margin, wall)
    gap = rng.choice([gap, grid * round(gap / grid)])
    left = device(technology, "LEFT", +1, left_ys)
    right = device(technology, "RIGHT", -1, right_ys)
    top = vt.Component("TOP", technology)
    a, b = vt.Reference(left, (0, 0)), vt.Reference(right, (10 + gap, shift))
    top.add(a, b)
    devices = [a, b]
    if layout == "crossing":
        nets = [((a, f"P{i}", 0), (b, f"P{count - 1 - i}", 0)) for i in range(count)]
    elif layout == "third":
        c = vt.Reference(top_device(technology, "BOTTOM", bottom_xs), bottom_at)
        top.add(c)
        devices.append(c)
        # The lowest ports of each side turn down first, so they take the bottom ports nearest
        # their side: no two nets need to cross.
        nets = ([((a, f"P{k}", 0), (c, f"P{k}", 0)) for k in range(down_left)]
                + [((a, f"P{down_left + k}", 0), (b, f"P{down_right + k}", 0))
                   for k in range(through)]
                + [((b, f"P{k}", 0), (c, f"P{len(bottom_xs) - 1 - k}", 0))
                   for k in range(down_right)])
    else:
        nets = [((a, f"P{i}", 0), (b, f"P{i}", 0)) for i in range(count)]
    blocks = []
    if ring is not None:
        first, walled, depth, margin, wall = ring
        blocks += _ring(10 + gap, shift + right_ys[first], shift + right_ys[first + walled - 1],
                        depth, margin, wall)
    low = min(0, shift) - 20 if bottom_at is None else bottom_at[1] + 12
    high = max(left_ys[-1], shift + right_ys[-1]) + 20
    # Blocks keep clear of the ports' way out of the devices, by less in a short gap.
    clear = min(15.0, gap / 4)
    for _ in range(rng.randint(0, 4)):
        w, h = rng.uniform(2, min(12.0, gap - 2 * clear)), rng.uniform(2, 12)
        x = rng.uniform(10 + clear, 10 + gap - clear - w)
        y = rng.uniform(low, high)
        blocks.append(((x, y), (x + w, y + h)))
    matching = None
    if layout in ("fan", "jog", "third") and len(nets) >= 2 and rng.random() < 0.25:
        size = rng.randint(2, min(4, len(nets)))
        start = rng.randint(0, len(nets) - size)
        group = vt.PathLengthMatching(nets=list(range(start, start + size)))
        matching = [(0, group, 1.0, centre_line_length)]
    crossing = layout == "crossing"
    values = dict(
        component=top, nets=nets, bend=routing_sections.bend(5.0, strip),
        bend45=routing_sections.named_bend(45, 5.0, strip) if diagonal else None,
        crossing=_crossing(technology) if crossing else None,
        straight_fn=routing_sections.straight, straight_kwargs={},
        s_bend_fn=routing_sections.s_bend, s_bend_kwargs={}, route_spec=strip,
        obstacles=devices + [vt.Rectangle(*block) for block in blocks],
        max_crossings=rng.randint(1, count) if crossing else 0, net_reorder=net_reorder,
        radius=5.0, grid_size=grid, max_iterations=budget, length_cost=1.0,
        bend90_cost=10.0, bend45_cost=4.0,
        crossing_cost=rng.uniform(5, 20) if crossing else 5.0, proximity_cost=0.0,
        proximity_range=0, parallel_cost=0.0, collision_layers=[LAYER], collision_offset=offset,
        inner_model=None, search_margin=-1.0, max_reroute_rounds=2, reroute_history_cost=1.0,
        use_s_bends=use_s_bends, refine_routes=refine_routes, show_progress=False,
        matching=matching,
    )
    return top, values, [shapely.box(x0, y0, x1, y1) for (x0, y0), (x1, y1) in blocks]


def centre_line_length(component):
    """The length of the centre lines of the component's paths on the routing layer."""
    return sum(shapely.LineString(s.spine()).length
               for s in component.get_structures(LAYER) if isinstance(s, vt.Path))


def wide_crossing_scene(seed):
    """The container, the `_route_auto` keyword values and the two port centres of each net of
    crossing scene `seed`: nets i → n − 1 − i between two columns of ports at a 3 µm pitch, so
    that every pair of nets meets in a crossing, with straights drawn 2.5 to 3.5 µm wide, wider
    than the grid keeps their centre lines apart."""
    rng = random.Random(seed)
    technology = vt.basic_technology()
    count = rng.randint(3, 6)
    ys = [3.0 * k for k in range(count)]
    left, right = device(technology, "LEFT", +1, ys), device(technology, "RIGHT", -1, ys)
    top = vt.Component("TOP", technology)
    a = vt.Reference(left, (0, 0))
    b = vt.Reference(right, (10 + rng.uniform(50, 120), rng.uniform(-6, 6)))
    top.add(a, b)
    nets = [((a, f"P{i}", 0), (b, f"P{count - 1 - i}", 0)) for i in range(count)]
    _, values, _ = random_scene(seed, grid=1.0, diagonal=False)
    values.update(
        component=top, nets=nets, obstacles=[a, b], crossing=_crossing(technology),
        max_crossings=count, straight_kwargs={"width": rng.uniform(2.5, 3.5)},
        collision_offset=1.0, net_reorder=False,
    )
    ends = [tuple(r.get_ports()[name][0].center for r, name, _ in net) for net in nets]
    return top, values, ends


def route_pieces(top):
    """The route components `_route_auto` placed in `top`, by net key."""
    pieces = {}
    for reference in top.references:
        name = reference.component.name
        if name.startswith("route_auto_"):
            pieces.setdefault(int(name.split("_")[2]), []).append(reference.component)
    return pieces


def outline(components):
    """The union of the shapes of the components (or references) on the routing layer."""
    return unary_union([shapely.Polygon(s.to_polygon().vertices).buffer(0)
                        for c in components for s in c.get_structures(LAYER)])


def spacing_faults(top, values, blocks, tolerance=1e-3):
    """The spacing faults of the built routes, as (what, net, other, distance) tuples: two routed
    nets closer than the collision offset outside their crossings, or a route closer than it to
    a block."""
    offset = values["collision_offset"]
    pieces = route_pieces(top)
    crossings = [r for r in top.references if r.component.name == "CROSS"]
    # Inside a crossing, and within the offset of its outline, two routes meet by design.
    zone = unary_union([shapely.box(*r.bounds()[0], *r.bounds()[1]).buffer(offset)
                        for r in crossings])
    shapes = {key: outline(components).difference(zone) for key, components in pieces.items()}
    faults = []
    for (k1, s1), (k2, s2) in itertools.combinations(sorted(shapes.items()), 2):
        distance = s1.distance(s2)
        if distance < offset - tolerance:
            faults.append(("routes", k1, k2, distance))
    for key, shape in shapes.items():
        for block in blocks:
            distance = shape.distance(block)
            if distance < offset - tolerance:
                faults.append(("block", key, None, distance))
    return faults


def route_shapes(pieces, keys):
    """The shapes on the routing layer of the built routes of nets `keys` (`pieces` as
    `route_pieces` gives them)."""
    return [s for key in keys for c in pieces[key] for s in c.get_structures(LAYER)]


def routes_alone(make_values, net, obstacles):
    """Whether net `net` routes on its own in a fresh copy of its scene, whose `_route_auto`
    values `make_values()` gives, with `obstacles` added to the scene's own."""
    values = make_values()
    # A matching group would name nets that are not there.
    values.update(nets=[values["nets"][net]], obstacles=values["obstacles"] + list(obstacles),
                  matching=None)
    (route,) = route_scene(values)["routes"]
    return route["success"]


def named_blockers(message):
    """The nets whose routes a failure message names as closing the net's way, ascending."""
    found = re.search(r" The routes? of nets? ([\d, and]+) blocks? its way\.$", message)
    return [int(n) for n in re.findall(r"\d+", found.group(1))] if found else []
