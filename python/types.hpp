/*
 * Declares the type objects, per-feature method and getset tables, module-level C functions and
 * docstrings that the extension's setup wires together, all inside namespace veltrane; nothing
 * here is defined. Each type is a static PyTypeObject that lives in its own source file. Each
 * function has one of the two CPython C-function shapes, with or without a keyword dict.
 * PY_SSIZE_T_CLEAN is defined before Python.h so that any "#" length in an argument format is a
 * Py_ssize_t, and it only takes effect while it stays ahead of that include.
 */
#pragma once

// Declarations of everything the module registers: the Python type objects (each defined in its
// own <type>_object.cpp) and the module functions (named after the function with the suffix
// `_function`). module.cpp lists them in its two ordered tables. Adding a type or a function is
// one declaration here plus one row in the table of module.cpp (see python/README.md).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace veltrane {

// ------------------------------------------------------------------ types
extern PyTypeObject iterator_type;      // iterator_object.cpp
// Each type here is one statically allocated object whose address is the type's identity. The same
// symbol therefore serves PyObject_TypeCheck, which also accepts subclasses, and the type's own
// allocation.
extern PyTypeObject path_type;          // path_object.cpp
extern PyTypeObject expression_type;    // expression_object.cpp
extern PyTypeObject properties_type;    // properties_object.cpp
extern PyTypeObject interpolator_type;  // interpolator_object.cpp
// viewport_scene_object.cpp leaves tp_alloc null in the static definition and creates instances
// through viewport_scene_type.tp_alloc. The type must be readied first, since PyType_Ready fills
// tp_alloc from the base type. With tp_new null, Python code cannot instantiate it directly.
extern PyTypeObject viewport_scene_type;  // viewport_scene_object.cpp
extern PyTypeObject config_type;
extern PyTypeObject layer_spec_type;      // layer_spec_object.cpp
extern PyTypeObject mask_spec_type;       // mask_spec_object.cpp
extern PyTypeObject extrusion_spec_type;  // extrusion_spec_object.cpp
extern PyTypeObject port_spec_type;       // port_spec_object.cpp
extern PyTypeObject port_type;            // port_object.cpp
// _ViewportScene treats an argument as a technology once PyObject_TypeCheck against this passes,
// then reads its shared core pointer through a TechnologyObject cast, so any subclass instance
// must keep that layout.
extern PyTypeObject technology_type;      // technology_object.cpp
// Adds `default_technology` to the readied Config type (technology_object.cpp).
bool add_default_technology_attribute();        // config_object.cpp (instance only, not added)
extern PyTypeObject circle_type;        // circle_object.cpp
// _ViewportScene.from_component checks its argument against this type before component_from_python
// extracts the native component.
extern PyTypeObject component_type;     // component_object.cpp
extern PyTypeObject label_type;         // label_object.cpp
extern PyTypeObject polygon_type;       // polygon_object.cpp
extern PyTypeObject rectangle_type;     // rectangle_object.cpp
extern PyTypeObject reference_type;     // reference_object.cpp
extern PyTypeObject terminal_type;      // terminal_object.cpp
extern PyTypeObject random_variable_type;  // random_variable_object.cpp
extern PyTypeObject model_type;         // model_object.cpp
extern PyTypeObject polyhedron_type;          // polyhedron_object.cpp
extern PyTypeObject extruded_type;            // extruded_object.cpp
extern PyTypeObject constructive_solid_type;  // constructive_solid_object.cpp
extern PyTypeObject fiber_port_type;     // fiber_port_object.cpp
extern PyTypeObject gaussian_port_type;  // gaussian_port_object.cpp
extern PyTypeObject vtz_stream_type;    // vtz_stream_object.cpp
extern PyTypeObject smatrix_type;       // smatrix_object.cpp
extern PyTypeObject pole_residue_matrix_type;  // pole_residue_matrix_object.cpp
extern PyTypeObject y_matrix_type;      // terminal_matrix_objects.cpp
extern PyTypeObject z_matrix_type;
extern PyTypeObject mna_matrix_type;
extern PyTypeObject time_domain_model_type;    // time_domain_model_object.cpp
extern PyTypeObject path_length_matching_type;  // path_length_matching_object.cpp
extern PyTypeObject time_series_type;          // time_series_object.cpp
extern PyTypeObject time_stepper_type;         // time_stepper_object.cpp
extern PyTypeObject lumped_model_type;         // lumped_model_object.cpp
// Python code reaches instances of this type only through objects that other functions return.
// Readiness still matters, because PyType_Ready fills inherited slots such as tp_alloc.
extern PyTypeObject lumped_model_runner_type;  // (readied, not a module attribute)

