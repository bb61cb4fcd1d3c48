"""Nets routed without and with reroute rounds on the tests' seeded random routing scenes, and how
the nets given up after three rounds stand against the finished routes.

Each scene `random_scene(seed)` of tests/python/routing_scenes.py is routed twice, in fresh
copies, with everything as the scene draws it (or with the --max-iterations given) except
`max_reroute_rounds`: 0, then 3. Prints:
  - the nets in total and the nets routed by each call, and the scenes where three rounds route
    fewer nets than none;
  - for the three-round call, the given-up nets (failures "No path found ..."), which of them
    route on their own in a fresh copy of their scene with the built routes of every routed net
    as obstacles (listed as (seed, net)), and which still fail against the built routes of
    every other net once those their `blocking_nets` name are taken away (they should not: a
    net is named only when taking its route away lets the given-up net through; each is a
    violation);
  - for the three-round call, the nets the builder refused ("Route would come closer than the
    collision offset ...");
  - for each call, the processor time of the `_route_auto` calls alone (the least of --repeat
    calls on fresh copies of the scene), summed over the scenes,
    and the peak resident memory of one call (the largest over the workers). On Linux the
    high-water mark is reset before each call, so a call's peak is its own; elsewhere it is the
    worker's peak so far.
Scenes run in parallel worker processes; every count per scene is the same for any number of
workers. --json writes one record per scene: its seed, nets, routed0, routed3, cpu0, cpu3, the
given-up nets of the three-round call with their blocking nets and messages, route_alone,
named_violations, named_unbuilt (named routes the build did not keep), builder_refusals, the
peak memory of each call (rss0_mib, rss3_mib) and the worker's process id.

Run with the extension on the path (shapely installed):
    PYTHONPATH=build/dev/pkg python bench/bench_route_rounds.py [--seeds 600] [--start 0]
        [--jobs 8] [--max-iterations 200000] [--repeat 3] [--json rounds.json]
"""

import argparse
import json
import multiprocessing
import os
import resource
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))
from routing_scenes import (  # noqa: E402
    random_scene, route_pieces, route_scene, route_shapes, routes_alone,
)

GIVEN_UP = "No path found"
REFUSED = "Route would come closer than the collision offset"


def reset_peak_memory():
    """Lowers this process's resident high-water mark to the memory now in use (Linux only), so
    that the next `peak_memory_mib` reads the peak of what runs in between."""
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")
    except OSError:
        pass


def peak_memory_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def scene_values(seed, rounds, max_iterations):
    """The `_route_auto` values of a fresh copy of scene `seed` with `rounds` reroute rounds and,
    when given, `max_iterations`."""
    _, values, _ = random_scene(seed)
    values["max_reroute_rounds"] = rounds
    if max_iterations is not None:
        values["max_iterations"] = max_iterations
    return values


def measured_route(make_values, repeat):
    """The values and result of routing `make_values()`, the processor time of the call in
    seconds (the least of `repeat` calls on fresh copies) and its peak resident memory in MiB."""
    best = None
    for _ in range(repeat):
        values = make_values()
        reset_peak_memory()
        start = time.process_time()
        result = route_scene(values)
        seconds = time.process_time() - start
        if best is None:
            best = [values, result, seconds, peak_memory_mib()]
        best[2] = min(best[2], seconds)
    return best


def scene_record(task):
    """The record of one scene: its nets, what each call routed and what it cost, and the
    given-up nets of the three-round call checked on their own."""
    seed, max_iterations, repeat = task

    def make_values(rounds=3):
        return scene_values(seed, rounds, max_iterations)

    values0, result0, cpu0, rss0 = measured_route(lambda: make_values(0), repeat)
    values3, result3, cpu3, rss3 = measured_route(make_values, repeat)

    pieces = route_pieces(values3["component"])
    every_route = route_shapes(pieces, pieces)
    given_up, named, messages, route_alone, named_violations, named_unbuilt = [], [], [], [], [], []
    builder_refusals = 0
    for route in result3["routes"]:
        if route["success"]:
            continue
        message, net = route["failure_message"], route["net_key"]
        if message.startswith(REFUSED):
            builder_refusals += 1
        if not message.startswith(GIVEN_UP):
            continue
        blockers = list(route["blocking_nets"])
        given_up.append(net)
        named.append(blockers)
        messages.append(message)
        if routes_alone(make_values, net, every_route):
            route_alone.append(net)
        named_unbuilt += [[net, key] for key in blockers if key not in pieces]
        built = [key for key in blockers if key in pieces]
        others = [key for key in pieces if key not in built]
        if built and not routes_alone(make_values, net, route_shapes(pieces, others)):
            named_violations.append(net)
    return dict(
        seed=seed, nets=len(values0["nets"]),
        routed0=result0["successful_nets"], routed3=result3["successful_nets"],
        cpu0=cpu0, cpu3=cpu3, given_up=given_up, blocking_nets=named, messages=messages,
        route_alone=route_alone,
        named_violations=named_violations, named_unbuilt=named_unbuilt,
        builder_refusals=builder_refusals, rss0_mib=rss0, rss3_mib=rss3, worker=os.getpid(),
    )


