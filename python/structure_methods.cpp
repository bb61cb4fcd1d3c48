/*
 * Python methods and attribute getters and setters shared by the rectangle, circle, polygon and
 * path types. Each one finds the object's core structure, parses and checks its arguments, and
 * calls the core inside call_core. It then turns any status left in an ErrorHandler into a Python
 * error and converts the result to micrometre floats or module objects. The moving methods parse
 * their arguments into database units before they look up the structure. They call move_in_range
 * before changing anything, so a refused move leaves the shape as it was, and they return the
 * object itself. The six bound attributes share one getter and one setter, and the bound is picked
 * by the closure pointer.
 */
#include "python/structure_methods.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "core/properties.hpp"
#include "core/units.hpp"
#include "geometry/circle.hpp"
#include "geometry/move_range.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "geometry/rectangle_range.hpp"
#include "python/circle_object.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/path_object.hpp"
#include "python/polygon_object.hpp"
#include "python/py_ref.hpp"
#include "python/rectangle_object.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

// These arrays are the getset closures for the bound attributes. bound_of compares closure
// pointers with these arrays' addresses, not their text, so a getset entry must pass the array
// itself. The text also names the attribute in TypeError and deletion messages.
char bound_x_min[] = "x_min";
char bound_y_min[] = "y_min";
char bound_x_max[] = "x_max";
char bound_y_max[] = "y_max";
char bound_x_mid[] = "x_mid";
char bound_y_mid[] = "y_mid";

namespace {

// The cast is unchecked, so callers must first check the Python type against Record's type, as
// structure_from_python does.
template <class Record>
std::shared_ptr<ostra::Structure> record_structure(PyObject* object) {
    return reinterpret_cast<Record*>(object)->core;
}

// The structure of a method's object, or null with RuntimeError.
std::shared_ptr<ostra::Structure> structure_of(PyObject* self) {
    // structure_from_python gives null without a Python error, so the error is set here; every
    // method can then just return on null.
    std::shared_ptr<ostra::Structure> structure = structure_from_python(self);
    if (!structure) PyErr_SetString(PyExc_RuntimeError, "Unrecognized structure type.");
    return structure;
}

// With "replace", bytes that are not valid UTF-8 become replacement characters instead of making
// the call fail.
PyObject* py_string(const std::string& text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// A factor followed by an optional centre, as rotate and scale take them.
bool parse_factor_and_center(PyObject* args, PyObject* kwargs, const char* format,
                             const char* factor_keyword, double& factor,
                             ostra::Vector2i& center) {
    // This list is not static because the first keyword differs between rotate and scale.
    const char* keywords[] = {factor_keyword, "center", nullptr};
    PyObject* center_object = nullptr;
    // The format strings from the callers require the factor and make the centre optional. An
    // omitted centre leaves center_object null, and parse_point handles that case because it is
    // called with required false.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &factor,
                                     &center_object))
        return false;
    // The factor is checked first, so a NaN or infinite factor is refused before the centre is
    // converted.
    return check_finite(factor, factor_keyword) &&
           parse_point(center_object, "center", false, center);
}

}  // namespace

// Checks a planned move before the core makes it. A centre coordinate equal to INT64_MIN is
// refused because its negation does not fit in int64_t. Any move that steps_in_range rejects is
// refused too, and both raise through refuse_coordinates.
bool move_in_range(const ostra::Structure& structure,
                   const std::vector<ostra::TransformStep>& steps, const ostra::Vector2i& negated) {
    constexpr int64_t low = std::numeric_limits<int64_t>::min();
    if (negated.x() == low || negated.y() == low || !ostra::steps_in_range(structure, steps)) {
        refuse_coordinates();
        return false;
    }
    // Circles keep a rotation of their own, so the rotation they would have after the steps must
    // also be finite. Other kinds pass on the range check alone.
    return structure.kind != ostra::StructureKind::Circle ||
           check_finite(ostra::circle_rotation_after(static_cast<const ostra::Circle&>(structure),
                                                     steps),
                        "rotation");
}

