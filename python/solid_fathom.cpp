// Solids as simulation-package geometry: boxes, cylinders and polyslabs for prisms where the face
// allows it, lofted triangle meshes otherwise, clip operations and groups for constructive solids.

#include "python/solid_fathom.hpp"

#include <cmath>
#include <vector>

#include "core/config_data.hpp"
#include "core/units.hpp"
#include "geometry/boolean.hpp"
#include "geometry/circle.hpp"
#include "geometry/offset.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "python/fathom_base_model.hpp"
#include "python/fathom_module.hpp"
#include "python/numpy_api.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "solid/constructive_solid.hpp"
#include "solid/extruded.hpp"
#include "solid/loft.hpp"

namespace veltrane {

namespace {

using ostra::BooleanOperation;

// Takes over the reference in `kwargs`, which callers build inline with Py_BuildValue. A null from
// a failed build therefore returns null with its Python error still set. The dict is released
// after the call whatever the call returns.
PyObject* call_with(PyObject* callable, PyObject* kwargs) {
    if (!kwargs) return nullptr;
    PyRef owned(kwargs);
    return fathom_call(fathom_module, callable, owned.get());
}

// The list is borrowed here; the "O" format adds the dict's own reference to it.
PyObject* group_of(PyObject* list) {
    return call_with(fathom_module.geometry_group, Py_BuildValue("{sO}", "geometries", list));
}

// Geometry of an operand set: the member alone, or a group of all members.
PyObject* operand_set_fathom_geometry(const ostra::Structure3DSet& set) {
    // A single member is returned unwrapped. An empty set still takes the loop and becomes a group
    // of no geometries.
    if (set.size() == 1) return structure3d_to_fathom(*set.begin());
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& solid : set) {
        PyRef geometry(structure3d_to_fathom(solid));
        // On any failure the partial list is released by its PyRef and the error of the conversion
        // or the append stands.
        if (!geometry || PyList_Append(list.get(), geometry.get()) < 0) return nullptr;
    }
    return group_of(list.get());
}

PyObject* constructive_solid_fathom_geometry(const ostra::ConstructiveSolid& solid) {
    ostra::ErrorHandler error;
    // `is_empty` reports through `error`, so that status must be turned into a Python error before
    // its result is used.
    const bool empty = solid.is_empty(error);
    if (status_to_python_error(error)) return nullptr;
    if (empty) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Empty ConstructiveSolid cannot be converted to a Fathom geometry.");
        return nullptr;
    }
    // One clip operation is built only for a non-union with members on both sides. Unions and
    // operations with an empty side fall through to the grouping below.
    const bool both = !solid.operand1.empty() && !solid.operand2.empty();
    if (solid.operation != BooleanOperation::Union && both) {
        // Reached only for a non-union, so every operation other than intersection and difference
        // is named "symmetric_difference".
        const char* name = solid.operation == BooleanOperation::Intersection ? "intersection"
                           : solid.operation == BooleanOperation::Difference ? "difference"
                                                                               : "symmetric_difference";
        PyRef a(operand_set_fathom_geometry(solid.operand1));
        if (!a) return nullptr;
        PyRef b(operand_set_fathom_geometry(solid.operand2));
        if (!b) return nullptr;
        return call_with(fathom_module.clip_operation,
                         Py_BuildValue("{sssOsO}", "operation", name, "geometry_a", a.get(),
                                       "geometry_b", b.get()));
    }
    if (both) {
        // A union with both sides filled merges them into one set, so a member held by both
        // appears only once in the group.
        ostra::Structure3DSet all = solid.operand1;
        all.insert(solid.operand2.begin(), solid.operand2.end());
        return operand_set_fathom_geometry(all);
    }
    // Here at most one side has members, and operand1 is used unless it is empty.
    return operand_set_fathom_geometry(solid.operand1.empty() ? solid.operand2 : solid.operand1);
}

