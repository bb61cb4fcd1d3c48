/*
 * Resolves handles into the simulation package once at start-up and provides the small builders
 * that several bindings share. load_fathom_module resolves dotted attribute paths below the
 * imported `fathom` module through get_attribute_path. It stores each new reference in the global
 * record and stops at the first failure. Later helpers read those handles and call them with
 * keyword dictionaries through fathom_call, which supplies the record's empty tuple as the
 * positional arguments. The frequency, mode-sort, pulse and layer-refinement helpers turn C++
 * values into package objects, and the geometry wrappers skip calls that would leave the geometry
 * unchanged.
 */
#include "python/fathom_module.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <numbers>

#include "component/component.hpp"
#include "core/units.hpp"
#include "geometry/transform.hpp"
#include "python/converters.hpp"
#include "python/fathom_base_model.hpp"
#include "python/py_ref.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/port_spec.hpp"

namespace veltrane {

// The single record that load_fathom_module fills and the bindings read; its handles are strong
// references that are never released.
FathomModule fathom_module;

namespace {

// getattr(object, name) for each dotted part of `path`.
PyObject* get_attribute_path(PyObject* object, const char* path) {
    // Walks the path one part at a time. For "config.logging" it fetches `config` from the object,
    // then `logging` from that result. A part without a dot ends the walk and hands the last
    // result to the caller as a new reference. A failed name creation or lookup returns null with
    // the error left set.
    PyRef current = PyRef::borrow(object);
    const char* start = path;
    while (true) {
        const char* dot = std::strchr(start, '.');
        PyRef name(dot ? PyUnicode_FromStringAndSize(start, dot - start)
                       : PyUnicode_FromString(start));
        if (!name) return nullptr;
        PyRef next(PyObject_GetAttr(current.get(), name.get()));
        if (!next) return nullptr;
        current = std::move(next);
        // release passes ownership to the caller; each intermediate object is dropped by PyRef
        // when `current` is reassigned.
        if (!dot) return current.release();
        start = dot + 1;
    }
}

// Imports the module and resolves a dotted attribute below it; the module reference itself is
// dropped on return.
PyObject* import_attribute(const char* module_name, const char* attribute) {
    PyRef module(PyImport_ImportModule(module_name));
    if (!module) return nullptr;
    return get_attribute_path(module.get(), attribute);
}

}  // namespace

bool load_fathom_module(FathomModule& record) {
    struct Step {
        PyObject** handle;
        const char* path;  // attribute path below `fathom`
    };
    // Created first because every later keyword call made through fathom_call uses it as the
    // positional arguments.
    if (!(record.empty_tuple = PyTuple_New(0))) return false;
    if (!(record.fathom = PyImport_ImportModule("fathom"))) return false;
    // `trimesh` (with scipy below it) is large, and only polyhedron conversions use it: start-up
    // only checks that it can be imported, `fathom_trimesh` imports it on first use.
    {
        // importlib.util.find_spec returns None rather than raising for an absent top-level
        // module. That case is turned into ModuleNotFoundError here so start-up fails as a real
        // import would.
        PyRef find_spec(import_attribute("importlib.util", "find_spec"));
        if (!find_spec) return false;
        PyRef spec(PyObject_CallFunction(find_spec.get(), "s", "trimesh"));
        if (!spec) return false;
        if (spec.get() == Py_None) {
            PyErr_SetString(PyExc_ModuleNotFoundError, "No module named 'trimesh'");
            return false;
        }
    }
    if (!(record.deepcopy = import_attribute("copy", "deepcopy"))) return false;
    if (!(record.mode_solver = import_attribute("fathom.plugins.mode", "ModeSolver"))) return false;
    if (!(record.logging = get_attribute_path(record.fathom, "config.logging"))) return false;
    // Paths are relative to `fathom`. A path such as "GridSpec.auto" stores the bound class method
    // rather than the class.
    const Step classes[] = {
        {&record.base_model, "components.base.FathomBaseModel"},
        {&record.complex_poly_slab_base, "components.geometry.polyslab.ComplexPolySlabBase"},
        {&record.box, "Box"},
        {&record.cylinder, "Cylinder"},
        {&record.poly_slab, "PolySlab"},
        {&record.triangle_mesh, "TriangleMesh"},
        {&record.geometry_group, "GeometryGroup"},
        {&record.clip_operation, "ClipOperation"},
        {&record.transformed, "Transformed"},
        {&record.mesh_override_structure, "MeshOverrideStructure"},
        {&record.grid_spec_auto, "GridSpec.auto"},
        {&record.layer_refinement_spec_from_layer_bounds, "LayerRefinementSpec.from_layer_bounds"},
        {&record.corner_finder_spec, "CornerFinderSpec"},
        {&record.grid_refinement, "GridRefinement"},
        {&record.mode_spec, "ModeSpec"},
        {&record.mode_sort_spec, "ModeSortSpec"},
        {&record.structure, "Structure"},
        {&record.simulation, "Simulation"},
        {&record.mode_monitor, "ModeMonitor"},
        {&record.gaussian_overlap_monitor, "GaussianOverlapMonitor"},
        {&record.mode_source, "ModeSource"},
        {&record.gaussian_beam, "GaussianBeam"},
        {&record.gaussian_pulse_from_frequency_range, "GaussianPulse.from_frequency_range"},
        {&record.medium, "Medium"},
    };
    for (const Step& step : classes) {
        if (!(*step.handle = get_attribute_path(record.fathom, step.path))) return false;
    }
    // Needs `record.medium`, which the loop above sets as its last entry; this builds one
    // `Medium()` instance with no arguments.
    if (!(record.default_medium = PyObject_CallNoArgs(record.medium))) return false;
    if (!(record.lossy_metal_medium = get_attribute_path(record.fathom, "LossyMetalMedium"))) {
        return false;
    }
    if (!(record.material_library = get_attribute_path(record.fathom, "material_library"))) {
        return false;
    }
    // Checked once here so that fathom_material_lookup can index the library with the mapping
    // protocol.
    if (!PyMapping_Check(record.material_library)) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Object 'fathom.material_library' does not support mapping interface. "
                        "Default materials will not be available.");
        return false;
    }
    if (!(record.pec = get_attribute_path(record.fathom, "PEC"))) return false;
    {
        // The two temporary handles only serve to build the boundary object. They are dropped at
        // the end of the block, while the built object stays in the record.
        PyRef all_sides(get_attribute_path(record.fathom, "BoundarySpec.all_sides"));
        if (!all_sides) return false;
        PyRef periodic_class(get_attribute_path(record.fathom, "Periodic"));
        if (!periodic_class) return false;
        PyRef periodic(PyObject_CallNoArgs(periodic_class.get()));
        if (!periodic) return false;
        record.periodic_boundary = PyObject_CallOneArg(all_sides.get(), periodic.get());
        if (!record.periodic_boundary) return false;
    }
    const Step integrals[] = {
        {&record.axis_aligned_voltage_integral, "AxisAlignedVoltageIntegral"},
        {&record.axis_aligned_current_integral, "AxisAlignedCurrentIntegral"},
        {&record.custom_2d_voltage_integral, "Custom2DVoltageIntegral"},
        {&record.custom_2d_current_integral, "Custom2DCurrentIntegral"},
        {&record.impedance_calculator, "ImpedanceCalculator"},
    };
    for (const Step& step : integrals) {
        if (!(*step.handle = get_attribute_path(record.fathom, step.path))) return false;
    }
    return true;
}

