"""Nets routed without and with reroute rounds on the tests' seeded routing scenes, for one build
of the extension or for several side by side, and how the nets given up stand against the
finished routes.

The scenes come from tests/python/routing_scenes.py: `random_scene(seed)` (--generator random),
`block_scene(seed)` (--generator block) or both (the default). Each scene is routed twice, in
fresh copies, with everything as the scene draws it (or with the --max-iterations given) except
`max_reroute_rounds`: 0, then 3. For each build and generator it prints:
  - the nets in total and the nets routed by each call, and the scenes where three rounds route
    fewer nets than none;
  - for the three-round call, the given-up nets (failures "No path found ..."); in scenes
    without crossings, which of them route on their own in a fresh copy of their scene with the
    built routes of every routed net as obstacles (listed as (seed, net)); and which still fail
    against the built routes of every other net once those their `blocking_nets` name are taken
    away (they should not: a net is named only when taking its route away lets the given-up net
    through; each is a violation);
  - for the three-round call, the nets the builder refused ("Route would come closer than the
    collision offset ...");
  - calls after which the container's `route_auto_*` references are not exactly those of the
    nets the call reports routed, and scenes where a call raised;
  - for each call, the processor time of the `_route_auto` calls alone (the least of --repeat
    calls on fresh copies of the scene), summed over the scenes, and the peak resident memory of
    one call (the largest over the workers). On Linux the high-water mark is reset before each
    call, so a call's peak is its own; elsewhere it is the worker's peak so far. A call's peak
    includes the worker's memory before it (the interpreter, the modules, what earlier scenes
    left), so its rise over that memory is given too (Linux only).

With --builds, the same scenes run against each built package (a build folder's `pkg`), each
build in worker processes of its own that import that build's veltrane (checked, and its file
printed, once per build); the builds run at the same time, --jobs split between them. For every
build after the first, a table then gives the ratio of its processor time to the first build's
over the same scenes (below 1: faster), with 0 and with 3 rounds, over all scenes, over the
scenes where either build gave a net up in that call, over those where every net routed in that
call in every build, and over the scenes whose targets are walled in (block layout "ring"),
then the ratios of the peak resident memory of a call and of its rise. Scenes where any build
raised are left out of the ratios.

Without --builds, the workers import whatever veltrane is importable, as the parent would.
Every count per scene is the same for any number of workers. --json writes one record per build
and scene: build, package, generator, seed, layout, nets, routed0, routed3, cpu0, cpu3, the nets
given up by the plain call (given_up0), the given-up nets of the three-round call with their
blocking nets and messages, crossing_free, route_alone, named_violations, named_unbuilt (named
routes the build did not keep), builder_refusals, container_mismatches (rounds, nets reported
routed, nets whose routes the container holds), error, the peak memory of each call (rss0_mib,
rss3_mib) and its rise (rise0_mib, rise3_mib), the worker's process id and the veltrane module it
imported.

Run (shapely installed) against two builds, say of an older commit checked out as a worktree
beside this one, and of this one:
    python bench/bench_route_rounds.py --builds ../older/build/dev/pkg build/dev/pkg
        [--generator random|block|both] [--seeds 300] [--start 0] [--jobs 4]
        [--max-iterations 200000] [--repeat 3] [--json rounds.json]
or against the extension on the path:
    PYTHONPATH=build/dev/pkg python bench/bench_route_rounds.py [--seeds 600] ...
"""

import argparse
import importlib
import json
import multiprocessing
import os
import resource
import sys
import time

# Only the workers import veltrane (through routing_scenes), each from the build it was given.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "python"))

GIVEN_UP = "No path found"
REFUSED = "Route would come closer than the collision offset"
GENERATORS = ("random", "block")
WALLED_IN = "ring"

scenes = None  # the worker's routing_scenes module


def start_worker(package):
    """Pool initializer: puts `package` (a build's package folder, or None for whatever is
    importable) first on the path, then imports veltrane and the scenes."""
    global scenes
    if package is not None:
        sys.path.insert(0, package)
    scenes = importlib.import_module("routing_scenes")


def worker_modules():
    """The files of the veltrane package and of its extension that this worker imported."""
    veltrane = sys.modules["veltrane"]
    return veltrane.__file__, veltrane.extension.__file__


def reset_peak_memory():
    """Lowers this process's resident high-water mark to the memory now in use (Linux only), so
    that the next `peak_memory_mib` reads the peak of what runs in between. Returns the memory
    now in use in MiB, or None where it cannot be read."""
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * resource.getpagesize() / 2**20
    except OSError:
        return None


