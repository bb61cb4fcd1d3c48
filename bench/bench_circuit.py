"""Circuit benchmarks: network connection against scikit-rf, time stepping against numpy.

Run from a build: PYTHONPATH=build/dev/pkg python bench/bench_circuit.py
"""

import os
import sys

# Idle BLAS worker threads spin and count as process CPU time: keep BLAS on one thread.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_support import best_cpu_of, peak_growth_mib  # noqa: E402

import veltrane as vt  # noqa: E402
from veltrane import extension  # noqa: E402

TWO_PI = 6.283185307179586


def connection_chain(instances=200, frequencies=1000):
    """A chain of random two-port instances joined port 1 to port 0."""
    import skrf

    rng = np.random.default_rng(1)
    s = 0.4 * (rng.normal(size=(instances, frequencies, 2, 2)) + 1j * rng.normal(size=(instances, frequencies, 2, 2)))
    s_dict = {}
    for i in range(instances):
        for p in range(2):
            for q in range(2):
                s_dict[(i, f"P{p}@0"), (i, f"P{q}@0")] = s[i, :, q, p]
    connections = [((i, "P1", 1), (i + 1, "P0", 1)) for i in range(instances - 1)]
    frequency = skrf.Frequency.from_f(np.arange(1, frequencies + 1), unit="hz")
    networks = [skrf.Network(frequency=frequency, s=s[i]) for i in range(instances)]

    def ours():
        return extension._connect_s_matrices(s_dict, connections, instances)

    def peer():
        result = networks[0]
        for network in networks[1:]:
            result = skrf.network.connect(result, 1, network, 0)
        return result

    _, growth = peak_growth_mib(ours)
    t_ours, result = best_cpu_of(ours, repeats=10)
    t_peer, expected = best_cpu_of(peer, repeats=3)
    got = result[(0, "P0@0"), (instances - 1, "P1@0")]
    error = np.max(np.abs(got - expected.s[:, 1, 0]) / np.abs(expected.s[:, 1, 0]))
    dense = 4 * frequencies * 16 / 2**20
    print(f"_connect_s_matrices, {instances} two-ports x {frequencies} frequencies")
    print(f"  veltrane   {t_ours:8.4f} s CPU   peak memory growth {growth:6.3f} MiB "
          f"(dense result {dense:.3f} MiB)")
    print(f"  scikit-rf  {t_peer:8.4f} s CPU   (connect in a loop)")
    print(f"  ratio      {t_peer / t_ours:8.1f}x faster   max relative difference {error:.2e}")


def time_stepping(ports=4, poles=20, steps=20000):
    """A 4-port, 20-pole model stepped sample by sample."""
    rng = np.random.default_rng(2)
    half = poles // 2
    p = -rng.uniform(0.05, 0.5, half) + 1j * rng.uniform(0.1, 3.0, half)
    pole_list = np.concatenate([p, p.conj()])
    keys = [f"P{i}@0" for i in range(ports)]
    residues = {}
    for a in keys:
        for b in keys:
            r = 0.01 * (rng.normal(size=half) + 1j * rng.normal(size=half))
            residues[a, b] = np.concatenate([r, r.conj(), [0.05]])
    matrix = vt.PoleResidueMatrix(pole_list, residues, TWO_PI)
    dt = 0.1
    model = vt.TimeDomainModel(matrix, dt)
    inputs = rng.normal(size=(steps, ports)) + 0j
    outputs = np.zeros((steps, ports), complex)

    def through_step():
        model.reset()
        out = np.zeros(ports, complex)
        for n in range(steps):
            model._step_single_unchecked(inputs[n], out, n, True, False)
        return out

    def through_step_single():
        model.reset()
        out = np.zeros(ports, complex)
        for n in range(steps):
            model.step_single(inputs[n], out)
        return out

    series = vt.TimeSeries({keys[i]: inputs[:, i] for i in range(ports)}, dt)

    def through_run_time_steps():
        model.reset()
        return model.step(series, show_progress=False)

    # The same recursion vectorised over keys and poles with numpy, one Python step per sample.
    a = pole_list * dt
    z = np.exp(a)
    b = (z - 1 - a) / (pole_list * a)
    c = ((a - 1) * z + 1) / (pole_list * a)
    r = np.array([[residues[keys[i], keys[o]] for o in range(ports)] for i in range(ports)])

    def numpy_recursion():
        x = np.zeros((ports, poles), complex)
        previous = np.zeros(ports, complex)
        out = None
        for n in range(steps):
            u = inputs[n]
            x = z * x + np.outer(u, b) + np.outer(previous, c)
            previous = u
            full = np.concatenate([x, u[:, None]], axis=1)
            out = np.einsum("iok,ik->o", r, full)
            outputs[n] = out
        return out

    t_fast, fast = best_cpu_of(through_step, repeats=10)
    t_checked, _ = best_cpu_of(through_step_single, repeats=10)
    t_loop, _ = best_cpu_of(through_run_time_steps, repeats=10)
    t_numpy, reference = best_cpu_of(numpy_recursion)
    print(f"TimeDomainModel, {ports} ports, {poles} poles, {steps} steps")
    print(f"  _step_single_unchecked {steps / t_fast:12.0f} steps/s")
    print(f"  step_single            {steps / t_checked:12.0f} steps/s")
    print(f"  step (run_time_steps)  {steps / t_loop:12.0f} steps/s")
    print(f"  numpy recursion        {steps / t_numpy:12.0f} steps/s")
    print(f"  ratio (run_time_steps/numpy) {t_numpy / t_loop:8.1f}x")
    print(f"  ratio (unchecked/numpy) {t_numpy / t_fast:8.1f}x   last-output difference "
          f"{np.max(np.abs(fast - reference)):.2e}")


if __name__ == "__main__":
    connection_chain()
    time_stepping()
