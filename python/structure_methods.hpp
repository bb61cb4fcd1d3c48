#pragma once

// The methods, bounds attributes and conversions shared by the Python types of planar structures
// (Rectangle, Circle, Polygon and Path). Each type lists STRUCTURE_METHODS in its method table and
// STRUCTURE_BOUNDS_GETSETS in its attribute table.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/layer.hpp"
#include "core/structure.hpp"
#include "core/vector.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"

namespace veltrane {

// Micrometres to database units through the shared converter (converters.hpp): ValueError
// pending for values that are not finite or out of range.
inline ostra::Vector2i to_database_units(const DoublePair& micrometres) {
    return {to_database_units(micrometres[0]), to_database_units(micrometres[1])};
}

// Reads a point argument in micrometres as database units; false with a Python error pending.
bool parse_point(PyObject* object, const char* name, bool required, ostra::Vector2i& point);

// The arguments of transform(translation=(0, 0), rotation=0, scaling=1, x_reflection=False),
// shared by structures and labels; false with a Python error pending.
struct TransformArguments {
    ostra::Vector2i translation;
    double rotation = 0.0;
    double scaling = 1.0;
    bool x_reflection = false;
};
bool parse_transform_arguments(PyObject* args, PyObject* kwargs, TransformArguments& arguments);
// translate(translation); false with a Python error pending.
bool parse_translate_arguments(PyObject* args, PyObject* kwargs, ostra::Vector2i& translation);
// rotate(rotation, center=(0, 0)); false with a Python error pending.
bool parse_rotate_arguments(PyObject* args, PyObject* kwargs, double& rotation,
                            ostra::Vector2i& center);
// scale(scaling, center=(0, 0)); false with a Python error pending.
bool parse_scale_arguments(PyObject* args, PyObject* kwargs, double& scaling,
                           ostra::Vector2i& center);
// mirror(axis_endpoint=(1, 0), axis_origin=(0, 0)): the default endpoint is (1, 0) in database
// units (a direction only); a None endpoint is refused, a None origin only when
// `origin_required`. False with a Python error pending.
bool parse_mirror_arguments(PyObject* args, PyObject* kwargs, ostra::Vector2i& endpoint,
                            ostra::Vector2i& origin, bool origin_required);

// Whether the move made of `steps` (its translate, transform, rotate, scale or mirror calls)
// keeps the structure within the coordinate range, as ostra::steps_in_range decides; a move
// that negates a coordinate of -2^63 (of `negated`: a rotation or scaling centre or a mirror
// axis origin) never does. False with the constructors' coordinate range ValueError; false also
// for a move that would leave a circle's rotation not finite (a turn overflowing it), with the
// rotation setter's ValueError.
bool move_in_range(const ostra::Structure& structure,
                   const std::vector<ostra::TransformStep>& steps,
                   const ostra::Vector2i& negated = {0, 0});

// The core structure of a Rectangle, Circle, Polygon or Path object (subtypes included); an
// empty pointer, without Python error, for anything else.
std::shared_ptr<ostra::Structure> structure_from_python(PyObject* object);

// The unique Python object of a structure, by its kind; RuntimeError "Unrecognized structure
// type." for a kind without Python type.
PyObject* structure_to_python(const std::shared_ptr<ostra::Structure>& structure);

// A list of the structures' Python objects, in order.
PyObject* structures_to_list(const std::vector<std::shared_ptr<ostra::Structure>>& structures);

// {(layer, datatype): [structures]} in ascending layer order.
PyObject* structures_by_layer_to_dict(
    const std::map<ostra::Layer, std::vector<std::shared_ptr<ostra::Structure>>>& structures);

// add_gds_property(attribute, value) of every planar structure and of labels and references:
// appends the pair under "S_GDS_PROPERTY" of the object's Properties; returns None.
PyObject* core_add_gds_property(ostra::BaseType& core, PyObject* args, PyObject* kwargs);

PyObject* structure_copy(PyObject* self, PyObject* unused);
PyObject* structure_deepcopy(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* structure_area(PyObject* self, PyObject* unused);
PyObject* structure_perimeter(PyObject* self, PyObject* unused);
PyObject* structure_bounds(PyObject* self, PyObject* unused);
PyObject* structure_to_polygon(PyObject* self, PyObject* unused);
PyObject* structure_transform(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* structure_translate(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* structure_rotate(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* structure_scale(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* structure_mirror(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* structure_repr_svg(PyObject* self, PyObject* unused);
PyObject* structure_add_gds_property(PyObject* self, PyObject* args, PyObject* kwargs);

// Bounds attributes; the closure names the attribute (see STRUCTURE_BOUNDS_GETSETS).
PyObject* structure_get_bound(PyObject* self, void* closure);
int structure_set_bound(PyObject* self, PyObject* value, void* closure);

// The same attributes over any box (terminals use them): the value of the named bound of a box
// in micrometres, and the move of a structure that puts that bound at a new value (database
// units, parsed by `parse_bound_value`, which raises TypeError for a non-number), refused as
// `move_in_range` refuses.
PyObject* box_bound_to_python(const ostra::Box& box, void* closure);
bool parse_bound_value(PyObject* value, void* closure, int64_t& result);
int move_bound_to(ostra::Structure& structure, const ostra::Box& box, void* closure,
                  int64_t value);

extern const char structure_copy_doc[];
extern const char structure_deepcopy_doc[];
extern const char structure_area_doc[];
extern const char structure_perimeter_doc[];
extern const char structure_bounds_doc[];
extern const char structure_to_polygon_doc[];
extern const char structure_transform_doc[];
extern const char structure_translate_doc[];
extern const char structure_rotate_doc[];
extern const char structure_scale_doc[];
extern const char structure_mirror_doc[];
extern const char structure_repr_svg_doc[];
extern const char add_gds_property_doc[];
extern const char x_min_doc[];
extern const char y_min_doc[];
extern const char x_max_doc[];
extern const char y_max_doc[];
extern const char x_mid_doc[];
extern const char y_mid_doc[];

// Closures of the bounds attributes.
extern char bound_x_min[], bound_y_min[], bound_x_max[], bound_y_max[], bound_x_mid[],
    bound_y_mid[];

}  // namespace veltrane

#define STRUCTURE_METHODS                                                                    \
    {"add_gds_property", veltrane::method_cast<veltrane::structure_add_gds_property>(),      \
     METH_VARARGS | METH_KEYWORDS, veltrane::add_gds_property_doc},                          \
    {"copy", veltrane::method_cast<veltrane::structure_copy>(),                              \
     METH_NOARGS, veltrane::structure_copy_doc},                                             \
    {"__copy__", veltrane::method_cast<veltrane::structure_copy>(),                          \
     METH_NOARGS, veltrane::structure_copy_doc},                                             \
    {"__deepcopy__", veltrane::method_cast<veltrane::structure_deepcopy>(),                  \
     METH_VARARGS | METH_KEYWORDS, veltrane::structure_deepcopy_doc},                        \
    {"area", veltrane::method_cast<veltrane::structure_area>(),                              \
     METH_NOARGS, veltrane::structure_area_doc},                                             \
    {"perimeter", veltrane::method_cast<veltrane::structure_perimeter>(),                    \
     METH_NOARGS, veltrane::structure_perimeter_doc},                                        \
    {"bounds", veltrane::method_cast<veltrane::structure_bounds>(),                          \
     METH_NOARGS, veltrane::structure_bounds_doc},                                           \
    {"to_polygon", veltrane::method_cast<veltrane::structure_to_polygon>(),                  \
     METH_NOARGS, veltrane::structure_to_polygon_doc},                                       \
    {"transform", veltrane::method_cast<veltrane::structure_transform>(),                    \
     METH_VARARGS | METH_KEYWORDS, veltrane::structure_transform_doc},                       \
    {"translate", veltrane::method_cast<veltrane::structure_translate>(),                    \
     METH_VARARGS | METH_KEYWORDS, veltrane::structure_translate_doc},                       \
    {"rotate", veltrane::method_cast<veltrane::structure_rotate>(),                          \
     METH_VARARGS | METH_KEYWORDS, veltrane::structure_rotate_doc},                          \
    {"scale", veltrane::method_cast<veltrane::structure_scale>(),                            \
     METH_VARARGS | METH_KEYWORDS, veltrane::structure_scale_doc},                           \
    {"mirror", veltrane::method_cast<veltrane::structure_mirror>(),                          \
     METH_VARARGS | METH_KEYWORDS, veltrane::structure_mirror_doc},                          \
    {"_repr_svg_", veltrane::method_cast<veltrane::structure_repr_svg>(),                    \
     METH_NOARGS, veltrane::structure_repr_svg_doc}

#define STRUCTURE_BOUNDS_GETSETS                                                                 \
    {"x_min", veltrane::structure_get_bound, veltrane::structure_set_bound, veltrane::x_min_doc, \
     veltrane::bound_x_min},                                                                     \
        {"y_min", veltrane::structure_get_bound, veltrane::structure_set_bound,                  \
         veltrane::y_min_doc, veltrane::bound_y_min},                                            \
        {"x_max", veltrane::structure_get_bound, veltrane::structure_set_bound,                  \
         veltrane::x_max_doc, veltrane::bound_x_max},                                            \
        {"y_max", veltrane::structure_get_bound, veltrane::structure_set_bound,                  \
         veltrane::y_max_doc, veltrane::bound_y_max},                                            \
        {"x_mid", veltrane::structure_get_bound, veltrane::structure_set_bound,                  \
         veltrane::x_mid_doc, veltrane::bound_x_mid},                                            \
    {                                                                                            \
        "y_mid", veltrane::structure_get_bound, veltrane::structure_set_bound,                   \
            veltrane::y_mid_doc, veltrane::bound_y_mid                                           \
    }
