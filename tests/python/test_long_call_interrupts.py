"""Ctrl-C during the longest calls: each stops within moments, cleans up as after an error and
raises KeyboardInterrupt. Each call runs in a fresh interpreter that receives SIGINT as a terminal
would send it; the bound below is generous, what matters is that the call does not run on to its
end (tens of seconds or more)."""

import pytest
from interrupt_child import interrupt_call

PROMPT = 5.0  # seconds

POLE_RESIDUE_FIT = """
import numpy as np
import veltrane as vt
frequencies = np.linspace(1e9, 100e9, 1000)
rng = np.random.default_rng(1)
elements = {
    (f"P{i}@0", f"P{j}@0"): rng.normal(size=frequencies.size) + 1j * rng.normal(size=frequencies.size)
    for i in range(3) for j in range(3)
}
data = vt.SMatrix(frequencies, elements)

def call():
    vt.pole_residue_fit(
        data, min_poles=40, max_poles=40, max_iterations=10**9, max_stale_iterations=10**9,
        rms_error_tolerance=0.0, passive=False, silence_warnings=True,
    )
"""

ROUTE_AUTO = """
import routing_sections
import veltrane as vt
from test_route_auto import arguments, device
technology = vt.basic_technology()
left = device(technology, "LEFT", +1, [0])
right = device(technology, "RIGHT", -1, [0])
top = vt.Component("TOP", technology)
a, b = vt.Reference(left, (0, 0)), vt.Reference(right, (400, 0))
top.add(a, b)
wall = vt.Rectangle((200, -300), (201, 300))
bend = routing_sections.bend(5.0, technology.ports["Strip"])

def call():
    vt.extension._route_auto(*arguments(
        top, [((a, "P0", 0), (b, "P0", 0))], bend, obstacles=[wall], grid_size=0.05,
        max_iterations=10**12, search_margin=100.0,
    ))

def left_clean():
    return not any(r.component.name.startswith("route_auto_") for r in top.references)
"""

# Sixty nets matched as one group: Ctrl-C comes once the matching has begun (the measure prints
# the cue on its first call), and the component is left without any route piece or port.
ROUTE_AUTO_MATCHING = """
import veltrane as vt
from test_route_auto import arguments
from test_route_matching import scene, spine_length
n = 60
top, nets, bend, obstacles = scene(
    tuple(10.0 * i for i in range(n)), tuple(12.0 * i for i in range(n)), gap=400)
measured = []

def measure(component):
    if not measured:
        print("matching", flush=True)
    measured.append(component)
    return spine_length(component)

def call():
    vt.extension._route_auto(*arguments(
        top, nets, bend, obstacles=obstacles,
        matching=[(0, vt.PathLengthMatching(nets=range(n)), 1.0, measure)],
    ))

def left_clean():
    return len(top.references) == 2 and not top.ports
"""

VIEWPORT_OPEN = """
import atexit, os, shutil, tempfile
import gdstk
import veltrane as vt
directory = tempfile.mkdtemp()
atexit.register(shutil.rmtree, directory, True)
cache = os.path.join(directory, "cache")
path = os.path.join(directory, "large.gds")
library = gdstk.Library()
cell = library.new_cell("TOP")
for i in range(1_500_000):
    x, y = i % 1000, i // 1000
    cell.add(gdstk.Polygon([(x, y), (x + 0.6, y), (x + 0.3, y + 0.4), (x + 0.5, y + 0.9), (x, y + 0.7)]))
library.write_gds(path)

def call():
    vt.extension._ViewportScene.open(path, cache_dir=cache)

def left_clean():
    # No partial file: a sidecar is published whole or not at all.
    return not [name for _, _, names in os.walk(cache) for name in names if ".tmp" in name]
"""

# Rectangles overlapping their neighbours in rows, and a second array across the rows: one
# connected set of polygons that the engines work in one piece. The call reads the operands for
# up to a second first; the signal is sent after that, while the engine runs.
OVERLAPPING_ARRAYS = """
import veltrane as vt
cell = vt.Component("CELL")
cell.add((1, 0), vt.Rectangle((0, 0), (2, 1.4)))
first = vt.Reference(cell, columns=COUNT, rows=COUNT, spacing=(1.6, 1.6))
second = vt.Reference(cell, origin=(0.8, 0.8), columns=COUNT, rows=COUNT, spacing=(1.6, 1.6))
"""

BOOLEAN = OVERLAPPING_ARRAYS.replace("COUNT", "300") + """
def call():
    vt.boolean(first, second, "^")
"""

OFFSET = OVERLAPPING_ARRAYS.replace("COUNT", "400") + """
def call():
    vt.offset([first, second], 0.3, round_joins=True)
"""

HEAL = OVERLAPPING_ARRAYS.replace("COUNT", "150") + """
def call():
    vt.heal([first, second], 0.5)
"""


@pytest.mark.parametrize(
    "setup, delay, cue, prompt",
    [(POLE_RESIDUE_FIT, 0.5, None, PROMPT), (ROUTE_AUTO, 0.5, None, PROMPT),
     # The matching of this group runs a few seconds on: a tighter bound tells a poll from its end.
     (ROUTE_AUTO_MATCHING, 0.5, "matching", 2.0), (VIEWPORT_OPEN, 0.5, None, PROMPT),
     (BOOLEAN, 2.5, None, PROMPT), (OFFSET, 2.5, None, PROMPT), (HEAL, 2.5, None, PROMPT)],
    ids=["pole_residue_fit", "_route_auto", "_route_auto matching", "_ViewportScene.open",
         "boolean", "offset", "heal"],
)  # fmt: skip
def test_ctrl_c_stops_long_calls_promptly(setup, delay, cue, prompt):
    outcome, seconds = interrupt_call(setup, delay, cue=cue)
    print(f"interrupted after {seconds:.3f} s")
    assert outcome == "KeyboardInterrupt"
    assert seconds < prompt