// ------------------------------------------------------------------ method groups
// Methods and attributes attached to a type from a feature's own file (see module.cpp).
extern PyMethodDef port_terminal_methods[];       // port_terminals.cpp
// These extern arrays are unsized, so their length is fixed by the defining file. By CPython
// convention each ends with an all-null sentinel entry, as viewport_scene_methods does, and that
// sentinel is the only way a consumer can find the end.
extern PyMethodDef port_fathom_methods[];         // port_fathom.cpp
extern PyMethodDef port_spec_fathom_methods[];    // port_fathom.cpp
extern PyMethodDef component_terminal_methods[];  // component_terminals.cpp
// Getset tables follow the same sentinel rule; one feature may supply both a methods table and a
// getset table for the same type.
extern PyGetSetDef component_terminal_getset[];
extern PyMethodDef component_net_methods[];       // component_nets.cpp
extern PyGetSetDef component_net_getset[];
extern PyMethodDef reference_terminal_methods[];  // reference_terminals.cpp
extern PyMethodDef component_regeneration_methods[];  // component_regeneration.cpp
extern PyGetSetDef component_regeneration_getset[];
extern PyMethodDef reference_update_methods[];  // reference_update.cpp
extern PyMethodDef component_model_methods[];   // component_models.cpp
extern PyGetSetDef component_model_getset[];
extern PyMethodDef extrusion_spec_extrude_methods[];  // extrusion_spec_extrude.cpp
extern PyMethodDef component_extrusion_methods[];     // component_extrusion.cpp
extern PyMethodDef component_connectivity_methods[];  // component_connectivity.cpp
extern PyMethodDef model_run_methods[];               // model_runs.cpp
extern PyMethodDef model_time_stepper_methods[];      // time_stepper_object.cpp
extern PyGetSetDef model_time_stepper_getset[];
// A methods table with no getset partner, unlike the model_time_stepper pair just above it.
extern PyMethodDef component_time_stepper_methods[];

// ------------------------------------------------------------------ module functions
PyObject* basic_technology_function(PyObject* module, PyObject* args, PyObject* kwargs);
// Docstrings are declared as unsized char arrays, so sizeof cannot be taken here. They are usable
// only as null-terminated C strings whose text comes from the defining file.
extern const char basic_technology_doc[];  // basic_technology_function.cpp
// A signature with a kwargs parameter matches PyCFunctionWithKeywords, so its table row must carry
// METH_VARARGS | METH_KEYWORDS. Storing it in a PyMethodDef needs a cast, and that cast hides any
// mismatch from the compiler.
PyObject* write_layout_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* load_layout_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* fathom_structures_from_layout_function(PyObject* module, PyObject* args,
                                                 PyObject* kwargs);