def pairs(records, field):
    return [(r["seed"], net) for r in records for net in r[field]]


def summary(records, jobs, max_iterations, wall):
    """The printed report of the scene records (ascending seeds)."""
    seeds = [r["seed"] for r in records]
    nets = sum(r["nets"] for r in records)
    workers = {}
    for r in records:
        peaks = workers.setdefault(r["worker"], [0.0, 0.0])
        peaks[0], peaks[1] = max(peaks[0], r["rss0_mib"]), max(peaks[1], r["rss3_mib"])
    budget = "as each scene draws it" if max_iterations is None else f"{max_iterations}"
    lines = [
        f"{len(records)} scenes (seeds {seeds[0]}..{seeds[-1]}), {nets} nets, "
        f"max_iterations {budget}, {jobs} jobs, wall {wall:.1f} s",
    ]
    for index, rounds in enumerate((0, 3)):
        routed = sum(r[f"routed{rounds}"] for r in records)
        cpu = sum(r[f"cpu{rounds}"] for r in records)
        peaks = sorted(p[index] for p in workers.values())
        lines.append(
            f"max_reroute_rounds={rounds}: routed {routed}/{nets} ({routed / max(1, nets):.2%})"
            f"   cpu {cpu:9.2f} s   peak RSS {peaks[-1]:7.1f} MiB"
            f" (per worker {peaks[0]:.1f}..{peaks[-1]:.1f})"
        )
    fewer = [r["seed"] for r in records if r["routed3"] < r["routed0"]]
    lines.append(f"scenes where 3 rounds route fewer nets than 0: {len(fewer)} {fewer}")
    more = sum(1 for r in records if r["routed3"] > r["routed0"])
    lines.append(f"scenes where 3 rounds route more nets than 0: {more}")
    given_up = pairs(records, "given_up")
    named_none = sum(1 for r in records for blockers in r["blocking_nets"] if not blockers)
    lines.append(
        f"3 rounds, given up: {len(given_up)} nets in {len({s for s, _ in given_up})} scenes"
        f" ({named_none} name no route) {given_up}"
    )
    refused_seeds = {r["seed"] for r in records if r["builder_refusals"]}
    alone = pairs(records, "route_alone")
    beside_refusal = sum(1 for seed, _ in alone if seed in refused_seeds)
    lines.append(
        f"3 rounds, given up yet routing alone against all built routes: {len(alone)}"
        f" ({beside_refusal} in scenes with a builder refusal) {alone}"
    )
    violations = pairs(records, "named_violations")
    lines.append(
        f"3 rounds, given up and still failing alone once the routes they name are taken away"
        f" (violations):"
        f" {len(violations)} {violations}"
    )
    unbuilt = [(r["seed"], net, key) for r in records for net, key in r["named_unbuilt"]]
    if unbuilt:
        lines.append(f"3 rounds, named routes that were not built (seed, net, key): {unbuilt}")
    refusals = sum(r["builder_refusals"] for r in records)
    lines.append(
        f"3 rounds, builder refusals: {refusals} in {len(refused_seeds)} scenes"
        f" {sorted(refused_seeds)}"
    )
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seeds", type=int, default=600, help="number of scenes")
    parser.add_argument("--start", type=int, default=0, help="first seed")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="worker processes")
    parser.add_argument("--max-iterations", type=int, default=None,
                        help="search budget per net instead of the scene's")
    parser.add_argument("--json", default=None, help="file for the per-scene records")
    parser.add_argument("--repeat", type=int, default=1,
                        help="calls per scene and round count; the least processor time counts")
    options = parser.parse_args()
    tasks = [(seed, options.max_iterations, max(1, options.repeat))
             for seed in range(options.start, options.start + options.seeds)]
    start = time.perf_counter()
    # Spawned workers rather than forked copies of a parent that has loaded the extension.
    context = multiprocessing.get_context("spawn")
    with context.Pool(options.jobs) as pool:
        records = sorted(pool.imap_unordered(scene_record, tasks), key=lambda r: r["seed"])
    wall = time.perf_counter() - start
    print(summary(records, options.jobs, options.max_iterations, wall))
    if options.json:
        with open(options.json, "w") as out:
            json.dump(records, out, indent=1)


if __name__ == "__main__":
    main()
