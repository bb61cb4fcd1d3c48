"""The MNA-to-S solve of lumped networks against scikit-rf: its circuit solver for ports
to ground, and a nodal solution converted by scikit-rf for ports between two nodes.

The system's stamps follow the exp(-iwt) time convention: admittances are the conjugates of
scikit-rf's, and so are the scattering matrices."""

import numpy as np
import pytest
import skrf
from skrf.circuit import Circuit

import veltrane as vt
from veltrane import extension


def random_lumped_network(rng, f):
    """Resistors, capacitors and inductors between random nodes and to ground: a list of
    (node, node or None for ground, impedance per frequency)."""
    w = 2 * np.pi * f
    count = int(rng.integers(3, 6))
    nodes = [f"n{i}" for i in range(count)]

    def impedance():
        kind = int(rng.integers(3))
        if kind == 0:
            return rng.uniform(10, 200) * np.ones_like(w, complex)
        if kind == 1:
            return 1 / (1j * w * rng.uniform(0.1e-12, 2e-12))
        return 1j * w * rng.uniform(0.1e-9, 5e-9)

    elements = []
    for i in range(1, count):  # a spanning tree keeps every node connected
        elements.append((nodes[int(rng.integers(i))], nodes[i], impedance()))
    for _ in range(int(rng.integers(1, 4))):
        a, b = rng.choice(count, size=2, replace=False)
        elements.append((nodes[a], nodes[b], impedance()))
    for node in rng.choice(nodes, size=int(rng.integers(1, count + 1)), replace=False):
        elements.append((str(node), None, impedance()))
    return nodes, elements


def system_stamp(elements):
    """The MNA stamp of the elements in the system's time convention."""
    stamp = {}
    for a, b, z in elements:
        y = np.conj(1 / z)
        pairs = [(a, a, y)] if b is None else [(a, a, y), (b, b, y), (a, b, -y), (b, a, -y)]
        for p, q, value in pairs:
            stamp[p, q] = stamp.get((p, q), 0) + value
    return stamp


def scikit_rf_circuit(f, nodes, elements, ports):
    frequency = skrf.Frequency.from_f(f, unit="Hz")
    connections = {node: [] for node in nodes}
    grounds = []
    for k, (a, b, z) in enumerate(elements):
        element = Circuit.SeriesImpedance(frequency, z, name=f"e{k}", z0=50)
        connections[a].append((element, 0))
        if b is None:
            ground = Circuit.Ground(frequency, name=f"g{k}", z0=50)
            grounds.append([(element, 1), (ground, 0)])
        else:
            connections[b].append((element, 1))
    for name, (node, z0) in ports.items():
        connections[node].append((Circuit.Port(frequency, name, z0=z0), 0))
    listed = [members for members in connections.values() if members] + grounds
    network = Circuit(listed).network
    # The circuit numbers its ports in the order it meets them; put them in the order given.
    order = [network.port_names.index(name) for name in ports]
    return network.s[:, order][:, :, order]


@pytest.mark.parametrize("seed", range(8))
def test_random_lumped_networks_match_scikit_rf(seed):
    rng = np.random.default_rng(seed)
    f = np.linspace(1e9, 5e9, 5)
    nodes, elements = random_lumped_network(rng, f)
    count = int(rng.integers(1, min(3, len(nodes)) + 1))
    ports = {
        f"P{i}": (str(node), float(rng.choice([25.0, 50.0, 75.0])))
        for i, node in enumerate(rng.choice(nodes, size=count, replace=False))
    }

    stamp = system_stamp(elements)
    mna = vt.MNAMatrix(f, stamp)
    s = extension._mna_to_s(mna, ports)
    expected = scikit_rf_circuit(f, nodes, elements, ports)
    names = list(ports)
    for i, p in enumerate(names):
        for j, q in enumerate(names):
            np.testing.assert_allclose(
                s[f"{p}@0", f"{q}@0"], np.conj(expected[:, j, i]), rtol=1e-9, atol=1e-12
            )


@pytest.mark.parametrize("seed", range(6))
def test_ports_between_two_nodes_match_a_nodal_solution(seed):
    # Ports across two nodes (signal and reference): the port impedance matrix is
    # e_p^T Y^-1 e_q with e the +1/-1 incidence of the port's two nodes, taken to S by
    # scikit-rf's conversion.
    rng = np.random.default_rng(100 + seed)
    f = np.linspace(1e9, 5e9, 5)
    nodes, elements = random_lumped_network(rng, f)
    index = {node: i for i, node in enumerate(nodes)}
    y = np.zeros((len(f), len(nodes), len(nodes)), complex)
    stamp = {}
    for a, b, z in elements:
        pairs = [(a, a, 1)] if b is None else [(a, a, 1), (b, b, 1), (a, b, -1), (b, a, -1)]
        for p, q, sign in pairs:
            y[:, index[p], index[q]] += sign / z
            stamp[p, q] = stamp.get((p, q), 0) + sign * np.conj(1 / z)
    count = int(rng.integers(1, 3))
    ports, incidence = {}, np.zeros((len(nodes), count))
    for k in range(count):
        signal, reference = rng.choice(nodes, size=2, replace=False)
        z0 = float(rng.choice([25.0, 50.0, 75.0]))
        ports[f"P{k}"] = (str(signal), str(reference), z0)
        incidence[index[signal], k], incidence[index[reference], k] = 1, -1
    z_ports = np.einsum("np,fnm,mq->fpq", incidence, np.linalg.inv(y), incidence)
    expected = skrf.network.z2s(z_ports, np.array([z for _, _, z in ports.values()]))
    s = extension._mna_to_s(vt.MNAMatrix(f, stamp), ports)
    for i, p in enumerate(ports):
        for j, q in enumerate(ports):
            np.testing.assert_allclose(
                s[f"{p}@0", f"{q}@0"], np.conj(expected[:, j, i]), rtol=1e-9, atol=1e-12
            )


class StampModel(vt.LumpedModel):
    """A lumped model whose stamp is given: the path a user's model takes to its S matrix."""

    def __init__(self, stamp=None, port_map=None):
        super().__init__(port_map=port_map)
        self.stamp = stamp

    def start_mna(self, component, frequencies, **kwargs):
        return vt.MNAMatrix(frequencies, self.stamp)


def test_lumped_model_s_matrix_matches_scikit_rf():
    rng = np.random.default_rng(7)
    f = np.linspace(1e9, 5e9, 5)
    nodes, elements = random_lumped_network(rng, f)
    stamp = system_stamp(elements)
    ports = {"A": (nodes[0], 50.0), "B": (nodes[-1], 75.0)}
    model = StampModel(stamp, port_map=ports)
    s = model.s_matrix(vt.Component("LUMPED", vt.basic_technology()), f, show_progress=False)
    expected = scikit_rf_circuit(f, nodes, elements, ports)
    for i, p in enumerate(ports):
        for j, q in enumerate(ports):
            np.testing.assert_allclose(
                s[f"{p}@0", f"{q}@0"], np.conj(expected[:, j, i]), rtol=1e-9, atol=1e-12
            )