extern const char write_layout_doc[];  // load_layout_functions.cpp
extern const char load_layout_doc[];
extern const char fathom_structures_from_layout_doc[];
// Two-parameter functions match PyCFunction and may be registered as METH_VARARGS, METH_O or
// METH_NOARGS. That flag decides whether `args` is a tuple, the single argument or null, and only
// the table row states which.
PyObject* auto_scale_from_refinement_function(PyObject* module, PyObject* args);
PyObject* layer_steps_from_refinement_function(PyObject* module, PyObject* args);
extern const char auto_scale_from_refinement_doc[];  // refinement_functions.cpp
extern const char layer_steps_from_refinement_doc[];
PyObject* make_layer_refinement_spec_function(PyObject* module, PyObject* args);
extern const char make_layer_refinement_spec_doc[];
PyObject* find_top_level_function(PyObject* module, PyObject* args);
PyObject* set_unique_names_function(PyObject* module, PyObject* args);
extern const char find_top_level_doc[];  // component_functions.cpp
extern const char set_unique_names_doc[];
PyObject* frequency_classification_function(PyObject* module, PyObject* args);
extern const char frequency_classification_doc[];
PyObject* snap_to_grid_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* grid_floor_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* grid_ceil_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* s_bend_length_function(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char snap_to_grid_doc[];  // grid_functions.cpp
extern const char grid_floor_doc[];
extern const char grid_ceil_doc[];
extern const char s_bend_length_doc[];
PyObject* boolean_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* offset_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* heal_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* envelope_function(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char boolean_doc[];  // polygon_set_functions.cpp
extern const char offset_doc[];
extern const char heal_doc[];
extern const char envelope_doc[];
PyObject* pole_residue_fit_function(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char pole_residue_fit_doc[];  // pole_residue_fit_function.cpp
PyObject* register_model_class_function(PyObject* module, PyObject* args);
extern const char register_model_class_doc[];  // model_object.cpp
PyObject* z_to_s_matrix_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* s_to_z_matrix_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* y_to_s_matrix_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* s_to_y_matrix_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* y_to_z_matrix_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* z_to_y_matrix_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* load_snp_function(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char z_to_s_matrix_doc[];  // network_conversion_functions.cpp
extern const char s_to_z_matrix_doc[];
extern const char y_to_s_matrix_doc[];
extern const char s_to_y_matrix_doc[];
extern const char y_to_z_matrix_doc[];
extern const char z_to_y_matrix_doc[];
extern const char load_snp_doc[];
PyObject* connect_s_matrices_function(PyObject* module, PyObject* args);
PyObject* mna_to_s_function(PyObject* module, PyObject* args);
PyObject* register_time_stepper_class_function(PyObject* module, PyObject* args);
extern const char register_time_stepper_class_doc[];  // time_stepper_object.cpp
PyObject* assemble_mna_function(PyObject* module, PyObject* args);
PyObject* assemble_component_mna_function(PyObject* module, PyObject* args);
// The three generators share the single prbs_doc declared below instead of having one docstring
// each.
PyObject* prbs7_function(PyObject* module, PyObject* args);
PyObject* prbs15_function(PyObject* module, PyObject* args);
PyObject* prbs31_function(PyObject* module, PyObject* args);
extern const char assemble_mna_doc[];  // mna_assembly_functions.cpp
extern const char assemble_component_mna_doc[];
extern const char prbs_doc[];
extern const char mna_to_s_doc[];  // lumped_model_object.cpp
extern const char connect_s_matrices_doc[];  // connect_s_matrices_function.cpp
PyObject* write_vtz_function(PyObject* module, PyObject* args);
PyObject* load_vtz_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* load_full_vtz_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* content_repr_function(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char write_vtz_doc[];  // vtz_functions.cpp
extern const char load_vtz_doc[];
extern const char load_full_vtz_doc[];
extern const char content_repr_doc[];
PyObject* write_file_function(PyObject* module, PyObject* args);
extern const char write_file_doc[];  // write_file_function.cpp
PyObject* pack_rectangles_function(PyObject* module, PyObject* args);
PyObject* triangulate_function(PyObject* module, PyObject* args);
extern const char pack_rectangles_doc[];  // triangulate_pack_functions.cpp
extern const char triangulate_doc[];
PyObject* dependencies_function(PyObject* module, PyObject* args);
PyObject* export_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* import_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* store_type_function(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char dependencies_doc[];  // store_functions.cpp
extern const char export_doc[];
extern const char import_doc[];
extern const char store_type_doc[];
PyObject* from_bytes_function(PyObject* module, PyObject* args);
// The netlist cache functions (component_connectivity.cpp); no docstrings.
PyObject* clear_netlist_caches_function(PyObject* module, PyObject* args);
PyObject* netlist_cache_sizes_function(PyObject* module, PyObject* args);
PyObject* set_netlist_cache_capacity_function(PyObject* module, PyObject* args);
extern const char from_bytes_doc[];  // store_functions.cpp

// Symbols link by their exact spelling, so this declaration, its definition and its module table
// row must all use the name exactly as written here.
PyObject* manhatan_path_function(PyObject* module, PyObject* args);
extern const char manhatan_path_doc[];  // manhattan_path_function.cpp
PyObject* route_function(PyObject* module, PyObject* args);
extern const char route_doc[];  // manhattan_route_function.cpp
PyObject* match_geometry_function(PyObject* module, PyObject* args);
extern const char match_geometry_doc[];  // match_geometry.cpp
PyObject* match_resolve_targets_function(PyObject* module, PyObject* args);
PyObject* match_corners_function(PyObject* module, PyObject* args);
PyObject* match_insert_function(PyObject* module, PyObject* args);
PyObject* match_census_plan_function(PyObject* module, PyObject* args);
PyObject* match_ride_bus_function(PyObject* module, PyObject* args);
extern const char match_ride_bus_doc[];
extern const char match_resolve_targets_doc[];  // match_functions.cpp
extern const char match_corners_doc[];
extern const char match_insert_doc[];
extern const char match_census_plan_doc[];
PyObject* route_auto_function(PyObject* module, PyObject* args);
extern const char route_auto_doc[];  // route_auto_function.cpp
PyObject* route_length_function(PyObject* module, PyObject* args);
PyObject* route_collisions_function(PyObject* module, PyObject* args);
extern const char route_length_doc[];  // route_measure_functions.cpp
extern const char route_collisions_doc[];
PyObject* text_function(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char text_doc[];  // text_function.cpp
PyObject* cross_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* linear_taper_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ruler_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* vernier_scale_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* mmi_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* grating_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* apodized_grating_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* focused_grating_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* apodized_focused_grating_function(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char cross_doc[];  // parametric_functions.cpp
extern const char linear_taper_doc[];
extern const char ruler_doc[];
extern const char vernier_scale_doc[];
extern const char mmi_doc[];
extern const char grating_doc[];
extern const char apodized_grating_doc[];
extern const char focused_grating_doc[];
extern const char apodized_focused_grating_doc[];

// s_matrix_sweep_function.cpp
PyObject* s_matrix_sweep_function(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char s_matrix_sweep_doc[];

}  // namespace veltrane