// Builds a circular cylinder of radius `r1`, then stretches it along the face's second coordinate
// to reach `r2`. With axis 2, r1 = 2 and r2 = 3, the scale is (1, 1, 1.5). The sidewall angle is
// measured from the top reference plane, as for the polyslabs.
PyObject* fathom_cylinder(const double center[3], double r1, double r2, int axis, double length,
                          double angle) {
    PyRef cylinder(call_with(fathom_module.cylinder,
                             Py_BuildValue("{s(ddd)sdsdsdsIss}", "center", center[0], center[1],
                                           center[2], "radius", r1, "length", length,
                                           "sidewall_angle", angle, "axis",
                                           static_cast<unsigned>(axis), "reference_plane", "top")));
    if (!cylinder) return nullptr;
    double scale[3] = {1.0, 1.0, 1.0};
    // For axis a the face coordinates are (a + 1) % 3 and (a + 2) % 3, as in
    // `extruded_fathom_geometry`. The second of these takes the radius ratio: for a = 0 that is z.
    scale[(axis + 2) % 3] = r2 / r1;
    return fathom_scaled(cylinder.get(), scale[0], scale[1], scale[2]);
}

// An N×2 float64 array of the ring's vertices in micrometres, passed with the slab bounds,
// dilation and sidewall angle. Holes call this with dilation and angle negated.
PyObject* fathom_poly_slab(const ostra::Ring& ring, int axis, int64_t z0, int64_t z1,
                           int64_t dilation, double angle) {
    npy_intp dims[2] = {static_cast<npy_intp>(ring.size()), 2};
    PyRef vertices(PyArray_SimpleNew(2, dims, NPY_FLOAT64));
    if (!vertices) return array_creation_error();
    auto* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(vertices.get())));
    for (const ostra::Vector2i& p : ring) {
        *data++ = ostra::to_micrometres(p[0]);
        *data++ = ostra::to_micrometres(p[1]);
    }
    return call_with(
        fathom_module.complex_poly_slab_base,
        Py_BuildValue("{sisdsss(dd)sdsO}", "axis", axis, "sidewall_angle", angle, "reference_plane",
                      "top", "slab_bounds", ostra::to_micrometres(z0), ostra::to_micrometres(z1),
                      "dilation", ostra::to_micrometres(dilation), "vertices", vertices.get()));
}

// (p, q, r) of a mesh made in face coordinates into simulation coordinates.
void permute_by_axis(ostra::Polyhedron& mesh, int axis) {
    // Axis 2 leaves vertices unchanged. For axis 0, (p, q, r) becomes (r, p, q), so (1, 2, 3)
    // turns into (3, 1, 2) and the height runs along x. For axis 1, (p, q, r) becomes (p, r, q).
    for (ostra::Vector3i& v : mesh.vertices) {
        if (axis == 0)
            v = ostra::Vector3i(v[2], v[0], v[1]);
        else if (axis == 1)
            v = ostra::Vector3i(v[0], v[2], v[1]);
    }
}

void swap_planar_coordinates(ostra::Polygon& polygon, ostra::ErrorHandler& error) {
    // Used only for axis 1, before slabs or lofts are built. Callers check `error` right after.
    polygon.transform(ostra::Vector2i(0, 0), 90.0, 1.0, true, error);
}