PyObject* fathom_trimesh(FathomModule& record) {
    // Later calls return the cached module. A failed import leaves the field null, so the next
    // call tries the import again.
    if (!record.trimesh) record.trimesh = PyImport_ImportModule("trimesh");
    return record.trimesh;
}

PyObject* fathom_call(const FathomModule& record, PyObject* callable, PyObject* kwargs) {
    // A null `kwargs` is accepted by PyObject_Call and gives a call without arguments.
    return PyObject_Call(callable, record.empty_tuple, kwargs);
}

PyObject* fathom_material_lookup(const FathomModule& record, const char* material,
                                 const char* variant) {
    // Two lookups: the material entry must itself be a mapping, and its `variant` key gives the
    // result. A missing key raises from the mapping access.
    PyRef item(PyMapping_GetItemString(record.material_library, material));
    if (!item) return nullptr;
    if (!PyMapping_Check(item.get())) {
        PyErr_SetString(PyExc_TypeError, "Material item is not a mapping object.");
        return nullptr;
    }
    return PyMapping_GetItemString(item.get(), variant);
}

PyObject* fathom_medium_from_permittivity(const FathomModule& record, double permittivity) {
    PyRef kwargs(Py_BuildValue("{s:d}", "permittivity", permittivity));
    if (!kwargs) return nullptr;
    return fathom_call(record, record.medium, kwargs.get());
}

