// Port.to_fathom_impedance_calculator: the voltage and current integrals of an electrical port's
// specification, placed on the port's axis-aligned plane.

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "core/units.hpp"
#include "geometry/polygon.hpp"
#include "python/component_arguments.hpp"
#include "python/converters.hpp"
#include "python/fathom_module.hpp"
#include "python/method_cast.hpp"
#include "python/port_fathom.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "technology/port_spec.hpp"

namespace veltrane {

namespace {

using ostra::Vector2i;

// The plane of a port seen from a path point (u, z): u across the port, positive to the left of
// the input direction, and z vertical, both in database units.
struct PathFrame {
    int axis = 0;              // the plane's normal: 0 x, 1 y
    char direction = '+';      // of the input along the normal
    double scale = 1.0;        // f: across coordinate per unit of u, signed
    double across = 0.0;       // c: the port centre across the normal
    double along = 0.0;        // a: the port centre along the normal

    explicit PathFrame(const ostra::AxisAlignedProperties& view)
        : axis(static_cast<int>(view.axis)), direction(view.direction) {
        const double tilt = 1.0 / std::cos(view.theta * std::numbers::pi / 180.0);
        const bool same_sense = (axis == 0) == (direction == '+');
        scale = same_sense ? tilt : -tilt;
        across = static_cast<double>(view.center[1 - axis]);
        along = static_cast<double>(view.center[axis]);
    }

    // The global across coordinate of u, in database units.
    double place(double u) const { return across + u * scale; }

    // (x, y, z) in micrometres from the coordinates along the normal, across it and vertical.
    PyObject* triple(double a, double c, double z) const {
        using ostra::to_micrometres;
        a = to_micrometres(a);
        c = to_micrometres(c);
        return axis == 0 ? Py_BuildValue("(ddd)", a, c, to_micrometres(z))
                         : Py_BuildValue("(ddd)", c, a, to_micrometres(z));
    }
};

struct PathBox {
    int64_t umin, umax, zmin, zmax;