// Lofted meshes of one polygon between its offsets at the two limits, appended to `list`.
// False with a Python error set when the loft gives nothing (or a mesh conversion fails).
bool loft_polygon(const ostra::Polygon& polygon, const ostra::Extruded& solid,
                  const std::shared_ptr<ostra::Medium>& medium, PyObject* list) {
    // The bottom ring tree is the polygon offset by d0 and the top one the polygon offset by d1.
    // Both are triangulated and lofted between z0 and z1 with the dilation change d1 − d0.
    const int64_t d0 = solid.dilations[0], d1 = solid.dilations[1];
    const int64_t z0 = solid.limits[0], z1 = solid.limits[1];
    ostra::RingNode lower = ostra::build_ring_tree(ostra::offset_polygons({polygon}, d0, false));
    ostra::RingNode upper = ostra::build_ring_tree(ostra::offset_polygons({polygon}, d1, false));
    auto lower_t = ostra::triangulate_ring_tree(lower);
    auto upper_t = ostra::triangulate_ring_tree(upper);
    auto meshes = ostra::loft_ring_trees(lower, upper, *lower_t, *upper_t, z0, z1, d1 - d0, medium);
    if (meshes.empty()) {
        // A flat extrusion that lofts to nothing is accepted and appends no mesh. An empty list
        // then becomes an empty group in `single_or_group`.
        if (z0 == z1) return true;
        PyErr_SetString(PyExc_RuntimeError,
                        "Error converting extruded structure to Fathom geometry. You may try "
                        "changing the default tolerance.");
        return false;
    }
    for (auto& mesh : meshes) {
        // The loft works in face coordinates, so each mesh is moved into simulation axes before it
        // is converted.
        permute_by_axis(*mesh, solid.axis);
        PyRef geometry(polyhedron_to_fathom_mesh(*mesh));
        if (!geometry || PyList_Append(list, geometry.get()) < 0) return false;
    }
    return true;
}

PyObject* single_or_group(PyObject* list) {
    // Exactly one geometry is returned with a new reference instead of being wrapped. Zero or
    // several geometries form a group.
    if (PyList_GET_SIZE(list) == 1) return Py_NewRef(PyList_GET_ITEM(list, 0));
    return group_of(list);
}

