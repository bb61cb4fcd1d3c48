// Python type _ViewportScene: an immutable viewport scene of a layout file or a component, and its
// inspection methods.
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string>

#include "component/component.hpp"
#include "core/config_data.hpp"
#include "core/units.hpp"
#include "python/component_object.hpp"
#include "python/interrupt_guard.hpp"
#include "python/method_cast.hpp"
#include "python/numpy_api.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "python/viewport_request_arguments.hpp"
#include "technology/technology.hpp"
#include "viewport/asset_packet.hpp"
#include "viewport/cell_occurrences.hpp"
#include "viewport/component_scene.hpp"
#include "viewport/hierarchy_tree.hpp"
#include "viewport/pick.hpp"
#include "viewport/query_packet.hpp"
#include "viewport/raster_packet.hpp"
#include "viewport/scene_open.hpp"

namespace veltrane {

namespace {

// ------------------------------------------------------------------ instance record

struct ViewportSceneObject {
    // tp_alloc only zero-fills this record and runs no constructor. `scene` is therefore built by
    // placement new in wrap_scene and destroyed by hand in viewport_scene_dealloc.
    PyObject_HEAD
    std::shared_ptr<ostra::ViewportScene> scene;
};

// Runs the shared_ptr destructor explicitly, releasing this object's share of the scene, before
// tp_free returns the memory; skipping it would leak the scene.
void viewport_scene_dealloc(PyObject* self) {
    auto* object = reinterpret_cast<ViewportSceneObject*>(self);
    object->scene.~shared_ptr();
    Py_TYPE(self)->tp_free(self);
}

// Dereferences without a check. It relies on wrap_scene being the only way an instance is created
// (tp_new is null) and on both constructors refusing a null scene before wrapping.
const ostra::ViewportScene& scene_of(PyObject* self) {
    return *reinterpret_cast<ViewportSceneObject*>(self)->scene;
}

// The scene for the getters that materialise mapped tables (only they write, under the lock).
ostra::ViewportScene& materialising_scene_of(PyObject* self) {
    // Returns the same pointer as scene_of but non-const. Only geometry and placements use it,
    // because their materialize_* calls fill tables inside the scene.
    return *reinterpret_cast<ViewportSceneObject*>(self)->scene;
}

// The scene is moved in only after tp_alloc succeeds. If allocation fails, the caller's pointer
// still owns the scene and frees it on return.
PyObject* wrap_scene(std::shared_ptr<ostra::ViewportScene>&& scene) {
    PyObject* self = viewport_scene_type.tp_alloc(&viewport_scene_type, 0);
    if (!self) return nullptr;
    new (&reinterpret_cast<ViewportSceneObject*>(self)->scene)
        std::shared_ptr<ostra::ViewportScene>(std::move(scene));
    return self;
}

// Raises "Viewport scene sidecar validation failed." when a read of the scene has failed.
bool scene_valid_or_raise(const ostra::ViewportScene& scene) {
    // Collects the scene's recorded read failures through an ErrorHandler. Any Python exception
    // already pending also makes it return false, so a call made after building a result also
    // catches errors left by that build.
    ostra::ErrorHandler error;
    scene.check_validation(error);
    if (status_to_python_error(error)) return false;
    return !PyErr_Occurred();
}

// Runs `work(error)` as call_core_unlocked does, with the grid and tolerance of `snapshot` (taken
// with the lock held) for whatever core code it reaches. False, with a Python exception set, when
// it threw (`failure` is the message for an exception that carries none), reported an error or
// was stopped by Ctrl-C (KeyboardInterrupt).
template <class Work>
bool run_unlocked(Work&& work, const char* failure,
                  const ostra::ConfigSnapshot& snapshot = config_snapshot()) {
    // The default snapshot is taken at the call, while the caller still holds the lock. The guard
    // exists before the work starts, so a Ctrl-C during it is seen. finish() is evaluated first,
    // so it always runs and an interrupt wins over a failed call. The handler's errors are
    // converted only when both checks passed.
    ostra::ErrorHandler error;
    InterruptGuard interrupt;
    const bool completed = call_core_unlocked(snapshot, [&] { work(error); }, failure);
    if (interrupt.finish() || !completed) return false;
    return !status_to_python_error(error);
}

// ------------------------------------------------------------------ value conversions

constexpr double micrometres = ostra::database_units_per_micrometre;

// Converts integer database units to micrometre floats: with N units per micrometre, a value of 2N
// becomes 2.0.
PyObject* um(int64_t v) { return PyFloat_FromDouble(static_cast<double>(v) / micrometres); }

// Returned as ((min_x, min_y), (max_x, max_y)) in micrometres.
PyObject* box_to_python(const ostra::Box& box) {
    return Py_BuildValue("((dd)(dd))", box.min.x() / micrometres, box.min.y() / micrometres,
                         box.max.x() / micrometres, box.max.y() / micrometres);
}

// Returned as (first, count) Python ints; for example, first 10 and count 3 covers entries 10, 11
// and 12.
PyObject* range_to_python(const ostra::ViewportRange& range) {
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(range.first),
                         static_cast<unsigned long long>(range.count));
}

// Names and paths as the file holds them: bytes that are not UTF-8 come back escaped, as in the
// cell names load_layout returns, so that they can be looked up there.
PyObject* text(const std::string& value) {
    // With surrogateescape, a byte such as 0xFF becomes U+DCFF, and encoding the str back with the
    // same handler restores the exact byte, so names round-trip.
    return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()),
                                "surrogateescape");
}

// Label texts read like Label.text: bytes that are not UTF-8 become U+FFFD.
PyObject* label_text(const std::string& value) {
    // Unlike text(), the result cannot be mapped back to the original bytes.
    return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
}