def peak_memory_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def container_mismatch(values, result):
    """The nets a call reports routed and those whose routes its container holds, when they
    differ; else None."""
    routed = sorted(route["net_key"] for route in result["routes"] if route["success"])
    held = sorted(scenes.route_pieces(values["component"]))
    return None if routed == held else [routed, held]


def measured_route(make_values, repeat):
    """The values and result of routing `make_values()`, the processor time of the call in
    seconds (the least of `repeat` calls on fresh copies), its peak resident memory and the rise
    of that peak over the memory in use before the call in MiB (0 where unknown), and the
    container mismatch of the first call that had one (else None)."""
    best, mismatch = None, None
    for _ in range(repeat):
        values = make_values()
        before = reset_peak_memory()
        start = time.process_time()
        result = scenes.route_scene(values)
        seconds = time.process_time() - start
        peak = peak_memory_mib()
        mismatch = mismatch or container_mismatch(values, result)
        if best is None:
            best = [values, result, seconds, peak, 0.0 if before is None else max(0.0, peak - before)]
        best[2] = min(best[2], seconds)
    return best + [mismatch]


def given_up_nets(result):
    return [route["net_key"] for route in result["routes"]
            if not route["success"] and route["failure_message"].startswith(GIVEN_UP)]


def scene_record(task):
    """The record of one scene in this worker's build: its nets, what each call routed and what
    it cost, and the given-up nets of the three-round call checked on their own."""
    build, generator, seed, max_iterations, repeat = task
    scene = getattr(scenes, f"{generator}_scene")

    def make_values(rounds=3):
        _, values, _ = scene(seed)
        values["max_reroute_rounds"] = rounds
        if max_iterations is not None:
            values["max_iterations"] = max_iterations
        return values

    record = dict(
        build=build, package=None, generator=generator, seed=seed,
        layout=scenes.block_layout(seed) if generator == "block" else generator, nets=0,
        worker=os.getpid(), module=worker_modules()[0], error=None,
    )
    try:
        record["nets"] = len(make_values()["nets"])
        record.update(analysed_calls(make_values, repeat))
    except Exception as error:  # a raising call is reported with its scene, not fatal
        record["error"] = f"{type(error).__name__}: {error}"
    return record


def analysed_calls(make_values, repeat):
    """The fields of a scene record that its two calls and the checks of the given-up nets
    give."""
    _, result0, cpu0, rss0, rise0, mismatch0 = measured_route(lambda: make_values(0), repeat)
    values3, result3, cpu3, rss3, rise3, mismatch3 = measured_route(make_values, repeat)
    mismatches = [[rounds] + mismatch for rounds, mismatch in ((0, mismatch0), (3, mismatch3))
                  if mismatch]

    pieces = scenes.route_pieces(values3["component"])
    every_route = scenes.route_shapes(pieces, pieces)
    # A search that may cross routes has more ways to try than one that meets them as obstacles,
    # so only without crossings must a given-up net fail alone against every built route.
    crossing_free = values3["max_crossings"] == 0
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
        if crossing_free and scenes.routes_alone(make_values, net, every_route):
            route_alone.append(net)
        named_unbuilt += [[net, key] for key in blockers if key not in pieces]
        built = [key for key in blockers if key in pieces]
        others = [key for key in pieces if key not in built]
        if built and not scenes.routes_alone(make_values, net,
                                             scenes.route_shapes(pieces, others)):
            named_violations.append(net)
    return dict(
        routed0=result0["successful_nets"], routed3=result3["successful_nets"],
        cpu0=cpu0, cpu3=cpu3, given_up0=given_up_nets(result0), given_up=given_up,
        blocking_nets=named, messages=messages, crossing_free=crossing_free,
        route_alone=route_alone, named_violations=named_violations, named_unbuilt=named_unbuilt,
        builder_refusals=builder_refusals, container_mismatches=mismatches,
        rss0_mib=rss0, rss3_mib=rss3, rise0_mib=rise0, rise3_mib=rise3,
    )


def pairs(records, field):
    return [(r["seed"], net) for r in records for net in r[field]]