bool parse_frequencies(PyObject* value, std::vector<double>& frequencies) {
    // parse_real_sequence reports failure only through the pending error, hence the PyErr_Occurred
    // check before the emptiness test.
    frequencies = parse_real_sequence(value, "frequencies", true);
    if (PyErr_Occurred()) return false;
    if (frequencies.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
        return false;
    }
    return check_frequencies(frequencies);
}

bool check_frequencies(const std::vector<double>& frequencies) {
    for (double f : frequencies) {
        // Written as !(f > 0) so that NaN fails here too. Because the sign test runs first, -inf
        // gets the "positive" message and only +inf reaches the finite check.
        if (!(f > 0)) {
            PyErr_SetString(PyExc_ValueError, "Frequencies must be positive.");
            return false;
        }
        if (!std::isfinite(f)) {
            PyErr_SetString(PyExc_ValueError, "Frequencies must be finite.");
            return false;
        }
    }
    return true;
}

PyObject* fathom_mode_sort_spec(const FathomModule& record, ostra::Polarization polarization) {
    const char* key = nullptr;
    if (polarization == ostra::Polarization::te) key = "TE_fraction";
    if (polarization == ostra::Polarization::tm) key = "TM_fraction";
    // Polarizations other than TE and TM take the package default with no keywords.
    if (!key) return fathom_call(record, record.mode_sort_spec, nullptr);
    PyRef kwargs(Py_BuildValue("{sssd}", "filter_key", key, "filter_reference", 0.5));
    if (!kwargs) return nullptr;
    return fathom_call(record, record.mode_sort_spec, kwargs.get());
}

PyObject* fathom_source_time(const FathomModule& record, const std::vector<double>& frequencies,
                             int64_t& frequency_count) {
    double fmin = frequencies.front();
    double fmax = frequencies.front();
    bool electrical = false;
    if (!check_frequencies(frequencies)) return nullptr;
    // One pass finds the extremes and marks the set as electrical when any frequency lies below
    // ostra::electrical_frequency_limit.
    for (double f : frequencies) {
        fmin = std::min(fmin, f);
        fmax = std::max(fmax, f);
        if (f < ostra::electrical_frequency_limit) electrical = true;
    }
    // Neither overflows near the largest double nor vanishes among denormals, where halving
    // each extreme first would give 0 and a count from 0 / 0.
    double fmid = std::midpoint(fmin, fmax);
    // r is the span relative to the centre. Since fmin > 0 keeps r below 2, the truncated count is
    // at most 5 for optical sets and 3 for electrical ones. Example: 190 and 210 give fmid 200 and
    // r 0.1. An optical set then gets n 3.22, so 3; an electrical set gets n 1.07, so 1.
    double r = (fmax - fmin) / fmid;
    double n = electrical ? (1.0 - 1.0 / (3.0 * r * r + 1.0)) * 2.5 + 1.0
                          : (1.0 - 1.0 / (8.0 * r + 1.0)) * 5.0 + 1.0;
    frequency_count = static_cast<int64_t>(n);
    // Bands narrower than 2 % of the centre are widened to ±1 % around it. A single frequency f
    // gives fmin 0.99 f and fmax 1.01 f, while frequency_count has already been fixed at 1.
    if (0.02 * fmid > fmax - fmin) {
        fmin = 0.99 * fmid;
        fmax = 1.01 * fmid;
    }
    PyRef kwargs(Py_BuildValue("{s:d,s:d}", "fmin", fmin, "fmax", fmax));
    if (!kwargs) return nullptr;
    return fathom_call(record, record.gaussian_pulse_from_frequency_range, kwargs.get());
}

