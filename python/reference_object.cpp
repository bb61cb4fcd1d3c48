/*
 * Implements the Python Reference type over a shared ostra::Reference core: a placed, optionally
 * repeated instance of a component, together with per-reference keyword dictionaries kept in a
 * PyUpdateKwargs holder. Every change to origin, rotation, scaling, reflection or repetition
 * passes through change_placement. That function snapshots the placement, applies the change, and
 * puts the snapshot back unless rotation and scaling stay finite and every instance origin remains
 * a coordinate. Measurements go through reference_bounds_box or the core convex hull, with fresh
 * memos per call, and port, structure and label queries hand the core's results to converters.
 * Getset closures carry the attribute identity: name arrays compared by address for counts and
 * edges, and small integers for the update slots.
 */
#include "python/reference_object.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "component/component.hpp"
#include "core/config_data.hpp"
#include "core/units.hpp"
#include "python/collected_contents.hpp"
#include "python/component_arguments.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/copy_methods.hpp"
#include "python/label_object.hpp"
#include "python/member_attributes.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/port3d_object.hpp"
#include "python/py_ref.hpp"
#include "python/py_update_kwargs.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "technology/port.hpp"

namespace veltrane {

namespace {

using ostra::Reference;

using ostra::to_micrometres;

// ------------------------------------------------------------------ placement in range

// The members that place a reference's component, kept to put back after a refused change.
struct Placement {
    // These five members are saved and put back; the component and the update dictionaries lie
    // outside the snapshot and are never restored by it.
    ostra::Vector2i origin;
    double rotation;
    double scaling;
    bool x_reflection;
    ostra::Repetition repetition;

    // Copies the values, including the whole repetition, so a later put_back restores columns,
    // rows and spacing together.
    explicit Placement(const Reference& reference)
        : origin(reference.origin),
          rotation(reference.rotation),
          scaling(reference.scaling),
          x_reflection(reference.x_reflection),
          repetition(reference.repetition) {}

    // Writes all five members back, whether or not each one changed.
    void put_back(Reference& reference) const {
        reference.origin = origin;
        reference.rotation = rotation;
        reference.scaling = scaling;
        reference.x_reflection = x_reflection;
        reference.repetition = repetition;
    }
};

// Runs `change` (false with a Python error pending) on the reference and keeps what it did when
// its rotation and scaling are still finite and every instance's origin is then a coordinate
// (Reference::instances_in_range); otherwise the placement is put back, with the setters'
// ValueError when a turn or magnification overflowed the rotation or scaling, or the
// constructors' coordinate range ValueError when the range was left. False with a Python error
// pending.
template <class Change>
bool change_placement(Reference& reference, Change&& change) {
    // The snapshot is taken before the change runs, so a change that fails partway, such as
    // transform_about after its first origin shift, is still undone completely.
    const Placement before(reference);
    if (change() && check_finite(reference.rotation, "rotation") &&
        check_finite(reference.scaling, "scaling")) {
        // The range of instance origins is checked only once both values are finite, so a
        // non-finite value never reaches instances_in_range.
        if (reference.instances_in_range()) return true;
        refuse_coordinates();
    }
    // Reached on any failure; the Python error from the failing step stays pending while the
    // placement is restored.
    before.put_back(reference);
    return false;
}

// A placement member set by the generic setter `set`, refused as change_placement refuses.
template <int (*set)(PyObject*, PyObject*, void*)>
int set_placement(PyObject* self, PyObject* value, void* closure) {
    // Adapts a generic member setter to change_placement. The setter's 0 counts as a successful
    // change, after which the new placement is checked and undone if refused. For example, raising
    // columns until the last instance origin leaves the range restores the old repetition.
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return -1;
    return change_placement(*reference, [&] { return set(self, value, closure) == 0; }) ? 0 : -1;
}

// A core move that reports an origin leaving the range by returning false, with the coordinate
// range error then.
bool moved(bool in_range) {
    // Converts a core in-range flag into the Python convention, raising the coordinate range error
    // on false so that change_placement can restore and report it.
    if (!in_range) refuse_coordinates();
    return in_range;
}

// Sets the origin to `origin`, worked out exactly; false with the coordinate range error where
// that is no coordinate.
bool set_origin(Reference& reference, const ostra::WidePoint& origin) {
    // The wide origin is narrowed into reference.origin. Callers build it from widened values, so
    // a sum such as an x origin of 2^63 − 10 plus a translation of 20 is refused here instead of
    // wrapping.
    return moved(ostra::narrowed(origin, reference.origin));
}

// ------------------------------------------------------------------ init

const char* const update_names[] = {"technology_updates", "component_updates", "model_updates",
                                    "s_matrix_kwargs", "time_stepper_kwargs"};

// Parses the component, placement, repetition and five update dictionaries and validates each. It
// then builds the core Reference and its update holder inside call_core; any refusal returns -1
// before a core is installed.
int reference_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"component",         "origin",          "rotation",
                                     "scaling",           "x_reflection",    "columns",
                                     "rows",              "spacing",         "technology_updates",
                                     "component_updates", "model_updates",   "s_matrix_kwargs",
                                     "time_stepper_kwargs", nullptr};
    PyObject* component_object = nullptr;
    PyObject* origin_object = nullptr;
    double rotation = 0.0;
    double scaling = 1.0;
    int x_reflection = 0;
    int columns = 1;
    int rows = 1;
    PyObject* spacing_object = nullptr;
    // Indexed in keyword order, matching update_names and the argument order passed to
    // make_py_update_kwargs.
    PyObject* updates[5] = {};
    // Only component is required. p makes x_reflection accept any object by truthiness, and i
    // limits columns and rows to a C int before the sign check.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OddpiiOOOOOO:Reference",
                                     const_cast<char**>(keywords), &component_object,
                                     &origin_object, &rotation, &scaling, &x_reflection, &columns,
                                     &rows, &spacing_object, &updates[0], &updates[1], &updates[2],
                                     &updates[3], &updates[4]))
        return -1;
    // A non-finite rotation or scaling is refused before the component is inspected.
    if (!check_finite(rotation, "rotation") || !check_finite(scaling, "scaling")) return -1;
    // The type check admits Component and its subclasses and gives a specific TypeError otherwise;
    // component_from_python can still return null with its own error.
    if (!PyObject_TypeCheck(component_object, &component_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'component' must be a Component instance.");
        return -1;
    }
    auto component = component_from_python(component_object);
    if (!component) return -1;
    ostra::Vector2i origin;
    // Absent origin and spacing are parsed as well; parse_point returns false, with an error set,
    // on failure.
    if (!parse_point(origin_object, "origin", false, origin)) return -1;
    ostra::Vector2i spacing;
    if (!parse_point(spacing_object, "spacing", false, spacing)) return -1;
    // Zero columns or rows are accepted; only negative counts are refused, which also keeps the
    // uint32 casts below value-preserving.
    if (columns < 0 || rows < 0) {
        PyErr_SetString(PyExc_ValueError, "Number of columns and rows may not be negative.");
        return -1;
    }
    // Each given update argument must be a dict or dict subclass; an explicit None is not a dict
    // and is refused under the slot's name.
    for (int i = 0; i < 5; ++i) {
        if (updates[i] && !PyDict_Check(updates[i])) {
            PyErr_Format(PyExc_TypeError, "Value assigned to '%s' must be a dictionary.",
                         update_names[i]);
            return -1;
        }
    }
    ostra::Repetition repetition;
    repetition.columns = static_cast<uint32_t>(columns);
    repetition.rows = static_cast<uint32_t>(rows);
    repetition.spacing = spacing;
    std::shared_ptr<Reference> reference;
    // The Reference is built with the moved component and then receives its update holder from the
    // five dictionaries, some of which may be null.
    if (!call_core([&] {
            reference = std::make_shared<Reference>(std::move(component), origin, rotation,
                                                    scaling, x_reflection != 0, repetition);
            // The holder is also built inside call_core, so a failure there returns -1 before any
            // core is installed.
            reference->update_kwargs = make_py_update_kwargs(updates[0], updates[1], updates[2],
                                                             updates[3], updates[4]);
        }))
        return -1;
    // The core is installed only when every step above has succeeded.
    set_core<ReferenceObject>(self, std::move(reference));
    return 0;
}