    explicit PathBox(const std::vector<Vector2i>& points)
        : umin(points[0].x()), umax(points[0].x()), zmin(points[0].y()), zmax(points[0].y()) {
        for (const Vector2i& p : points) {
            umin = std::min(umin, p.x());
            umax = std::max(umax, p.x());
            zmin = std::min(zmin, p.y());
            zmax = std::max(zmax, p.y());
        }
    }
};

// `center` and `size` of an integral over the path's bounding box, as keyword items.
bool add_box(PyObject* kwargs, const PathFrame& frame, const PathBox& box) {
    const double middle = frame.place(ostra::half_sum_double(box.umin, box.umax));
    const double width = ostra::span_double(box.umin, box.umax) * std::fabs(frame.scale);
    const double height = ostra::half_sum_double(box.zmin, box.zmax);
    PyRef center(frame.triple(frame.along, middle, height));
    PyRef size(frame.triple(0.0, width, ostra::span_double(box.zmin, box.zmax)));
    return center && size && PyDict_SetItemString(kwargs, "center", center.get()) == 0 &&
           PyDict_SetItemString(kwargs, "size", size.get()) == 0;
}

// `axis`, `position` and `vertices` of a polyline integral in the port plane; the vertices are
// closed into a ring when asked and the path does not end where it starts.
bool add_polyline(PyObject* kwargs, const PathFrame& frame, const std::vector<Vector2i>& points,
                  bool close) {
    std::vector<DoublePair> vertices;
    vertices.reserve(points.size() + 1);
    for (const Vector2i& p : points) {
        vertices.push_back({ostra::to_micrometres(frame.place(static_cast<double>(p.x()))),
                            ostra::to_micrometres(p.y())});
    }
    if (close && points.front() != points.back()) vertices.push_back(vertices.front());
    PyRef array(double_points_to_array(vertices));
    PyRef axis(PyLong_FromLong(frame.axis));
    PyRef position(PyFloat_FromDouble(ostra::to_micrometres(frame.along)));
    return array && axis && position && PyDict_SetItemString(kwargs, "axis", axis.get()) == 0 &&
           PyDict_SetItemString(kwargs, "position", position.get()) == 0 &&
           PyDict_SetItemString(kwargs, "vertices", array.get()) == 0;
}

// The voltage integral of a path of at least 2 points: along a straight axis-aligned segment
// when its box is flat, else along the polyline.
PyObject* voltage_integral(const PathFrame& frame, const std::vector<Vector2i>& path,
                           PyObject* extrapolate, PyObject* snap) {
    const PathBox box(path);
    PyRef kwargs(PyDict_New());
    if (!kwargs) return nullptr;
    if (box.umin == box.umax || box.zmin == box.zmax) {
        // The integral runs from the first point's end of the segment to the other end.
        const int64_t umid = ostra::half_sum(box.umin, box.umax);
        const int64_t zmid = ostra::half_sum(box.zmin, box.zmax);
        const bool starts_low =
            path[0].x() < umid || (path[0].x() == umid && path[0].y() < zmid);
        const char* sign = (frame.scale > 0) == starts_low ? "+" : "-";
        PyRef sign_text(PyUnicode_FromString(sign));
        if (!sign_text || !add_box(kwargs.get(), frame, box) ||
            PyDict_SetItemString(kwargs.get(), "sign", sign_text.get()) < 0 ||
            PyDict_SetItemString(kwargs.get(), "extrapolate_to_endpoints", extrapolate) < 0 ||
            PyDict_SetItemString(kwargs.get(), "snap_path_to_grid", snap) < 0)
            return nullptr;
        return fathom_call(fathom_module, fathom_module.axis_aligned_voltage_integral,
                           kwargs.get());
    }
    if (!add_polyline(kwargs.get(), frame, path, false)) return nullptr;
    return fathom_call(fathom_module, fathom_module.custom_2d_voltage_integral, kwargs.get());
}

// The current integral of a path of at least 3 points: around an axis-aligned box when the path
// runs round its bounding rectangle, else around the closed polygon.
PyObject* current_integral(const PathFrame& frame, const std::vector<Vector2i>& path,
                           PyObject* snap) {
    const PathBox box(path);
    PyRef kwargs(PyDict_New());
    if (!kwargs) return nullptr;
    const ostra::SignedArea area = ostra::polygon_signed_area(path);
    const unsigned __int128 box_area =
        static_cast<unsigned __int128>(box.umax - box.umin) *
        static_cast<unsigned __int128>(box.zmax - box.zmin);
    if (area.magnitude == box_area) {
        // Counter-clockwise in (u, z) circulates about the input direction.
        const bool counter_clockwise = !area.negative && area.magnitude > 0;
        const char* sign = (frame.direction == '+') == counter_clockwise ? "+" : "-";
        PyRef sign_text(PyUnicode_FromString(sign));
        if (!sign_text || !add_box(kwargs.get(), frame, box) ||
            PyDict_SetItemString(kwargs.get(), "sign", sign_text.get()) < 0 ||
            PyDict_SetItemString(kwargs.get(), "snap_contour_to_grid", snap) < 0)
            return nullptr;
        return fathom_call(fathom_module, fathom_module.axis_aligned_current_integral,
                           kwargs.get());
    }
    if (!add_polyline(kwargs.get(), frame, path, true)) return nullptr;
    return fathom_call(fathom_module, fathom_module.custom_2d_current_integral, kwargs.get());
}

}  // namespace

PyObject* port_to_fathom_impedance_calculator(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::shared_ptr<ostra::Port> port = planar_port_from_python(self);
    if (!port) return nullptr;
    if (!port->spec->is_electrical()) {
        PyErr_SetString(PyExc_TypeError,
                        "Only electrical ports can export an impedance calculator.");
        return nullptr;
    }
    static const char* keywords[] = {"extrapolate_to_endpoints", "snap_to_grid", nullptr};
    PyObject* extrapolate = Py_True;
    PyObject* snap = Py_True;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:to_fathom_impedance_calculator",
                                     const_cast<char**>(keywords), &extrapolate, &snap))
        return nullptr;

    // An inverted port uses its specification mirrored, paths included, as its waveguide does
    // (ElectricalSpec::mirrored is what PortSpec::inverted applies to them).
    std::shared_ptr<ostra::ElectricalSpec> electrical = port->spec->electrical_spec;
    if (port->inverted && !port->spec->symmetric()) {
        electrical = ostra::ElectricalSpec::mirrored(*electrical);
    }
    const std::vector<Vector2i>& voltage_path = electrical->voltage_path;
    const std::vector<Vector2i>& current_path = electrical->current_path;
    const PathFrame frame(port->axis_aligned_properties());

    PyRef voltage;
    if (voltage_path.size() >= 2) {
        voltage = PyRef(voltage_integral(frame, voltage_path, extrapolate, snap));
        if (!voltage) return nullptr;
    } else {
        if (current_path.size() < 3) {
            PyErr_SetString(PyExc_RuntimeError,
                            "At least one of 'voltage_path' or 'current_path' must be specified "
                            "in the electrical PortSpec to export an impedance calculator. Fully "
                            "automatic impedance calculation will be available in a future "
                            "release.");
            return nullptr;
        }
        if (voltage_path.size() == 1 &&
            PyErr_WarnEx(PyExc_RuntimeWarning,
                         "Voltage integral path must have at least 2 vertices to be valid.",
                         1) < 0)
            return nullptr;
        voltage = PyRef::borrow(Py_None);
    }

    PyRef current;
    if (current_path.size() >= 3) {
        current = PyRef(current_integral(frame, current_path, snap));
        if (!current) return nullptr;
    } else {
        if (!current_path.empty() &&
            PyErr_WarnEx(PyExc_RuntimeWarning,
                         "Current integral path must have at least 3 vertices to be valid.",
                         1) < 0)
            return nullptr;
        current = PyRef::borrow(Py_None);
    }

    PyRef call_kwargs(Py_BuildValue("{sOsO}", "voltage_integral", voltage.get(),
                                    "current_integral", current.get()));
    if (!call_kwargs) return nullptr;
    PyRef calculator(
        fathom_call(fathom_module, fathom_module.impedance_calculator, call_kwargs.get()));
    if (!calculator || PyErr_Occurred()) return nullptr;
    return calculator.release();
}

}  // namespace veltrane
