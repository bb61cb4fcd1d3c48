"""Sweep overhead of `s_matrix` over random variables.

1. A trivial Python model (its `start` returns the S matrix at once), one uniform variable on a
   parametric component: samples per second for 1, 4 and 8 parallel jobs (processor time, best
   of 3 runs). This is the cost of setting the variable, rebuilding the component and starting
   the model per sample.
2. A model whose runner sleeps 0.5 s in a thread: wall time for 8 samples with 1, 4 and 8
   parallel jobs. The runs overlap when the wall time falls with the number of jobs (each poll
   pass sleeps 300 ms, so a wave of jobs takes about 0.6 s).

Run: PYTHONPATH=build/dev/pkg python bench/bench_sweep.py
"""

import threading
import time

import numpy as np

from bench_support import best_cpu_of, peak_memory_mib

import veltrane as vt
from veltrane import extension as ext

FREQUENCIES = np.linspace(1e9, 2e9, 11)


class TrivialModel(vt.Model):
    def __init__(self):
        super().__init__()

    def start(self, component, frequencies, **kwargs):
        return vt.SMatrix(frequencies, {("in@0", "out@0"): np.ones(len(frequencies))})


class SleepingRunner:
    def __init__(self, frequencies, seconds):
        self.s_matrix = vt.SMatrix(frequencies, {("in@0", "out@0"): np.ones(len(frequencies))})
        self._thread = threading.Thread(target=time.sleep, args=(seconds,))
        self._thread.start()

    @property
    def status(self):
        done = not self._thread.is_alive()
        return {"message": "success" if done else "running", "progress": 100 if done else 0}


class SleepingModel(vt.Model):
    def __init__(self):
        super().__init__()

    def start(self, component, frequencies, **kwargs):
        return SleepingRunner(frequencies, 0.5)


def make_component(technology, model):
    def bar(width=1.0, use_parametric_cache=False):
        component = vt.Component("BAR", technology)
        component.add(vt.Rectangle((0, 0), (width, 1)))
        component.add_model(model, "M")
        component.parametric_function = "bench.bar"
        component.parametric_kwargs = {"width": width}
        return component

    ext._component_registry["bench.bar"] = bar
    return bar()


def main():
    technology = vt.basic_technology()
    component = make_component(technology, TrivialModel())
    width = vt.RandomVariable("width", component, value_range=(1.0, 2.0))
    samples = 200
    print(f"1. trivial model, {samples} samples")
    for jobs in (1, 4, 8):
        seconds, _ = best_cpu_of(lambda: vt.s_matrix(component, FREQUENCIES, width,
                                                  random_samples=samples, random_seed=1,
                                                  parallel_jobs=jobs, show_progress=False))
        print(f"   parallel_jobs={jobs}: {samples / seconds:9.0f} samples/s "
              f"({seconds * 1e6 / samples:.0f} us per sample)")

    component = make_component(technology, SleepingModel())
    width = vt.RandomVariable("width", component, value_range=(1.0, 2.0))
    print("2. model sleeping 0.5 s per run, 8 samples")
    walls = {}
    for jobs in (1, 4, 8):
        start = time.perf_counter()
        vt.s_matrix(component, FREQUENCIES, width, random_samples=8, random_seed=1,
                    parallel_jobs=jobs, show_progress=False)
        walls[jobs] = time.perf_counter() - start
        print(f"   parallel_jobs={jobs}: wall {walls[jobs]:.2f} s")
    print(f"   wall ratio 1 job / 8 jobs: {walls[1] / walls[8]:.1f}")
    print(f"peak memory {peak_memory_mib():.0f} MiB")


if __name__ == "__main__":
    main()
