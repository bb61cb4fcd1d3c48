// The extension module `veltrane.extension`: its entry point, its function table and the ordered
// table of its types. See python/README.md for adding a type or a function.

#include "core/config_data.hpp"
#include "core/version.hpp"
#include "geometry/typeface.hpp"
#include "python/config_object.hpp"
#include "python/fathom_module.hpp"
#include "python/interrupt_guard.hpp"
#include "python/method_cast.hpp"
#include "python/module_state.hpp"
#include "python/numpy_api.hpp"
#include "python/prototypes.hpp"
#include "python/py_model.hpp"
#include "python/time_stepper_object.hpp"
#include "python/py_native.hpp"
#include "python/py_ref.hpp"
#include "python/stored_objects.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// Module functions, in table order. Final order: basic_technology, write_layout, load_layout,
// fathom_structures_from_layout, find_top_level, set_unique_names, snap_to_grid, grid_floor,
// grid_ceil, s_bend_length, boolean, offset, heal, envelope, register_model_class,
// register_time_stepper_class, z_to_s_matrix, s_to_z_matrix, y_to_s_matrix, s_to_y_matrix,
// y_to_z_matrix, z_to_y_matrix, write_vtz, load_vtz, load_full_vtz, load_snp, s_matrix,
// pole_residue_fit, text, linear_taper, mmi, grating, apodized_grating, focused_grating,
// apodized_focused_grating, cross, vernier_scale, ruler, frequency_classification, _route,
// _route_auto, _route_length, _route_collisions, _match_geometry, _match_resolve_targets,
// _match_corners, _match_insert, _match_census_plan, _match_ride_bus, _manhatan_path,
// _connect_s_matrices, _auto_scale_from_refinement, _layer_steps_from_refinement,
// _make_layer_refinement_spec, _pack_rectangles, _triangulate, _prbs7, _prbs15, _prbs31,
// _assemble_component_mna, _mna_to_s, _assemble_mna, _from_bytes, _content_repr,
// _clear_netlist_caches, _netlist_cache_sizes, _set_netlist_cache_capacity, _dependencies,
// _export, _import, _store_type, _write_file.
// Rows: {"name", method_cast<name_function>(), METH_VARARGS | METH_KEYWORDS,
// name_doc} for "kw" functions, METH_VARARGS for "pos", METH_NOARGS for "none".
PyMethodDef module_functions[] = {
    {"basic_technology", method_cast<basic_technology_function>(), METH_VARARGS | METH_KEYWORDS,
     basic_technology_doc},
    {"write_layout", method_cast<write_layout_function>(), METH_VARARGS | METH_KEYWORDS,
     write_layout_doc},
    {"load_layout", method_cast<load_layout_function>(), METH_VARARGS | METH_KEYWORDS,
     load_layout_doc},
    {"fathom_structures_from_layout", method_cast<fathom_structures_from_layout_function>(),
     METH_VARARGS | METH_KEYWORDS, fathom_structures_from_layout_doc},
    {"find_top_level", method_cast<find_top_level_function>(), METH_VARARGS, find_top_level_doc},
    {"set_unique_names", method_cast<set_unique_names_function>(), METH_VARARGS,
     set_unique_names_doc},
    {"snap_to_grid", method_cast<snap_to_grid_function>(), METH_VARARGS | METH_KEYWORDS,
     snap_to_grid_doc},
    {"grid_floor", method_cast<grid_floor_function>(), METH_VARARGS | METH_KEYWORDS,
     grid_floor_doc},
    {"grid_ceil", method_cast<grid_ceil_function>(), METH_VARARGS | METH_KEYWORDS, grid_ceil_doc},
    {"s_bend_length", method_cast<s_bend_length_function>(), METH_VARARGS | METH_KEYWORDS,
     s_bend_length_doc},
    {"boolean", method_cast<boolean_function>(), METH_VARARGS | METH_KEYWORDS, boolean_doc},
    {"offset", method_cast<offset_function>(), METH_VARARGS | METH_KEYWORDS, offset_doc},
    {"heal", method_cast<heal_function>(), METH_VARARGS | METH_KEYWORDS, heal_doc},
    {"envelope", method_cast<envelope_function>(), METH_VARARGS | METH_KEYWORDS, envelope_doc},
    {"register_model_class", method_cast<register_model_class_function>(), METH_VARARGS,
     register_model_class_doc},
    {"register_time_stepper_class", method_cast<register_time_stepper_class_function>(),
     METH_VARARGS, register_time_stepper_class_doc},
    {"z_to_s_matrix", method_cast<z_to_s_matrix_function>(), METH_VARARGS | METH_KEYWORDS,
     z_to_s_matrix_doc},
    {"s_to_z_matrix", method_cast<s_to_z_matrix_function>(), METH_VARARGS | METH_KEYWORDS,
     s_to_z_matrix_doc},
    {"y_to_s_matrix", method_cast<y_to_s_matrix_function>(), METH_VARARGS | METH_KEYWORDS,
     y_to_s_matrix_doc},
    {"s_to_y_matrix", method_cast<s_to_y_matrix_function>(), METH_VARARGS | METH_KEYWORDS,
     s_to_y_matrix_doc},
    {"y_to_z_matrix", method_cast<y_to_z_matrix_function>(), METH_VARARGS | METH_KEYWORDS,
     y_to_z_matrix_doc},
    {"z_to_y_matrix", method_cast<z_to_y_matrix_function>(), METH_VARARGS | METH_KEYWORDS,
     z_to_y_matrix_doc},
    {"write_vtz", method_cast<write_vtz_function>(), METH_VARARGS, write_vtz_doc},
    {"load_vtz", method_cast<load_vtz_function>(), METH_VARARGS | METH_KEYWORDS, load_vtz_doc},
    {"load_full_vtz", method_cast<load_full_vtz_function>(), METH_VARARGS | METH_KEYWORDS,
     load_full_vtz_doc},
    {"load_snp", method_cast<load_snp_function>(), METH_VARARGS | METH_KEYWORDS, load_snp_doc},
    {"pole_residue_fit", method_cast<pole_residue_fit_function>(), METH_VARARGS | METH_KEYWORDS,
     pole_residue_fit_doc},
    {"text", method_cast<text_function>(), METH_VARARGS | METH_KEYWORDS, text_doc},
    {"linear_taper", method_cast<linear_taper_function>(), METH_VARARGS | METH_KEYWORDS, linear_taper_doc},
    {"mmi", method_cast<mmi_function>(), METH_VARARGS | METH_KEYWORDS, mmi_doc},
    {"grating", method_cast<grating_function>(), METH_VARARGS | METH_KEYWORDS, grating_doc},
    {"apodized_grating", method_cast<apodized_grating_function>(), METH_VARARGS | METH_KEYWORDS, apodized_grating_doc},
    {"focused_grating", method_cast<focused_grating_function>(), METH_VARARGS | METH_KEYWORDS, focused_grating_doc},
    {"apodized_focused_grating", method_cast<apodized_focused_grating_function>(), METH_VARARGS | METH_KEYWORDS, apodized_focused_grating_doc},
    {"cross", method_cast<cross_function>(), METH_VARARGS | METH_KEYWORDS, cross_doc},
    {"vernier_scale", method_cast<vernier_scale_function>(), METH_VARARGS | METH_KEYWORDS, vernier_scale_doc},
    {"ruler", method_cast<ruler_function>(), METH_VARARGS | METH_KEYWORDS, ruler_doc},
    {"frequency_classification", method_cast<frequency_classification_function>(), METH_VARARGS,
     frequency_classification_doc},
    {"_route", method_cast<route_function>(), METH_VARARGS, route_doc},
    {"_route_auto", method_cast<route_auto_function>(), METH_VARARGS, route_auto_doc},
    {"_route_length", method_cast<route_length_function>(), METH_VARARGS, route_length_doc},
    {"_route_collisions", method_cast<route_collisions_function>(), METH_VARARGS,
     route_collisions_doc},
    {"_match_geometry", method_cast<match_geometry_function>(), METH_VARARGS, match_geometry_doc},
    {"_match_resolve_targets", method_cast<match_resolve_targets_function>(), METH_VARARGS,
     match_resolve_targets_doc},
    {"_match_corners", method_cast<match_corners_function>(), METH_VARARGS, match_corners_doc},
    {"_match_insert", method_cast<match_insert_function>(), METH_VARARGS, match_insert_doc},
    {"_match_census_plan", method_cast<match_census_plan_function>(), METH_VARARGS,
     match_census_plan_doc},
    {"_match_ride_bus", method_cast<match_ride_bus_function>(), METH_VARARGS, match_ride_bus_doc},
    {"_manhatan_path", method_cast<manhatan_path_function>(), METH_VARARGS, manhatan_path_doc},
    {"s_matrix", method_cast<s_matrix_sweep_function>(), METH_VARARGS | METH_KEYWORDS,
     s_matrix_sweep_doc},
    {"_connect_s_matrices", method_cast<connect_s_matrices_function>(), METH_VARARGS,
     connect_s_matrices_doc},
    {"_auto_scale_from_refinement", method_cast<auto_scale_from_refinement_function>(), METH_VARARGS,
     auto_scale_from_refinement_doc},
    {"_layer_steps_from_refinement", method_cast<layer_steps_from_refinement_function>(),
     METH_VARARGS, layer_steps_from_refinement_doc},
    {"_make_layer_refinement_spec", method_cast<make_layer_refinement_spec_function>(),
     METH_VARARGS, make_layer_refinement_spec_doc},
    {"_pack_rectangles", method_cast<pack_rectangles_function>(), METH_VARARGS,
     pack_rectangles_doc},
    {"_triangulate", method_cast<triangulate_function>(), METH_VARARGS, triangulate_doc},
    {"_prbs7", method_cast<prbs7_function>(), METH_VARARGS, prbs_doc},
    {"_prbs15", method_cast<prbs15_function>(), METH_VARARGS, prbs_doc},
    {"_prbs31", method_cast<prbs31_function>(), METH_VARARGS, prbs_doc},
    {"_assemble_component_mna", method_cast<assemble_component_mna_function>(), METH_VARARGS,
     assemble_component_mna_doc},
    {"_mna_to_s", method_cast<mna_to_s_function>(), METH_VARARGS, mna_to_s_doc},
    {"_assemble_mna", method_cast<assemble_mna_function>(), METH_VARARGS, assemble_mna_doc},
    {"_from_bytes", method_cast<from_bytes_function>(), METH_VARARGS, from_bytes_doc},
    {"_content_repr", method_cast<content_repr_function>(), METH_VARARGS | METH_KEYWORDS,
     content_repr_doc},
    {"_dependencies", method_cast<dependencies_function>(), METH_VARARGS, dependencies_doc},
    {"_export", method_cast<export_function>(), METH_VARARGS | METH_KEYWORDS, export_doc},
    {"_import", method_cast<import_function>(), METH_VARARGS | METH_KEYWORDS, import_doc},
    {"_store_type", method_cast<store_type_function>(), METH_VARARGS | METH_KEYWORDS,
     store_type_doc},
    {"_clear_netlist_caches", method_cast<clear_netlist_caches_function>(), METH_NOARGS, nullptr},
    {"_netlist_cache_sizes", method_cast<netlist_cache_sizes_function>(), METH_NOARGS, nullptr},
    {"_set_netlist_cache_capacity", method_cast<set_netlist_cache_capacity_function>(),
     METH_VARARGS, nullptr},
    {"_write_file", method_cast<write_file_function>(), METH_VARARGS, write_file_doc},
    {nullptr, nullptr, 0, nullptr},
};