PyObject* index(uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

// Codes 0 to 3; for example, 2 gives "polygon", and anything else, negatives included, gives
// "unknown".
const char* source_type_text(int32_t type) {
    static const char* const names[] = {"rectangle", "circle", "polygon", "path"};
    return type >= 0 && type < 4 ? names[type] : "unknown";
}

// Sixteen codes. The C escapes make code 2 a single backslash and code 3 two backslashes.
// Out-of-range codes give an empty string rather than an error.
const char* pattern_text(int32_t pattern) {
    static const char* const names[] = {"solid", "hollow", "\\", "\\\\", "/", "//", "|", "||",
                                        "-",     "=",      "x",  "xx",   "+", "++", ".", ":"};
    return pattern >= 0 && pattern < 16 ? names[pattern] : "";
}

// Eleven slots with blanks at 3 and 7, so the codes in use read as row·4 + column: 0 is "NW", 5 is
// "O" and 10 is "SE". Codes 3, 7 and out-of-range codes give "".
const char* anchor_text(int32_t anchor) {
    static const char* const names[] = {"NW", "N", "NE", "", "W", "O", "E", "", "SW", "S", "SE"};
    return anchor >= 0 && anchor < 11 ? names[anchor] : "";
}

// Codes outside 0 to 2 give "unknown" instead of raising.
const char* port_kind_text(int32_t kind) {
    static const char* const names[] = {"planar", "gaussian", "fiber"};
    return kind >= 0 && kind < 3 ? names[kind] : "unknown";
}

// Fills a dict key by key in order; every value is a new reference (or null after a failure).
class DictBuilder {
  public:
    // If PyDict_New fails, `ok` starts false and every later add only releases its value. release
    // then returns null with the allocation error.
    DictBuilder() : dict(PyDict_New()) { ok = static_cast<bool>(dict); }
    // Always consumes `value`, because PyDict_SetItemString takes its own reference, so callers
    // build values inline and never release them. A null value from a failed constructor marks the
    // builder as failed, keeping that constructor's exception. After the first failure, later
    // values are still released, so a chain of adds leaks nothing.
    DictBuilder& add(const char* key, PyObject* value) {
        if (!ok || !value || PyDict_SetItemString(dict.get(), key, value) < 0) ok = false;
        Py_XDECREF(value);
        return *this;
    }
    // The finished dict (new reference), or null with the Python error.
    PyObject* release() { return ok ? dict.release() : nullptr; }

  private:
    PyRef dict;
    bool ok;
};

// A list of `count` dicts made by `make(i)`; null with the Python error.
template <typename Make>
PyObject* record_list(uint64_t count, Make make) {
    // PyList_New leaves the slots null and PyList_SET_ITEM steals each item. On an early return,
    // the PyRef frees the partly filled list along with the items already stored. A count of 0
    // gives an empty list.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        PyObject* item = make(i);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// With dimensions 1 only `rows` is read, so callers pass 0 for columns. The array is
// uninitialised, so each caller either writes every element or copies in a buffer of exactly the
// same size.
PyObject* new_array(int dimensions, npy_intp rows, npy_intp columns, int type) {
    npy_intp shape[2] = {rows, columns};
    return PyArray_SimpleNew(dimensions, shape, type);
}

// ------------------------------------------------------------------ class methods

PyObject* viewport_scene_open(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "technology", "top_cell", "cache_dir", nullptr};
    PyObject* path_bytes = nullptr;
    PyObject* technology = Py_None;
    PyObject* top_cell = Py_None;
    PyObject* cache_dir = Py_None;
    // O& with PyUnicode_FSConverter accepts str, bytes or an os.PathLike and hands back a new
    // bytes object, which is released once copied into `path`.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|OOO:open", const_cast<char**>(keywords),
                                     PyUnicode_FSConverter, &path_bytes, &technology, &top_cell,
                                     &cache_dir))
        return nullptr;
    const std::string path(PyBytes_AS_STRING(path_bytes),
                           static_cast<size_t>(PyBytes_GET_SIZE(path_bytes)));
    Py_DECREF(path_bytes);
    if (technology != Py_None && !PyObject_TypeCheck(technology, &technology_type)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'technology' must be a Technology instance or None.");
        return nullptr;
    }
    std::optional<std::string> top_cell_name;
    // A str top cell is encoded as UTF-8. Encoding fails for a str holding lone surrogates, and
    // that error is returned.
    if (top_cell != Py_None) {
        if (!PyUnicode_Check(top_cell)) {
            PyErr_SetString(PyExc_TypeError, "Argument 'top_cell' must be a string or None.");
            return nullptr;
        }
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(top_cell, &size);
        if (!data) return nullptr;
        top_cell_name.emplace(data, static_cast<size_t>(size));
    }
    std::optional<std::string> cache;
    // None leaves `cache` unset; a given directory is converted like `path` and copied as bytes.
    if (cache_dir != Py_None) {
        PyObject* bytes = nullptr;
        if (!PyUnicode_FSConverter(cache_dir, &bytes)) return nullptr;
        cache.emplace(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
        Py_DECREF(bytes);
    }
    std::shared_ptr<ostra::Technology> tech;
    // The core pointer is copied while the PyRef holds the default technology, so the shared_ptr
    // keeps the core alive after that reference is dropped.
    if (technology == Py_None) {
        PyRef default_technology(get_default_technology());
        if (!default_technology) return nullptr;
        tech = reinterpret_cast<TechnologyObject*>(default_technology.get())->core;
    } else {
        // The empty string set below replaces any cache_dir the caller passed.
        tech = reinterpret_cast<TechnologyObject*>(technology)->core;
        cache.emplace();  // an explicit technology is never cached
    }
    // Everything the open reads from Python-owned state is copied while the lock is held.
    const ostra::ViewportLayerTable layers = ostra::snapshot_layer_table(tech.get());
    // One snapshot feeds both the build settings and run_unlocked, so the open and any core code
    // it reaches see the same grid and tolerance.
    const ostra::ConfigSnapshot snapshot = config_snapshot();
    const ostra::ViewportBuildSettings settings{snapshot.grid, snapshot.tolerance};

    std::shared_ptr<ostra::ViewportScene> scene;
    if (!run_unlocked(
            [&](ostra::ErrorHandler& error) {
                // `tech != nullptr` tells the opener whether a technology exists. The layer table
                // is already a copy, so no Python-owned object is touched without the lock.
                scene = ostra::open_viewport_scene(path, tech != nullptr, layers, top_cell_name,
                                                   cache, settings, error);
            },
            "Unable to open viewport scene.", snapshot))
        return nullptr;
    // open_viewport_scene can return null without recording an error, so a null scene is turned
    // into a RuntimeError here.
    if (!scene) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to open viewport scene.");
        return nullptr;
    }
    return wrap_scene(std::move(scene));
}

PyObject* viewport_scene_from_component(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"component", "technology", nullptr};
    PyObject* component = nullptr;
    PyObject* technology = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:from_component",
                                     const_cast<char**>(keywords), &component, &technology))
        return nullptr;
    if (!PyObject_TypeCheck(component, &component_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'component' must be a Component instance.");
        return nullptr;
    }
    if (technology != Py_None && !PyObject_TypeCheck(technology, &technology_type)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'technology' must be a Technology instance or None.");
        return nullptr;
    }
    // component_from_python returns null with its own exception set when it fails.
    std::shared_ptr<ostra::Component> core = component_from_python(component);
    if (!core) return nullptr;
    // Without an explicit technology, the component's own technology supplies the layer table.
    std::shared_ptr<ostra::Technology> tech =
        technology == Py_None ? core->technology
                              : reinterpret_cast<TechnologyObject*>(technology)->core;
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::ViewportScene> scene;
    // Unlike open, this builds through call_core with the interpreter lock held and reads the live
    // ostra::config.grid instead of a snapshot. The handler's errors are converted after the call.
    if (!call_core(
            [&] {
                scene = ostra::build_scene_from_component(
                    core, ostra::snapshot_layer_table(tech.get()), ostra::config.grid, error);
            },
            "Unable to build viewport scene."))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    if (!scene) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to build viewport scene.");
        return nullptr;
    }
    return wrap_scene(std::move(scene));
}

