// The `_manhatan_path` module function: corner points of an axis-aligned polyline through
// waypoints.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/units.hpp"
#include "python/converters.hpp"
#include "python/result_converters.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

using Point = IntegerPair;

// Converts micrometres to integer database units, rounding to the nearest unit with halves rounded
// away from zero.
int64_t scaled(double v) { return std::llround(v * ostra::database_units_per_micrometre); }

}  // namespace

// Takes center1, center2, a start axis, an end axis and waypoints, and returns the corner points
// of a polyline from center1 to center2 that moves along one coordinate at a time. An axis of 0
// means the first coordinate, 1 the second, and a negative value leaves that axis free.
PyObject* manhatan_path_function(PyObject*, PyObject* args) {
    if (PyTuple_GET_SIZE(args) != 5) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 5 arguments.");
        return nullptr;
    }
    const DoublePair first = parse_pair(PyTuple_GET_ITEM(args, 0), "center1", true);
    if (PyErr_Occurred()) return nullptr;
    const DoublePair second = parse_pair(PyTuple_GET_ITEM(args, 1), "center2", true);
    if (PyErr_Occurred()) return nullptr;
    const long long start_axis = PyLong_AsLongLong(PyTuple_GET_ITEM(args, 2));
    if (start_axis == -1 && PyErr_Occurred()) return nullptr;
    const long long end_axis = PyLong_AsLongLong(PyTuple_GET_ITEM(args, 3));
    if (end_axis == -1 && PyErr_Occurred()) return nullptr;
    const Point c1{scaled(first[0]), scaled(first[1])};
    const Point c2{scaled(second[0]), scaled(second[1])};
    // Values above 1 clamp to 1, so any positive axis selects the second coordinate, while
    // negative values pass through unchanged.
    long long a1 = std::min(start_axis, 1LL);
    const long long a2 = std::min(end_axis, 1LL);

    std::vector<Point> targets;
    PyObject* waypoints = PyTuple_GET_ITEM(args, 4);
    // Waypoints are first read as a flat list of numbers, each fixing one coordinate on
    // alternating axes. If that fails, the error is cleared and they are read as a list of points
    // instead.
    std::vector<double> numbers = parse_real_sequence(waypoints, "waypoints", true);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        auto points = parse_point_list(waypoints, "waypoints", true);
        if (PyErr_Occurred()) return nullptr;
        targets = to_integer_points(points, ostra::database_units_per_micrometre);
    } else {
        std::vector<int64_t> values;
        for (double v : numbers) values.push_back(scaled(v));
        // With only the end axis known, the alternation is anchored at c2: values are applied from
        // last to first, starting on axis a2, and the list is then reversed into c1-to-c2 order.
        if (a1 < 0 && a2 >= 0) {
            Point current = c2;
            int axis = int(a2);
            for (auto it = values.rbegin(); it != values.rend(); ++it) {
                current[axis] = *it;
                targets.push_back(current);
                axis = 1 - axis;
            }
            current[axis] = c1[axis];
            targets.push_back(current);
            std::reverse(targets.begin(), targets.end());
        } else {
            // With neither axis given, the start axis is inferred. With no values it is 1 if c1
            // and c2 share the first coordinate, else 0. Otherwise it is 1 if the first value
            // equals c1's second coordinate; e.g. c1=(0,5) with values [5, ...] gives axis 1.
            if (a1 < 0) a1 = values.empty() ? (c1[0] == c2[0] ? 1 : 0) : (values.front() == c1[1] ? 1 : 0);
            Point current = c1;
            int axis = int(a1);
            // Example with c1=(0,0), axis 0 and values [10, 20]: the targets become (10,0) and
            // (10,20), and the closing target takes c2's first coordinate, giving (c2.x, 20).
            for (int64_t v : values) {
                current[axis] = v;
                targets.push_back(current);
                axis = 1 - axis;
            }
            current[axis] = c2[axis];
            targets.push_back(current);
        }
    }

    // Reversed routes are traced from c2 toward c1, so that a2 fixes the first segment. The
    // corners are flipped back at the end.
    const bool reversed = a1 < 0 && a2 >= 0;
    std::vector<Point> corners;
    int axis;
    if (reversed) {
        corners.push_back(c2);
        // The targets are already in c1-to-c2 order, so reversing them gives c2-to-c1 order before
        // c1 is appended.
        std::reverse(targets.begin(), targets.end());
        targets.push_back(c1);
        axis = int(a2);
    } else {
        corners.push_back(c1);
        // The extra target differs from c2 only on axis a2, so the last move into c2 runs along a2
        // over half the remaining distance; e.g. p=(0,0), c2=(10,20), a2=1 gives m=(10,10).
        if (a2 >= 0) {
            const Point p = targets.empty() ? c1 : targets.back();
            Point m = c2;
            m[a2] = ostra::half_sum(p[a2], c2[a2]);
            targets.push_back(m);
        }
        targets.push_back(c2);
        // Without a start axis, the start is axis 1 when the first target shares c1's first
        // coordinate, so that the first move runs along the coordinate that differs.
        axis = a1 >= 0 ? int(a1) : (c1[0] == targets.front()[0] ? 1 : 0);
    }
    Point cur = corners.back();
    // d is the sign of the last move along the current axis, 0 before any move. It detects a
    // target that would double back on the previous segment.
    int d = 0;
    for (const Point& t : targets) {
        const int other = 1 - axis;
        if (t[axis] != cur[axis]) {
            const int s = t[axis] > cur[axis] ? 1 : -1;
            // Continuing in the same direction, or making the first move, lengthens the current
            // segment by moving the last corner rather than adding a new one. The start point
            // itself is never moved.
            if (d + s != 0) {
                cur[axis] = t[axis];
                if (corners.size() == 1) corners.push_back(cur);
                else corners.back() = cur;
                d = s;
            } else if (t[other] != cur[other]) {
                cur[other] = t[other];
                corners.push_back(cur);
                cur[axis] = t[axis];
                corners.push_back(cur);
                d = s;
            } else {
                // A pure reversal along the same line cannot form a corner, so the last corner is
                // moved onto the target and a warning names the replaced corner. A negative return
                // means warnings are set to raise, and the exception propagates.
                char message[128];
                std::snprintf(message, sizeof(message), "Skipped point (%g, %g) from route",
                              ostra::to_micrometres(corners.back()[0]),
                              ostra::to_micrometres(corners.back()[1]));
                if (PyErr_WarnEx(PyExc_RuntimeWarning, message, 2) < 0) return nullptr;
                cur[axis] = t[axis];
                corners.back() = cur;
                // d is recomputed against the corner before the moved one, because the move may
                // have passed it. For example, with the previous corner at 0 and the last at 10, a
                // target of 4 gives d=+1 and a target of -3 gives d=-1.
                const int64_t previous = corners.size() > 1 ? corners[corners.size() - 2][axis] : cur[axis];
                d = (cur[axis] > previous) - (cur[axis] < previous);
            }
        }
        // A move along the other axis always adds a corner, and that axis becomes the current one.
        if (t[other] != cur[other]) {
            d = t[other] > cur[other] ? 1 : -1;
            cur[other] = t[other];
            corners.push_back(cur);
            axis = other;
        }
    }
    if (reversed) std::reverse(corners.begin(), corners.end());
    return points_to_array(corners);
}

const char manhatan_path_doc[] = "_manhatan_path(*args)\n--\n\nInternal use.";

}  // namespace veltrane