// Polyslabs of the face (holes cut out; lofted meshes for 100 holes or more). Null with a Python
// error when any step fails.
PyObject* slab_conversion(const ostra::Extruded& solid, double angle) {
    ostra::ErrorHandler error;
    std::vector<ostra::Polygon> polygons;
    if (!call_core([&] {
            // The union with an empty polygon splits the face into separate polygons, each
            // carrying its holes. `call_core` reports a failed core step by false.
            polygons = ostra::boolean_polygons(solid.face->to_polygon(error), ostra::Polygon(),
                                               BooleanOperation::Union);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    const int axis = solid.axis;
    // Only the top dilation is passed on. With the reference plane at the top, the sidewall angle
    // sets the bottom.
    const int64_t z0 = solid.limits[0], z1 = solid.limits[1], d1 = solid.dilations[1];
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (ostra::Polygon& polygon : polygons) {
        if (axis == 1) {
            swap_planar_coordinates(polygon, error);
            if (status_to_python_error(error)) return nullptr;
        }
        // A polygon with 100 or more holes is lofted as meshes rather than clipped from polyslabs.
        if (polygon.holes.size() >= 100) {
            if (!loft_polygon(polygon, solid, solid.medium, list.get())) return nullptr;
            continue;
        }
        PyRef outer(fathom_poly_slab(polygon.vertices, axis, z0, z1, d1, angle));
        if (!outer) return nullptr;
        if (polygon.holes.empty()) {
            if (PyList_Append(list.get(), outer.get()) < 0) return nullptr;
            continue;
        }
        PyRef holes;
        if (polygon.holes.size() == 1) {
            // A hole grows inward while the solid grows outward. Its slab therefore takes −d1 and
            // −angle, so it shrinks by the same offset and its wall follows the outer taper.
            holes = PyRef(fathom_poly_slab(polygon.holes[0], axis, z0, z1, -d1, -angle));
        } else {
            PyRef hole_list(PyList_New(0));
            if (!hole_list) return nullptr;
            for (const ostra::Ring& hole : polygon.holes) {
                PyRef slab(fathom_poly_slab(hole, axis, z0, z1, -d1, -angle));
                if (!slab || PyList_Append(hole_list.get(), slab.get()) < 0) return nullptr;
            }
            // Several holes are grouped so that one difference removes all of them.
            holes = PyRef(group_of(hole_list.get()));
        }
        if (!holes) return nullptr;
        PyRef clipped(call_with(fathom_module.clip_operation,
                                Py_BuildValue("{sssOsO}", "operation", "difference", "geometry_a",
                                              outer.get(), "geometry_b", holes.get())));
        if (!clipped || PyList_Append(list.get(), clipped.get()) < 0) return nullptr;
    }
    return single_or_group(list.get());
}

// Fallback after the polyslab route fails. The face polygon is taken without the union step and
// lofted whole, and its meshes are made without a medium.
PyObject* lofted_conversion(const ostra::Extruded& solid) {
    ostra::ErrorHandler error;
    ostra::Polygon polygon;
    if (!call_core([&] { polygon = solid.face->to_polygon(error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    if (solid.axis == 1) {
        swap_planar_coordinates(polygon, error);
        if (status_to_python_error(error)) return nullptr;
    }
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    if (!loft_polygon(polygon, solid, nullptr, list.get())) return nullptr;
    return single_or_group(list.get());
}

// Sets the simulation package's logging level for the time of one slab conversion.
class QuietLogging {
  public:
    // Saves the current level and sets "CRITICAL". If reading the level fails, nothing is saved
    // and `restore` does nothing. If only the setting fails, the old level is written back later.
    QuietLogging() {
        if (!fathom_module.logging) return;
        saved_ = PyRef(PyObject_GetAttrString(fathom_module.logging, "level"));
        if (!saved_ || PyObject_SetAttrString(fathom_module.logging, "level",
                                              PyRef(PyUnicode_FromString("CRITICAL")).get()) < 0)
            PyErr_Clear();
    }
    ~QuietLogging() { restore(); }
    // A pending Python error from the conversion is fetched and restored around the attribute
    // write, so resetting the level cannot replace or clear it. Emptying `saved_` makes a second
    // call, such as the destructor's, a no-op.
    void restore() {
        if (!saved_) return;
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        if (PyObject_SetAttrString(fathom_module.logging, "level", saved_.get()) < 0) PyErr_Clear();
        PyErr_Restore(type, value, traceback);
        saved_ = PyRef();
    }

  private:
    PyRef saved_;
};

// A rectangle with equal dilations becomes a box, and a full round face (or an undilated full
// ellipse) becomes cylinders. Every other case tries polyslabs with logging quieted, then falls
// back to lofted meshes.
PyObject* extruded_fathom_geometry(const ostra::Extruded& solid) {
    if (!solid.face) {
        PyErr_SetString(PyExc_RuntimeError, "Unrecognized structure type.");
        return nullptr;
    }
    // Any axis outside 0..2 is treated as 0.
    const int a = solid.axis >= 0 && solid.axis <= 2 ? solid.axis : 0;
    const int64_t z0 = solid.limits[0], z1 = solid.limits[1];
    const int64_t d0 = solid.dilations[0], d1 = solid.dilations[1];
    // The taper comes from the change in dilation over the height. With d0 = 0, d1 = −100 and z1 −
    // z0 = 1000, the angle is atan(0.1) ≈ 0.0997 rad. Zero height gives angle 0 and avoids a
    // division by zero.
    const double angle = z1 == z0 ? 0.0 : std::atan(static_cast<double>(d0 - d1) /
                                                    static_cast<double>(z1 - z0));
    double q[3];
    // Axial coordinate of the centre: with limits 0 and 2000 it is the micrometre value of 1000.
    q[a] = ostra::to_micrometres(static_cast<double>(z0 + z1) / 2);
    // The absolute value keeps the length positive when the limits are given in reverse order.
    const double length = ostra::to_micrometres(std::fabs(static_cast<double>(z1 - z0)));
    const double origin[3] = {0.0, 0.0, 0.0};

    if (solid.face->kind == ostra::StructureKind::Rectangle && d0 == d1) {
        const auto& r = static_cast<const ostra::Rectangle&>(*solid.face);
        double size[3];
        size[a] = length;
        // The dilation widens each side, so the size grows by 2·d0. A face 10 wide with d0 = 1
        // gives a box 12 wide.
        size[(a + 1) % 3] = ostra::to_micrometres(r.size[0] + 2 * d0);
        size[(a + 2) % 3] = ostra::to_micrometres(r.size[1] + 2 * d0);
        q[(a + 1) % 3] = ostra::to_micrometres(r.center[0]);
        q[(a + 2) % 3] = ostra::to_micrometres(r.center[1]);
        // An unrotated box is placed at its centre directly. A rotated one is built at the origin,
        // rotated about axis a, then translated to q.
        const double* c = r.rotation == 0 ? q : origin;
        PyRef box(call_with(fathom_module.box,
                            Py_BuildValue("{s(ddd)s(ddd)}", "center", c[0], c[1], c[2], "size",
                                          size[0], size[1], size[2])));
        if (!box || r.rotation == 0) return box.release();
        PyRef turned(fathom_rotated(box.get(), a, r.rotation));
        if (!turned) return nullptr;
        return fathom_translated(turned.get(), q[0], q[1], q[2]);
    }
    if (solid.face->kind == ostra::StructureKind::Circle) {
        const auto& c = static_cast<const ostra::Circle&>(*solid.face);
        const bool full = c.sector[0] == c.sector[1];
        const bool round = c.radius[0] == c.radius[1] && c.inner_radius[0] == c.inner_radius[1];
        // An equal sector pair means a full circle. With dilation, only a face whose radii and
        // inner radii are each equal takes this route; a dilated ellipse goes to the polyslabs.
        if (full && ((d0 == 0 && d1 == 0) || round)) {
            q[(a + 1) % 3] = ostra::to_micrometres(c.center[0]);
            q[(a + 2) % 3] = ostra::to_micrometres(c.center[1]);
            const double* at = c.rotation == 0 ? q : origin;
            PyRef geometry(fathom_cylinder(at, ostra::to_micrometres(c.radius[0] + d1),
                                           ostra::to_micrometres(c.radius[1] + d1), a, length,
                                           angle));
            if (!geometry) return nullptr;
            // Inner radii shrink by the top dilation. The hole is cut only when the face has an
            // inner radius and both shrunk radii stay positive. For example, inner 0.5 with d1 0.6
            // leaves no hole.
            const double ix = ostra::to_micrometres(c.inner_radius[0] - d1);
            const double iy = ostra::to_micrometres(c.inner_radius[1] - d1);
            if (c.inner_radius[0] > 0 && ix > 0 && iy > 0) {
                PyRef inner(fathom_cylinder(at, ix, iy, a, length, -angle));
                if (!inner) return nullptr;
                geometry = PyRef(call_with(fathom_module.clip_operation,
                                           Py_BuildValue("{sOsOss}", "geometry_a", geometry.get(),
                                                         "geometry_b", inner.get(), "operation",
                                                         "difference")));
                if (!geometry) return nullptr;
            }
            if (c.rotation == 0) return geometry.release();
            PyRef turned(fathom_rotated(geometry.get(), a, c.rotation));
            if (!turned) return nullptr;
            return fathom_translated(turned.get(), q[0], q[1], q[2]);
        }
    }
    PyObject* slabs = nullptr;
    {
        QuietLogging quiet;
        // The level is restored before the result is examined. Any error of the slab route is then
        // cleared and the lofted route tried, whose own error is what the caller sees.
        slabs = slab_conversion(solid, angle);
        quiet.restore();
    }
    if (slabs) return slabs;
    PyErr_Clear();
    return lofted_conversion(solid);
}

}  // namespace

// Vertices become an N×3 float64 array in micrometres and triangles an M×3 int64 array. They go
// through `trimesh.Trimesh`, and its `triangles` feed `from_triangles`.
PyObject* polyhedron_to_fathom_mesh(const ostra::Polyhedron& polyhedron) {
    npy_intp vdims[2] = {static_cast<npy_intp>(polyhedron.vertices.size()), 3};
    PyRef vertices(PyArray_SimpleNew(2, vdims, NPY_FLOAT64));
    // A failed allocation is reported with this RuntimeError in place of the allocation's own
    // error.
    if (!vertices) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to get polyhedron vertices.");
        return nullptr;
    }
    auto* v = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(vertices.get())));
    for (const ostra::Vector3i& p : polyhedron.vertices)
        for (int k = 0; k < 3; ++k) *v++ = ostra::to_micrometres(p[k]);
    npy_intp tdims[2] = {static_cast<npy_intp>(polyhedron.triangles.size()), 3};
    PyRef triangles(PyArray_SimpleNew(2, tdims, NPY_INT64));
    if (!triangles) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to get polyhedron triangles.");
        return nullptr;
    }
    auto* t = static_cast<int64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(triangles.get())));
    for (const auto& triangle : polyhedron.triangles)
        for (int k = 0; k < 3; ++k) *t++ = static_cast<int64_t>(triangle[k]);
    PyObject* trimesh = fathom_trimesh(fathom_module);
    if (!trimesh) return nullptr;
    PyRef mesh(PyObject_CallMethod(trimesh, "Trimesh", "OO", vertices.get(), triangles.get()));
    if (!mesh) return nullptr;
    PyObject* mesh_class = fathom_module.triangle_mesh;
    PyRef mesh_triangles(PyObject_GetAttrString(mesh.get(), "triangles"));
    if (!mesh_triangles) return nullptr;
    PyObject* result = PyObject_CallMethod(mesh_class, "from_triangles", "O",
                                           mesh_triangles.get());
    if (result) return result;
    // After a first failure, degenerate faces below the configured tolerance (in micrometres) are
    // removed and the conversion is tried once more. The second attempt's error is returned
    // unchanged.
    PyErr_Clear();
    PyRef removed(PyObject_CallMethod(mesh.get(), "remove_degenerate_faces", "d",
                                      ostra::to_micrometres(ostra::config.tolerance)));
    if (!removed) return nullptr;
    // The triangles are read again, since the removal changed the mesh.
    mesh_triangles = PyRef(PyObject_GetAttrString(mesh.get(), "triangles"));
    if (!mesh_triangles) return nullptr;
    return PyObject_CallMethod(mesh_class, "from_triangles", "O", mesh_triangles.get());
}

