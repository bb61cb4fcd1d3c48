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