// Both parse_pair and the conversion to database units may set a Python error, so the error state
// is checked after each of them.
bool parse_point(PyObject* object, const char* name, bool required, ostra::Vector2i& point) {
    const DoublePair pair = parse_pair(object, name, required);
    if (PyErr_Occurred()) return false;
    point = to_database_units(pair);
    return !PyErr_Occurred();
}

// Every argument is optional. Omitted rotation and scaling keep the values the TransformArguments
// already holds, and an omitted translation is left to parse_point as not required.
bool parse_transform_arguments(PyObject* args, PyObject* kwargs, TransformArguments& arguments) {
    static const char* keywords[] = {"translation", "rotation", "scaling", "x_reflection", nullptr};
    PyObject* translation_object = nullptr;
    // The "p" format writes an int, so it is read into a local int and stored as a bool
    // afterwards.
    int x_reflection = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|Oddp:transform", const_cast<char**>(keywords),
                                     &translation_object, &arguments.rotation, &arguments.scaling,
                                     &x_reflection))
        return false;
    arguments.x_reflection = x_reflection != 0;
    return check_finite(arguments.rotation, "rotation") &&
           check_finite(arguments.scaling, "scaling") &&
           parse_point(translation_object, "translation", false, arguments.translation);
}

bool parse_mirror_arguments(PyObject* args, PyObject* kwargs, ostra::Vector2i& endpoint,
                            ostra::Vector2i& origin, bool origin_required) {
    static const char* keywords[] = {"axis_endpoint", "axis_origin", nullptr};
    PyObject* endpoint_object = nullptr;
    PyObject* origin_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:mirror", const_cast<char**>(keywords),
                                     &endpoint_object, &origin_object))
        return false;
    // The defaults are set after parsing, so omitted points give the line through (0, 0) and (1,
    // 0) in database units, which is the x axis.
    endpoint = {1, 0};
    origin = {0, 0};
    // An endpoint that is given must parse as a point. Whether a given origin must also be a point
    // is up to the caller, and structure_mirror requires it.
    if (endpoint_object && !parse_point(endpoint_object, "axis_endpoint", true, endpoint))
        return false;
    return !origin_object || parse_point(origin_object, "axis_origin", origin_required, origin);
}

bool parse_translate_arguments(PyObject* args, PyObject* kwargs, ostra::Vector2i& translation) {
    static const char* keywords[] = {"translation", nullptr};
    PyObject* translation_object = nullptr;
    // "O" before the colon makes the translation a required argument.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:translate", const_cast<char**>(keywords),
                                     &translation_object))
        return false;
    return parse_point(translation_object, "translation", true, translation);
}

bool parse_rotate_arguments(PyObject* args, PyObject* kwargs, double& rotation,
                            ostra::Vector2i& center) {
    // The output gets a defined value even when parsing fails before the required factor is read.
    rotation = 0.0;
    return parse_factor_and_center(args, kwargs, "d|O:rotate", "rotation", rotation, center);
}

bool parse_scale_arguments(PyObject* args, PyObject* kwargs, double& scaling,
                           ostra::Vector2i& center) {
    scaling = 1.0;
    return parse_factor_and_center(args, kwargs, "d|O:scale", "scaling", scaling, center);
}

// PyObject_TypeCheck also accepts subclasses of the four types. Null and any other object give
// null without setting a Python error.
std::shared_ptr<ostra::Structure> structure_from_python(PyObject* object) {
    if (!object) return nullptr;
    if (PyObject_TypeCheck(object, &rectangle_type))
        return record_structure<RectangleObject>(object);
    if (PyObject_TypeCheck(object, &circle_type)) return record_structure<CircleObject>(object);
    if (PyObject_TypeCheck(object, &polygon_type)) return record_structure<PolygonObject>(object);
    if (PyObject_TypeCheck(object, &path_type)) return record_structure<PathObject>(object);
    return nullptr;
}