def build_summary(records, generator, label, jobs, max_iterations):
    """The printed report of one build's records of one generator (ascending seeds)."""
    failed = [r for r in records if r["error"]]
    records = [r for r in records if not r["error"]]
    seeds = [r["seed"] for r in records]
    nets = sum(r["nets"] for r in records)
    workers = {}
    for r in records:
        peaks = workers.setdefault(r["worker"], [0.0, 0.0])
        peaks[0], peaks[1] = max(peaks[0], r["rss0_mib"]), max(peaks[1], r["rss3_mib"])
    budget = "as each scene draws it" if max_iterations is None else f"{max_iterations}"
    lines = [
        f"{generator} scenes{label}: {len(records)} scenes"
        f" (seeds {seeds[0] if seeds else '-'}..{seeds[-1] if seeds else '-'}), {nets} nets,"
        f" max_iterations {budget}, {jobs} jobs",
    ]
    for index, rounds in enumerate((0, 3)):
        routed = sum(r[f"routed{rounds}"] for r in records)
        cpu = sum(r[f"cpu{rounds}"] for r in records)
        peaks = sorted(p[index] for p in workers.values()) or [0.0]
        rise = max((r[f"rise{rounds}_mib"] for r in records), default=0.0)
        lines.append(
            f"max_reroute_rounds={rounds}: routed {routed}/{nets} ({routed / max(1, nets):.2%})"
            f"   cpu {cpu:9.2f} s   peak RSS {peaks[-1]:7.1f} MiB"
            f" (per worker {peaks[0]:.1f}..{peaks[-1]:.1f}, rise in a call {rise:.1f})"
        )
    layouts = sorted({r["layout"] for r in records})
    if len(layouts) > 1:
        lines.append("routed with 3 rounds by layout: " + ", ".join(
            f"{layout} {sum(r['routed3'] for r in records if r['layout'] == layout)}"
            f"/{sum(r['nets'] for r in records if r['layout'] == layout)}" for layout in layouts))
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
    checked = sum(len(r["given_up"]) for r in records if r["crossing_free"])
    lines.append(
        f"3 rounds, given up yet routing alone against all built routes (of {checked} in scenes"
        f" without crossings): {len(alone)} ({beside_refusal} in scenes with a builder refusal)"
        f" {alone}"
    )
    violations = pairs(records, "named_violations")
    lines.append(
        f"3 rounds, given up and still failing alone once the routes they name are taken away"
        f" (violations): {len(violations)} {violations}"
    )
    unbuilt = [(r["seed"], net, key) for r in records for net, key in r["named_unbuilt"]]
    if unbuilt:
        lines.append(f"3 rounds, named routes that were not built (seed, net, key): {unbuilt}")
    refusals = sum(r["builder_refusals"] for r in records)
    lines.append(
        f"3 rounds, builder refusals: {refusals} in {len(refused_seeds)} scenes"
        f" {sorted(refused_seeds)}"
    )
    mismatches = [(r["seed"], *m) for r in records for m in r["container_mismatches"]]
    lines.append(
        f"calls whose container holds routes of other nets than those reported routed"
        f" (seed, rounds, reported, held): {len(mismatches)} {mismatches}"
    )
    lines.append(f"scenes where a call raised: {len(failed)}"
                 + "".join(f"\n  seed {r['seed']}: {r['error']}" for r in failed))
    return "\n".join(lines)


def ratio_rows(by_build, first, other):
    """The rows comparing build `other`'s processor time with build `first`'s over the same
    scenes of one generator (`by_build[b]` maps seed to record)."""
    seeds = [s for s in sorted(by_build[first])
             if all(not records[s]["error"] for records in by_build.values())]
    builds = list(by_build)

    def gave_up(seed, rounds):
        field = "given_up0" if rounds == 0 else "given_up"
        return any(by_build[b][seed][field] for b in builds)

    def all_routed(seed, rounds):
        return all(by_build[b][seed][f"routed{rounds}"] == by_build[b][seed]["nets"]
                   for b in builds)

    subsets = [("all scenes", lambda seed, rounds: True),
               ("scenes with a given-up net", gave_up),
               ("scenes where every net routes", all_routed)]
    if any(by_build[first][s]["layout"] == WALLED_IN for s in seeds):
        subsets.append(("walled-in scenes (ring)",
                        lambda seed, rounds: by_build[first][seed]["layout"] == WALLED_IN))
    rows = []
    for name, member in subsets:
        for rounds in (0, 3):
            chosen = [s for s in seeds if member(s, rounds)]
            a = sum(by_build[first][s][f"cpu{rounds}"] for s in chosen)
            b = sum(by_build[other][s][f"cpu{rounds}"] for s in chosen)
            rows.append(ratio_row(f"cpu {rounds} rounds, {name}", len(chosen), a, b, "s"))
    for field, name in (("rss", "peak RSS of a call"), ("rise", "rise of a call's peak RSS")):
        for rounds in (0, 3):
            a = max((by_build[first][s][f"{field}{rounds}_mib"] for s in seeds), default=0.0)
            b = max((by_build[other][s][f"{field}{rounds}_mib"] for s in seeds), default=0.0)
            rows.append(ratio_row(f"{name}, {rounds} rounds", len(seeds), a, b, "MiB"))
    return rows