PyObject* fathom_layer_refinement_spec_for_medium(const FathomModule& record, PyObject* medium,
                                                  double zmin, double zmax, int64_t min_steps) {
    if (!medium) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid medium type for extrusion specification.");
        return nullptr;
    }
    bool metal = false;
    // A missing `is_pec` attribute is not an error. It is cleared, and the LossyMetalMedium
    // instance test decides instead.
    PyRef is_pec(PyObject_GetAttrString(medium, "is_pec"));
    if (is_pec) {
        int truth = PyObject_IsTrue(is_pec.get());
        if (truth < 0) return nullptr;
        metal = truth == 1;
    } else {
        PyErr_Clear();
    }
    if (!metal) {
        int instance = PyObject_IsInstance(medium, record.lossy_metal_medium);
        if (instance < 0) return nullptr;
        metal = instance == 1;
    }
    PyRef finder_kwargs(Py_BuildValue("{s:s}", "medium", metal ? "metal" : "dielectric"));
    if (!finder_kwargs) return nullptr;
    PyRef corner_finder(fathom_call(record, record.corner_finder_spec, finder_kwargs.get()));
    if (!corner_finder) return nullptr;
    // Only metals with a positive min_steps get an explicit `dl` and snapping to both bounds; all
    // other layers snap to the lower bound only. Example: zmin 0, zmax 0.22 and min_steps 4 give
    // dl 2·0.22/4 = 0.11 and min_steps_along_axis 3.9.
    bool stepped = metal && min_steps > 0;
    PyRef refinement_kwargs(
        stepped ? Py_BuildValue("{s:i,s:d}", "num_cells", 2, "dl",
                                2.0 * (zmax - zmin) / static_cast<double>(min_steps))
                : Py_BuildValue("{s:i}", "num_cells", 2));
    if (!refinement_kwargs) return nullptr;
    PyRef refinement(fathom_call(record, record.grid_refinement, refinement_kwargs.get()));
    if (!refinement) return nullptr;
    PyRef kwargs(Py_BuildValue("{s:i,s:(dd),s:s,s:O,s:O,s:O}", "axis", 2, "bounds", zmin, zmax,
                               "bounds_snapping", stepped ? "bounds" : "lower", "corner_finder",
                               corner_finder.get(), "corner_refinement", refinement.get(),
                               "refinement_inside_sim_only", Py_False));
    if (!kwargs) return nullptr;
    if (stepped) {
        // Added to the built dict afterwards because the format above is fixed; the value is
        // min_steps less 0.1.
        PyRef steps(PyFloat_FromDouble(static_cast<double>(min_steps) - 0.1));
        if (!steps || PyDict_SetItemString(kwargs.get(), "min_steps_along_axis", steps.get()) < 0) {
            return nullptr;
        }
    }
    return fathom_call(record, record.layer_refinement_spec_from_layer_bounds, kwargs.get());
}

PyObject* fathom_layer_refinement_spec(const FathomModule& record,
                                       const ostra::ExtrusionSpec& extrusion, int64_t min_steps,
                                       unsigned classification) {
    std::shared_ptr<ostra::Medium> medium = extrusion.media.get(classification);
    if (!medium) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid medium type for extrusion specification.");
        return nullptr;
    }
    // The object is borrowed, so it is not released here. The z limits are converted from database
    // units to micrometres for the call below.
    PyObject* object = fathom_object(medium, false);
    if (!object) return nullptr;
    return fathom_layer_refinement_spec_for_medium(
        record, object, ostra::to_micrometres(extrusion.limits[0]),
        ostra::to_micrometres(extrusion.limits[1]), min_steps);
}

PyObject* fathom_translated(PyObject* geometry, double dx, double dy, double dz) {
    // Exact comparisons: only a zero offset on all three axes skips the call. Returning a new
    // reference keeps ownership the same as for a real translation.
    if (dx == 0 && dy == 0 && dz == 0) return Py_NewRef(geometry);
    return PyObject_CallMethod(geometry, "translated", "ddd", dx, dy, dz);
}

PyObject* fathom_rotated(PyObject* geometry, int axis, double degrees) {
    // A rotation that is_congruent matches to 0 on a 360-degree period skips the call. Otherwise
    // the package method gets radians (90 degrees becomes π/2), followed by the axis.
    if (ostra::is_congruent(degrees, 0.0, 360.0)) return Py_NewRef(geometry);
    return PyObject_CallMethod(geometry, "rotated", "di", degrees * std::numbers::pi / 180.0, axis);
}

PyObject* fathom_scaled(PyObject* geometry, double sx, double sy, double sz) {
    // Only an exact scale of 1 on every axis counts as the identity.
    if (sx == 1 && sy == 1 && sz == 1) return Py_NewRef(geometry);
    return PyObject_CallMethod(geometry, "scaled", "ddd", sx, sy, sz);
}

}  // namespace veltrane
