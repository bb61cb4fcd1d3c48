"""Ctrl-C during the longest calls: each stops within moments, cleans up as after an error and
raises KeyboardInterrupt. Each call runs in a fresh interpreter that receives SIGINT as a terminal
would send it; the bound below is generous, what matters is that the call does not run on to its
end (tens of seconds or more)."""

import json

import pytest
from fresh_interpreter import run_python
from interrupt_child import PROLOGUE, interrupt_call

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


# Other threads run large booleans and an offset over and over while the main thread's large
# boolean gets Ctrl-C, four times. Python raises KeyboardInterrupt on the main thread only: the
# other threads' calls finish, and their results equal those of the same calls run again afterwards. The
# child reports the seconds from each signal to the main thread's KeyboardInterrupt.
OTHER_THREADS = OVERLAPPING_ARRAYS.replace("COUNT", "200") + """
import json, os, signal, threading, time
small = vt.Reference(cell, columns=130, rows=130, spacing=(1.6, 1.6))
shifted = vt.Reference(cell, origin=(0.8, 0.8), columns=130, rows=130, spacing=(1.6, 1.6))
calls = [
    lambda: vt.boolean(small, shifted, "+"),
    lambda: vt.boolean(small, shifted, "^"),
    lambda: vt.offset([small, shifted], 0.3),
]
results = [[] for _ in calls]
done = threading.Event()

def run(i):
    while not done.is_set():
        try:
            results[i].append(calls[i]())
        except BaseException as error:
            results[i].append(error)

def interrupt(sent):
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)

threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
for thread in threads:
    thread.start()
seconds = []
for _ in range(4):
    sent = []
    timer = threading.Timer(0.5, interrupt, (sent,))
    timer.start()
    try:
        vt.boolean(first, second, "+")
        timer.join()
    except KeyboardInterrupt:
        seconds.append(time.monotonic() - sent[0])
        timer.join()
done.set()
for thread in threads:
    thread.join()

def shape(polygons):
    return [(p.vertices.tolist(), [h.tolist() for h in p.holes]) for p in polygons]

expected = [shape(call()) for call in calls]
print(json.dumps({
    "seconds": seconds,
    "errors": [repr(r) for rs in results for r in rs if not isinstance(r, list)][:3],
    "same": all(
        shape(r) == e for rs, e in zip(results, expected) for r in rs if isinstance(r, list)
    ),
}))
"""


def test_ctrl_c_stops_only_the_main_threads_call():
    child = run_python(PROLOGUE + OTHER_THREADS, timeout=600)
    assert child.returncode == 0, child.stderr
    report = json.loads(child.stdout)
    print(report)
    assert report["errors"] == [] and report["same"]
    assert len(report["seconds"]) == 4 and max(report["seconds"]) < PROMPT


# Interrupt-and-restart cycles of a large union: each interrupted call leaves its engine run
# behind, and each next call waits until that run has ended, so the process never holds more
# than one abandoned run. The child reports its thread count after each cycle and its peak memory
# after one whole union and after the cycles and another whole union.
RESTARTS = OVERLAPPING_ARRAYS.replace("COUNT", "200") + """
import json, os, signal, threading

def status():
    fields = dict(line.split(":", 1) for line in open("/proc/self/status"))
    return int(fields["Threads"]), int(fields["VmHWM"].split()[0])

def union():
    return vt.boolean(first, second, "+")

expected = len(union())
threads, peak = status()
report = {"threads": threads, "peak": peak, "cycle_threads": [], "interrupted": 0}
for _ in range(8):
    timer = threading.Timer(DELAY, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        union()
    except KeyboardInterrupt:
        report["interrupted"] += 1
    timer.join()
    report["cycle_threads"].append(status()[0])
report["same"] = len(union()) == expected
report["final_peak"] = status()[1]
print(json.dumps(report))
"""


def test_interrupted_engine_runs_do_not_pile_up():
    child = run_python(PROLOGUE + RESTARTS.replace("DELAY", "0.4"), timeout=600)
    assert child.returncode == 0, child.stderr
    report = json.loads(child.stdout)
    print(report)
    assert report["interrupted"] >= 6 and report["same"]
    # The main thread, and at most one abandoned run.
    assert max(report["cycle_threads"]) <= report["threads"] + 1
    assert report["final_peak"] < 2 * report["peak"]