PyObject* viewport_scene_repr(PyObject* self) {
    const ostra::ViewportScene& scene = scene_of(self);
    // An out-of-range top_cell gives an empty name rather than an error.
    const std::string name =
        scene.top_cell < scene.cells.size() ? scene.cells[scene.top_cell].name : std::string();
    // strlen stops at the first NUL, so a name with an embedded NUL is cut there. Decoding with
    // "replace" keeps repr, which also serves as tp_str, from failing on bytes that are not UTF-8.
    PyRef decoded(PyUnicode_DecodeUTF8(name.c_str(), static_cast<Py_ssize_t>(strlen(name.c_str())),
                                       "replace"));
    if (!decoded) return nullptr;
    return PyUnicode_FromFormat("_ViewportScene(name='%U', cells=%zu)", decoded.get(),
                                scene.cells.size());
}

// ------------------------------------------------------------------ inspection

PyObject* viewport_scene_metadata(PyObject* self, PyObject*) {
    const ostra::ViewportScene& s = scene_of(self);
    if (!scene_valid_or_raise(s)) return nullptr;
    // A default-constructed cell stands in when top_cell is out of range, so the top-cell fields
    // fall back to its values instead of raising.
    static const ostra::ViewportCell empty_cell;
    const ostra::ViewportCell& top = s.top_cell < s.cells.size() ? s.cells[s.top_cell] : empty_cell;
    DictBuilder d;
    // Top-cell fields (name, bounds, effective_geometry_count) sit alongside scene-wide counts;
    // each value is built inline and consumed by the builder.
    d.add("name", text(top.name))
        .add("bounds", box_to_python(top.bounds))
        .add("bounds_valid", PyBool_FromLong(top.bounds_valid))
        .add("file_backed", PyBool_FromLong(s.file_backed))
        .add("cache_hit", PyBool_FromLong(s.cache_hit))
        .add("sidecar_path", text(s.sidecar_path))
        .add("top_cell", index(s.top_cell))
        .add("cell_count", index(s.cells.size()))
        .add("hierarchy_depth", index(s.hierarchy_depth))
        .add("layer_count", index(s.layers.size()))
        .add("geometry_count", index(s.geometry_count()))
        .add("placement_count", index(s.placement_count()))
        .add("instance_count", index(s.instance_count))
        .add("effective_geometry_count", index(top.effective_geometry_count))
        .add("coordinate_count", index(s.coordinate_count()))
        .add("mesh_vertex_count", index(s.mesh_vertex_count()))
        .add("triangle_count", index(s.triangle_count()))
        .add("edge_count", index(s.edge_count()))
        .add("mapped_geometry_bytes", index(s.mapped_geometry_bytes()))
        .add("retained_geometry_bytes", index(s.retained_geometry_bytes()))
        .add("mapped_placement_bytes", index(s.mapped_placement_bytes()))
        .add("retained_placement_bytes", index(s.retained_placement_bytes()))
        .add("direct_field_path", text(s.direct_field_path))
        .add("direct_field_cache_hit", PyBool_FromLong(s.direct_field_cache_hit))
        .add("direct_field_width", index(s.direct_field_width()))
        .add("direct_field_height", index(s.direct_field_height()))
        .add("direct_field_plane_count", index(s.direct_field_plane_count()))
        .add("mapped_direct_field_bytes", index(s.mapped_direct_field_bytes()))
        .add("retained_direct_field_bytes", index(s.retained_direct_field_bytes()))
        .add("label_count", index(s.labels.size()))
        .add("port_count", index(s.ports.size()))
        .add("connection_count", index(s.connections.size()));
    return d.release();
}

PyObject* viewport_scene_cells(PyObject* self, PyObject*) {
    const ostra::ViewportScene& s = scene_of(self);
    if (!scene_valid_or_raise(s)) return nullptr;
    // "id" is the list position, the same index that pick and tree use to look up s.cells.
    return record_list(s.cells.size(), [&](uint64_t i) {
        const ostra::ViewportCell& c = s.cells[i];
        DictBuilder d;
        d.add("id", index(i))
            .add("name", text(c.name))
            .add("bounds", box_to_python(c.bounds))
            .add("bounds_valid", PyBool_FromLong(c.bounds_valid))
            .add("geometry_slot", PyLong_FromLongLong(c.geometry_slot))
            .add("geometry_range", range_to_python(c.geometry_range))
            .add("placement_range", range_to_python(c.placement_range))
            .add("label_range", range_to_python(c.label_range))
            .add("port_range", range_to_python(c.port_range))
            .add("connection_range", range_to_python(c.connection_range))
            .add("effective_geometry_count", index(c.effective_geometry_count))
            .add("effective_instance_count", index(c.effective_instance_count));
        return d.release();
    });
}

PyObject* viewport_scene_layers(PyObject* self, PyObject*) {
    const ostra::ViewportScene& s = scene_of(self);
    if (!scene_valid_or_raise(s)) return nullptr;
    return record_list(s.layers.size(), [&](uint64_t i) {
        const ostra::ViewportLayer& l = s.layers[i];
        DictBuilder d;
        // The layer key is split into a (layer, datatype) tuple of unsigned ints. Colour is four
        // ints passed through unscaled, and the pattern becomes its text name.
        d.add("id", index(i))
            .add("layer", Py_BuildValue("(II)", ostra::viewport_key_layer(l.key),
                                        ostra::viewport_key_datatype(l.key)))
            .add("name", text(l.name))
            .add("description", text(l.description))
            .add("color", Py_BuildValue("(iiii)", l.color[0], l.color[1], l.color[2], l.color[3]))
            .add("pattern", PyUnicode_FromString(pattern_text(l.pattern)));
        return d.release();
    });
}

