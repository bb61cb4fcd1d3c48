"""Touchstone files and network conversions against scikit-rf.

scikit-rf writes the files (versions 1.0 and 2.0, every data format and frequency unit) and
reads them back; the system's readers must give the same frequencies and matrices.
"""

import json
import os
import re
import subprocess
import threading
import warnings

import numpy as np
import pytest
import skrf

import veltrane
from exact_scattering import renormalised
from fresh_interpreter import run_python
from veltrane import SMatrix, YMatrix, ZMatrix

UNITS = {"Hz": 1.0, "kHz": 1e3, "MHz": 1e6, "GHz": 1e9}


def random_network(ports, unit, seed):
    rng = np.random.default_rng(seed)
    frequency = skrf.Frequency(1.5, 4.5, 4, unit=unit)
    s = 0.4 * (rng.normal(size=(4, ports, ports)) + 1j * rng.normal(size=(4, ports, ports)))
    return skrf.Network(frequency=frequency, s=s, z0=50, name="random")


def write(tmp_path, text, ports):
    path = tmp_path / f"file.s{ports}p"
    path.write_text(text)
    return path


@pytest.mark.parametrize("version", ["1.0", "2.0"])
@pytest.mark.parametrize("form", ["ri", "ma", "db"])
@pytest.mark.parametrize("unit", list(UNITS))
@pytest.mark.parametrize("ports", [1, 2, 3, 4, 5, 7])
def test_files_written_by_scikit_rf_read_the_same(tmp_path, version, form, unit, ports):
    network = random_network(ports, unit, seed=ports)
    text = network.write_touchstone(
        return_string=True, form=form, version=version, skrf_comment=False
    )
    path = write(tmp_path, text, ports)
    reference = skrf.Network(str(path))

    array, frequencies = veltrane.load_snp(path)
    np.testing.assert_allclose(frequencies, reference.f, rtol=1e-15)
    np.testing.assert_allclose(frequencies, np.linspace(1.5, 4.5, 4) * UNITS[unit], rtol=1e-15)
    np.testing.assert_allclose(array, reference.s, rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(array, network.s, rtol=1e-12, atol=1e-15)

    # The class method names the ports P0, P1, ...; key (Pi@0, Pj@0) is scikit-rf's s[:, j, i].
    matrix = SMatrix.load_snp(path)
    assert sorted(matrix.ports) == [f"P{i}" for i in range(ports)]
    for i in range(ports):
        for j in range(ports):
            np.testing.assert_allclose(
                matrix[f"P{i}@0", f"P{j}@0"], reference.s[:, j, i], rtol=1e-12, atol=1e-15
            )


def test_decibel_values_follow_scikit_rf_and_the_definition(tmp_path):
    # Magnitudes in decibels (20 log10 |s|) with angles in degrees, the two-port file order
    # S11, S21, S12, S22.
    path = write(
        tmp_path,
        "! decibels\n# MHz S DB R 50\n"
        "100 -3 45 -6.5 -90 -20 180 0 0\n"
        "200 -0.1 10 -40 -135 6 30 -3.0103 -45\n",
        2,
    )
    array, frequencies = veltrane.load_snp(path)
    reference = skrf.Network(str(path))
    np.testing.assert_allclose(frequencies, [1e8, 2e8])
    np.testing.assert_allclose(array, reference.s, rtol=1e-13)
    np.testing.assert_allclose(np.abs(array[0]), 10 ** (np.array([[-3, -20], [-6.5, 0]]) / 20))
    np.testing.assert_allclose(
        np.angle(array[1], deg=True), [[10, 30], [-135, -45]], atol=1e-12
    )
    np.testing.assert_allclose(skrf.mathFunctions.complex_2_db(array), reference.s_db, atol=1e-12)


@pytest.mark.parametrize("layout", ["Upper", "Lower"])
def test_triangular_matrix_formats_follow_scikit_rf(tmp_path, layout):
    rows = [
        "1 0.1 0.2 0.3 0.4 0.5 0.6",
        "0.7 0.8 0.9 1.0",
        "1.1 1.2",
        "2 -0.1 0.25 0.5 -0.75 1 2",
        "3 4 0 1",
        "-5 6",
    ]
    if layout == "Lower":
        rows = [
            "1 0.1 0.2",
            "0.3 0.4 0.7 0.8",
            "0.5 0.6 0.9 1.0 1.1 1.2",
            "2 -0.1 0.25",
            "0.5 -0.75 3 4",
            "1 2 0 1 -5 6",
        ]
    path = write(
        tmp_path,
        "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 3\n[Number of Frequencies] 2\n"
        f"[Matrix Format] {layout}\n[Network Data]\n" + "\n".join(rows) + "\n[End]\n",
        3,
    )
    array, _ = veltrane.load_snp(path)
    reference = skrf.Network(str(path))
    np.testing.assert_allclose(array, reference.s)
    np.testing.assert_allclose(array, np.swapaxes(array, 1, 2))


@pytest.mark.parametrize("order", ["12_21", "21_12"])
def test_two_port_data_orders_follow_scikit_rf(tmp_path, order):
    path = write(
        tmp_path,
        "[Version] 2.0\n# Hz S RI R 50\n[Number of Ports] 2\n"
        f"[Two-Port Data Order] {order}\n[Number of Frequencies] 1\n[Network Data]\n"
        "5 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8\n[End]\n",
        2,
    )
    array, _ = veltrane.load_snp(path)
    np.testing.assert_allclose(array, skrf.Network(str(path)).s)


@pytest.mark.parametrize("ports", [1, 2, 3, 5])
def test_written_files_are_read_back_by_scikit_rf_in_every_unit(tmp_path, ports):
    # The writer stores hertz and real-imaginary pairs; scikit-rf reads them back unchanged, and
    # writing them again in another form and unit reads the same through the system's reader.
    rng = np.random.default_rng(ports)
    f = np.array([2e9, 1e9, 1.5e9])
    keys = [f"P{i}@0" for i in range(ports)]
    values = rng.normal(size=(3, ports, ports)) + 1j * rng.normal(size=(3, ports, ports))
    s = SMatrix(f, {(keys[i], keys[j]): values[:, j, i] for i in range(ports)
                    for j in range(ports)})
    path = tmp_path / f"mine.s{ports}p"
    s.write_snp(path)
    network = skrf.Network(str(path))
    order = np.argsort(f)
    np.testing.assert_allclose(network.f, f[order])
    np.testing.assert_allclose(network.s, values[order], rtol=1e-15)
    for form, unit in [("db", "GHz"), ("ma", "kHz"), ("ri", "MHz")]:
        network.frequency.unit = unit
        text = network.write_touchstone(return_string=True, form=form, skrf_comment=False)
        again, frequencies = veltrane.load_snp(write(tmp_path, text, ports))
        np.testing.assert_allclose(frequencies, f[order], rtol=1e-15)
        np.testing.assert_allclose(again, values[order], rtol=1e-12, atol=1e-15)


def terminal_elements(values, names):
    return {(p, q): values[:, i, j] for i, p in enumerate(names) for j, q in enumerate(names)}


def terminal_array(matrix, names):
    return np.stack([np.stack([matrix[p, q] for q in names], -1) for p in names], 1)


@pytest.mark.parametrize("count", [1, 2, 4])
def test_y_and_z_inversions_against_scikit_rf(count):
    rng = np.random.default_rng(count)
    f = np.linspace(1e9, 2e9, 3)
    names = [f"T{i}" for i in range(count)]
    values = rng.normal(size=(3, count, count)) + 1j * rng.normal(size=(3, count, count))
    values += 3 * np.eye(count)  # well conditioned
    y = veltrane.z_to_y_matrix(ZMatrix(f, terminal_elements(values, names)))
    assert isinstance(y, YMatrix)
    np.testing.assert_allclose(terminal_array(y, names), skrf.network.z2y(values), rtol=1e-12)
    z = veltrane.y_to_z_matrix(YMatrix(f, terminal_elements(values, names)))
    assert isinstance(z, ZMatrix)
    np.testing.assert_allclose(terminal_array(z, names), skrf.network.y2z(values), rtol=1e-12)


@pytest.mark.parametrize("z0", [50.0, [20.0, 75.0, 110.0]])
def test_s_y_z_round_trips_against_scikit_rf(z0):
    # S to Z and Y and back, at equal and unequal reference impedances.
    rng = np.random.default_rng(3)
    f = np.linspace(1e9, 2e9, 3)
    names = ["T0", "T1", "T2"]
    s = 0.3 * (rng.normal(size=(3, 3, 3)) + 1j * rng.normal(size=(3, 3, 3)))
    keys = [f"{n}@0" for n in names]
    matrix = SMatrix(f, {(keys[i], keys[j]): s[:, j, i] for i in range(3) for j in range(3)})
    impedances = dict(zip(names, np.broadcast_to(z0, 3)))
    z = veltrane.s_to_z_matrix(matrix, impedances)
    y = veltrane.s_to_y_matrix(matrix, impedances)
    z0_array = np.broadcast_to(np.asarray(z0, float), (3,))
    np.testing.assert_allclose(terminal_array(z, names), skrf.network.s2z(s, z0_array), rtol=1e-11)
    np.testing.assert_allclose(terminal_array(y, names), skrf.network.s2y(s, z0_array), rtol=1e-11)
    for back in (veltrane.z_to_s_matrix(z, impedances), veltrane.y_to_s_matrix(y, impedances)):
        for i in range(3):
            for j in range(3):
                np.testing.assert_allclose(back[keys[i], keys[j]], s[:, j, i], atol=1e-12)


@pytest.mark.parametrize("version, z0", [("1.0", 75.0), ("2.0", [20.0, 75.0, 110.0])])
def test_reference_impedances_are_renormalised_to_50_ohm(tmp_path, version, z0):
    # A 75-ohm file (option line R) and one with a [Reference] per port: the values read are
    # scikit-rf's renormalisation to 50 ohm, and writing them back gives a 50-ohm file of them.
    rng = np.random.default_rng(7)
    frequency = skrf.Frequency(1, 3, 4, unit="GHz")
    s = 0.3 * (rng.normal(size=(4, 3, 3)) + 1j * rng.normal(size=(4, 3, 3)))
    network = skrf.Network(frequency=frequency, s=s, z0=np.array(z0), name="reference")
    path = write(tmp_path, network.write_touchstone(
        return_string=True, form="ri", version=version, skrf_comment=False), 3)
    expected = skrf.Network(str(path))
    np.testing.assert_allclose(expected.z0[0], z0)
    expected.renormalize(50)

    array, _ = veltrane.load_snp(path)
    np.testing.assert_allclose(array, expected.s, rtol=1e-12, atol=1e-14)
    matrix = SMatrix.load_snp(path)
    for i in range(3):
        for j in range(3):
            np.testing.assert_allclose(matrix[f"P{i}@0", f"P{j}@0"], expected.s[:, j, i],
                                       rtol=1e-12, atol=1e-14)
    matrix.write_snp(tmp_path / "again.s3p")
    again = skrf.Network(str(tmp_path / "again.s3p"))
    np.testing.assert_allclose(again.z0, 50)
    np.testing.assert_allclose(again.s, expected.s, rtol=1e-12, atol=1e-14)


def test_eleven_default_ports_are_written_in_numeric_order(tmp_path):
    # P0 ... P10 go to the file as ports 1 to 11, so that reading back names each one right.
    rng = np.random.default_rng(11)
    f = [1e9, 2e9]
    keys = [f"P{i}@0" for i in range(11)]
    elements = {(a, b): rng.normal(size=2) + 1j * rng.normal(size=2) for a in keys for b in keys}
    SMatrix(f, elements).write_snp(tmp_path / "eleven.s11p")
    back = SMatrix.load_snp(tmp_path / "eleven.s11p")
    network = skrf.Network(str(tmp_path / "eleven.s11p"))
    for i, a in enumerate(keys):
        for j, b in enumerate(keys):
            np.testing.assert_allclose(back[a, b], elements[a, b], rtol=1e-15)
            np.testing.assert_allclose(network.s[:, j, i], elements[a, b], rtol=1e-15)


def test_modes_are_written_in_numeric_order(tmp_path):
    keys = [f"A@{m}" for m in range(11)]
    elements = {(a, b): [complex(i, j)] for i, a in enumerate(keys) for j, b in enumerate(keys)}
    SMatrix([1e9], elements).write_snp(tmp_path / "modes.s11p")
    back = SMatrix.load_snp(tmp_path / "modes.s11p", [("A", 11)])
    assert all(back[a, b][0] == elements[a, b][0] for a in keys for b in keys)


def test_leading_byte_order_mark_is_skipped(tmp_path):
    text = "# GHz S RI R 50\n1 0.1 0.2\n2 0.3 0.4\n"
    plain = tmp_path / "plain.s1p"
    plain.write_text(text)
    marked = tmp_path / "marked.s1p"
    marked.write_bytes(b"\xef\xbb\xbf" + text.encode())
    array, frequencies = veltrane.load_snp(marked)
    expected = veltrane.load_snp(plain)
    np.testing.assert_array_equal(array, expected[0])
    np.testing.assert_array_equal(frequencies, expected[1])
    np.testing.assert_array_equal(array, skrf.Network(str(plain)).s)


@pytest.mark.parametrize(
    "text, token, position",
    [
        ("# Hz S RI R 50\n1 0.1 0\nNaN 0.2 0\n3 0.3 0\n", "nan", 26),
        ("# Hz S RI R 50\n1 0.1 0\n2 0.2 0\ninf 0.3 0\n", "inf", 34),
        ("[Version] 2.0\n# Hz S RI R 50\n[Number of Ports] 1\n[Network Data]\n"
         "1 0.1 0\nnan 0.2 0\n[End]\n", "nan", 75),
        ("# GHz S RI R 50\n1e300 0.1 0\n", "1e300", 21),
    ],
)  # fmt: skip
def test_frequencies_that_are_not_finite_are_refused(tmp_path, text, token, position):
    # They used to end the data under a warning about noise data, or to load as they stand.
    path = write(tmp_path, text, 1)
    message = f"Invalid frequency in file '{path}': {token} at position {position} bytes."
    for load in (veltrane.load_snp, SMatrix.load_snp):
        with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
            load(path)


def test_writing_frequencies_that_are_not_finite_is_refused(tmp_path):
    path = tmp_path / "nan.s1p"
    matrix = SMatrix([1e9, np.nan], {("P0@0", "P0@0"): [0.1, 0.2]})
    message = f"Unable to write file '{path}': frequencies must be finite numbers."
    with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
        matrix.write_snp(path)
    assert not path.exists()


@pytest.mark.parametrize(
    "text, token",
    [
        ("[Version] 2.0\n[Number of Ports] 1 Two\n[End]\n", "two"),
        ("# GHz S RI R 50\n1e300 0.1 0\n", "1e300"),
        ("# Hz S RI R 50\n1 0.1 0\nNaN 0.2 0\n3 0.3 0\n", "nan"),
        ("! note\n# Hz S RI R 50\n1 0.1 0\n2 0.2 0\ninf 0.3 0\n", "inf"),
        ("[Version] 2.0\n# Hz S RI R 50\n[Number of Ports] 1\n[Network Data]\n"
         "1 0.1 0\nnan 0.2 0\n[End]\n", "nan"),
        ("[Version] 2.0\n# Hz S RI R 50\n[Number of Ports] 1\n[Network Data]\n"
         "1 0.1 0\n2 0.2 0\n2 0.3 0\n[End]\n", "2"),
    ],
)  # fmt: skip
def test_positions_count_the_byte_order_mark(tmp_path, text, token):
    # Positions in messages are byte offsets in the file just past the token: behind a leading
    # UTF-8 byte-order mark they are 3 more than in the same file without it.
    def position(data):
        path = tmp_path / "file.s1p"
        path.write_bytes(data)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                veltrane.load_snp(path)
                message = " ".join(str(w.message) for w in caught)
            except RuntimeError as error:
                message = str(error)
        found = re.search(r"position (\d+) bytes", message)
        assert found, message
        offset = int(found.group(1))
        assert data[offset - len(token) : offset].decode().lower() == token
        return offset

    plain = text.encode()
    assert position(b"\xef\xbb\xbf" + plain) == position(plain) + 3


def two_port_file(tmp_path, name, option_line, frequencies, s):
    # Real and imaginary parts in the two-port order S11, S21, S12, S22.
    lines = [option_line]
    for f, block in zip(frequencies, s):
        values = [block[0, 0], block[1, 0], block[0, 1], block[1, 1]]
        numbers = [f"{v.real:.17g} {v.imag:.17g}" for v in values]
        lines.append(" ".join([repr(float(f))] + numbers))
    path = tmp_path / name
    path.write_text("\n".join(lines) + "\n")
    return path


@pytest.mark.parametrize("written", ["(50+50j)", "(30-20.5j)", "20+1e2J", "(75+0j)", "(75)"])
def test_complex_option_line_reference_is_read_as_pseudo_waves(tmp_path, written):
    # The values are S parameters of the waves (V + zr I) / (2 sqrt(Re zr)), (V - zr I) / (2
    # sqrt(Re zr)) of the network conversions (for one impedance on every port these are
    # scikit-rf's pseudo and traveling waves), renormalised to 50 ohm.
    zr = complex(written.lower())
    rng = np.random.default_rng(31)
    f = np.array([1e9, 2e9, 3e9])
    s = 0.3 * (rng.normal(size=(3, 2, 2)) + 1j * rng.normal(size=(3, 2, 2)))
    path = two_port_file(tmp_path, "complex.s2p", f"# Hz S RI R {written}", f, s)
    pseudo = skrf.Network(frequency=skrf.Frequency.from_f(f, unit="Hz"), s=s, z0=zr,
                          s_def="pseudo")
    pseudo.renormalize(50)

    array, frequencies = veltrane.load_snp(path)
    np.testing.assert_array_equal(frequencies, f)
    np.testing.assert_allclose(array, pseudo.s, rtol=1e-13, atol=1e-15)
    # The same network as the conversions see it: Z of the file's values at zr is Z of the loaded
    # values at 50 ohm.
    keys = ["P0@0", "P1@0"]
    as_written = SMatrix(f, {(keys[i], keys[j]): s[:, j, i] for i in range(2) for j in range(2)})
    z_file = veltrane.s_to_z_matrix(as_written, zr)
    z_loaded = veltrane.s_to_z_matrix(SMatrix.load_snp(path), 50)
    for a in ("P0", "P1"):
        for b in ("P0", "P1"):
            np.testing.assert_allclose(z_loaded[a, b], z_file[a, b], rtol=1e-12)

    # scikit-rf reads the file as power waves. Those agree for a real reference only; a file of
    # power-wave values gives scikit-rf's reading once converted to pseudo waves.
    power = skrf.Network(str(path))
    np.testing.assert_allclose(power.z0, zr)
    assert power.s_def == "power"
    power.renormalize(50)
    if zr.imag == 0:
        np.testing.assert_allclose(array, power.s, rtol=1e-13, atol=1e-15)
    else:
        assert np.abs(array - power.s).max() > 1e-2
        converted = skrf.network.s2s(s, np.full(2, zr), "pseudo", "power")
        converted_path = two_port_file(tmp_path, "converted.s2p", f"# Hz S RI R {written}", f,
                                       converted)
        np.testing.assert_allclose(veltrane.load_snp(converted_path)[0], power.s, rtol=1e-12,
                                   atol=1e-15)


@pytest.mark.parametrize(
    "written, message",
    [
        ("(-5+1j)", "Invalid reference value in file '{}': (-5+1j)"),
        ("50j", "Invalid reference value in file '{}': 50j"),
        ("(nan+1j)", "Invalid reference value in file '{}': (nan+1j)"),
        ("(50+infj)", "Invalid reference value in file '{}': (50+infj)"),
        ("(50+50i)", "Invalid floating point value in file: (50+50i)"),
        ("(50+j)", "Invalid floating point value in file: (50+j)"),
        ("(50+50j", "Invalid floating point value in file: (50+50j"),
        ("50+-5j", "Invalid floating point value in file: 50+-5j"),
    ],
)
def test_invalid_option_line_references_are_refused(tmp_path, written, message):
    path = write(tmp_path, f"# GHz S RI R {written}\n1 0.1 0.2\n", 1)
    with pytest.raises(RuntimeError, match=f"^{re.escape(message.format(path))}$"):
        veltrane.load_snp(path)


@pytest.mark.parametrize("mark", [b"", b"\xef\xbb\xbf"])
def test_input_that_cannot_be_rewound_loses_nothing(tmp_path, mark):
    # A named pipe: looking for the byte-order mark must not eat the first bytes of the data.
    source = tmp_path / "source.s1p"
    source.write_bytes(mark + b"1 0.1 0\n2 0.2 0\n")
    pipe = tmp_path / "pipe.s1p"
    os.mkfifo(pipe)
    writer = subprocess.Popen(["sh", "-c", 'cat "$0" > "$1"', str(source), str(pipe)])
    try:
        array, frequencies = veltrane.load_snp(pipe)
    finally:
        try:
            writer.wait(timeout=30)
        except subprocess.TimeoutExpired:
            writer.kill()
            writer.wait()
            raise
    np.testing.assert_array_equal(frequencies, [1e9, 2e9])
    np.testing.assert_array_equal(array[:, 0, 0], [0.1, 0.2])


# A version 2.0 file whose port count comes from [Number of Ports].
KEYWORD_FILE = (
    "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 2\n[Number of Frequencies] 2\n"
    "[Network Data]\n1 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8\n2 -0.1 0.2 -0.3 0.4 -0.5 0.6 -0.7 0.8\n"
    "[End]\n"
)


def load_from_named_pipe(tmp_path, data):
    pipe = tmp_path / "pipe.s2p"
    os.mkfifo(pipe)

    def write():
        with open(pipe, "wb") as end:
            end.write(data)

    writer = threading.Thread(target=write)
    writer.start()
    try:
        return veltrane.load_snp(pipe)
    finally:
        writer.join()


def load_from_descriptor(tmp_path, data):
    # The data fit in the pipe's buffer, so they are written before the reader starts.
    read_end, write_end = os.pipe()
    try:
        os.write(write_end, data)
        os.close(write_end)
        write_end = None
        return veltrane.load_snp(f"/proc/self/fd/{read_end}")
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)