// ------------------------------------------------------------------ copies

struct ReferenceCopy {
    using Record = ReferenceObject;
    // Traits consumed by CopyMethods: the record type, a failure message and the converter from a
    // copied core to its Python object.
    static constexpr const char* failure = "Error copying reference.";
    static PyObject* to_python(const std::shared_ptr<Reference>& copy) {
        return reference_to_python(copy);
    }
};
using ReferenceCopyMethods = CopyMethods<ReferenceCopy>;

// ------------------------------------------------------------------ transformations

PyObject* reference_object_translate(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The translation is added in widened coordinates and narrowed by set_origin, all inside
    // change_placement. An overflowing translation therefore leaves the reference untouched and
    // returns null with the range error, while success returns self for chaining.
    ostra::Vector2i translation;
    if (!parse_translate_arguments(args, kwargs, translation)) return nullptr;
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    const bool changed = change_placement(*reference, [&] {
        return set_origin(*reference,
                          ostra::widened(reference->origin) + ostra::widened(translation));
    });
    return changed ? Py_NewRef(self) : nullptr;
}

// The core transform reports whether instance origins stayed in range, and moved turns a false
// result into the range error. A core failure ends the lambda before moved runs.
PyObject* reference_object_transform(PyObject* self, PyObject* args, PyObject* kwargs) {
    TransformArguments arguments;
    if (!parse_transform_arguments(args, kwargs, arguments)) return nullptr;
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    const bool changed = change_placement(*reference, [&] {
        bool in_range = false;
        return call_core([&] {
                   in_range = reference->transform(arguments.translation, arguments.x_reflection,
                                                   arguments.rotation, arguments.scaling);
               }) &&
               moved(in_range);
    });
    return changed ? Py_NewRef(self) : nullptr;
}

// Turn (`rotate`) or scale (`scale`) about a centre.
PyObject* transform_about(PyObject* self, const ostra::Vector2i& center, double rotation,
                          double scaling) {
    // Shifts the origin by −center, then lets transform rotate or scale and translate back by
    // center, so the origin moves about the centre. With transform applying its translation last,
    // origin (10, 0), center (5, 0) and 90 degrees give (5, 0), then (0, 5), then (5, 5).
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    const bool changed = change_placement(*reference, [&] {
        bool in_range = false;
        // If the first shift is refused, call_core and transform never run; in every failing case
        // change_placement restores the pre-shift origin.
        return set_origin(*reference, ostra::widened(reference->origin) - ostra::widened(center)) &&
               call_core([&] {
                   in_range = reference->transform(center, false, rotation, scaling);
               }) &&
               moved(in_range);
    });
    return changed ? Py_NewRef(self) : nullptr;
}

// Scaling 1 leaves the magnification unchanged, so only a turn about the center is applied.
PyObject* reference_object_rotate(PyObject* self, PyObject* args, PyObject* kwargs) {
    double rotation = 0.0;
    ostra::Vector2i center;
    if (!parse_rotate_arguments(args, kwargs, rotation, center)) return nullptr;
    return transform_about(self, center, rotation, 1.0);
}

// Rotation 0 leaves the angle unchanged, so only a magnification about the center is applied.
PyObject* reference_object_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    double scaling = 1.0;
    ostra::Vector2i center;
    if (!parse_scale_arguments(args, kwargs, scaling, center)) return nullptr;
    return transform_about(self, center, 0.0, scaling);
}

// parse_mirror_arguments gives the axis as two points; the docstring defaults (1, 0) and (0, 0)
// make it the x axis.
PyObject* reference_object_mirror(PyObject* self, PyObject* args, PyObject* kwargs) {
    ostra::Vector2i endpoint;
    ostra::Vector2i origin;
    if (!parse_mirror_arguments(args, kwargs, endpoint, origin, false)) return nullptr;
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    // The core mirror returns its in-range flag like transform, and the result goes through the
    // same moved-and-restore path.
    const bool changed = change_placement(*reference, [&] {
        bool in_range = false;
        return call_core([&] { in_range = reference->mirror(endpoint, origin); }) &&
               moved(in_range);
    });
    return changed ? Py_NewRef(self) : nullptr;
}