PyObject* viewport_scene_geometry(PyObject* self, PyObject*) {
    ostra::ViewportScene& s = materialising_scene_of(self);
    if (!scene_valid_or_raise(s)) return nullptr;
    PyObject* records = record_list(s.geometry_count(), [&](uint64_t i) {
        // Each record is copied by value, so no reference into the scene is held across the
        // materialising calls below.
        const ostra::ViewportGeometry g = s.geometry_record(i);
        DictBuilder d;
        d.add("id", index(i))
            .add("cell", index(g.cell))
            .add("layer", index(g.layer))
            .add("source_type", PyUnicode_FromString(source_type_text(g.source_type)))
            .add("bounds", box_to_python(g.bounds))
            .add("coordinate_range", range_to_python(g.coordinate_range))
            .add("ring_range", range_to_python(g.ring_range))
            .add("mesh_vertex_range", range_to_python(g.mesh_vertex_range))
            .add("triangle_range", range_to_python(g.triangle_range))
            .add("edge_range", range_to_python(g.edge_range));
        return d.release();
    });

    // Coordinates become an N×2 float array in micrometres. A failed allocation leaves the array
    // null, which the final builder turns into a failed result.
    const auto& coordinates = s.materialize_coordinates();
    PyObject* coordinate_array =
        new_array(2, static_cast<npy_intp>(coordinates.size()), 2, NPY_DOUBLE);
    if (coordinate_array) {
        auto* out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(coordinate_array)));
        for (const ostra::ViewportPoint& p : coordinates) {
            *out++ = static_cast<double>(p.x) / micrometres;
            *out++ = static_cast<double>(p.y) / micrometres;
        }
    }
    // Ring ends are copied raw as uint64 into a 1-D array of the same length.
    const auto& ring_ends = s.materialize_ring_ends();
    PyObject* ring_array = new_array(1, static_cast<npy_intp>(ring_ends.size()), 0, NPY_UINT64);
    // The copy is skipped when the vector is empty, since data() of an empty vector may be null.
    if (ring_array && !ring_ends.empty())
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(ring_array)), ring_ends.data(),
                    ring_ends.size() * sizeof(uint64_t));
    const auto& vertices = s.materialize_mesh_vertices();
    PyObject* vertex_array = new_array(2, static_cast<npy_intp>(vertices.size()), 2, NPY_DOUBLE);
    if (vertex_array) {
        auto* out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(vertex_array)));
        for (const ostra::ViewportPointD& p : vertices) {
            *out++ = p.x / micrometres;
            *out++ = p.y / micrometres;
        }
    }
    const auto& triangles = s.materialize_triangles();
    // The raw copy fills an N×3 uint64 array, so ViewportTriangle must be exactly three uint64
    // values wide (24 bytes). The edges below likewise need two (16 bytes).
    PyObject* triangle_array = new_array(2, static_cast<npy_intp>(triangles.size()), 3, NPY_UINT64);
    if (triangle_array && !triangles.empty())
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(triangle_array)),
                    triangles.data(), triangles.size() * sizeof(ostra::ViewportTriangle));
    const auto& edges = s.materialize_edges();
    PyObject* edge_array = new_array(2, static_cast<npy_intp>(edges.size()), 2, NPY_UINT64);
    if (edge_array && !edges.empty())
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(edge_array)), edges.data(),
                    edges.size() * sizeof(ostra::ViewportEdge));

    DictBuilder d;
    d.add("records", records)
        .add("coordinates", coordinate_array)
        .add("ring_ends", ring_array)
        .add("mesh_vertices", vertex_array)
        .add("triangles", triangle_array)
        .add("edges", edge_array);
    PyRef result(d.release());
    // Validation is checked again after materialising, because the reads done while materialising
    // can record a failure in the scene.
    if (!result || !scene_valid_or_raise(s)) return nullptr;
    return result.release();
}

PyObject* viewport_scene_placements(PyObject* self, PyObject*) {
    ostra::ViewportScene& s = materialising_scene_of(self);
    if (!scene_valid_or_raise(s)) return nullptr;
    // Same materialising path as geometry: `placements` refers into the scene, and the finished
    // list is checked against validation again.
    const auto& placements = s.materialize_placements();
    PyRef list(record_list(placements.size(), [&](uint64_t i) {
        const ostra::ViewportPlacement& p = placements[i];
        DictBuilder d;
        // Origin and spacing are scaled to micrometres; rotation and scaling pass through
        // unchanged, and columns and rows become unsigned ints.
        d.add("id", index(i))
            .add("parent_cell", index(p.parent_cell))
            .add("child_cell", index(p.child_cell))
            .add("origin", Py_BuildValue("(dd)", p.origin.x / micrometres, p.origin.y / micrometres))
            .add("rotation", PyFloat_FromDouble(p.rotation))
            .add("scaling", PyFloat_FromDouble(p.scaling))
            .add("x_reflection", PyBool_FromLong(p.x_reflection))
            .add("columns", PyLong_FromUnsignedLong(p.columns))
            .add("rows", PyLong_FromUnsignedLong(p.rows))
            .add("spacing",
                 Py_BuildValue("(dd)", p.spacing.x / micrometres, p.spacing.y / micrometres));
        return d.release();
    }));
    if (!list || !scene_valid_or_raise(s)) return nullptr;
    return list.release();
}

PyObject* viewport_scene_labels(PyObject* self, PyObject*) {
    const ostra::ViewportScene& s = scene_of(self);
    if (!scene_valid_or_raise(s)) return nullptr;
    return record_list(s.labels.size(), [&](uint64_t i) {
        const ostra::ViewportLabel& l = s.labels[i];
        DictBuilder d;
        d.add("id", index(i))
            .add("cell", index(l.cell))
            .add("layer", index(l.layer))
            .add("text", label_text(l.text))
            .add("origin", Py_BuildValue("(dd)", l.origin.x / micrometres, l.origin.y / micrometres))
            .add("rotation", PyFloat_FromDouble(l.rotation))
            .add("scaling", PyFloat_FromDouble(l.scaling))
            .add("anchor", PyUnicode_FromString(anchor_text(l.anchor)))
            .add("x_reflection", PyBool_FromLong(l.x_reflection));
        return d.release();
    });
}

PyObject* viewport_scene_ports(PyObject* self, PyObject*) {
    const ostra::ViewportScene& s = scene_of(self);
    if (!scene_valid_or_raise(s)) return nullptr;
    return record_list(s.ports.size(), [&](uint64_t i) {
        const ostra::ViewportPort& p = s.ports[i];
        // Direction in degrees from the x and y of the input vector, ignoring z: (0, 1, 0) gives
        // 90 and (-1, 0, 0) gives 180.
        const double direction =
            std::atan2(p.input_vector[1], p.input_vector[0]) * 180.0 / std::numbers::pi;
        DictBuilder d;
        // Centre is scaled to micrometres and the input vector is left unscaled. Bend radius and
        // width are integer database units converted through um().
        d.add("id", index(i))
            .add("cell", index(p.cell))
            .add("name", text(p.name))
            .add("kind", PyUnicode_FromString(port_kind_text(p.kind)))
            .add("center", Py_BuildValue("(ddd)", p.center[0] / micrometres,
                                         p.center[1] / micrometres, p.center[2] / micrometres))
            .add("input_vector", Py_BuildValue("(ddd)", p.input_vector[0], p.input_vector[1],
                                               p.input_vector[2]))
            .add("input_direction", PyFloat_FromDouble(direction))
            .add("bend_radius", um(p.bend_radius))
            .add("width", um(p.width))
            .add("electrical", PyBool_FromLong(p.electrical))
            .add("extended", PyBool_FromLong(p.extended))
            .add("inverted", PyBool_FromLong(p.inverted));
        return d.release();
    });
}