def load_from_standard_input(tmp_path, data):
    # A child process reads /dev/stdin, its standard input being a pipe.
    script = (
        "import json, sys, veltrane\n"
        "try:\n"
        "    s, f = veltrane.load_snp('/dev/stdin')\n"
        "except RuntimeError as error:\n"
        "    print(json.dumps({'error': str(error)}))\n"
        "else:\n"
        "    print(json.dumps({'s': [s.real.tolist(), s.imag.tolist()], 'f': f.tolist()}))\n"
    )
    result = run_python(script, timeout=120, input=data.decode())
    assert result.returncode == 0, result.stderr
    answer = json.loads(result.stdout)
    if "error" in answer:
        raise RuntimeError(answer["error"])
    return np.array(answer["s"][0]) + 1j * np.array(answer["s"][1]), np.array(answer["f"])


PIPE_READERS = [load_from_named_pipe, load_from_descriptor, load_from_standard_input]


@pytest.mark.parametrize("load", PIPE_READERS, ids=lambda f: f.__name__)
def test_files_with_a_port_count_are_read_through_pipes(tmp_path, load):
    path = write(tmp_path, KEYWORD_FILE, 2)
    expected = skrf.Network(str(path))
    array, frequencies = load(tmp_path, KEYWORD_FILE.encode())
    np.testing.assert_array_equal(frequencies, expected.f)
    np.testing.assert_array_equal(array, expected.s)