PyObject* structure3d_to_fathom(const std::shared_ptr<ostra::Structure3D>& solid) {
    // A null pointer and any kind not listed both reach the error below.
    if (solid) {
        switch (solid->kind) {
            case ostra::Structure3DKind::Polyhedron:
                return polyhedron_to_fathom_mesh(static_cast<const ostra::Polyhedron&>(*solid));
            case ostra::Structure3DKind::Extruded:
                return extruded_fathom_geometry(static_cast<const ostra::Extruded&>(*solid));
            case ostra::Structure3DKind::ConstructiveSolid:
                return constructive_solid_fathom_geometry(
                    static_cast<const ostra::ConstructiveSolid&>(*solid));
        }
    }
    PyErr_SetString(PyExc_RuntimeError, "Unrecognized 3D structure type.");
    return nullptr;
}

PyObject* make_fathom_structure(PyObject* geometry, const std::shared_ptr<ostra::Medium>& medium) {
    // A null geometry means its conversion already failed, and that error is passed through.
    if (!geometry) return nullptr;
    PyObject* object = fathom_object(medium, false);
    if (!object) return nullptr;
    return call_with(fathom_module.structure,
                     Py_BuildValue("{sOsO}", "geometry", geometry, "medium", object));
}

}  // namespace veltrane
