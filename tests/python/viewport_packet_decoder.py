"""A reader of the viewer packets, written from their byte layouts, for the tests.

Every decoder checks the framing and the exact size of what it reads and decodes every string
strictly as UTF-8, so a malformed packet fails an assertion here.
"""

import struct

import numpy as np

ASSET_SECTIONS = [1, 4, 6, 10]


def decode_packet(data, kind):
    """Header and section payloads of a viewer packet, checking the framing."""
    assert data[:4] == b"VTLV"
    version, zero, got_kind, variant, count, generation, total = struct.unpack_from(
        "<BBBBIQQ", data, 4
    )
    assert (version, zero, got_kind) == (1, 0, kind)
    assert total == len(data)
    offset = 28 + 24 * count
    sections = []
    for k in range(count):
        section_id, reserved, start, size = struct.unpack_from("<IIQQ", data, 28 + 24 * k)
        assert reserved == 0 and start == offset
        sections.append((section_id, data[start : start + size]))
        offset += size
    assert offset == total
    return {"variant": variant, "generation": generation, "sections": sections}


class Reader:
    """Sequential little-endian reads that must end exactly at the end of the payload."""

    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt, count=None):
        if count is None:
            values = struct.unpack_from("<" + fmt, self.data, self.at)
            self.at += struct.calcsize("<" + fmt)
            return values
        dtype = np.dtype(fmt).newbyteorder("<")
        array = np.frombuffer(self.data, dtype, count, self.at)
        self.at += array.nbytes
        return array

    def records(self, fmt, count):
        size = struct.calcsize("<" + fmt)
        rows = [struct.unpack_from("<" + fmt, self.data, self.at + size * k) for k in range(count)]
        self.at += size * count
        return rows

    def end(self):
        assert self.at == len(self.data), (self.at, len(self.data))


def decode_asset_geometry(section):
    r = Reader(section)
    slots, t, e = r.take("III")
    triangle_ranges = r.take("u4", 2 * slots).reshape(slots, 2)
    edge_ranges = r.take("u4", 2 * slots).reshape(slots, 2)
    records = r.records("dd4ff3f", slots)
    triangle_vertices = r.take("f4", 2 * t).reshape(t, 2)
    triangle_colours = r.take("f4", 3 * t).reshape(t, 3)
    edge_vertices = r.take("f4", 2 * e).reshape(e, 2)
    edge_colours = r.take("f4", 3 * e).reshape(e, 3)
    (run_total,) = r.take("I")
    run_counts = r.take("u4", slots)
    runs = r.take("u4", 4 * run_total).reshape(run_total, 4)
    r.end()
    assert len(section) == 16 + 68 * slots + 16 * run_total + 20 * (t + e)
    assert int(run_counts.sum()) == run_total
    slot_list = []
    first_run = 0
    for s in range(slots):
        x, y, x0, y0, x1, y1, half, red, green, blue = records[s]
        assert half == 0.5
        slot_runs = runs[first_run : first_run + run_counts[s]]
        first_run += run_counts[s]
        (tf, tc), (ef, ec) = triangle_ranges[s], edge_ranges[s]
        assert int(slot_runs[:, 2].sum()) == tc and int(slot_runs[:, 3].sum()) == ec
        slot_list.append(
            {
                "anchor": (x, y),
                "bounds": (x0, y0, x1, y1),
                "colour": (red, green, blue),
                "triangles": triangle_vertices[tf : tf + tc],
                "triangle_colours": triangle_colours[tf : tf + tc],
                "edges": edge_vertices[ef : ef + ec],
                "edge_colours": edge_colours[ef : ef + ec],
                "runs": [tuple(int(v) for v in run) for run in slot_runs],
            }
        )
    # Slots tile the vertex blocks in order.
    for ranges, total in ((triangle_ranges, t), (edge_ranges, e)):
        starts = np.concatenate([[0], np.cumsum(ranges[:, 1], dtype=np.int64)])
        assert np.array_equal(ranges[:, 0], starts[:-1]) and starts[-1] == total
    return slot_list


def decode_overlay(section):
    r = Reader(section)
    head = r.take("12I")
    cells, labels, ports, connections = head[:4]
    assert head[4:8] == (32, 64, 80, 96) and head[10:] == (0, 0)
    string_count, string_bytes = head[8:10]
    cell_rows = r.records("8I", cells)
    label_rows = r.records("4I4d2IQ", labels)
    port_rows = r.records("4I8d", ports)
    connection_rows = r.records("8I8d", connections)
    directory = r.records("II", string_count)
    blob = r.data[r.at :]
    assert len(blob) == string_bytes
    r.at += string_bytes
    r.end()
    assert len(section) == (48 + 32 * cells + 64 * labels + 80 * ports + 96 * connections
                            + 8 * string_count + string_bytes)  # fmt: skip
    strings, expected = [], 0
    for offset, length in directory:
        assert offset == expected
        strings.append(blob[offset : offset + length].decode("utf-8", "strict"))
        expected += length
    assert expected == string_bytes
    assert len(set(strings)) == len(strings)  # each text once
    for row in label_rows:
        assert row[3] in (0, 1) and row[9] == 0
    for row in connection_rows:
        assert row[5:8] == (0, 0, 0)
    return {
        "strings": strings,
        "cells": [
            {"name": strings[c[0]], "labels": (c[1], c[2]), "ports": (c[3], c[4]),
             "connections": (c[5], c[6]), "slot": c[7]}
            for c in cell_rows
        ],
        "labels": [
            {"cell": l[0], "layer": l[1], "text": strings[l[2]], "x_reflection": bool(l[3]),
             "origin": l[4:6], "rotation": l[6], "scaling": l[7], "anchor": l[8],
             "source": l[10]}
            for l in label_rows
        ],
        "ports": [
            {"cell": p[0], "name": strings[p[1]], "kind": p[2], "flags": p[3], "center": p[4:7],
             "input_vector": p[7:10], "width": p[10], "bend_radius": p[11]}
            for p in port_rows
        ],
        "connections": [
            {"cell": c[0], "definition_id": c[1], "names": (strings[c[2]], strings[c[3]]),
             "coincident": c[4], "ends": (c[8:12], c[12:16])}
            for c in connection_rows
        ],
    }  # fmt: skip