// ------------------------------------------------------------------ measures

bool measured_box(PyObject* self, bool include_labels, ostra::Box& box) {
    // Bounds come from reference_bounds_box; errors the core records in the handler become a
    // pending Python error and a false result.
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return false;
    ostra::ErrorHandler error;
    if (!call_core([&] { box = reference_bounds_box(*reference, include_labels, error); }))
        return false;
    return !status_to_python_error(error);
}

// Returns -1 when parsing fails and otherwise 1 or 0. include_labels defaults to true, and p takes
// any object's truthiness. The format string carries the calling method's name for error messages.
int parse_include_labels(PyObject* args, PyObject* kwargs, const char* format) {
    static const char* keywords[] = {"include_labels", nullptr};
    int include_labels = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords),
                                     &include_labels))
        return -1;
    return include_labels;
}

// The box's four database-unit bounds are converted to micrometres; an empty reference yields
// zeros through reference_bounds_box.
PyObject* reference_object_bounds(PyObject* self, PyObject* args, PyObject* kwargs) {
    const int include_labels = parse_include_labels(args, kwargs, "|p:bounds");
    ostra::Box box;
    if (include_labels < 0 || !measured_box(self, include_labels != 0, box)) return nullptr;
    return bounds_to_python({to_micrometres(box.min[0]), to_micrometres(box.min[1]),
                             to_micrometres(box.max[0]), to_micrometres(box.max[1])});
}

// Each center coordinate is the half sum in database units, converted afterwards. It can therefore
// differ by half a unit from the x_mid and y_mid attributes, which use half_sum_double.
PyObject* reference_object_center(PyObject* self, PyObject* args, PyObject* kwargs) {
    const int include_labels = parse_include_labels(args, kwargs, "|p:center");
    ostra::Box box;
    if (include_labels < 0 || !measured_box(self, include_labels != 0, box)) return nullptr;
    return pair_to_array(to_micrometres(ostra::half_sum(box.min[0], box.max[0])),
                         to_micrometres(ostra::half_sum(box.min[1], box.max[1])));
}

// An empty box gives 0 by 0; otherwise span_double computes each side from the database-unit
// bounds before conversion.
PyObject* reference_object_size(PyObject* self, PyObject* args, PyObject* kwargs) {
    const int include_labels = parse_include_labels(args, kwargs, "|p:size");
    ostra::Box box;
    if (include_labels < 0 || !measured_box(self, include_labels != 0, box)) return nullptr;
    if (box.empty()) return pair_to_array(0.0, 0.0);
    return pair_to_array(to_micrometres(ostra::span_double(box.min[0], box.max[0])),
                         to_micrometres(ostra::span_double(box.min[1], box.max[1])));
}

// The hull is computed with labels as requested and a memo local to this call, so nothing is
// cached between calls.
PyObject* reference_object_convex_hull(PyObject* self, PyObject* args, PyObject* kwargs) {
    const int include_labels = parse_include_labels(args, kwargs, "|p:convex_hull");
    if (include_labels < 0) return nullptr;
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    ostra::ErrorHandler error;
    ostra::HullMemo hull_memo;
    std::vector<ostra::Vector2i> hull;
    if (!call_core([&] {
            hull = reference->convex_hull(include_labels != 0, nullptr, -1, hull_memo, error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return points_to_array(hull);
}

// ------------------------------------------------------------------ contents

const ostra::Technology* technology_of(const Reference& reference) {
    return reference.component ? reference.component->technology.get() : nullptr;
}

// depth defaults to -1 and layer to null; both go unchanged to collect_structures, together with
// this reference's technology.
PyObject* reference_object_get_structures(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"layer", "depth", nullptr};
    PyObject* layer_object = nullptr;
    long depth = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|Ol:get_structures",
                                     const_cast<char**>(keywords), &layer_object, &depth))
        return nullptr;
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    return collect_structures(*reference, technology_of(*reference), layer_object, depth, {});
}

// Works like get_structures but collects labels.
PyObject* reference_object_get_labels(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"layer", "depth", nullptr};
    PyObject* layer_object = nullptr;
    long depth = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|Ol:get_labels", const_cast<char**>(keywords),
                                     &layer_object, &depth))
        return nullptr;
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    return collect_labels(*reference, technology_of(*reference), layer_object, depth, {});
}

// A non-negative index returns one new single-instance Reference, with index errors reported
// through the handler. The default -1, or any negative index, returns a list holding one new
// Reference per instance.
PyObject* reference_object_get_repetition(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"repetition_index", nullptr};
    long long index = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|L:get_repetition",
                                     const_cast<char**>(keywords), &index))
        return nullptr;
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    if (index >= 0) {
        ostra::ErrorHandler error;
        std::shared_ptr<Reference> instance;
        if (!call_core([&] {
                instance = std::make_shared<Reference>(
                    reference->get_repetition_instance(static_cast<uint64_t>(index), error));
            }))
            return nullptr;
        if (status_to_python_error(error)) return nullptr;
        return reference_to_python(instance);
    }
    std::vector<Reference> instances;
    if (!call_core([&] { instances = reference->get_repetition(); })) return nullptr;
    // A Python error still pending after get_repetition also ends the call.
    if (PyErr_Occurred()) return nullptr;
    PyRef result(PyList_New(static_cast<Py_ssize_t>(instances.size())));
    if (!result) return nullptr;
    // Each instance is moved into its own shared core and wrapped. PyList_SET_ITEM takes over the
    // item's reference, and an early return lets PyRef free a list whose remaining slots are still
    // null.
    for (size_t i = 0; i < instances.size(); ++i) {
        std::shared_ptr<Reference> instance;
        if (!call_core([&] { instance = std::make_shared<Reference>(std::move(instances[i])); }))
            return nullptr;
        PyObject* item = reference_to_python(instance);
        if (!item) return nullptr;
        PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), item);
    }
    return result.release();
}