// Types, in the order they are readied and added. Final order: Circle, Component,
// ConstructiveSolid, Extruded, ExtrusionSpec, FiberPort, GaussianPort, _Iterator, Label,
// LayerSpec, MaskSpec, Model, Path, PathLengthMatching, VtzStream, Expression, PoleResidueMatrix,
// Polygon, Polyhedron, Port, PortSpec, Properties, RandomVariable, Rectangle, Reference, SMatrix,
// Technology, Terminal, TimeDomainModel, TimeSeries, TimeStepper, Interpolator, ZMatrix, YMatrix,
// MNAMatrix, LumpedModel, _ViewportScene.
struct TypeRow {
    // Attribute name the type is added under by PyModule_AddObjectRef in add_types.
    const char* module_name;
    // Statically defined type object, readied in place; the module takes its own new reference
    // when it is added.
    PyTypeObject* type;
};
// add_types walks this array front to back, so a type is readied, given its method groups and
// exposed on the module in exactly this order, and a failure partway leaves the later types
// unreadied.
const TypeRow module_types[] = {
    {"Circle", &circle_type},
    {"Component", &component_type},
    {"ConstructiveSolid", &constructive_solid_type},
    {"Extruded", &extruded_type},
    {"ExtrusionSpec", &extrusion_spec_type},
    {"FiberPort", &fiber_port_type},
    {"GaussianPort", &gaussian_port_type},
    {"_Iterator", &iterator_type},
    {"Label", &label_type},
    {"LayerSpec", &layer_spec_type},
    {"MaskSpec", &mask_spec_type},
    {"Model", &model_type},
    {"Path", &path_type},
    {"PathLengthMatching", &path_length_matching_type},
    {"VtzStream", &vtz_stream_type},
    {"Expression", &expression_type},
    {"PoleResidueMatrix", &pole_residue_matrix_type},
    {"Polygon", &polygon_type},
    {"Polyhedron", &polyhedron_type},
    {"Port", &port_type},
    {"PortSpec", &port_spec_type},
    {"Properties", &properties_type},
    {"RandomVariable", &random_variable_type},
    {"Rectangle", &rectangle_type},
    {"Reference", &reference_type},
    {"SMatrix", &smatrix_type},
    {"Technology", &technology_type},
    {"Terminal", &terminal_type},
    {"TimeDomainModel", &time_domain_model_type},
    {"TimeSeries", &time_series_type},
    {"TimeStepper", &time_stepper_type},
    {"Interpolator", &interpolator_type},
    {"ZMatrix", &z_matrix_type},
    {"YMatrix", &y_matrix_type},
    {"MNAMatrix", &mna_matrix_type},
    {"LumpedModel", &lumped_model_type},
    {"_ViewportScene", &viewport_scene_type},
};