PyObject* viewport_scene_connections(PyObject* self, PyObject*) {
    const ostra::ViewportScene& s = scene_of(self);
    if (!scene_valid_or_raise(s)) return nullptr;
    return record_list(s.connections.size(), [&](uint64_t i) {
        const ostra::ViewportConnection& c = s.connections[i];
        // The pair is built by hand. The second name is tried only if the first succeeded, and on
        // any failure the tuple is cleared to null so that the builder's add fails with that
        // error.
        PyObject* names = PyTuple_New(2);
        if (names) {
            PyObject* first = text(c.endpoint_names[0]);
            PyObject* second = first ? text(c.endpoint_names[1]) : nullptr;
            if (!first || !second) {
                Py_XDECREF(first);
                Py_CLEAR(names);
            } else {
                PyTuple_SET_ITEM(names, 0, first);
                PyTuple_SET_ITEM(names, 1, second);
            }
        }
        DictBuilder d;
        // The four stored values of centers become two (x, y) pairs in micrometres; normals use
        // the same layout, unscaled.
        d.add("id", index(i))
            .add("cell", index(c.cell))
            .add("definition_id", index(c.definition_id))
            .add("endpoint_names", names)
            .add("centers", Py_BuildValue("((dd)(dd))", c.centers[0] / micrometres,
                                          c.centers[1] / micrometres, c.centers[2] / micrometres,
                                          c.centers[3] / micrometres))
            .add("normals", Py_BuildValue("((dd)(dd))", c.normals[0], c.normals[1], c.normals[2],
                                          c.normals[3]));
        return d.release();
    });
}

// ------------------------------------------------------------------ viewer requests

PyObject* id_list(const std::vector<uint64_t>& values) {
    // Follows the same pattern as record_list: items are stolen, and a partly filled list is freed
    // on failure.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyLong_FromUnsignedLongLong(values[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// Indexes s.layers and s.cells with the hit's ids directly, so it expects ids that pick_geometry
// returned as valid for this scene.
PyObject* pick_hit_to_python(const ostra::ViewportScene& s, const ostra::ViewportPickHit& hit) {
    const ostra::ViewportLayer& layer = s.layers[hit.layer_id];
    DictBuilder d;
    // The box values are passed as given, without the micrometre scaling used elsewhere; placement
    // and repetition paths become lists of ints.
    d.add("cell_id", index(hit.cell_id))
        .add("cell_name", text(s.cells[hit.cell_id].name))
        .add("geometry_id", index(hit.geometry_id))
        .add("layer_id", index(hit.layer_id))
        .add("layer", Py_BuildValue("(kk)", static_cast<unsigned long>(ostra::viewport_key_layer(layer.key)),
                                    static_cast<unsigned long>(ostra::viewport_key_datatype(layer.key))))
        .add("layer_name", text(layer.name))
        .add("depth", index(hit.depth))
        .add("aabb", Py_BuildValue("[dddd]", hit.aabb[0], hit.aabb[1], hit.aabb[2], hit.aabb[3]))
        .add("placement_path", id_list(hit.placement_path))
        .add("repetition_path", id_list(hit.repetition_path));
    return d.release();
}

PyObject* viewport_scene_pick(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Refusing a third positional makes the options keyword-only, since the format string alone
    // would accept them in order after x and y.
    if (PyTuple_GET_SIZE(args) > 2) {
        PyErr_SetString(PyExc_TypeError, "Viewport pick options are keyword-only.");
        return nullptr;
    }
    static const char* keywords[] = {"x", "y", "max_depth", "hidden_layers", "hidden_cells",
                                     "hidden_references", nullptr};
    double x = 0.0, y = 0.0;
    unsigned long long max_depth = 0;
    PyObject* hidden_layers = Py_None;
    PyObject* hidden_cells = Py_None;
    PyObject* hidden_references = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "dd|KOOO:pick", const_cast<char**>(keywords), &x,
                                     &y, &max_depth, &hidden_layers, &hidden_cells,
                                     &hidden_references))
        return nullptr;
    // Non-finite coordinates are refused before any native work starts.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        PyErr_SetString(PyExc_ValueError, "Viewport pick position must be finite.");
        return nullptr;
    }
    std::vector<uint64_t> layers;
    ViewportVisibilityArguments visibility;
    // A limit of 0 leaves hidden layers uncapped for picking, whereas raster caps them at 1024.
    if (!parse_hidden_layers(hidden_layers, 0, layers) ||
        !parse_visibility(hidden_cells, hidden_references, visibility))
        return nullptr;
    const ostra::ViewportScene& s = scene_of(self);
    ostra::ViewportPickHit hit;
    bool found = false;
    // `found` and `hit` are written inside the unlocked work; `hit` is read only when `found` is
    // true.
    if (!run_unlocked(
            [&](ostra::ErrorHandler& error) {
                found = ostra::pick_geometry(s, x, y, max_depth, layers, visibility.hidden_cells,
                                             visibility.hidden_references, hit, error);
            },
            "Unable to pick viewport scene."))
        return nullptr;
    // A miss returns None rather than an empty dict.
    if (!found) Py_RETURN_NONE;
    return pick_hit_to_python(s, hit);
}

// Copies the packet into a new bytes object, so the packet buffer can be released when the caller
// returns.
PyObject* packet_to_bytes(const ostra::PacketBuffer& packet) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(packet.data()),
                                     static_cast<Py_ssize_t>(packet.size()));
}

// The packet `encode(error)` builds without the interpreter lock, as bytes; an empty packet is
// never a success and raises RuntimeError with `failure`.
template <class Encode>
PyObject* encode_unlocked(Encode&& encode, const char* failure) {
    // The packet is assigned inside the unlocked work and turned into bytes only after the lock is
    // held again.
    ostra::PacketBuffer packet;
    if (!run_unlocked([&](ostra::ErrorHandler& error) { packet = encode(error); }, failure))
        return nullptr;
    if (packet.empty()) {
        PyErr_SetString(PyExc_RuntimeError, failure);
        return nullptr;
    }
    return packet_to_bytes(packet);
}

// generation defaults to 0 and is passed to the encoder unchanged.
PyObject* viewport_scene_assets(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"generation", nullptr};
    unsigned long long generation = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|K:assets", const_cast<char**>(keywords),
                                     &generation))
        return nullptr;
    const ostra::ViewportScene& s = scene_of(self);
    return encode_unlocked(
        [&](ostra::ErrorHandler& error) {
            return ostra::encode_asset_packet(s, generation, error);
        },
        "Unable to build viewport assets.");
}

