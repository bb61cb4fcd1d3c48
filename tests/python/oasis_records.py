"""A small independent coder of OASIS records for the file tests: point lists and the POLYGON
and PATH records that carry them, and a scanner that lists the point-list type of every POLYGON
and PATH record of a file written without compression."""

# Directions of 2-deltas (the first four) and 3-deltas (all eight) and of the octangular form of
# g-deltas, as unit steps.
DIRECTIONS = [(1, 0), (0, 1), (-1, 0), (0, -1), (1, 1), (-1, 1), (-1, -1), (1, -1)]


def unsigned(value):
    assert value >= 0
    out = bytearray()
    while True:
        low = value & 0x7F
        value >>= 7
        out.append(low | (0x80 if value else 0))
        if not value:
            return bytes(out)


def signed(value):
    return unsigned(abs(value) << 1 | (1 if value < 0 else 0))


def direction(dx, dy, allowed):
    """The direction code and magnitude of a step along one of the first `allowed` directions."""
    size = max(abs(dx), abs(dy))
    code = DIRECTIONS.index((dx // size, dy // size))
    assert code < allowed and abs(dx) in (0, size) and abs(dy) in (0, size)
    return code, size


def g_delta(dx, dy):
    if (dx == 0 or dy == 0 or abs(dx) == abs(dy)) and (dx, dy) != (0, 0):
        code, size = direction(dx, dy, 8)
        return unsigned(size << 4 | code << 1)
    return unsigned(abs(dx) << 2 | (2 if dx < 0 else 0) | 1) + signed(dy)


def point_list(kind, points, polygon):
    """Point list of `kind` (0 to 5) for `points`, the first of which is the record's position;
    a polygon's closing edge is implicit (and for kinds 0 and 1 also its last vertex)."""
    steps = [(b[0] - a[0], b[1] - a[1]) for a, b in zip(points, points[1:])]
    if kind <= 1:
        if polygon:
            steps = steps[:-1]
        data = b""
        for i, (dx, dy) in enumerate(steps):
            horizontal = (i % 2 == 0) == (kind == 0)
            assert (dy if horizontal else dx) == 0
            data += signed(dx if horizontal else dy)
    elif kind in (2, 3):
        data = b""
        for dx, dy in steps:
            code, size = direction(dx, dy, 4 if kind == 2 else 8)
            data += unsigned(size << (2 if kind == 2 else 3) | code)
    elif kind == 4:
        data = b"".join(g_delta(dx, dy) for dx, dy in steps)
    else:
        # Each delta is the change of the step from the previous one.
        previous = (0, 0)
        data = b""
        for dx, dy in steps:
            data += g_delta(dx - previous[0], dy - previous[1])
            previous = (dx, dy)
    return unsigned(kind) + unsigned(len(steps)) + data


def polygon_record(layer, datatype, kind, points):
    x, y = points[0]
    return (bytes([21, 0x3B]) + unsigned(layer) + unsigned(datatype)
            + point_list(kind, points, True) + signed(x) + signed(y))


def path_record(layer, datatype, half_width, kind, points):
    """A PATH with flush ends."""
    x, y = points[0]
    return (bytes([22, 0xFB]) + unsigned(layer) + unsigned(datatype) + unsigned(half_width)
            + unsigned(0b0101) + point_list(kind, points, False) + signed(x) + signed(y))


class _Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def byte(self):
        self.at += 1
        return self.data[self.at - 1]

    def unsigned(self):
        value, shift = 0, 0
        while True:
            b = self.byte()
            value |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return value

    def string(self):
        size = self.unsigned()
        self.at += size

    def real(self, kind):
        if kind <= 3:
            self.unsigned()
        elif kind <= 5:
            self.unsigned()
            self.unsigned()
        else:
            self.at += 4 if kind == 6 else 8

    def g_delta(self):
        if self.unsigned() & 1:
            self.unsigned()

    def point_list(self):
        kind, count = self.unsigned(), self.unsigned()
        for _ in range(count):
            self.unsigned() if kind <= 3 else self.g_delta()
        return kind

    def repetition(self):
        kind = self.unsigned()
        if kind == 1:
            counts = 4
        elif kind in (2, 3):
            counts = 2
        elif kind in (4, 6):
            counts = self.unsigned() + 1
        elif kind in (5, 7):
            counts = self.unsigned() + 2
        else:
            counts = 0
        for _ in range(counts):
            self.unsigned()
        if kind == 8:
            self.unsigned(), self.unsigned(), self.g_delta(), self.g_delta()
        elif kind == 9:
            self.unsigned(), self.g_delta()
        elif kind in (10, 11):
            n = self.unsigned()
            if kind == 11:
                self.unsigned()
            for _ in range(n + 1):
                self.g_delta()


def point_list_types(data):
    """[(record name, point-list type)] of the POLYGON and PATH records of an OASIS file written
    without compression, in file order. Other records are skipped; a record it cannot skip
    fails."""
    r = _Reader(data)
    assert data.startswith(b"%SEMI-OASIS\r\n")
    r.at = 13
    found = []
    while True:
        record = r.unsigned()
        if record in (0, 15, 16, 29):
            continue
        if record == 1:
            r.string()
            r.real(r.unsigned())
            if r.unsigned() == 0:
                for _ in range(12):
                    r.unsigned()
        elif record == 2:
            return found
        elif record in (3, 5, 7, 9):
            r.string()
        elif record in (4, 6, 8, 10):
            r.string()
            r.unsigned()
        elif record in (11, 12):
            r.string()
            for _ in range(2):
                interval = r.unsigned()
                for _ in range(2 if interval == 4 else 1 if interval else 0):
                    r.unsigned()
        elif record == 13:
            r.unsigned()
        elif record == 14:
            r.string()
        elif record == 20:
            info = r.byte()
            for bit in (0x01, 0x02, 0x40, 0x20, 0x10, 0x08):
                if info & bit:
                    r.unsigned()
            if info & 0x04:
                r.repetition()
        elif record in (21, 22):
            info = r.byte()
            for bit in (0x01, 0x02):
                if info & bit:
                    r.unsigned()
            if record == 22 and info & 0x40:
                r.unsigned()
            if record == 22 and info & 0x80:
                scheme = r.unsigned()
                for part in (scheme >> 2 & 3, scheme & 3):
                    if part == 3:
                        r.unsigned()
            kind = r.point_list() if info & 0x20 else None
            for bit in (0x10, 0x08):
                if info & bit:
                    r.unsigned()
            if info & 0x04:
                r.repetition()
            found.append(("POLYGON" if record == 21 else "PATH", kind))
        elif record == 28:
            info = r.byte()
            if info & 0x04:
                r.unsigned() if info & 0x02 else r.string()
            if not info & 0x08:
                count = info >> 4
                for _ in range(r.unsigned() if count == 15 else count):
                    kind = r.unsigned()
                    if kind <= 7:
                        r.real(kind)
                    elif kind in (10, 11, 12):
                        r.string()
                    else:
                        r.unsigned()
        else:
            raise AssertionError(f"record {record} at byte {r.at} is not skipped here")