// m_size -1 keeps the module's state in process globals (module_state) instead of per-module
// memory, and null m_slots means single-phase initialisation through PyModule_Create in
// PyInit_extension.
PyModuleDef extension_module = {
    PyModuleDef_HEAD_INIT,
    "veltrane.extension",                                           /* m_name */
    "Design, simulation and verification of optical components.",  /* m_doc */
    -1,                                                             /* m_size */
    module_functions,                                               /* m_methods */
    nullptr,                                                        /* m_slots */
    nullptr,                                                        /* m_traverse */
    nullptr,                                                        /* m_clear */
    nullptr,                                                        /* m_free */
};

// Methods and attributes of a type defined outside its own file (one row per array, each array
// ending in a null row), attached after the type is readied.
struct MethodGroupRow {
    // Type receiving the descriptors; it must already be readied, because its tp_dict is written
    // directly.
    PyTypeObject* type;
    // Null-terminated method table, or null for none; ml_flags choose a class, static or instance
    // descriptor.
    PyMethodDef* methods;
    // Null-terminated getset table, or null for none.
    PyGetSetDef* getset;
};
// A type's rows are applied in array order, right after that type is readied. PyDict_SetItemString
// replaces an existing key, so a later row with a name already present wins. component_type takes
// seven rows here, port_type, reference_type and model_type two each.
const MethodGroupRow method_groups[] = {
    {&component_type, component_regeneration_methods, component_regeneration_getset},
    {&reference_type, reference_update_methods, nullptr},
    {&port_type, port_terminal_methods, nullptr},
    {&port_type, port_fathom_methods, nullptr},
    {&port_spec_type, port_spec_fathom_methods, nullptr},
    {&component_type, component_terminal_methods, component_terminal_getset},
    {&component_type, component_net_methods, component_net_getset},
    {&reference_type, reference_terminal_methods, nullptr},
    {&component_type, component_model_methods, component_model_getset},
    {&model_type, model_run_methods, nullptr},
    {&model_type, model_time_stepper_methods, model_time_stepper_getset},
    {&component_type, component_time_stepper_methods, nullptr},
    {&extrusion_spec_type, extrusion_spec_extrude_methods, nullptr},
    {&component_type, component_extrusion_methods, nullptr},
    {&component_type, component_connectivity_methods, nullptr},
};