PyObject* viewport_scene_query(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Only the four bounds may be positional.
    if (PyTuple_GET_SIZE(args) > 4) {
        PyErr_SetString(PyExc_TypeError, "Viewport query options are keyword-only.");
        return nullptr;
    }
    static const char* keywords[] = {"x0", "y0", "x1", "y1", "generation", "max_instances",
                                     "max_depth", "viewport_width", "viewport_height",
                                     "min_cell_pixels", "hidden_layers", "hidden_cells",
                                     "hidden_references", nullptr};
    ostra::ViewportQueryRequest request;
    // The integer options are parsed into unsigned long long locals because "K" writes exactly
    // that type; they are then copied into the request.
    unsigned long long generation = 0, max_instances = 200000, max_depth = 0;
    PyObject* hidden_layers = Py_None;
    PyObject* hidden_cells = Py_None;
    PyObject* hidden_references = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "dddd|KKKdddOOO:query",
                                     const_cast<char**>(keywords), &request.x0, &request.y0,
                                     &request.x1, &request.y1, &generation, &max_instances,
                                     &max_depth, &request.viewport_width,
                                     &request.viewport_height, &request.min_cell_pixels,
                                     &hidden_layers, &hidden_cells, &hidden_references))
        return nullptr;
    if (!std::isfinite(request.x0) || !std::isfinite(request.y0) || !std::isfinite(request.x1) ||
        !std::isfinite(request.y1)) {
        PyErr_SetString(PyExc_ValueError, "Viewport query bounds must be finite.");
        return nullptr;
    }
    // Zero is allowed for all three, so the 0.0 defaults pass; negatives, NaN and infinities
    // raise.
    for (double v : {request.viewport_width, request.viewport_height, request.min_cell_pixels})
        if (!std::isfinite(v) || v < 0.0) {
            PyErr_SetString(PyExc_ValueError,
                            "Viewport dimensions and minimum cell pixels must be finite and "
                            "non-negative.");
            return nullptr;
        }
    request.generation = generation;
    request.max_instances = max_instances;
    request.max_depth = max_depth;
    ViewportVisibilityArguments visibility;
    // Hidden layers are parsed straight into the request with no cap.
    if (!parse_hidden_layers(hidden_layers, 0, request.hidden_layers) ||
        !parse_visibility(hidden_cells, hidden_references, visibility))
        return nullptr;
    // The lists are moved rather than copied into the request.
    request.hidden_cells = std::move(visibility.hidden_cells);
    request.hidden_references = std::move(visibility.hidden_references);
    const ostra::ViewportScene& s = scene_of(self);
    return encode_unlocked(
        [&](ostra::ErrorHandler& error) {
            return ostra::encode_query_packet(s, request, error);
        },
        "Unable to query viewport scene.");
}

PyObject* viewport_scene_raster(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) > 4) {
        PyErr_SetString(PyExc_TypeError, "Viewport raster options are keyword-only.");
        return nullptr;
    }
    static const char* keywords[] = {
        "viewport_world_x0", "viewport_world_y0", "viewport_world_x1", "viewport_world_y1",
        "generation",        "content_width",     "content_height",    "viewport_width",
        "viewport_height",   "viewport_pixel_x",  "viewport_pixel_y",  "effective_dpr",
        "display_mode",      "max_depth",         "hidden_layers",     "hidden_cells",
        "hidden_references", nullptr};
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, dpr = 0;
    // The integer arguments are taken as objects and converted afterwards with
    // PyLong_AsUnsignedLongLong, which raises OverflowError for negatives and for values above 64
    // bits, and TypeError for objects that are not ints.
    PyObject* integers[8] = {};  // generation ... viewport_pixel_y, then max_depth
    const char* mode_text = nullptr;
    PyObject* hidden_layers = Py_None;
    PyObject* hidden_cells = Py_None;
    PyObject* hidden_references = Py_None;
    // Every argument up to and including hidden_layers is required, though hidden_layers may be
    // None; only the hidden cells and paths are optional.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ddddOOOOOOOdsOO|OO:raster",
                                     const_cast<char**>(keywords), &x0, &y0, &x1, &y1,
                                     &integers[0], &integers[1], &integers[2], &integers[3],
                                     &integers[4], &integers[5], &integers[6], &dpr, &mode_text,
                                     &integers[7], &hidden_layers, &hidden_cells,
                                     &hidden_references))
        return nullptr;
    uint64_t values[8];
    for (int i = 0; i < 8; ++i) {
        values[i] = PyLong_AsUnsignedLongLong(integers[i]);
        if (PyErr_Occurred()) return nullptr;
    }
    // The binding order follows `integers`: generation, content width and height, viewport width
    // and height, pixel x and y, then max_depth.
    const auto [generation, cw, ch, vw, vh, px, py, max_depth] = values;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
        !std::isfinite(dpr)) {
        PyErr_SetString(PyExc_ValueError, "Viewport raster bounds and DPR must be finite.");
        return nullptr;
    }
    if (!ostra::raster_dimensions_valid(cw, ch, vw, vh, px, py)) {
        PyErr_SetString(PyExc_ValueError, ostra::raster_dimensions_message().c_str());
        return nullptr;
    }
    // Depths up to 2^31 − 1 = 2147483647 are accepted.
    if (max_depth >= (uint64_t(1) << 31)) {
        PyErr_SetString(PyExc_ValueError, "Viewport raster depth exceeds the supported range.");
        return nullptr;
    }
    // "s" yields a UTF-8 C string. The three names map to codes 0, 1 and 2, and anything else,
    // including a different case, raises.
    const std::string mode(mode_text);
    uint32_t mode_code = 0;
    if (mode == "outline")
        mode_code = 0;
    else if (mode == "filled")
        mode_code = 1;
    else if (mode == "hatched")
        mode_code = 2;
    else {
        PyErr_SetString(PyExc_ValueError,
                        "Viewport raster display mode must be outline, filled, or hatched.");
        return nullptr;
    }
    std::vector<uint64_t> layers;
    ViewportVisibilityArguments visibility;
    // Unlike pick and query, raster caps hidden layers at 1024 pairs.
    if (!parse_hidden_layers(hidden_layers, 1024, layers) ||
        !parse_visibility(hidden_cells, hidden_references, visibility))
        return nullptr;
    const ostra::ViewportScene& s = scene_of(self);
    return encode_unlocked(
        [&](ostra::ErrorHandler& error) {
            return ostra::encode_raster_packet(s, generation, cw, ch, vw, vh, x0, y0, x1, y1,
                                               dpr, px, py, mode_code, max_depth, layers,
                                               visibility.hidden_cells,
                                               visibility.hidden_references, error);
        },
        "Unable to rasterize viewport scene.");
}

// ------------------------------------------------------------------ hierarchy