// Picks the Python wrapper from the core kind tag. A null structure or a kind outside these four
// gives RuntimeError.
PyObject* structure_to_python(const std::shared_ptr<ostra::Structure>& structure) {
    if (structure) {
        switch (structure->kind) {
            case ostra::StructureKind::Rectangle:
                return rectangle_to_python(std::dynamic_pointer_cast<ostra::Rectangle>(structure));
            case ostra::StructureKind::Circle:
                return circle_to_python(std::dynamic_pointer_cast<ostra::Circle>(structure));
            case ostra::StructureKind::Polygon:
                return polygon_to_python(std::dynamic_pointer_cast<ostra::Polygon>(structure));
            case ostra::StructureKind::Path:
                return path_to_python(std::dynamic_pointer_cast<ostra::Path>(structure));
            default:
                break;
        }
    }
    PyErr_SetString(PyExc_RuntimeError, "Unrecognized structure type.");
    return nullptr;
}

// Converts each item with structure_to_python through items_to_list.
PyObject* structures_to_list(const std::vector<std::shared_ptr<ostra::Structure>>& structures) {
    return items_to_list(structures, structure_to_python);
}

// Converts the map layer by layer, and each layer's structures become a list through
// structures_to_list.
PyObject* structures_by_layer_to_dict(
    const std::map<ostra::Layer, std::vector<std::shared_ptr<ostra::Structure>>>& structures) {
    return layer_map_to_dict(structures, structures_to_list);
}

// Takes any core object, not only structures, so other types can share it. The attribute is parsed
// as a long long and cast to uint64_t for the core. The "s" format needs a str and passes its
// UTF-8 text.
PyObject* core_add_gds_property(ostra::BaseType& core, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"attribute", "value", nullptr};
    long long attribute = 0;
    const char* value = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Ls:set_property", const_cast<char**>(keywords),
                                     &attribute, &value))
        return nullptr;
    // call_core returns false with a Python error set when the core call fails, so nullptr can be
    // returned directly.
    if (!call_core([&] { ostra::add_gds_property(core, static_cast<uint64_t>(attribute), value); }))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* structure_add_gds_property(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto structure = structure_of(self);
    if (!structure) return nullptr;
    return core_add_gds_property(*structure, args, kwargs);
}

// The core's copy is wrapped as a new Python object of its own kind through structure_to_python.
PyObject* structure_copy(PyObject* self, PyObject*) {
    auto structure = structure_of(self);
    if (!structure) return nullptr;
    std::shared_ptr<ostra::Structure> copied;
    if (!call_core([&] { copied = structure->copy(); })) return nullptr;
    return structure_to_python(copied);
}

// The memo argument is ignored, and a deep copy is the same as copy().
PyObject* structure_deepcopy(PyObject* self, PyObject*, PyObject*) {
    return structure_copy(self, nullptr);
}