// Writes one descriptor per method row and one per getset row straight into the readied type's
// dict, so these rows act as if declared in tp_methods or tp_getset. Both tables must pass
// check_method_table and guard_getset before anything is written. Returns false with a Python
// error set on the first failure, and entries already stored stay in the dict.
bool add_method_group(const MethodGroupRow& row) {
    if (!check_method_table(row.methods) || !guard_getset(row.getset)) return false;
    // Borrowed; tp_dict exists only once PyType_Ready has run, which is why add_types calls this
    // after readying.
    PyObject* dict = row.type->tp_dict;
    // Stops at the first row with a null name; a null table skips the loop entirely.
    for (PyMethodDef* def = row.methods; def && def->ml_name; ++def) {
        PyRef descriptor;
        // METH_CLASS rows get a classmethod descriptor, so the type rather than an instance is
        // passed as the first argument.
        if (def->ml_flags & METH_CLASS) {
            descriptor = PyRef(PyDescr_NewClassMethod(row.type, def));
        } else if (def->ml_flags & METH_STATIC) {
            // Static rows become a plain builtin with no self, wrapped in staticmethod; if either
            // call fails, descriptor stays empty and the check below returns false.
            PyRef function(PyCFunction_NewEx(def, nullptr, nullptr));
            if (function) descriptor = PyRef(PyStaticMethod_New(function.get()));
        } else {
            // Ordinary rows get a method descriptor bound to row.type, which rejects a self of an
            // unrelated type.
            descriptor = PyRef(PyDescr_NewMethod(row.type, def));
        }
        // The dict takes its own reference; the PyRef drops the local one at the end of each
        // iteration.
        if (!descriptor || PyDict_SetItemString(dict, def->ml_name, descriptor.get()) < 0) {
            return false;
        }
    }
    for (PyGetSetDef* def = row.getset; def && def->name; ++def) {
        PyRef descriptor(PyDescr_NewGetSet(row.type, def));
        if (!descriptor || PyDict_SetItemString(dict, def->name, descriptor.get()) < 0) {
            return false;
        }
    }
    // Writing tp_dict directly bypasses attribute-cache invalidation; PyType_Modified clears
    // cached lookups so the new names are found.
    PyType_Modified(row.type);
    return true;
}