// [(x0, y0, x1, y1), ...] in micrometres.
PyObject* boxes_to_python(const std::vector<ostra::BoxD>& boxes) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(boxes.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < boxes.size(); ++i) {
        const ostra::BoxD& b = boxes[i];
        PyObject* item = Py_BuildValue("(dddd)", b.x0, b.y0, b.x1, b.y1);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// Declared ahead because nodes and references convert each other recursively.
PyObject* tree_node_to_python(const ostra::ViewportScene& s, const ostra::HierarchyTreeNode& node,
                              bool by_reference);

// {"child": {...}} standing for the references a node leaves out.
PyObject* placeholder_to_python(const ostra::HierarchyTreePlaceholder& more, bool by_reference) {
    // The placeholder mimics a child node with zero counts and "placeholder" set, and its name
    // gives the omitted count, such as "... +37 more references (not shown)".
    DictBuilder child;
    child.add("name", PyUnicode_FromFormat("... +%zu more references (not shown)",
                                           static_cast<size_t>(more.omitted)))
        .add("shared", PyBool_FromLong(0))
        .add("geometry_count", index(0))
        .add("effective_geometry_count", index(0))
        .add("placeholder", PyBool_FromLong(1))
        .add("offset", index(more.offset))
        .add("truncated", PyBool_FromLong(1))
        .add("references", PyList_New(0));
    // bboxes is added only in by_reference mode, so the placeholder carries that key exactly when
    // real nodes do.
    if (by_reference) child.add("bboxes", PyList_New(0));
    DictBuilder entry;
    entry.add("child", child.release());
    return entry.release();
}

PyObject* reference_to_python(const ostra::ViewportScene& s,
                              const ostra::HierarchyTreeReference& reference, bool by_reference) {
    DictBuilder d;
    // Only the first node held in `child` is converted, so `child` must not be empty.
    d.add("child", tree_node_to_python(s, reference.child.front(), by_reference))
        .add("placement_id", index(reference.placement_id))
        .add("reference_index", index(reference.reference_index))
        .add("columns", PyLong_FromUnsignedLong(reference.columns))
        .add("rows", PyLong_FromUnsignedLong(reference.rows));
    return d.release();
}

PyObject* tree_node_to_python(const ostra::ViewportScene& s, const ostra::HierarchyTreeNode& node,
                              bool by_reference) {
    const ostra::ViewportCell& cell = s.cells[node.cell];
    // One extra slot is reserved for the placeholder: 3 references with `more` set give 4 entries,
    // the last being the placeholder.
    const size_t count = node.references.size() + (node.more ? 1 : 0);
    PyRef references(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!references) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        PyObject* entry = i < node.references.size()
                              ? reference_to_python(s, node.references[i], by_reference)
                              : placeholder_to_python(*node.more, by_reference);
        if (!entry) return nullptr;
        PyList_SET_ITEM(references.get(), static_cast<Py_ssize_t>(i), entry);
    }
    DictBuilder d;
    d.add("cell_id", index(node.cell))
        .add("name", text(cell.name))
        .add("shared", PyBool_FromLong(node.shared))
        .add("geometry_count", index(cell.geometry_range.count))
        .add("effective_geometry_count", index(cell.effective_geometry_count));
    // by_reference mode adds each node's occurrence boxes and a flag telling whether they were cut
    // short.
    if (by_reference)
        d.add("bboxes", boxes_to_python(node.boxes))
            .add("bboxes_truncated", PyBool_FromLong(node.boxes_truncated));
    // "truncated" is true exactly when a placeholder was appended to the list.
    d.add("references", references.release())
        .add("truncated", PyBool_FromLong(node.more.has_value()));
    return d.release();
}

// Follows `path` (placement IDs from the top cell down) with the lock held; false with the
// Python error set.
bool follow_tree_path(const ostra::ViewportScene& s, PyObject* path,
                      ostra::HierarchyTreeCursor& cursor) {
    // PySequence_Fast keeps a list or tuple as is and copies any other iterable; the message
    // becomes the TypeError text for a non-iterable.
    PyRef items(PySequence_Fast(path, "'path' must be a sequence of placement IDs."));
    if (!items) return false;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < size; ++i) {
        const unsigned long long id =
            PyLong_AsUnsignedLongLong(PySequence_Fast_GET_ITEM(items.get(), i));
        if (PyErr_Occurred()) return false;
        bool descended = false;
        // Each step runs under call_core with the lock held and is followed by a validation check,
        // so a failed read stops the walk at that step.
        if (!call_core([&] { descended = ostra::descend_tree_path(s, cursor, id); },
                       ostra::hierarchy_tree_failure))
            return false;
        // An id that is not a placement of the current cell ends the walk with ValueError.
        if (!descended) {
            PyErr_SetString(PyExc_ValueError, "Tree path does not belong to the current cell.");
            return false;
        }
        if (!scene_valid_or_raise(s)) return false;
    }
    return true;
}

PyObject* viewport_scene_tree(PyObject* self, PyObject* args, PyObject* kwargs) {
    const ostra::ViewportScene& s = scene_of(self);
    // Validation is checked before arguments are parsed, so an invalid scene raises even when the
    // arguments are also bad.
    if (!scene_valid_or_raise(s)) return nullptr;
    static const char* keywords[] = {"by_reference", "path", "max_nodes", "offset", "max_depth",
                                     nullptr};
    int by_reference = 0;
    PyObject* path = Py_None;
    Py_ssize_t max_nodes = static_cast<Py_ssize_t>(ostra::hierarchy_tree_node_limit);
    Py_ssize_t offset = 0;
    PyObject* max_depth = Py_None;
    // "p" reads by_reference by truthiness, and "n" reads max_nodes and offset as Py_ssize_t, so
    // negatives reach the checks below.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|pOnnO:tree", const_cast<char**>(keywords),
                                     &by_reference, &path, &max_nodes, &offset, &max_depth))
        return nullptr;
    if (max_nodes < 1) {
        PyErr_SetString(PyExc_ValueError, "'max_nodes' must be greater than zero.");
        return nullptr;
    }
    if (offset < 0) {
        PyErr_SetString(PyExc_ValueError, "'offset' must not be negative.");
        return nullptr;
    }
    ostra::HierarchyTreeOptions options;
    options.by_reference = by_reference != 0;
    options.max_nodes = static_cast<uint64_t>(max_nodes);
    // None keeps the default depth in options; PyLong_AsSize_t refuses negatives.
    if (max_depth != Py_None) {
        const size_t depth = PyLong_AsSize_t(max_depth);
        if (PyErr_Occurred()) return nullptr;
        if (depth > ostra::hierarchy_tree_depth_limit) {
            PyErr_SetString(PyExc_ValueError, "'max_depth' exceeds the tree depth limit.");
            return nullptr;
        }
        options.max_depth = depth;
    }
    ostra::HierarchyTreeCursor cursor;
    // The walk always starts from the top cell, so a path lists placement IDs from there down.
    cursor.cell = s.top_cell;
    if (path != Py_None && !follow_tree_path(s, path, cursor)) return nullptr;
    // This also catches an out-of-range top_cell when no path is given.
    if (cursor.cell >= s.cells.size()) {
        PyErr_SetString(PyExc_RuntimeError, ostra::hierarchy_tree_failure);
        return nullptr;
    }
    // offset may equal the placement count, giving an empty page, but may not exceed it: with 10
    // placements, offsets 0 to 10 pass.
    if (static_cast<uint64_t>(offset) > s.cells[cursor.cell].placement_range.count) {
        PyErr_SetString(PyExc_ValueError, "'offset' exceeds the cell's placement count.");
        return nullptr;
    }
    ostra::HierarchyTreeNode tree;
    if (!run_unlocked(
            [&](ostra::ErrorHandler& error) {
                ostra::build_hierarchy_tree(s, cursor, static_cast<uint64_t>(offset), options,
                                            tree, error);
            },
            ostra::hierarchy_tree_failure))
        return nullptr;
    // Conversion to Python objects happens after the lock is held again, reading the finished
    // tree.
    return tree_node_to_python(s, tree, options.by_reference);
}

