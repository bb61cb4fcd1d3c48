// Geometry of a fibre cross-section item extruded along z without dilation: a box for a
// rectangle, a cylinder (or the difference of two) for a full circle or ellipse, and polyslabs
// of the merged outline (holes cut out) for every other structure.

#include <cmath>
#include <memory>
#include <vector>

#include "core/error_handler.hpp"
#include "geometry/boolean.hpp"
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

// `geometry` (taken over) turned by `rotation` degrees about z, then moved by (x, y, z).
PyObject* turned_and_moved(PyObject* geometry, double rotation, double x, double y, double z) {
    if (!geometry) return nullptr;
    PyRef owned(geometry);
    PyRef turned(fathom_rotated(owned.get(), 2, rotation));
    if (!turned) return nullptr;
    return fathom_translated(turned.get(), x, y, z);
}

PyObject* box(double x, double y, double z, double sx, double sy, double sz) {
    PyRef kwargs(Py_BuildValue("{s(ddd)s(ddd)}", "center", x, y, z, "size", sx, sy, sz));
    if (!kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.box, kwargs.get());
}

// An elliptic cylinder along z with radii (rx, ry) micrometres.
PyObject* cylinder(double x, double y, double z, double rx, double ry, double length) {
    PyRef kwargs(Py_BuildValue("{s(ddd)sdsdsdsIss}", "center", x, y, z, "radius", rx, "length",
                               length, "sidewall_angle", 0.0, "axis", 2u, "reference_plane",
                               "top"));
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

// One geometry alone, several as a group (`geometries` is a list).
PyObject* single_or_group(PyObject* geometries) {
    if (PyList_GET_SIZE(geometries) == 1) return Py_NewRef(PyList_GET_ITEM(geometries, 0));
    PyRef kwargs(Py_BuildValue("{sO}", "geometries", geometries));
    if (!kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.geometry_group, kwargs.get());
}

// Slab bounds are divided rather than multiplied, so that whole micrometres stay exact.
PyObject* poly_slab(const ostra::Ring& ring, ostra::Vector2i limits) {
    const double z0 = static_cast<double>(limits.x()) / 100000.0;
    const double z1 = static_cast<double>(limits.y()) / 100000.0;
    PyRef vertices(vector2i_points_to_array(ring));
    if (!vertices) return nullptr;
    PyRef kwargs(Py_BuildValue("{sisdsss(dd)sdsO}", "axis", 2, "sidewall_angle", 0.0,
                               "reference_plane", "top", "slab_bounds", z0, z1, "dilation", 0.0,
                               "vertices", vertices.get()));
    if (!kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.complex_poly_slab_base, kwargs.get());
}

// A polyslab of the outer ring with the polyslabs of the holes cut out.
PyObject* slab_with_holes(const ostra::Polygon& polygon, ostra::Vector2i limits) {
    PyRef outer(poly_slab(polygon.vertices, limits));
    if (!outer || polygon.holes.empty()) return outer.release();
    PyRef holes(PyList_New(0));
    if (!holes) return nullptr;
    for (const ostra::Ring& ring : polygon.holes) {
        PyRef slab(poly_slab(ring, limits));
        if (!slab || PyList_Append(holes.get(), slab.get()) < 0) return nullptr;
    }
    PyRef cut(single_or_group(holes.get()));
    if (!cut) return nullptr;
    return difference(outer.get(), cut.get());
}

PyObject* outline_geometry(const ostra::Structure& face, ostra::Vector2i limits) {
    ostra::ErrorHandler error;
    std::vector<ostra::Polygon> polygons;
    if (!call_core([&] {
            const ostra::Polygon outline = face.to_polygon(error);
            if (error.level < 2)
                polygons = ostra::boolean_polygons(outline, ostra::Polygon(),
                                                   ostra::BooleanOperation::Union);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    PyRef geometries(PyList_New(0));
    if (!geometries) return nullptr;
    for (const ostra::Polygon& polygon : polygons) {
        PyRef geometry(slab_with_holes(polygon, limits));
        if (!geometry || PyList_Append(geometries.get(), geometry.get()) < 0) return nullptr;
    }
    return single_or_group(geometries.get());
}

}  // namespace

PyObject* extruded_face_fathom_geometry(const std::shared_ptr<ostra::Structure>& face,
                                        ostra::Vector2i limits,
                                        const std::shared_ptr<ostra::Medium>&) {
    if (!face) {
        PyErr_SetString(PyExc_RuntimeError, "Unrecognized structure type.");
        return nullptr;
    }
    const double zc = 0.5 * static_cast<double>(limits.x() + limits.y()) * 1e-5;
    const double length = std::fabs(static_cast<double>(limits.y() - limits.x())) * 1e-5;
    if (face->kind == ostra::StructureKind::Rectangle) {
        const auto& r = static_cast<const ostra::Rectangle&>(*face);
        const double x = r.center.x() * 1e-5, y = r.center.y() * 1e-5;
        const double sx = r.size.x() * 1e-5, sy = r.size.y() * 1e-5;
        if (r.rotation == 0) return box(x, y, zc, sx, sy, length);
        return turned_and_moved(box(0, 0, 0, sx, sy, length), r.rotation, x, y, zc);
    }
    if (face->kind == ostra::StructureKind::Circle) {
        const auto& c = static_cast<const ostra::Circle&>(*face);
        if (c.is_full()) {
            const bool turned = c.rotation != 0;
            const double x = turned ? 0 : c.center.x() * 1e-5;
            const double y = turned ? 0 : c.center.y() * 1e-5;
            const double z = turned ? 0 : zc;
            PyRef shape(cylinder(x, y, z, c.radius.x() * 1e-5, c.radius.y() * 1e-5, length));
            if (!shape) return nullptr;
            if (c.inner_radius.x() > 0 && c.inner_radius.y() > 0) {
                PyRef inner(cylinder(x, y, z, c.inner_radius.x() * 1e-5,
                                     c.inner_radius.y() * 1e-5, length));
                if (!inner) return nullptr;
                shape = PyRef(difference(shape.get(), inner.get()));
                if (!shape) return nullptr;
            }
            if (!turned) return shape.release();
            return turned_and_moved(shape.release(), c.rotation, c.center.x() * 1e-5,
                                    c.center.y() * 1e-5, zc);
        }
    }
    return outline_geometry(*face, limits);
}

}  // namespace veltrane
