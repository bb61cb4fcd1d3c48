"""Pole-residue fitting against scikit-rf vector fitting, and passivity enforcement.

1. A 4-port, 27-pole rational fit of 1,000 frequencies (13 damped resonance pairs and one real
   pole, random residues) by `pole_residue_fit` and by scikit-rf's `VectorFitting.vector_fit`,
   each once per run: processor time (best of 3 runs, 2 for scikit-rf), mean wall time, RMS
   error and the ratio.
2. Passivity enforcement of a non-passive 8-port model: the test, and the time as the iteration
   limit grows (the increments are the cost per iteration).

Run: PYTHONPATH=build/dev/pkg python bench/bench_pole_residue_fit.py
"""

import time
import warnings

import numpy as np

from bench_support import best_cpu_of, peak_memory_mib

import veltrane as vt

TWO_PI = 2 * np.pi


def synthetic_model(ports, pairs, real_poles, seed, frequencies, gain):
    """A real rational model: `pairs` resonances spread over the band, `real_poles` real poles."""
    rng = np.random.default_rng(seed)
    f0 = np.linspace(frequencies[0], frequencies[-1], pairs + 2)[1:-1] * rng.uniform(0.97, 1.03, pairs)
    damping = f0 * rng.uniform(0.01, 0.05, pairs)
    poles = []
    for f, d in zip(f0, damping):
        poles += [TWO_PI * (-d - 1j * f), TWO_PI * (-d + 1j * f)]
    poles += [-TWO_PI * frequencies[-1] * rng.uniform(0.2, 1.0) for _ in range(real_poles)]
    names = [f"P{i}@0" for i in range(ports)]
    residues = {}
    for i in names:
        for o in names:
            values = []
            for f, d in zip(f0, damping):
                r = TWO_PI * d * gain * (rng.normal() + 1j * rng.normal())
                values += [r.conjugate(), r]
            values += [TWO_PI * frequencies[-1] * gain * rng.normal() for _ in range(real_poles)]
            values.append(gain * rng.normal())
            residues[(i, o)] = values
    return vt.PoleResidueMatrix(poles, residues)


def fit_veltrane(data, poles):
    return vt.pole_residue_fit(data, min_poles=poles, max_poles=poles, real=True,
                               feedthrough=True, passive=False, rms_error_tolerance=0.0,
                               silence_warnings=True)


def fit_skrf(data, pairs, real_poles, ports):
    from skrf import Frequency, Network
    from skrf.vectorFitting import VectorFitting

    names = [f"P{i}@0" for i in range(ports)]
    s = np.zeros((len(data.frequencies), ports, ports), complex)
    for (i, o), values in data.elements.items():
        s[:, names.index(o), names.index(i)] = np.conj(values)  # engineering convention
    network = Network(frequency=Frequency.from_f(data.frequencies, unit="hz"), s=s)
    vf = VectorFitting(network)
    vf.vector_fit(n_poles_real=real_poles, n_poles_cmplx=pairs, fit_constant=True,
                  fit_proportional=False)
    return vf


def bench_fit():
    ports, pairs, real_poles = 4, 13, 1
    frequencies = np.linspace(1e9, 100e9, 1000)
    truth = synthetic_model(ports, pairs, real_poles, 3, frequencies, 0.05)
    data = truth(frequencies)
    start = time.perf_counter()
    ours_cpu, (model, ours_rms) = best_cpu_of(lambda: fit_veltrane(data, 2 * pairs + real_poles))
    ours_wall = (time.perf_counter() - start) / 3
    start = time.perf_counter()
    theirs_cpu, vf = best_cpu_of(lambda: fit_skrf(data, pairs, real_poles, ports), repeats=2)
    theirs_wall = (time.perf_counter() - start) / 2
    theirs_rms = vf.get_rms_error()
    print(f"4-port, {2 * pairs + real_poles} poles, {len(frequencies)} frequencies "
          f"(processor time, best of 3)")
    print(f"  veltrane pole_residue_fit   {ours_cpu:8.3f} s (wall {ours_wall:7.3f} s)   "
          f"RMS {ours_rms:.3e}")
    print(f"  scikit-rf vector_fit        {theirs_cpu:8.3f} s (wall {theirs_wall:7.3f} s)   "
          f"RMS {theirs_rms:.3e}")
    print(f"  ratio (scikit-rf / veltrane) {theirs_cpu / ours_cpu:7.1f}x")


def bench_enforcement():
    ports, pairs = 8, 10
    frequencies = np.linspace(1e9, 20e9, 400)
    model = synthetic_model(ports, pairs, 0, 5, frequencies, 0.2)
    print(f"8-port passivity enforcement, {len(model.poles)} poles, {len(frequencies)} objective "
          f"frequencies (processor time, best of 3)")
    test_cpu, passive = best_cpu_of(model.is_passive)
    print(f"  passivity test (Hamiltonian {2 * len(model.poles) * ports} square) "
          f"{test_cpu:7.3f} s   passive: {passive}")
    previous = 0.0
    for iterations in (1, 2, 3, 4, 20):
        def run():
            # The method ends with one passivity test of its own and returns its answer.
            return model.copy().enforce_passivity(frequencies, max_iterations=iterations,
                                                  real=True)
        seconds, passive = best_cpu_of(run)
        print(f"  max_iterations {iterations:2d}: {seconds:7.3f} s (+{seconds - previous:6.3f} s)   "
              f"passive after: {passive}")
        previous = seconds


if __name__ == "__main__":
    warnings.simplefilter("ignore")
    bench_fit()
    bench_enforcement()
    print(f"peak memory {peak_memory_mib():.1f} MiB")