@pytest.mark.parametrize("load", PIPE_READERS, ids=lambda f: f.__name__)
def test_port_counts_beyond_the_input_are_refused_through_pipes(tmp_path, load):
    # N ports take N * N values: a count that the whole input could not hold is refused, from a
    # file as soon as the count is read, from a pipe once the input has been read.
    text = "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 1000\n[Network Data]\n[End]\n"
    path = write(tmp_path, text, 1)
    message = "Number of ports in file '{}' is too large: 1000."
    with pytest.raises(RuntimeError, match=f"^{re.escape(message.format(path))}$"):
        veltrane.load_snp(path)
    with pytest.raises(RuntimeError, match=r"^Number of ports in file '.*' is too large: 1000\.$"):
        load(tmp_path, text.encode())


@pytest.mark.parametrize(
    "written",
    ["5e307", "(50+5e307j)", "(5e307+5e307j)", "1e-300", "1.7976931348623157e308",
     "(50-1.7976931348623157e308j)"],
)  # fmt: skip
def test_extreme_option_line_references_are_renormalised(tmp_path, written):
    # No finite reference impedance overflows the renormalisation. From about 1e307 ohms, the
    # exact 50-ohm values differ from those of open ports by less than rounding; scikit-rf
    # overflows at the largest ones, where the values are those of open ports.
    rng = np.random.default_rng(41)
    f = np.array([1e9, 2e9, 3e9])
    s = 0.3 * (rng.normal(size=(3, 2, 2)) + 1j * rng.normal(size=(3, 2, 2)))
    path = two_port_file(tmp_path, "file.s2p", f"# Hz S RI R {written}", f, s)
    zr = complex(written)
    array, _ = veltrane.load_snp(path)
    assert np.isfinite(array).all()
    if abs(zr) > 1e308:
        np.testing.assert_allclose(array, np.broadcast_to(np.eye(2), array.shape), atol=1e-15)
        return
    expected = skrf.Network(frequency=skrf.Frequency.from_f(f, unit="Hz"), s=s, z0=zr,
                            s_def="pseudo")
    expected.renormalize(50)
    np.testing.assert_allclose(array, expected.s, rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize(
    "option, reference",
    [("50", f"50 75 {z}") for z in ("1e12", "1e30", "1e50", "1e100", "1e200", "1e250", "1e-12",
                                     "1e-250")]
    + [("50", "1e-250 50 1e250"), ("1e250", None), ("1e-250", None)],
)  # fmt: skip
def test_references_far_from_50_ohm_are_renormalised_exactly(tmp_path, option, reference):
    # Three 3-port matrices at references far apart: a passive matrix at the file's references; a
    # passive 50-ohm network as written at them (a port at 1e50 ohms reads as a short to the last
    # digit, so that the digits the file holds decide); the first with its third port reflecting
    # fully beside its couplings, as an active network may. The values loaded are the exact
    # renormalisation of the file's numbers to 50 ohm, in rational arithmetic.
    impedances = reference.split() if reference else [option] * 3
    rng = np.random.default_rng(53)
    blocks = []
    for scale in (0.95, 0.9):
        m = rng.normal(size=(3, 3)) + 1j * rng.normal(size=(3, 3))
        blocks.append(scale * m / np.linalg.norm(m, 2))
    blocks[1] = renormalised(blocks[1], [50] * 3, impedances)
    blocks.append(blocks[0].copy())
    blocks[2][2, 2] = -1
    lines = ["[Version] 2.0", f"# GHz S RI R {option}", "[Number of Ports] 3"]
    if reference:
        lines.append(f"[Reference] {reference}")
    lines.append("[Network Data]")
    for f, block in enumerate(blocks, 1):
        numbers = [f"{float(v.real)!r} {float(v.imag)!r}" for v in block.ravel()]
        lines.append(" ".join([str(f)] + numbers))
    path = write(tmp_path, "\n".join(lines + ["[End]"]) + "\n", 3)

    array, _ = veltrane.load_snp(path)
    for loaded, block in zip(array, blocks):
        np.testing.assert_allclose(loaded, renormalised(block, impedances, [50] * 3), rtol=0,
                                   atol=1e-12)
    assert np.linalg.norm(array[0], 2) <= 1 + 1e-12  # passive stays passive
