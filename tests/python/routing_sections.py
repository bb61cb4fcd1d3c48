"""Test-side route section factories (straight, bend, S-bend) built from paths, as a user of the
routing functions would write them."""

import math

import veltrane as vt

LAYER = (2, 0)
_TECHNOLOGY = []


def _component(name, path, ports):
    if not _TECHNOLOGY:
        _TECHNOLOGY.append(vt.basic_technology())
    component = vt.Component(name, _TECHNOLOGY[0])
    component.add(LAYER, path)
    for port in ports:
        component.add_port(port)
    return component


def straight(endpoint, port_spec, width=0.5, **_):
    x, y = endpoint
    angle = math.degrees(math.atan2(y, x))
    path = vt.Path((0, 0), width).segment((x, y))
    return _component(
        "straight", path, [vt.Port((0, 0), angle, port_spec), vt.Port((x, y), angle + 180, port_spec)]
    )


def s_bend(length, offset, port_spec, width=0.5, **_):
    path = vt.Path((0, 0), width).s_bend((length, offset))
    return _component(
        "s_bend", path, [vt.Port((0, 0), 0, port_spec), vt.Port((length, offset), 180, port_spec)]
    )


def bend(radius, port_spec, width=0.5):
    path = vt.Path((0, 0), width).turn(90, radius)
    return _component(
        "bend", path, [vt.Port((0, 0), 0, port_spec), vt.Port((radius, radius), 270, port_spec)]
    )


def named_straight(length, port_spec=None, names=("P0", "P1"), width=0.5, **_):
    """A straight along +x for `_route`, with the route component's port names."""
    spec = port_spec or _strip()
    component = _component("straight", vt.Path((0, 0), width).segment((length, 0)), [])
    component.add_port(vt.Port((0, 0), 0, spec), names[0])
    component.add_port(vt.Port((length, 0), 180, spec), names[1])
    return component


def named_bend(angle, radius=5.0, port_spec=None, names=("P0", "P1"), width=0.5, **_):
    spec = port_spec or _strip()
    a = math.radians(angle)
    end = (radius * math.sin(abs(a)), math.copysign(radius * (1 - math.cos(a)), angle))
    component = _component("bend", vt.Path((0, 0), width).turn(angle, radius), [])
    component.add_port(vt.Port((0, 0), 0, spec), names[0])
    component.add_port(vt.Port(end, angle + 180, spec), names[1])
    return component


def named_s_bend(length, offset, port_spec=None, names=("P0", "P1"), width=0.5, **_):
    spec = port_spec or _strip()
    component = _component("s_bend", vt.Path((0, 0), width).s_bend((length, offset)), [])
    component.add_port(vt.Port((0, 0), 0, spec), names[0])
    component.add_port(vt.Port((length, offset), 180, spec), names[1])
    return component


def _strip():
    if not _TECHNOLOGY:
        _TECHNOLOGY.append(vt.basic_technology())
    return _TECHNOLOGY[0].ports["Strip"]