// Two checks follow the core call: call_core handles a call that fails outright, and
// status_to_python_error raises what the core recorded in the handler.
PyObject* structure_area(PyObject* self, PyObject*) {
    auto structure = structure_of(self);
    if (!structure) return nullptr;
    ostra::ErrorHandler error;
    ostra::SignedArea area;
    if (!call_core([&] { area = structure->area(error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // The core area is divided by 1e10 to give the μm² that the docstring promises.
    return PyFloat_FromDouble(area.to_double() / 1e10);
}

PyObject* structure_perimeter(PyObject* self, PyObject*) {
    auto structure = structure_of(self);
    if (!structure) return nullptr;
    ostra::ErrorHandler error;
    int64_t perimeter = 0;
    if (!call_core([&] { perimeter = structure->perimeter(error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // The core perimeter is an integer in database units and is converted to micrometres.
    return PyFloat_FromDouble(ostra::to_micrometres(perimeter));
}

namespace {

// The structure's bounds in database units; false with a Python error pending.
bool structure_box(ostra::Structure& structure, ostra::Box& box) {
    // Gives false when either the core call or the recorded status has raised a Python error.
    ostra::ErrorHandler error;
    if (!call_core([&] { box = structure.bounds(error); })) return false;
    return !status_to_python_error(error);
}

}  // namespace

PyObject* structure_bounds(PyObject* self, PyObject*) {
    auto structure = structure_of(self);
    if (!structure) return nullptr;
    ostra::Box box;
    if (!structure_box(*structure, box)) return nullptr;
    // The four micrometre values go in the order lower x, lower y, upper x, upper y.
    return bounds_to_python({ostra::to_micrometres(box.min[0]), ostra::to_micrometres(box.min[1]),
                             ostra::to_micrometres(box.max[0]), ostra::to_micrometres(box.max[1])});
}

// The core's polygon is copied into a new shared Polygon, so the new object is separate from the
// source structure.
PyObject* structure_to_polygon(PyObject* self, PyObject*) {
    auto structure = structure_of(self);
    if (!structure) return nullptr;
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::Polygon> polygon;
    if (!call_core([&] {
            polygon = std::make_shared<ostra::Polygon>(structure->to_polygon(error));
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return polygon_to_python(polygon);
}

// The range check gets the same translation, rotation, scaling and reflection that the core will
// apply. A refused transform therefore raises before the structure changes.
PyObject* structure_transform(PyObject* self, PyObject* args, PyObject* kwargs) {
    TransformArguments arguments;
    if (!parse_transform_arguments(args, kwargs, arguments)) return nullptr;
    auto structure = structure_of(self);
    if (!structure) return nullptr;
    if (!move_in_range(*structure, {{false, arguments.translation, arguments.rotation,
                                     arguments.scaling, arguments.x_reflection}}))
        return nullptr;
    ostra::ErrorHandler error;
    if (!call_core([&] {
            structure->transform(arguments.translation, arguments.rotation, arguments.scaling,
                                 arguments.x_reflection, error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // Returns a new reference to the object itself, so calls can be chained.
    return Py_NewRef(self);
}

// The check is made with a single step whose leading flag is true, while transform builds its step
// with that flag false.
PyObject* structure_translate(PyObject* self, PyObject* args, PyObject* kwargs) {
    ostra::Vector2i translation;
    if (!parse_translate_arguments(args, kwargs, translation)) return nullptr;
    auto structure = structure_of(self);
    if (!structure || !move_in_range(*structure, {{true, translation}})) return nullptr;
    ostra::ErrorHandler error;
    if (!call_core([&] { structure->translate(translation, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return Py_NewRef(self);
}

// The centre is passed to move_in_range as well, so a centre coordinate at INT64_MIN is refused
// along with rotation steps that leave the range.
PyObject* structure_rotate(PyObject* self, PyObject* args, PyObject* kwargs) {
    double rotation = 0.0;
    ostra::Vector2i center;
    if (!parse_rotate_arguments(args, kwargs, rotation, center)) return nullptr;
    auto structure = structure_of(self);
    if (!structure || !move_in_range(*structure, ostra::rotation_steps(rotation, center), center))
        return nullptr;
    ostra::ErrorHandler error;
    if (!call_core([&] { structure->rotate(rotation, center, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return Py_NewRef(self);
}

PyObject* structure_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    double scaling = 1.0;
    ostra::Vector2i center;
    if (!parse_scale_arguments(args, kwargs, scaling, center)) return nullptr;
    auto structure = structure_of(self);
    if (!structure || !move_in_range(*structure, ostra::scaling_steps(scaling, center), center))
        return nullptr;
    ostra::ErrorHandler error;
    if (!call_core([&] { structure->scale(scaling, center, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return Py_NewRef(self);
}

// The range check runs only when the two points differ. With equal points, the mirror goes to the
// core without it.
PyObject* structure_mirror(PyObject* self, PyObject* args, PyObject* kwargs) {
    ostra::Vector2i endpoint;
    ostra::Vector2i origin;
    if (!parse_mirror_arguments(args, kwargs, endpoint, origin, true)) return nullptr;
    auto structure = structure_of(self);
    if (!structure || (endpoint != origin &&
                       !move_in_range(*structure, ostra::mirror_steps(endpoint, origin), origin)))
        return nullptr;
    ostra::ErrorHandler error;
    if (!call_core([&] { structure->mirror(endpoint, origin, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return Py_NewRef(self);
}

// Invalid UTF-8 in the core's SVG text is replaced instead of raising.
PyObject* structure_repr_svg(PyObject* self, PyObject*) {
    auto structure = structure_of(self);
    if (!structure) return nullptr;
    ostra::ErrorHandler error;
    std::string svg;
    if (!call_core([&] { svg = structure->to_svg("", false, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return py_string(svg);
}

namespace {

// The order of this enum matches the names array in bound_of, which turns the array index into a
// Bound.
enum class Bound { x_min, y_min, x_max, y_max, x_mid, y_mid };

// Matches by pointer identity. A closure that matches none of the six arrays falls back to x_min.
Bound bound_of(void* closure) {
    const char* name = static_cast<const char*>(closure);
    const char* names[] = {bound_x_min, bound_y_min, bound_x_max,
                           bound_y_max, bound_x_mid, bound_y_mid};
    for (int i = 0; i < 6; ++i)
        if (name == names[i]) return static_cast<Bound>(i);
    return Bound::x_min;
}

// Bounds that start with x read coordinate 0, and the rest read coordinate 1.
int axis_of(Bound bound) {
    return (bound == Bound::x_min || bound == Bound::x_max || bound == Bound::x_mid) ? 0 : 1;
}

// The centre of shapes that have one (rectangles and circles); null for the others.
const ostra::Vector2i* centre_of(const ostra::Structure& structure) {
    if (structure.kind == ostra::StructureKind::Rectangle)
        return &static_cast<const ostra::Rectangle&>(structure).center;
    if (structure.kind == ostra::StructureKind::Circle)
        return &static_cast<const ostra::Circle&>(structure).center;
    return nullptr;
}

}  // namespace

namespace {

// For the mid bounds this gives an integer midpoint through half_sum, which move_bound_to uses to
// measure its shift.
int64_t box_bound(const ostra::Box& box, Bound bound) {
    const int axis = axis_of(bound);
    switch (bound) {
        case Bound::x_min:
        case Bound::y_min:
            return box.min[axis];
        case Bound::x_max:
        case Bound::y_max:
            return box.max[axis];
        default:
            return ostra::half_sum(box.min[axis], box.max[axis]);
    }
}

}  // namespace

// A mid value is reported with half_sum_double rather than the integer half_sum used for shifting.
PyObject* box_bound_to_python(const ostra::Box& box, void* closure) {
    const Bound bound = bound_of(closure);
    const int axis = axis_of(bound);
    if (bound == Bound::x_mid || bound == Bound::y_mid)
        return PyFloat_FromDouble(
            ostra::to_micrometres(ostra::half_sum_double(box.min[axis], box.max[axis])));
    return PyFloat_FromDouble(ostra::to_micrometres(box_bound(box, bound)));
}

// PyNumber_Check lets any numeric object reach PyFloat_AsDouble. A result of -1.0 with an error
// set means the conversion failed, and to_database_units may also raise. The closure text names
// the attribute in the TypeError.
bool parse_bound_value(PyObject* value, void* closure, int64_t& result) {
    if (!PyNumber_Check(value)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a number.", static_cast<const char*>(closure));
        return false;
    }
    const double number = PyFloat_AsDouble(value);
    if (number == -1.0 && PyErr_Occurred()) return false;
    result = to_database_units(number);
    return !PyErr_Occurred();
}

// Moves the whole structure along one axis so that the chosen bound ends at the value. For
// example, with x_min at 2 μm and a new value of 5 μm, the shift is 3 μm in database units along
// x, and y is unchanged.
int move_bound_to(ostra::Structure& structure, const ostra::Box& box, void* closure,
                  int64_t value) {
    const Bound bound = bound_of(closure);
    ostra::WidePoint shift{0, 0};
    // The difference is taken in __int128 because a bound near one end of int64_t and a value near
    // the other differ by more than int64_t can hold.
    shift[axis_of(bound)] = static_cast<__int128>(value) - box_bound(box, bound);
    // The full-width shift is checked before anything moves. A refusal raises and leaves the
    // structure unchanged.
    if (!ostra::translation_in_range(structure, shift)) {
        refuse_coordinates();
        return -1;
    }
    // A shift across most of the range needs 65 bits; translate lands it by its remainder.
    ostra::Vector2i offset(0, 0);
    // Going through uint64_t keeps the low 64 bits. A shift of 2^64 − 20, for example, becomes an
    // offset of −20, which is the same value modulo 2^64.
    offset[axis_of(bound)] = static_cast<int64_t>(static_cast<uint64_t>(shift[axis_of(bound)]));
    ostra::ErrorHandler error;
    if (!call_core([&] { structure.translate(offset, error); })) return -1;
    return status_to_python_error(error) ? -1 : 0;
}

// For rectangles and circles, the mid bounds report the stored centre instead of the bounding-box
// midpoint. Every other bound, and every other kind, is read from the bounds.
PyObject* structure_get_bound(PyObject* self, void* closure) {
    auto structure = structure_of(self);
    if (!structure) return nullptr;
    const Bound bound = bound_of(closure);
    if (bound == Bound::x_mid || bound == Bound::y_mid) {
        if (const ostra::Vector2i* centre = centre_of(*structure))
            return PyFloat_FromDouble(ostra::to_micrometres((*centre)[axis_of(bound)]));
    }
    ostra::Box box;
    if (!structure_box(*structure, box)) return nullptr;
    return box_bound_to_python(box, closure);
}

// A null value means the attribute is being deleted, which is refused.
int structure_set_bound(PyObject* self, PyObject* value, void* closure) {
    if (!value) return raise_cannot_delete(static_cast<const char*>(closure));
    auto structure = structure_of(self);
    if (!structure) return -1;
    int64_t v = 0;
    if (!parse_bound_value(value, closure, v)) return -1;
    const Bound bound = bound_of(closure);
    const int axis = axis_of(bound);
    if (bound == Bound::x_mid || bound == Bound::y_mid) {
        // The rectangle's centre is moved directly. A moved copy is range-checked first, so a
        // refusal leaves the real rectangle untouched.
        if (structure->kind == ostra::StructureKind::Rectangle) {
            auto& rectangle = static_cast<ostra::Rectangle&>(*structure);
            ostra::Rectangle moved(rectangle.center, rectangle.size, rectangle.rotation);
            moved.center[axis] = v;
            if (!ostra::rectangle_in_range(moved)) {
                refuse_coordinates();
                return -1;
            }
            rectangle.center[axis] = v;
            return 0;
        }
        // A circle's new centre goes through set_center, and this function makes no range check of
        // its own.
        if (structure->kind == ostra::StructureKind::Circle) {
            auto& circle = static_cast<ostra::Circle&>(*structure);
            ostra::Vector2i centre = circle.center;
            centre[axis] = v;
            circle.set_center(centre);
            return 0;
        }
    }
    // Every other bound, and mid bounds of other kinds, move the whole structure so that the
    // chosen bound lands on the value.
    ostra::Box box;
    if (!structure_box(*structure, box)) return -1;
    return move_bound_to(*structure, box, closure, v);
}

// Each method docstring starts with "name($self, ...)\n--\n\n", the form from which CPython takes
// the method's text signature. The text after that form is the help.
const char add_gds_property_doc[] =
    "add_gds_property($self, attribute, value)\n--\n\nSet a property compatible with GDSII "
    "layouts.\n\nArgs:\n    attribute (int): Property attribute number.\n    value (str): "
    "Property value.\n\nReturns:\n    None.";
const char structure_copy_doc[] =
    "copy($self)\n--\n\nCreate a copy of this object.\n\nReturns:\n    New copy.";
const char structure_deepcopy_doc[] =
    "__deepcopy__($self, memo)\n--\n\nCreate a copy of this object.";
const char structure_area_doc[] =
    "area($self)\n--\n\nCalculate the area of this object.\n\nReturns:\n    float: Area (μm²).";
const char structure_perimeter_doc[] =
    "perimeter($self)\n--\n\nCalculate the perimeter of this object.\n\nReturns:\n    float: "
    "Perimeter (μm).";
const char structure_bounds_doc[] =
    "bounds($self)\n--\n\nCalculate the bounds of this object.\n\nReturns:\n    tuple[ndarray, "
    "ndarray]: The lower-left and upper-right corners of the bounding box.";
const char structure_to_polygon_doc[] =
    "to_polygon($self)\n--\n\nCreate a polygon equivalent to this object.\n\nReturns:\n    Polygon: "
    "New polygon.";
const char structure_transform_doc[] =
    "transform($self, translation=(0, 0), rotation=0, scaling=1, x_reflection=False)\n--\n\n"
    "Transform this object: magnify, mirror across the x axis, rotate and translate, in that "
    "order.\n\nArgs:\n    translation (Sequence[float, float]): Translation vector.\n    rotation "
    "(float): Rotation angle (degrees).\n    scaling (float): Magnification factor.\n    "
    "x_reflection (bool): Mirror across the x axis.\n\nReturns:\n    This object.";
const char structure_translate_doc[] =
    "translate($self, translation)\n--\n\nTranslate this object.\n\nArgs:\n    translation "
    "(Sequence[float, float]): Translation vector.\n\nReturns:\n    This object.";
const char structure_rotate_doc[] =
    "rotate($self, rotation, center=(0, 0))\n--\n\nRotate this object around a center.\n\nArgs:\n"
    "    rotation (float): Rotation angle (degrees).\n    center (Sequence[float, float]): Center "
    "of rotation.\n\nReturns:\n    This object.";
const char structure_scale_doc[] =
    "scale($self, scaling, center=(0, 0))\n--\n\nScale this object around a center.\n\nArgs:\n"
    "    scaling (float): Magnification factor.\n    center (Sequence[float, float]): Center of "
    "scaling.\n\nReturns:\n    This object.";
const char structure_mirror_doc[] =
    "mirror($self, axis_endpoint=(1, 0), axis_origin=(0, 0))\n--\n\nMirror this object across a "
    "line.\n\nArgs:\n    axis_endpoint (Sequence[float, float]): Second point of the mirror "
    "line.\n    axis_origin (Sequence[float, float]): First point of the mirror line.\n\n"
    "Returns:\n    This object.";
const char structure_repr_svg_doc[] = "_repr_svg_($self)\n--\n\nSVG representation of this object.";
// These property docstrings start with the value type, written as "float:", followed by the
// description.
const char x_min_doc[] = "float: Lower bound in the x axis.";
const char y_min_doc[] = "float: Lower bound in the y axis.";
const char x_max_doc[] = "float: Upper bound in the x axis.";
const char y_max_doc[] = "float: Upper bound in the y axis.";
const char x_mid_doc[] = "float: Bounding box center in the x axis.";
const char y_mid_doc[] = "float: Bounding box center in the y axis.";

}  // namespace veltrane
