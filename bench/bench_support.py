"""Helpers shared by the benchmark scripts: timing, peak memory, optional peers and a test
triangle."""

import importlib
import resource
import time


def peak_memory_mib():
    """Peak resident memory of this process so far, in MiB."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def _status_mib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    raise KeyError(field)


def peak_growth_mib(function):
    """Runs function once; returns its result and how far resident memory rose above the memory
    in use before the call, at its peak, in MiB. On Linux the high-water mark is reset first, so
    memory freed earlier cannot hide the growth; elsewhere the process's peak so far is used."""
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")
        before = _status_mib("VmRSS")
        result = function()
        return result, _status_mib("VmHWM") - before
    except OSError:
        before = peak_memory_mib()
        result = function()
        return result, peak_memory_mib() - before


def timed(label, function):
    """Runs function once, prints its time and the peak memory; returns (result, seconds)."""
    start = time.perf_counter()
    result = function()
    elapsed = time.perf_counter() - start
    print(f"{label:<34} {elapsed:8.3f} s   peak {peak_memory_mib():8.1f} MiB")
    return result, elapsed


def best_of(function, repeats=5):
    """The shortest of several runs of function, in seconds."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def cpu_best_of(function, repeats=3):
    """The least CPU time of this process over several runs of function, in seconds (steadier
    than wall time on a shared machine)."""
    best = float("inf")
    for _ in range(repeats):
        start = time.process_time()
        function()
        best = min(best, time.process_time() - start)
    return best


def print_ratios(title, ours, peers):
    """Prints our CPU time and its ratio against each peer's (name -> seconds)."""
    line = f"{title:<34} veltrane {ours:7.3f} s"
    for name, seconds in peers.items():
        line += f"   {name} {seconds:7.3f} s ({ours / seconds:5.2f}x)"
    print(line)


def triangle(i):
    """The i-th triangle of a 100-column grid of slightly different triangles (micrometres)."""
    x = (i % 100) * 3.0
    y = (i // 100) * 3.0
    return [(x, y), (x + 2.0, y), (x + 1.0, y + 1.5 + (i % 7) * 0.1)]


def best_cpu_of(function, repeats=3):
    """The smallest processor time (all threads of this process) of several runs, in seconds,
    and the last run's result."""
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.process_time()
        result = function()
        best = min(best, time.process_time() - start)
    return best, result


def optional_peer(module):
    """The benchmark-only peer `module`, or None after saying how to install it (the benchmark
    then skips that peer's rows)."""
    try:
        return importlib.import_module(module)
    except ImportError as error:
        print(f"peer '{module}' is not installed ({error}): skipping its rows. "
              "The benchmark peers are listed, with how to install them, in bench/requirements.txt")
        return None