PyObject* reference_object_transformed_component(PyObject* self, PyObject* args,
                                                 PyObject* kwargs) {
    static const char* keywords[] = {"name", "repetition_index", nullptr};
    const char* name = nullptr;
    long long index = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|L:transformed_component",
                                     const_cast<char**>(keywords), &name, &index))
        return nullptr;
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    // A negative index is refused before the cast to uint64, where it would become a huge index.
    if (index < 0) {
        PyErr_SetString(PyExc_ValueError, "'repetition_index' cannot be negative.");
        return nullptr;
    }
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::Component> component;
    // Builds a new component holding the chosen placed instance; core errors arrive through the
    // handler.
    if (!call_core([&] {
            component = reference->transformed_component(name, static_cast<uint64_t>(index), error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return component_to_python(component);
}

// An SVG string with invalid UTF-8 is decoded with replacement characters instead of failing.
PyObject* reference_object_repr_svg(PyObject* self, PyObject*) {
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    ostra::ErrorHandler error;
    ostra::SvgComponentIds ids;
    std::string svg;
    if (!call_core([&] { svg = reference->to_svg(ids, false, 0, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return PyUnicode_DecodeUTF8(svg.data(), static_cast<Py_ssize_t>(svg.size()), "replace");
}

PyObject* reference_object_add_gds_property(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    return core_add_gds_property(*reference, args, kwargs);
}

// ------------------------------------------------------------------ ports

PyObject* reference_object_get_ports(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"port_name", nullptr};
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|z:get_ports", const_cast<char**>(keywords),
                                     &name))
        return nullptr;
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    // With a name, planar ports are searched first and 3D ports of that name only when no planar
    // port is found. A name with both kinds therefore returns the planar list alone.
    if (name) {
        std::vector<std::shared_ptr<ostra::Port>> ports;
        if (!call_core([&] { ports = reference->get_ports(name); })) return nullptr;
        if (!ports.empty()) return placed_ports_to_list(ports);
        std::vector<std::shared_ptr<ostra::Port3D>> ports3d;
        if (!call_core([&] { ports3d = reference->get_ports3d(name); })) return nullptr;
        return ports3d_to_list(ports3d);
    }
    // Without a name, both kinds of ports are gathered in one call_core before the dictionary is
    // built.
    std::unordered_map<std::string, std::vector<std::shared_ptr<ostra::Port>>> all;
    std::unordered_map<std::string, std::vector<std::shared_ptr<ostra::Port3D>>> all3d;
    if (!call_core([&] {
            all = reference->get_all_ports();
            all3d = reference->get_all_ports3d();
        }))
        return nullptr;
    PyRef result(PyDict_New());
    if (!result) return nullptr;
    // Planar lists are stored first and 3D lists second; a name present in both maps ends up with
    // its 3D list, because the second PyDict_SetItemString replaces the first.
    for (const auto& [port_name, ports] : all) {
        PyRef list(placed_ports_to_list(ports));
        if (!list || PyDict_SetItemString(result.get(), port_name.c_str(), list.get()) < 0)
            return nullptr;
    }
    for (const auto& [port_name, ports] : all3d) {
        PyRef list(ports3d_to_list(ports));
        if (!list || PyDict_SetItemString(result.get(), port_name.c_str(), list.get()) < 0)
            return nullptr;
    }
    return result.release();
}

PyObject* reference_object_connect(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"port_name", "to_port", "repetition_index", nullptr};
    const char* name = nullptr;
    PyObject* target_object = nullptr;
    long long index = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sO|L:connect", const_cast<char**>(keywords),
                                     &name, &target_object, &index))
        return nullptr;
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    // Only a Port instance is accepted as the target; planar_port_from_python can still fail with
    // its own error.
    if (!PyObject_TypeCheck(target_object, &port_type)) {
        PyErr_SetString(PyExc_TypeError, "'to_port' must be an instance of Port");
        return nullptr;
    }
    auto target = planar_port_from_python(target_object);
    if (!target) return nullptr;
    ostra::ErrorHandler error;
    if (!call_core([&] {
            // The correction runs only when the core connect succeeded. For example, if the chosen
            // instance's port sits at (3, 0) after connecting and the target center is (5, 0), the
            // origin moves by (2, 0), so that port lands on the target.
            if (!reference->connect(name, *target, static_cast<uint64_t>(index), error)) return;
            // The chosen instance's port must end on the target: the turn about it moves the
            // other instances' offsets, so a port of a later instance is placed again here.
            const auto placed = reference->get_ports(name);
            // An index past the placed ports skips the correction.
            if (static_cast<uint64_t>(index) < placed.size())
                reference->origin += target->center - placed[static_cast<size_t>(index)]->center;
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return Py_NewRef(self);
}

// ------------------------------------------------------------------ attributes

PyObject* get_spacing(PyObject* self, void*) {
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    const ostra::Vector2i& spacing = reference->repetition.spacing;
    return pair_to_array(to_micrometres(spacing[0]), to_micrometres(spacing[1]));
}

// Spacing is stored directly here; the getset table wraps this setter in set_placement, which
// checks and restores the repetition.
int set_spacing(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("spacing");
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return -1;
    ostra::Vector2i spacing;
    if (!parse_point(value, "spacing", true, spacing)) return -1;
    reference->repetition.spacing = spacing;
    return 0;
}

// Closures of the count attributes.
char count_columns[] = "columns";
// Like count_columns, compared by address in get_count and set_count, so the array's identity
// selects the attribute; its text names the attribute in the cannot-delete error.
char count_rows[] = "rows";

// Any closure other than count_columns selects rows.
PyObject* get_count(PyObject* self, void* closure) {
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    const uint32_t count =
        closure == count_columns ? reference->repetition.columns : reference->repetition.rows;
    return PyLong_FromUnsignedLong(count);
}

// PyNumber_Index accepts ints and objects with __index__ and refuses floats with a TypeError.
// overflow is set when the value exceeds long long, and the count must also fit uint32: 4294967295
// is kept, while 4294967296 or -1 gives ValueError.
int set_count(PyObject* self, PyObject* value, void* closure) {
    if (!value) return raise_cannot_delete(static_cast<const char*>(closure));
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return -1;
    int overflow = 0;
    PyRef number(PyNumber_Index(value));
    if (!number) return -1;
    const long long count = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (count == -1 && PyErr_Occurred()) return -1;
    if (overflow || count < 0 || count > 4294967295LL) {
        PyErr_SetString(PyExc_ValueError, "Value outside range.");
        return -1;
    }
    (closure == count_columns ? reference->repetition.columns : reference->repetition.rows) =
        static_cast<uint32_t>(count);
    return 0;
}

// A reference whose core has no component reports None.
PyObject* get_component(PyObject* self, void*) {
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    if (!reference->component) Py_RETURN_NONE;
    return component_to_python(reference->component);
}

// Replaces the component after the same type check the initializer uses.
int set_component(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("component");
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return -1;
    if (!PyObject_TypeCheck(value, &component_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'component' must be a Component instance.");
        return -1;
    }
    auto component = component_from_python(value);
    if (!component) return -1;
    reference->component = std::move(component);
    return 0;
}

PyObject* get_component_name(PyObject* self, void*) {
    auto* reference = core_of<ReferenceObject>(self);
    return reference ? text_to_python(reference->component_name()) : nullptr;
}

// Closures of the edge attributes: their names.
char edge_x_min[] = "x_min";
// Like edge_x_min, compared by address in edge_of, get_edge and set_edge; the text is the
// attribute name used in error messages.
char edge_y_min[] = "y_min";
char edge_x_max[] = "x_max";
char edge_y_max[] = "y_max";
char edge_x_mid[] = "x_mid";
char edge_y_mid[] = "y_mid";

// The edge's coordinate in database units (x_mid and y_mid: the truncated half sum) and whether
// it is an x coordinate.
int64_t edge_of(const ostra::Box& box, const void* closure, bool& is_x) {
    is_x = closure == edge_x_min || closure == edge_x_max || closure == edge_x_mid;
    if (closure == edge_x_min) return box.min[0];
    if (closure == edge_y_min) return box.min[1];
    if (closure == edge_x_max) return box.max[0];
    if (closure == edge_y_max) return box.max[1];
    if (closure == edge_x_mid) return ostra::half_sum(box.min[0], box.max[0]);
    return ostra::half_sum(box.min[1], box.max[1]);
}

// Edges are always measured with labels included. The mid edges are reported through
// half_sum_double, so min 1 and max 4 give 2.5 database units, whereas edge_of would give the
// truncated 2.
PyObject* get_edge(PyObject* self, void* closure) {
    ostra::Box box;
    if (!measured_box(self, true, box)) return nullptr;
    if (closure == edge_x_mid || closure == edge_y_mid) {
        const int axis = closure == edge_x_mid ? 0 : 1;
        return PyFloat_FromDouble(
            ostra::to_micrometres(ostra::half_sum_double(box.min[axis], box.max[axis])));
    }
    bool is_x = false;
    return PyFloat_FromDouble(ostra::to_micrometres(edge_of(box, closure, is_x)));
}

// Moves the reference so the chosen edge lands on the target by shifting the origin along one axis
// by target minus current edge. For x_mid the current edge is the truncated half sum: bounds 1 to
// 4 give 2, a target of 10 units shifts by 8, and the box becomes 9 to 12, which x_mid then reads
// as 10.5.
int set_edge(PyObject* self, PyObject* value, void* closure) {
    const char* name = static_cast<const char*>(closure);
    if (!value) return raise_cannot_delete(name);
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return -1;
    if (!PyNumber_Check(value)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a number.", name);
        return -1;
    }
    const double target = PyFloat_AsDouble(value);
    if (target == -1.0 && PyErr_Occurred()) return -1;
    const int64_t target_units = to_database_units(target);
    if (PyErr_Occurred()) return -1;
    ostra::Box box;
    if (!measured_box(self, true, box)) return -1;
    bool is_x = false;
    const int64_t current = edge_of(box, closure, is_x);
    ostra::WidePoint shift{0, 0};
    // The difference is taken in 128 bits so two 64-bit values cannot overflow it; only the edge's
    // axis gets a shift, and the other stays zero.
    shift[is_x ? 0 : 1] = static_cast<__int128>(target_units) - current;
    // The shift goes through set_origin inside change_placement, so a move beyond the range
    // restores the origin and raises the range error.
    const bool changed = change_placement(*reference, [&] {
        return set_origin(*reference, ostra::widened(reference->origin) + shift);
    });
    return changed ? 0 : -1;
}

// The reference's update-argument holder, installing an empty one when it has none (or one of
// another kind).
PyUpdateKwargs& update_holder(Reference& reference) {
    // A holder of another kind is replaced, discarding what it held; the returned reference stays
    // valid while reference.update_kwargs keeps the new holder.
    auto* holder = dynamic_cast<PyUpdateKwargs*>(reference.update_kwargs.get());
    if (holder) return *holder;
    auto fresh = std::make_shared<PyUpdateKwargs>();
    PyUpdateKwargs& result = *fresh;
    reference.update_kwargs = std::move(fresh);
    return result;
}

PyObject* get_update_dict(PyObject* self, void* closure) {
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    // The closure is the slot index encoded by UPDATE_SLOT, from 0 through 4.
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(closure));
    auto* holder = dynamic_cast<PyUpdateKwargs*>(reference->update_kwargs.get());
    PyObject* held = holder ? holder->slot(index) : nullptr;
    // A held dictionary is returned itself, so mutating it changes the reference. An empty slot
    // yields a fresh dictionary that is not stored, so edits to it are lost.
    return held ? Py_NewRef(held) : PyDict_New();
}

int set_update_dict(PyObject* self, PyObject* value, void* closure) {
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(closure));
    if (!value) return raise_cannot_delete(PyUpdateKwargs::slot_names[index]);
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return -1;
    // validate_update_dict returns the dictionary to store, or null with an error; the value it
    // returns, not the assigned object, is what set_slot receives.
    PyRef checked(validate_update_dict(value, PyUpdateKwargs::slot_names[index]));
    if (PyErr_Occurred()) return -1;
    // set_slot stores into the holder, which update_holder creates when the reference has none.
    update_holder(*reference).set_slot(index, checked.get());
    return 0;
}

// ------------------------------------------------------------------ comparison, subscript

PyObject* reference_object_richcompare(PyObject* self, PyObject* other, int op) {
    // Only == and != between two references are defined; other operators or operands get
    // NotImplemented, letting Python fall back to its own handling.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &reference_type))
        Py_RETURN_NOTIMPLEMENTED;
    auto* a = core_of<ReferenceObject>(self);
    if (!a) return nullptr;
    auto* b = core_of<ReferenceObject>(other);
    if (!b) return nullptr;
    bool equal = false;
    if (!call_core([&] { equal = a->equals(*b); })) return nullptr;
    // (op == Py_EQ) == equal maps the core equality onto either operator: equal references give
    // True for == and False for !=.
    return PyBool_FromLong((op == Py_EQ) == equal);
}

PyObject* reference_object_subscript(PyObject* self, PyObject* key) {
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    // Only str keys are accepted; reference_item resolves the name.
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "Indexing key must be a port or terminal name string.");
        return nullptr;
    }
    std::string name;
    if (!text_from_python(key, name)) return nullptr;
    return reference_item(*reference, name);
}

// With no mp_ass_subscript, item assignment and deletion on a reference raise TypeError.
PyMappingMethods reference_object_mapping = {
    nullptr,                     /* mp_length */
    guarded<reference_object_subscript>,  /* mp_subscript */
    nullptr,                     /* mp_ass_subscript */
};

// ------------------------------------------------------------------ documentation

const char reference_object_doc[] =
    "Reference(component, origin=(0, 0), rotation=0, scaling=1, x_reflection=False, columns=1, "
    "rows=1, spacing=(0, 0), technology_updates={}, component_updates={}, model_updates={}, "
    "s_matrix_kwargs={}, time_stepper_kwargs={})\n--\n\n"
    "Reference to a 2D component.\n\n"
    "Args:\n"
    "    component (Component): Component to be referenced.\n"
    "    origin (Sequence[float, float]): Position of the component origin.\n"
    "    rotation (float): Rotation angle (in degrees).\n"
    "    scaling (float): Magnification factor.\n"
    "    x_reflection (bool): Mirror the component across the x axis before the rotation.\n"
    "    columns (int): Number of repetitions in the x direction.\n"
    "    rows (int): Number of repetitions in the y direction.\n"
    "    spacing (Sequence[float, float]): Spacing between columns and rows.\n"
    "    technology_updates (dict): Keyword arguments for the technology update.\n"
    "    component_updates (dict): Keyword arguments for the component update.\n"
    "    model_updates (dict): Keyword arguments for the model update.\n"
    "    s_matrix_kwargs (dict): Keyword arguments for the S matrix computation.\n"
    "    time_stepper_kwargs (dict): Keyword arguments for the time stepper set-up.";

// Each entry adapts its function through method_cast; copy, __copy__ and __deepcopy__ come from
// CopyMethods over ReferenceCopy.
PyMethodDef reference_object_methods[] = {
    {"copy", method_cast<ReferenceCopyMethods::copy>(), METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False, copy_technology=False)\n--\n\n"
     "Create a copy of this reference.\n\n"
     "Args:\n"
     "    deep (bool): Also copy the referenced component (recursively); False shares it.\n"
     "    copy_technology (bool): With 'deep', also copy the components' technologies.\n\n"
     "Returns:\n"
     "    Reference: The new reference."},
    {"__copy__", method_cast<ReferenceCopyMethods::shallow_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy of this reference."},
    {"__deepcopy__", method_cast<ReferenceCopyMethods::deep_copy>(), METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy of this reference."},
    {"translate", method_cast<reference_object_translate>(), METH_VARARGS | METH_KEYWORDS,
     "translate($self, translation)\n--\n\n"
     "Translate this reference.\n\n"
     "Args:\n"
     "    translation (Sequence[float, float]): Translation vector.\n\n"
     "Returns:\n"
     "    Reference: This reference."},
    {"transform", method_cast<reference_object_transform>(), METH_VARARGS | METH_KEYWORDS,
     "transform($self, translation=(0, 0), rotation=0, scaling=1, x_reflection=False)\n--\n\n"
     "Apply a transformation to this reference: \n"
     "``self = translate(rotate(mirror(scale(self))))``\n\n"
     "Args:\n"
     "    translation (Sequence[float, float]): Translation vector.\n"
     "    rotation (float): Rotation angle (degrees).\n"
     "    scaling (float): Magnification factor.\n"
     "    x_reflection (bool): Mirror across the x axis.\n\n"
     "Returns:\n"
     "    Reference: This reference."},
    {"rotate", method_cast<reference_object_rotate>(), METH_VARARGS | METH_KEYWORDS,
     "rotate($self, rotation, center=(0, 0))\n--\n\n"
     "Rotate this reference around a specific center.\n\n"
     "Args:\n"
     "    rotation (float): Rotation angle (degrees).\n"
     "    center (Sequence[float, float]): Center of the rotation.\n\n"
     "Returns:\n"
     "    Reference: This reference."},
    {"scale", method_cast<reference_object_scale>(), METH_VARARGS | METH_KEYWORDS,
     "scale($self, scaling, center=(0, 0))\n--\n\n"
     "Scale this reference.\n\n"
     "Args:\n"
     "    scaling (float): Magnification factor.\n"
     "    center (Sequence[float, float]): Fixed point of the scaling.\n\n"
     "Returns:\n"
     "    Reference: This reference."},
    {"mirror", method_cast<reference_object_mirror>(), METH_VARARGS | METH_KEYWORDS,
     "mirror($self, axis_endpoint=(1, 0), axis_origin=(0, 0))\n--\n\n"
     "Mirror this reference.\n\n"
     "Args:\n"
     "    axis_endpoint (Sequence[float, float]): Second point of the mirror axis.\n"
     "    axis_origin (Sequence[float, float]): First point of the mirror axis.\n\n"
     "Returns:\n"
     "    Reference: This reference."},
    {"query", method_cast<query_method<ReferenceObject>>(), METH_VARARGS,
     "query($self, *args)\n--\n\n"
     "Query ports and terminals from the reference or its dependencies.\n\n"
     QUERY_ARGUMENTS_DOC},
    {"bounds", method_cast<reference_object_bounds>(), METH_VARARGS | METH_KEYWORDS,
     "bounds($self, include_labels=True)\n--\n\n"
     "Calculate the reference bounds.\n\n"
     "Args:\n"
     "    include_labels (bool): Include the labels.\n\n"
     "Returns:\n"
     "    tuple[ndarray, ndarray]: The lower-left and upper-right corners of the bounding box."},
    {"center", method_cast<reference_object_center>(), METH_VARARGS | METH_KEYWORDS,
     "center($self, include_labels=True)\n--\n\n"
     "Calculate the reference center.\n\n"
     "Args:\n"
     "    include_labels (bool): Include the labels.\n\n"
     "Returns:\n"
     "    ndarray: The center of the bounding box."},
    {"size", method_cast<reference_object_size>(), METH_VARARGS | METH_KEYWORDS,
     "size($self, include_labels=True)\n--\n\n"
     "Calculate the reference size.\n\n"
     "Args:\n"
     "    include_labels (bool): Include the labels.\n\n"
     "Returns:\n"
     "    ndarray: Width and height of the bounding box."},
    {"convex_hull", method_cast<reference_object_convex_hull>(), METH_VARARGS | METH_KEYWORDS,
     "convex_hull($self, include_labels=True)\n--\n\n"
     "Calculate the convex hull of this reference.\n\n"
     "Args:\n"
     "    include_labels (bool): Include the labels.\n\n"
     "Returns:\n"
     "    ndarray: Vertices of the convex hull."},
    {"get_repetition", method_cast<reference_object_get_repetition>(), METH_VARARGS | METH_KEYWORDS,
     "get_repetition($self, repetition_index=-1)\n--\n\n"
     "One reference per repetition instance, or the instance of the given index.\n\n"
     "Args:\n"
     "    repetition_index (int): Index of the instance; negative for all of them.\n\n"
     "Returns:\n"
     "    Reference | list[Reference]: New single-instance references."},
    {"get_structures", method_cast<reference_object_get_structures>(), METH_VARARGS | METH_KEYWORDS,
     "get_structures($self, layer=None, depth=-1)\n--\n\n"
     "Get all structures in the sub-component and its references.\n\n"
     "Args:\n"
     "    layer: If given, only structures in this layer are returned.\n"
     "    depth (int): If non-negative, limits the depth of search into references.\n\n"
     "Returns:\n"
     "    list | dict: New copies, placed by this reference: a list for one layer, otherwise a\n"
     "    dictionary of lists by (layer, datatype)."},
    {"get_labels", method_cast<reference_object_get_labels>(), METH_VARARGS | METH_KEYWORDS,
     "get_labels($self, layer=None, depth=-1)\n--\n\n"
     "Get all labels in the sub-component and its references.\n\n"
     "Args:\n"
     "    layer (str | tuple[int, int] | None): If given, only labels in this layer are returned.\n"
     "    depth (int): If non-negative, limits the depth of search into references.\n\n"
     "Returns:\n"
     "    list | dict: New copies, placed by this reference: a list for one layer, otherwise a\n"
     "    dictionary of lists by (layer, datatype)."},
    {"transformed_component", method_cast<reference_object_transformed_component>(),
     METH_VARARGS | METH_KEYWORDS,
     "transformed_component($self, name, repetition_index=0)\n--\n\n"
     "A new component holding one placed instance of this reference.\n\n"
     "Args:\n"
     "    name (str): Name of the new component.\n"
     "    repetition_index (int): Instance of the repetition to place.\n\n"
     "Returns:\n"
     "    Component: The new component, with the referenced component's technology."},
    {"_repr_svg_", method_cast<reference_object_repr_svg>(), METH_NOARGS,
     "_repr_svg_($self)\n--\n\nReturn an SVG representation of this component."},
    {"get_ports", method_cast<reference_object_get_ports>(), METH_VARARGS | METH_KEYWORDS,
     "get_ports($self, port_name=None)\n--\n\n"
     "Return the ports created by this reference inherited from its component.\n\n"
     "Indexing the reference by a port name has the same effect, except that a single port is "
     "returned alone.\n\n"
     "Args:\n"
     "    port_name (str | None): Only the ports of this name (one per repetition instance); None\n"
     "      for all of them.\n\n"
     "Returns:\n"
     "    list | dict: For a name, the list of placed copies of that port (empty when the\n"
     "    component has none); otherwise a dictionary of such lists by port name."},
    {"connect", method_cast<reference_object_connect>(), METH_VARARGS | METH_KEYWORDS,
     "connect($self, port_name, to_port, repetition_index=0)\n--\n\n"
     "Move and rotate this reference to connect it to a port.\n\n"
     "Args:\n"
     "    port_name (str): Name of the port from the referenced component that will be "
     "connected to ``to_port``.\n"
     "    to_port (Port): Port to connect to.\n"
     "    repetition_index (int): Repetition instance to use, 0 when the reference has no "
     "repetition."},
    {"add_gds_property", method_cast<reference_object_add_gds_property>(),
     METH_VARARGS | METH_KEYWORDS,
     "add_gds_property($self, attribute, value)\n--\n\n"
     "Add a custom property to this object compatible with GDSII files.\n\n"
     "Args:\n"
     "    attribute (int): Property attribute number.\n"
     "    value (str): Property value.\n\n"
     "Returns:\n"
     "    None."},
    {nullptr, nullptr, 0, nullptr},
};

// Packs a small slot index into the getset closure pointer, which get_update_dict and
// set_update_dict cast back. The indices must therefore follow the PyUpdateKwargs slot order,
// given in the table in the same order as update_names.
#define UPDATE_SLOT(index) reinterpret_cast<void*>(static_cast<intptr_t>(index))

// Placement members, counts and spacing are assigned through set_placement, so a refused value
// restores the previous placement. Edge setters call change_placement themselves, while the
// component and update slots bypass it.
PyGetSetDef reference_object_getset[] = {
    {"origin", point_member_get<ReferenceObject, &Reference::origin>,
     set_placement<point_member_set<ReferenceObject, &Reference::origin>>,
     "ndarray: Reference origin.", attribute_closure("origin")},
    {"rotation", float_member_get<ReferenceObject, &Reference::rotation>,
     set_placement<float_member_set<ReferenceObject, &Reference::rotation>>,
     "float: Reference rotation.", attribute_closure("rotation")},
    {"scaling", float_member_get<ReferenceObject, &Reference::scaling>,
     set_placement<float_member_set<ReferenceObject, &Reference::scaling>>,
     "float: Reference scaling.", attribute_closure("scaling")},
    {"x_reflection", bool_member_get<ReferenceObject, &Reference::x_reflection>,
     set_placement<bool_member_set<ReferenceObject, &Reference::x_reflection>>,
     "bool: Reference x_reflection.", attribute_closure("x_reflection")},
    {"columns", get_count, set_placement<set_count>, "int: Number of reference columns.",
     count_columns},
    {"rows", get_count, set_placement<set_count>, "int: Number of reference rows.", count_rows},
    {"spacing", get_spacing, set_placement<set_spacing>,
     "ndarray: Spacing between reference columns and rows.", nullptr},
    {"component", get_component, set_component, "Component: Referenced component.", nullptr},
    {"component_name", get_component_name, nullptr,
     "str: Name of the referenced component (read only).", nullptr},
    {"x_min", get_edge, set_edge, "float: Lower bound in the x axis.", edge_x_min},
    {"y_min", get_edge, set_edge, "float: Lower bound in the y axis.", edge_y_min},
    {"x_max", get_edge, set_edge, "float: Upper bound in the x axis.", edge_x_max},
    {"y_max", get_edge, set_edge, "float: Upper bound in the y axis.", edge_y_max},
    {"x_mid", get_edge, set_edge, "float: Bounding box center in the x axis.", edge_x_mid},
    {"y_mid", get_edge, set_edge, "float: Bounding box center in the y axis.", edge_y_mid},
    {"technology_updates", get_update_dict, set_update_dict,
     "dict[str, object]: Keyword arguments used for calling :func:`Technology.update` before "
     "calculating the S matrix from a :class:`CircuitModel`.",
     UPDATE_SLOT(0)},
    {"component_updates", get_update_dict, set_update_dict,
     "dict[str, object]: Keyword arguments used for calling :func:`Component.update` before "
     "calculating the S matrix from a :class:`CircuitModel`.",
     UPDATE_SLOT(1)},
    {"model_updates", get_update_dict, set_update_dict,
     "dict[str, object]: Keyword arguments used for calling :func:`Model.update` before "
     "calculating the S matrix from a :class:`CircuitModel`.",
     UPDATE_SLOT(2)},
    {"s_matrix_kwargs", get_update_dict, set_update_dict,
     "dict[str, object]: Keyword arguments used when calling :func:`Component.s_matrix` from a "
     ":class:`CircuitModel`.",
     UPDATE_SLOT(3)},
    {"time_stepper_kwargs", get_update_dict, set_update_dict,
     "dict[str, object]: Keyword arguments used when setting up a time stepper from a "
     ":class:`CircuitModel` (e.g. a per-reference carrier frequency and fit grid).",
     UPDATE_SLOT(4)},
    CORE_OBJECT_GETSETS(ReferenceObject),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// tp_new is PyType_GenericNew, so only reference_object_init sets the core; the mapping slot
// enables reference[name].
PyTypeObject reference_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Reference",                       /* tp_name */
    sizeof(ReferenceObject),                    /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<ReferenceObject>,       /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<core_object_repr<ReferenceObject>>,          /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    &reference_object_mapping,                  /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<core_object_str<ReferenceObject>>,           /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                         /* tp_flags */
    reference_object_doc,                       /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<reference_object_richcompare>,               /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    reference_object_methods,                   /* tp_methods */
    nullptr,                                    /* tp_members */
    reference_object_getset,                    /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<reference_object_init>,                      /* tp_init */
    nullptr,                                    /* tp_alloc */
    PyType_GenericNew,                          /* tp_new */
    nullptr,                                    /* tp_free */
    nullptr,                                    /* tp_is_gc */
    nullptr,                                    /* tp_bases */
    nullptr,                                    /* tp_mro */
    nullptr,                                    /* tp_cache */
    nullptr,                                    /* tp_subclasses */
    nullptr,                                    /* tp_weaklist */
    nullptr,                                    /* tp_del */
    0,                                          /* tp_version_tag */
    nullptr,                                    /* tp_finalize */
    nullptr,                                    /* tp_vectorcall */
    0,                                          /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                          /* tp_versions_used */
#endif
};

// Returns the Python object of a core reference through core_to_python with reference_type; copies
// and get_repetition wrap their new cores this way.
PyObject* reference_to_python(const std::shared_ptr<ostra::Reference>& reference) {
    return core_to_python<ReferenceObject>(&reference_type, reference);
}

// Computes the bounds with fresh memos, so no cache survives the call. An empty result is replaced
// by the zero box at the origin, which bounds, center and the edge attributes then report as
// zeros.
ostra::Box reference_bounds_box(const ostra::Reference& reference, bool include_labels,
                                ostra::ErrorHandler& error) {
    ostra::BoundsMemo bounds_memo;
    ostra::HullMemo hull_memo;
    ostra::Box box = reference.bounds(include_labels, nullptr, -1, bounds_memo, hull_memo, error);
    if (box.empty()) return ostra::Box({0, 0}, {0, 0});
    return box;
}

}  // namespace veltrane