// Readies each type of module_types, applies its method groups, then adds it to the module,
// stopping at the first failure with the error left set. For Component that is: check its tables,
// PyType_Ready, apply its seven groups in array order, then set module.Component. Two further
// types are readied but not exposed.
bool add_types(PyObject* module) {
    // Type bases set before readying go here (LumpedModel's base is Model).
    for (const TypeRow& row : module_types) {
        // Tables are checked before PyType_Ready builds descriptors from them.
        if (!check_method_table(row.type->tp_methods) || !guard_getset(row.type->tp_getset) ||
            PyType_Ready(row.type) < 0)
            return false;
        for (const MethodGroupRow& group : method_groups) {
            // Every group row is scanned for every type; matching rows run before the type is
            // exposed, so Python code never sees a type without its extra methods.
            if (group.type == row.type && !add_method_group(group)) return false;
        }
        // AddObjectRef takes a new reference, so the static type keeps its own and nothing is
        // released on failure.
        if (PyModule_AddObjectRef(module, row.module_name,
                                  reinterpret_cast<PyObject*>(row.type)) < 0) {
            return false;
        }
    }
    // Readied but not added.
    for (PyTypeObject* type : {&config_type, &lumped_model_runner_type})
        if (!check_method_table(type->tp_methods) || !guard_getset(type->tp_getset) ||
            PyType_Ready(type) < 0)
            return false;
    // Runs only after every type above is readied and added.
    return add_default_technology_attribute();
}

// Creates the single Config instance through tp_alloc (no __init__ runs), adds it as module
// attribute `config` and keeps a borrowed pointer in config_object. Then each of the core config's
// two default slots gets its own fresh empty dict.
bool add_config(PyObject* module) {
    PyObject* config = config_type.tp_alloc(&config_type, 0);
    // PyModule_AddObject steals the reference only on success; on failure it is still ours, hence
    // the Py_XDECREF.
    if (!config || PyModule_AddObject(module, "config", config) < 0) {
        Py_XDECREF(config);
        return false;
    }
    // Borrowed from here on; the module owns the instance.
    config_object = config;
    // Each slot gets a separate dict so the two defaults never alias. If a dict cannot be made,
    // false is returned with the config already added to the module.
    for (auto* slot : {&ostra::config.default_time_steppers, &ostra::config.default_kwargs}) {
        PyRef dict(PyDict_New());
        if (!dict) return false;
        *slot = make_py_native(dict.get());
    }
    return true;
}