PyObject* viewport_scene_cell_bboxes(PyObject* self, PyObject* args, PyObject* kwargs) {
    const ostra::ViewportScene& s = scene_of(self);
    if (!scene_valid_or_raise(s)) return nullptr;
    static const char* keywords[] = {"cell_id", nullptr};
    unsigned long long cell_id = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "K:cell_bboxes", const_cast<char**>(keywords),
                                     &cell_id))
        return nullptr;
    // cell_id must index s.cells; "K" already read it as an unsigned value.
    if (cell_id >= s.cells.size()) {
        PyErr_SetString(PyExc_ValueError, "'cell_id' is out of range.");
        return nullptr;
    }
    std::vector<ostra::BoxD> boxes;
    if (!run_unlocked(
            [&](ostra::ErrorHandler& error) {
                ostra::cell_occurrence_bboxes(s, cell_id, boxes, error);
            },
            ostra::cell_occurrences_failure))
        return nullptr;
    // The boxes are returned as a list of (x0, y0, x1, y1) tuples, passed through unscaled.
    return boxes_to_python(boxes);
}

// ------------------------------------------------------------------ documentation

PyMethodDef viewport_scene_methods[] = {
    {"open", method_cast<viewport_scene_open>(),
     METH_CLASS | METH_VARARGS | METH_KEYWORDS,
     "open($type, path, technology=None, top_cell=None, cache_dir=None)\n--\n\n"
     "Open a GDSII or OASIS "
     "layout as an immutable native viewport snapshot.\n\nThe default cache directory follows "
     "XDG_CACHE_HOME or HOME. Pass an empty\ncache_dir to disable caching. An explicit Technology "
     "also disables caching."},
    {"from_component",
     method_cast<viewport_scene_from_component>(),
     METH_CLASS | METH_VARARGS | METH_KEYWORDS,
     "from_component($type, component, technology=None)\n--\n\nBuild an immutable native viewport "
     "snapshot from a Component."},
    {"metadata", method_cast<viewport_scene_metadata>(), METH_NOARGS,
     "metadata($self)\n--\n\nReturn scene bounds and record counts."},
    {"cells", method_cast<viewport_scene_cells>(), METH_NOARGS, "Return cell records."},
    {"layers", method_cast<viewport_scene_layers>(), METH_NOARGS, "Return layer records."},
    {"geometry", method_cast<viewport_scene_geometry>(), METH_NOARGS,
     "Return indexed geometry buffers and records."},
    {"placements", method_cast<viewport_scene_placements>(), METH_NOARGS, "Return compact placement records."},
    {"labels", method_cast<viewport_scene_labels>(), METH_NOARGS, "Return label records."},
    {"ports", method_cast<viewport_scene_ports>(), METH_NOARGS, "Return cell-local port records."},
    {"connections", method_cast<viewport_scene_connections>(), METH_NOARGS,
     "Return resolved virtual connection records."},
    {"assets", method_cast<viewport_scene_assets>(),
     METH_VARARGS | METH_KEYWORDS,
     "assets($self, generation=0)\n--\n\nReturn the versioned resident-cell asset packet."},
    {"pick", method_cast<viewport_scene_pick>(),
     METH_VARARGS | METH_KEYWORDS,
     "pick($self, x, y, *, max_depth=0, hidden_layers=None, hidden_cells=None, "
     "hidden_references=None)\n--\n\nPick indexed geometry at a world position."},
    {"query", method_cast<viewport_scene_query>(),
     METH_VARARGS | METH_KEYWORDS,
     "query($self, x0, y0, x1, y1, *, generation=0, max_instances=200000, max_depth=0, "
     "viewport_width=0.0, viewport_height=0.0, min_cell_pixels=0.0, hidden_layers=None, "
     "hidden_cells=None, hidden_references=None)\n--\n\nReturn a versioned hierarchical viewport "
     "packet."},
    {"tree", method_cast<viewport_scene_tree>(), METH_VARARGS | METH_KEYWORDS,
     "tree($self, by_reference=False, path=None, max_nodes=20000, offset=0, max_depth=None)\n--\n\n"
     "Return immutable hierarchy records, optionally cut at max_depth."},
    {"cell_bboxes", method_cast<viewport_scene_cell_bboxes>(), METH_VARARGS | METH_KEYWORDS,
     "cell_bboxes($self, cell_id)\n--\n\nReturn composed world-space occurrence bounds for one "
     "cell."},
    {"raster", method_cast<viewport_scene_raster>(),
     METH_VARARGS | METH_KEYWORDS,
     "raster($self, viewport_world_x0, viewport_world_y0, viewport_world_x1, viewport_world_y1, "
     "*, generation, content_width, content_height, viewport_width, viewport_height, "
     "viewport_pixel_x, viewport_pixel_y, effective_dpr, display_mode, max_depth, hidden_layers, "
     "hidden_cells=None, hidden_references=None)\n--\n\nReturn a versioned viewport raster "
     "packet."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// ------------------------------------------------------------------ type object

PyTypeObject viewport_scene_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "extension._ViewportScene",                 /* tp_name */
    sizeof(ViewportSceneObject),                /* tp_basicsize */
    0,                                          /* tp_itemsize */
    viewport_scene_dealloc,                     /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<viewport_scene_repr>,                        /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<viewport_scene_repr>,                        /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                         /* tp_flags */
    "Immutable native viewport scene.",         /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    nullptr,                                    /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    viewport_scene_methods,                     /* tp_methods */
    nullptr,                                    /* tp_members */
    nullptr,                                    /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    nullptr,                                    /* tp_init */
    nullptr,                                    /* tp_alloc */
    nullptr,                                    /* tp_new */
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

}  // namespace veltrane