def ratio_row(measure, scenes_counted, first, other, unit):
    ratio = f"{other / first:7.3f}" if first > 0 else f"{'-':>7}"
    return (f"  {measure:<48} {scenes_counted:6d} {first:8.2f} {unit:<3} {other:8.2f} {unit:<3}"
            f" {ratio}")


def comparison(records, generator, packages):
    """The side-by-side table of one generator: each build after the first against the first."""
    by_build = {b: {r["seed"]: r for r in records
                    if r["build"] == b and r["generator"] == generator}
                for b in range(len(packages))}
    lines = []
    for other in range(1, len(packages)):
        lines.append(f"{generator} scenes, build {other + 1} against build 1"
                     f" (ratio: build {other + 1} / build 1, below 1 is faster)")
        lines.append(f"  {'measure':<48} {'scenes':>6} {'build 1':>12}"
                     f" {f'build {other + 1}':>12} {'ratio':>7}")
        lines += ratio_rows(by_build, 0, other)
    return "\n".join(lines)


def split_jobs(jobs, count):
    """Worker counts for `count` builds run at once, `jobs` in all (at least one each)."""
    return [max(1, jobs // count + (k < jobs % count)) for k in range(count)]


def run_builds(packages, tasks, jobs):
    """The records of `tasks` run against each package (None: whatever is importable), the
    builds at the same time in spawned worker pools of their own. Prints the veltrane each
    build's workers import, and stops when one imports another build's."""
    # Spawned workers rather than forked copies of a parent, so that each imports its own build.
    context = multiprocessing.get_context("spawn")
    pools = [context.Pool(size, initializer=start_worker, initargs=(package,))
             for size, package in zip(split_jobs(jobs, len(packages)), packages)]
    try:
        for build, (pool, package) in enumerate(zip(pools, packages)):
            module, extension = pool.apply(worker_modules)
            print(f"build {build + 1}: {package or '(the importable veltrane)'}\n"
                  f"  veltrane {module}\n  extension {extension}", flush=True)
            check_module(build, package, module)
            check_module(build, package, extension)
        pending = [pool.map_async(scene_record, [(build, *task) for task in tasks], chunksize=1)
                   for build, pool in enumerate(pools)]
        records = []
        for build, (result, package) in enumerate(zip(pending, packages)):
            for record in result.get():
                check_module(build, package, record["module"])
                record["package"] = package
                records.append(record)
        return records
    finally:
        for pool in pools:
            pool.close()
            pool.join()


def check_module(build, package, module):
    if package is None:
        return
    # Not the real paths: a build's package folder links to the sources' Python files.
    if not os.path.abspath(module).startswith(os.path.join(os.path.abspath(package), "")):
        sys.exit(f"build {build + 1}: a worker imported {module}, not a module of {package}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seeds", type=int, default=600, help="number of scenes per generator")
    parser.add_argument("--start", type=int, default=0, help="first seed")
    parser.add_argument("--generator", choices=(*GENERATORS, "both"), default="both",
                        help="scenes of random_scene, of block_scene, or both")
    parser.add_argument("--builds", nargs="+", default=None, metavar="PKG",
                        help="package folders of built extensions (a build's pkg), compared with"
                             " the first")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(),
                        help="worker processes in all, split between the builds")
    parser.add_argument("--max-iterations", type=int, default=None,
                        help="search budget per net instead of the scene's")
    parser.add_argument("--json", default=None, help="file for the per-scene records")
    parser.add_argument("--repeat", type=int, default=1,
                        help="calls per scene and round count; the least processor time counts")
    options = parser.parse_args()
    generators = GENERATORS if options.generator == "both" else (options.generator,)
    packages = [os.path.abspath(p) for p in options.builds] if options.builds else [None]
    tasks = [(generator, seed, options.max_iterations, max(1, options.repeat))
             for seed in range(options.start, options.start + options.seeds)
             for generator in generators]
    start = time.perf_counter()
    records = run_builds(packages, tasks, options.jobs)
    wall = time.perf_counter() - start
    print(f"{len(tasks)} scenes against {len(packages)} build(s), wall {wall:.1f} s")
    jobs = split_jobs(options.jobs, len(packages))
    for generator in generators:
        for build, package in enumerate(packages):
            label = f", build {build + 1} ({package})" if package else ""
            chosen = sorted((r for r in records
                             if r["build"] == build and r["generator"] == generator),
                            key=lambda r: r["seed"])
            print()
            print(build_summary(chosen, generator, label, jobs[build], options.max_iterations))
    if len(packages) > 1:
        for generator in generators:
            print()
            print(comparison(records, generator, packages))
    if options.json:
        with open(options.json, "w") as out:
            json.dump(records, out, indent=1)


if __name__ == "__main__":
    main()