// Z_MAX is 1e7 and Z_INF is 2e7; _local_fathom_solver starts as False. The && chain stops at the
// first failure, and the PyRefs release the floats in every case because AddObjectRef takes its
// own references.
bool add_constants(PyObject* module) {
    PyRef z_max(PyFloat_FromDouble(1e7));
    PyRef z_inf(PyFloat_FromDouble(2e7));
    return z_max && z_inf &&
           PyModule_AddObjectRef(module, "_local_fathom_solver", Py_False) == 0 &&
           PyModule_AddObjectRef(module, "Z_MAX", z_max.get()) == 0 &&
           PyModule_AddObjectRef(module, "Z_INF", z_inf.get()) == 0;
}

// Adds `contents` (a new reference, stolen) or a fresh dict as attribute `name`, and stores a
// borrowed pointer in `registry`. On failure the dict is released, including one passed in, and
// `registry` is left untouched.
bool add_registry(PyObject* module, const char* name, PyObject*& registry, PyObject* contents) {
    PyObject* dict = contents ? contents : PyDict_New();
    if (!dict || PyModule_AddObject(module, name, dict) < 0) {
        Py_XDECREF(dict);
        return false;
    }
    registry = dict;
    return true;
}

// The model, time-stepper and component registries start empty. The technology registry starts
// with one entry when basic_technology is found.
bool add_registries(PyObject* module) {
    if (!add_registry(module, "_model_registry", model_registry, nullptr) ||
        !add_registry(module, "_time_stepper_registry", time_stepper_registry, nullptr) ||
        !add_registry(module, "_component_registry", component_registry, nullptr)) {
        return false;
    }
    PyRef technologies(PyDict_New());
    if (!technologies) return false;
    // {"veltrane.basic_technology": basic_technology}, once the technology binding adds it.
    PyRef basic(PyObject_GetAttrString(module, "basic_technology"));
    if (basic) {
        if (PyDict_SetItemString(technologies.get(), "veltrane.basic_technology", basic.get()) < 0) {
            return false;
        }
    } else {
        PyErr_Clear();
    }
    // release() hands the reference to add_registry, which steals it.
    return add_registry(module, "_technology_registry", technology_registry,
                        technologies.release());
}

// Keeps strong references to re.Pattern and re.compile for the whole process. Py_XSETREF releases
// any previous handle, so running init again does not leak. The module object `re` itself is
// dropped on return.
bool load_re_handles() {
    PyRef re(PyImport_ImportModule("re"));
    if (!re) return false;
    Py_XSETREF(re_pattern, PyObject_GetAttrString(re.get(), "Pattern"));
    if (!re_pattern) return false;
    Py_XSETREF(re_compile, PyObject_GetAttrString(re.get(), "compile"));
    return re_compile != nullptr;
}

}  // namespace

}  // namespace veltrane

// Steps before PyModule_Create install the exit hook, the NumPy C API, glyph tables, prototypes
// and hooks; none of these is undone on a later failure. The module is then created and filled in
// a fixed order, and any failure drops the partly filled module and returns null with the Python
// error set.
PyMODINIT_FUNC PyInit_extension(void) {
    using namespace veltrane;
    // Registered first, so interpreter_finalizing is set at exit even when a later step fails.
    if (Py_AtExit(mark_interpreter_finalizing) < 0) return nullptr;
    // NumPy's C API table must be loaded before any array call made from this module.
    if (!import_numpy_api()) return nullptr;
    ostra::init_glyph_tables();
    store_prototypes();
    install_stored_object_hooks();
    install_model_run_hooks();
    ostra::config.time_stepper_prototype = make_time_stepper_prototype();

    // Checked before PyModule_Create reads the function table.
    if (!check_method_table(module_functions)) return nullptr;
    PyObject* module = PyModule_Create(&extension_module);
    if (!module) return nullptr;
    // && stops at the first failed step: types before config, registries after constants, and
    // init_interrupt_guard last.
    bool ok = PyModule_AddStringConstant(module, "__version__", ostra::version) == 0 &&
              add_types(module) && add_config(module) && add_constants(module) &&
              add_registries(module) && load_re_handles() && load_fathom_module(fathom_module) &&
              init_interrupt_guard();
    if (!ok) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
