// Geometry of a fibre cross-section item extruded along z: a box for a rectangle, a cylinder
// (or a ring of two) for a full circle or ellipse, a polyslab of the outline otherwise.

#include <cmath>
#include <memory>

#include "core/error_handler.hpp"
#include "geometry/circle.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "python/component_arguments.hpp"
#include "python/fathom_module.hpp"
#include "python/port3d_fathom.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"

namespace veltrane {

namespace {

// A shape made at the origin, turned by `rotation` degrees about z and moved to `center`.
PyObject* placed(PyObject* geometry, double rotation, double x, double y, double z) {
    if (!geometry) return nullptr;
    PyRef owned(geometry);
    PyRef turned(fathom_rotated(owned.get(), 2, rotation));
    if (!turned) return nullptr;
    return fathom_translated(turned.get(), x, y, z);
}

PyObject* box(double sx, double sy, double sz) {
    PyRef kwargs(Py_BuildValue("{s(ddd)s(ddd)}", "center", 0.0, 0.0, 0.0, "size", sx, sy, sz));
    if (!kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.box, kwargs.get());
}

// An elliptic cylinder along z at the origin with radii (rx, ry) micrometres.
PyObject* cylinder(double rx, double ry, double length) {
    PyRef kwargs(Py_BuildValue("{s(ddd)sdsdsdsIss}", "center", 0.0, 0.0, 0.0, "radius", rx,
                               "length", length, "sidewall_angle", 0.0, "axis", 2u,
                               "reference_plane", "top"));
    if (!kwargs) return nullptr;
    PyRef round(fathom_call(fathom_module, fathom_module.cylinder, kwargs.get()));
    if (!round) return nullptr;
    return fathom_scaled(round.get(), 1.0, ry / rx, 1.0);
}

PyObject* difference(PyObject* a, PyObject* b) {
    PyRef kwargs(Py_BuildValue("{sOsOss}", "geometry_a", a, "geometry_b", b, "operation",
                               "difference"));
    if (!kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.clip_operation, kwargs.get());
}

PyObject* poly_slab(const ostra::Ring& ring, double z0, double z1) {
    PyRef vertices(vector2i_points_to_array(ring));
    if (!vertices) return nullptr;
    PyRef kwargs(Py_BuildValue("{sisdsss(dd)sdsO}", "axis", 2, "sidewall_angle", 0.0,
                               "reference_plane", "top", "slab_bounds", z0, z1, "dilation", 0.0,
                               "vertices", vertices.get()));
    if (!kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.complex_poly_slab_base, kwargs.get());
}

}  // namespace

PyObject* extruded_face_fathom_geometry(const std::shared_ptr<ostra::Structure>& face,
                                        ostra::Vector2i limits,
                                        const std::shared_ptr<ostra::Medium>&) {
    if (!face) {
        PyErr_SetString(PyExc_RuntimeError, "Unrecognized structure type.");
        return nullptr;
    }
    const double z0 = limits.x() * 1e-5;
    const double z1 = limits.y() * 1e-5;
    const double zc = 0.5 * (z0 + z1);
    const double length = std::fabs(z1 - z0);
    if (face->kind == ostra::StructureKind::Rectangle) {
        const auto& r = static_cast<const ostra::Rectangle&>(*face);
        return placed(box(r.size.x() * 1e-5, r.size.y() * 1e-5, length), r.rotation,
                      r.center.x() * 1e-5, r.center.y() * 1e-5, zc);
    }
    if (face->kind == ostra::StructureKind::Circle) {
        const auto& c = static_cast<const ostra::Circle&>(*face);
        if (c.is_full() && c.radius.x() > 0 && c.radius.y() > 0) {
            PyRef outer(cylinder(c.radius.x() * 1e-5, c.radius.y() * 1e-5, length));
            if (!outer) return nullptr;
            PyRef shape = std::move(outer);
            if (c.inner_radius.x() > 0 && c.inner_radius.y() > 0) {
                PyRef inner(cylinder(c.inner_radius.x() * 1e-5, c.inner_radius.y() * 1e-5, length));
                if (!inner) return nullptr;
                shape = PyRef(difference(shape.get(), inner.get()));
                if (!shape) return nullptr;
            }
            return placed(shape.release(), c.rotation, c.center.x() * 1e-5, c.center.y() * 1e-5,
                          zc);
        }
    }
    ostra::ErrorHandler error;
    ostra::Polygon polygon;
    if (!call_core([&] { polygon = face->to_polygon(error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    PyRef outer(poly_slab(polygon.vertices, z0, z1));
    if (!outer) return nullptr;
    for (const ostra::Ring& hole : polygon.holes) {
        PyRef slab(poly_slab(hole, z0, z1));
        if (!slab) return nullptr;
        outer = PyRef(difference(outer.get(), slab.get()));
        if (!outer) return nullptr;
    }
    return outer.release();
}

}  // namespace veltrane