def decode_atlas(section, cell_count):
    r = Reader(section)
    head = r.take("10I")
    cells, placements, instances = head[:3]
    assert cells == cell_count
    assert head[3:] == (72, 112, 16, 4096, 65536, 4096, 65536)
    recipes = r.records("4d6IQfI", cells)
    placement_rows = r.records("8I10d", placements)
    offsets = r.take("f8", 2 * instances).reshape(instances, 2)
    r.end()
    assert len(section) == 40 + 72 * cells + 112 * placements + 16 * instances
    expected_first = 0
    for row in recipes:
        assert row[12] == 0
        assert row[8] == expected_first  # recipes list their placements in cell order
        expected_first += row[9]
    assert expected_first == placements
    first_instance = 0
    for row in placement_rows:
        assert row[3] == first_instance
        first_instance += row[4]
    assert first_instance == instances
    return {
        "recipes": [
            {"bounds": r_[0:4], "slot": r_[4], "layer": (r_[5], r_[6]), "flags": r_[7],
             "first_placement": r_[8], "placement_count": r_[9], "records": r_[10],
             "fill": r_[11]}
            for r_ in recipes
        ],
        "placements": [
            {"child": p[0], "kind": p[1], "flags": p[2], "first_instance": p[3],
             "instances": p[4], "offset_count": p[5], "columns": p[6], "rows": p[7],
             "matrix": p[8:12], "translation": p[12:14], "column_step": p[14:16],
             "row_step": p[16:18]}
            for p in placement_rows
        ],
        "offsets": offsets,
    }  # fmt: skip


def decode_nonresident(section):
    r = Reader(section)
    cells, runs, edges, cell_size, run_size, edge_size, edge_limit, byte_limit = r.take("8I")
    assert (cell_size, run_size, edge_size) == (40, 24, 16)
    assert (edge_limit, byte_limit) == (1 << 16, 1 << 23)
    cell_rows = r.records("6Idd", cells)
    run_rows = r.records("6I", runs)
    segments = r.take("f4", 4 * edges).reshape(edges, 4)
    r.end()
    assert len(section) == 32 + 40 * cells + 24 * runs + 16 * edges <= 1 << 23
    next_run = next_edge = 0
    for row in cell_rows:
        assert row[1] == 1 and row[2] == next_run and row[4] == next_edge
        cell_runs = run_rows[row[2] : row[2] + row[3]]
        assert sum(run[3] for run in cell_runs) == row[5] <= 1 << 16
        for run in cell_runs:
            assert run[2] == next_edge and run[5] == 0 and run[4] >> 24 == 0
            next_edge += run[3]
        next_run += row[3]
    assert (next_run, next_edge) == (runs, edges)
    return {
        "cells": [
            {"cell": c[0], "runs": run_rows[c[2] : c[2] + c[3]], "anchor": c[6:8],
             "edges": segments[c[4] : c[4] + c[5]]}
            for c in cell_rows
        ],
        "runs": run_rows,
    }  # fmt: skip


def decode_assets(data):
    """The four sections of an asset packet, each checked against its exact size."""
    packet = decode_packet(data, 1)
    assert packet["variant"] == 0
    assert [section_id for section_id, _ in packet["sections"]] == ASSET_SECTIONS
    payloads = dict(packet["sections"])
    overlay = decode_overlay(payloads[4])
    return {
        "generation": packet["generation"],
        "slots": decode_asset_geometry(payloads[1]),
        "overlay": overlay,
        "atlas": decode_atlas(payloads[6], len(overlay["cells"])),
        "nonresident": decode_nonresident(payloads[10]),
    }


def decode_raster(data):
    """The raster section's header fields and its image (rows from the bottom, RGBA)."""
    packet = decode_packet(data, 3)
    assert packet["variant"] == 0
    [(section_id, section)] = packet["sections"]
    assert section_id == 11
    fields = struct.unpack_from("<4d10IQ", section, 0)
    raster = dict(
        zip(
            ["x0", "y0", "x1", "y1", "width", "height", "stride", "one_a", "one_b", "one_c",
             "content_width", "content_height", "mode", "status", "work"],
            fields,
        )
    )  # fmt: skip
    raster["generation"] = packet["generation"]
    assert raster["stride"] == 4 * raster["width"]
    assert (raster["one_a"], raster["one_b"], raster["one_c"]) == (1, 1, 1)
    assert (raster["width"], raster["height"]) == (
        raster["content_width"] + 2, raster["content_height"] + 2,
    )  # fmt: skip
    if raster["status"] == 1:
        assert len(section) == 80 + raster["height"] * raster["stride"]
        raster["image"] = np.frombuffer(section, np.uint8, offset=80).reshape(
            raster["height"], raster["width"], 4
        )
    else:
        assert len(section) == 80
    return raster
