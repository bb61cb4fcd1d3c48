// The module functions `load_layout`, `fathom_structures_from_layout` and `write_layout`.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "component/component.hpp"
#include "core/config_data.hpp"
#include "layout/compaction_sample.hpp"
#include "layout/layout_loading.hpp"
#include "layout/layout_writing.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/interrupt_guard.hpp"
#include "python/layout_export.hpp"
#include "python/properties_object.hpp"
#include "python/py_ref.hpp"
#include "python/solid_fathom.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "technology/extrusion_spec.hpp"

namespace veltrane {

namespace {

// Files of this size or larger are loaded in compact mode when compact is "auto".
constexpr std::uintmax_t auto_compact_size = 268435456;

// The `technology` argument of the loading functions: a Technology, or the configured default
// for None or absent. False with the Python error set.
bool parse_layout_technology(PyObject* object, PyRef& technology) {
    // A missing or None argument falls back to get_default_technology, whose null result ends the
    // parse; a given Technology is held through PyRef::borrow, so callers treat both cases alike.
    if (!object || object == Py_None) {
        technology = PyRef(get_default_technology());
        return static_cast<bool>(technology);
    }
    if (!PyObject_TypeCheck(object, &technology_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'technology' must be a Technology instance.");
        return false;
    }
    technology = PyRef::borrow(object);
    return true;
}

// Loads a layout file without holding the interpreter lock, with the grid and tolerance as they
// were when the lock was released; false with the Python error set (the handler's error, or the
// exception the core threw, as call_core raises it).
bool load_components(const std::string& filename, std::shared_ptr<ostra::Properties>& properties,
                     const std::shared_ptr<ostra::Technology>& technology,
                     const std::unordered_set<ostra::Layer>& layers,
                     const std::vector<std::string>& cell_names, bool compact,
                     const std::string& temp_dir, ostra::layout::ComponentMap& components,
                     bool judge_compaction = false) {
    ostra::ErrorHandler error;
    const ostra::ConfigSnapshot snapshot = config_snapshot();
    InterruptGuard interrupt;
    const bool completed = call_core_unlocked(snapshot, [&] {
        // With judge_compaction, the size-based guess made by load_layout is replaced by
        // compaction_pays, which is computed here without the lock.
        if (judge_compaction)
            compact = ostra::layout::compaction_pays(filename, technology, layers);
        components = ostra::layout::load_layout_file(filename, properties, technology, layers,
                                                     cell_names, compact, temp_dir, error);
    });
    // An interrupt or an exception from the core has already set a Python error; otherwise the
    // handler's status decides.
    if (interrupt.finish() || !completed) return false;
    return !status_to_python_error(error);
}

// The top-level cell a simulation takes from a loaded layout: the first name (in map order)
// that no reference places and that does not start with '$', '.' or '_', else the last such
// unplaced name; empty when every cell is placed. Warns when there are several.
bool choose_top_level_cell(const ostra::layout::ComponentMap& components, std::string& chosen) {
    // Every component that any reference places, across all cells, is collected first, so
    // top-level means placed by no cell in this file.
    std::unordered_set<const ostra::Component*> placed;
    for (const auto& entry : components)
        for (const auto& reference : entry.second->references)
            if (reference->component) placed.insert(reference->component.get());
    std::size_t top_level = 0;
    bool found = false;
    // Example in map order '$tmp', 'sub', 'top', with 'sub' placed by 'top': '$tmp' is chosen but
    // not counted as found, 'sub' is skipped, and 'top' replaces '$tmp' and is found. top_level
    // ends at 2, so the warning names 'top'. Counting goes on after a find so the warning knows
    // whether there are several.
    for (const auto& [name, component] : components) {
        if (placed.count(component.get())) continue;
        ++top_level;
        if (found) continue;
        chosen = name;
        found = !name.empty() && name[0] != '$' && name[0] != '.' && name[0] != '_';
    }
    // PyErr_WarnFormat returns a negative value when warnings are turned into errors, and that
    // exception then stops the conversion.
    if (top_level > 1 &&
        PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                         "Multiple top-level cells found. Loading '%s'. Specify 'cell_name' to "
                         "select a specific cell.",
                         chosen.c_str()) < 0)
        return false;
    return true;
}

}  // namespace

PyObject* load_layout_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename",           "technology",
                                     "layers",             "cell_names",
                                     "library_properties", "post_load_function",
                                     "compact",            "temp_dir",
                                     nullptr};
    PyObject* filename_bytes = nullptr;
    PyObject* technology_object = nullptr;
    PyObject* layers_object = nullptr;
    PyObject* cell_names_object = nullptr;
    int library_properties = 0;
    PyObject* post_load_function = nullptr;
    PyObject* compact_object = nullptr;
    PyObject* temp_dir_object = nullptr;
    // 'O&' with PyUnicode_FSConverter turns the filename into a new bytes object; 'p' takes
    // library_properties by truth value, so any object is accepted.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|OOOpOOO:load_layout",
                                     const_cast<char**>(keywords), PyUnicode_FSConverter,
                                     &filename_bytes, &technology_object, &layers_object,
                                     &cell_names_object, &library_properties,
                                     &post_load_function, &compact_object, &temp_dir_object))
        return nullptr;
    // The PyRef releases the converted bytes on every return; the string copy keeps the explicit
    // size.
    PyRef filename_owner(filename_bytes);
    const std::string filename(PyBytes_AS_STRING(filename_bytes),
                               PyBytes_GET_SIZE(filename_bytes));

    // An explicit True or False sets compact directly; any other non-string value, or a string
    // other than 'auto', is a ValueError.
    bool compact = false, judge_compaction = false;
    if (!compact_object) {
        compact_object = nullptr;
    } else if (compact_object == Py_True || compact_object == Py_False) {
        compact = compact_object == Py_True;
    } else if (!PyUnicode_Check(compact_object) ||
               PyUnicode_CompareWithASCIIString(compact_object, "auto") != 0) {
        PyErr_SetString(PyExc_ValueError, "'compact' must be True, False, or 'auto'.");
        return nullptr;
    }
    // For an absent argument or 'auto', files of at least auto_compact_size (256 MiB) are only
    // candidates that compaction_pays judges later. For example, a 300 MiB file starts with both
    // flags true. A smaller file, or one whose size cannot be read, is loaded without compaction,
    // and a missing file reaches the loader's own error.
    if (!compact_object || PyUnicode_Check(compact_object)) {
        std::error_code code;
        const std::uintmax_t size = std::filesystem::file_size(filename, code);
        // Large files compact when a sample of their elements shows that it pays.
        compact = judge_compaction = !code && size >= auto_compact_size;
    }

    std::string temp_dir;
    // temp_dir accepts str, bytes or path-like objects; absent or None leaves it empty.
    if (temp_dir_object && temp_dir_object != Py_None &&
        !path_to_string(temp_dir_object, temp_dir))
        return nullptr;

    // None is treated like an absent callback.
    if (post_load_function == Py_None) post_load_function = nullptr;
    if (post_load_function && !PyCallable_Check(post_load_function)) {
        PyErr_SetString(PyExc_TypeError, "'post_load_function' must be callable.");
        return nullptr;
    }

    PyRef technology;
    if (!parse_layout_technology(technology_object, technology)) return nullptr;
    // The cast relies on parse_layout_technology having type-checked a given object; the default
    // technology is cast the same way.
    auto technology_core = reinterpret_cast<TechnologyObject*>(technology.get())->core;

    std::unordered_set<ostra::Layer> layers;
    // Each item is parsed against the chosen technology, so layer names resolve in that
    // technology, and duplicates collapse in the set. A failed iterator is reported as TypeError
    // in place of the original error.
    if (layers_object && layers_object != Py_None) {
        PyRef iterator(PyObject_GetIter(layers_object));
        if (!iterator) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "Unable to get iterator from argument 'layers'.");
            return nullptr;
        }
        // The loop ends when PyIter_Next returns null; the PyErr_Occurred test after it tells
        // exhaustion apart from an iterator that raised.
        while (PyRef item{PyIter_Next(iterator.get())}) {
            ostra::Layer layer;
            if (!try_parse_layer(item.get(), technology_core.get(), layer)) {
                if (!PyErr_Occurred())
                    PyErr_SetString(PyExc_RuntimeError, "Unable to get layer from 'layers'.");
                return nullptr;
            }
            layers.insert(layer);
        }
        if (PyErr_Occurred()) return nullptr;
    }

    std::vector<std::string> cell_names;
    if (cell_names_object && cell_names_object != Py_None) {
        PyRef iterator(PyObject_GetIter(cell_names_object));
        if (!iterator) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError,
                            "Unable to get iterator from argument 'cell_names'.");
            return nullptr;
        }
        while (PyRef item{PyIter_Next(iterator.get())}) {
            // Only str items are accepted, so bytes names are refused; each name is stored as
            // UTF-8 with its explicit length.
            if (!PyUnicode_Check(item.get())) {
                PyErr_SetString(PyExc_TypeError, "Items in 'cell_names' must be strings.");
                return nullptr;
            }
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(item.get(), &size);
            if (!text) return nullptr;
            cell_names.emplace_back(text, size);
        }
        if (PyErr_Occurred()) return nullptr;
    }

    std::shared_ptr<ostra::Properties> properties;
    ostra::layout::ComponentMap components;
    // properties may still be null after loading; an empty Properties stands in below when
    // properties are requested.
    if (!load_components(filename, properties, technology_core, layers, cell_names, compact,
                         temp_dir, components, judge_compaction))
        return nullptr;

    // The callback runs on each loaded component in map order before any result is built, and the
    // first raise aborts the whole load.
    if (post_load_function)
        for (const auto& [name, component] : components)
            if (!call_python_component_callback(post_load_function, component)) return nullptr;

    // Parents enter the dict before what they place, so that releasing the dict releases a deep
    // hierarchy from the top instead of recursing down its depth.
    std::vector<std::shared_ptr<ostra::Component>> ordered;
    ordered.reserve(components.size());
    for (const auto& entry : components) ordered.push_back(entry.second);
    // parents_first reorders the list so that every component comes before the components it
    // places.
    ordered = ostra::layout::parents_first(std::move(ordered));
    // Names are looked up by component, so the reordered list can be keyed by each cell's name.
    std::unordered_map<const ostra::Component*, const std::string*> names;
    for (const auto& [name, component] : components) names[component.get()] = &name;
    PyRef result(PyDict_New());
    if (!result) return nullptr;
    for (const auto& component : ordered) {
        const std::string& name = *names[component.get()];
        PyRef object(component_to_python(component));
        if (!object) return nullptr;
        // surrogateescape lets cell names that are not valid UTF-8 still become str keys, with
        // each undecodable byte kept as a lone surrogate.
        PyRef key(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()),
                                       "surrogateescape"));
        if (!key || PyDict_SetItem(result.get(), key.get(), object.get()) < 0) return nullptr;
    }
    // Without library_properties only the dict is returned; with it, a (dict, Properties) pair is
    // returned.
    if (!library_properties) return result.release();
    if (!properties) properties = std::make_shared<ostra::Properties>();
    PyRef properties_object(properties_to_python(properties));
    if (!properties_object) return nullptr;
    return PyTuple_Pack(2, result.get(), properties_object.get());
}

const char load_layout_doc[] =
    "load_layout(filename, technology=None, layers=None, cell_names=None, "
    "library_properties=False, post_load_function=None, compact=\"auto\", temp_dir=None)\n"
    "--\n"
    "\n"
    "Load a layout file as components.\n"
    "\n"
    "Args:\n"
    "    filename: Path to a GDSII or OASIS file (recognised by its contents).\n"
    "    technology: Technology given to the loaded components; None uses the configured\n"
    "      default technology.\n"
    "    layers: Iterable of layers (pairs of integers or layer names of the technology) to\n"
    "      load; None loads every layer.\n"
    "    cell_names: Iterable of cell names to load, with every cell they reference; None\n"
    "      loads every cell.\n"
    "    library_properties: If True, also return the library properties of the file.\n"
    "    post_load_function: Callable run once on every loaded component. It works in place\n"
    "      on the loaded components, so the hierarchy need not be walked.\n"
    "    compact: True, False or \"auto\". Compact mode recovers repeated geometry into\n"
    "      arrays for very large layouts; \"auto\" uses it for files of 256 MiB or more\n"
    "      whose first elements show enough repetition for it to pay.\n"
    "      Compact-mode components carry the name prefix \"_VELTRANE_COMPACT_\" and appear in\n"
    "      the result and before the post-load function like any other component.\n"
    "    temp_dir: Directory for temporary files of compact mode; None uses the system's.\n"
    "\n"
    "Returns:\n"
    "    Dict of components by name, and the library Properties when requested.\n"
    "\n"
    "Polygons left with fewer than three vertices after conversion are skipped with a\n"
    "warning. GDSII defects that cannot change the geometry become warnings, while\n"
    "coordinates, layers, path widths and types, reference names and arrays and the library\n"
    "framing records stay strict.";

PyObject* write_layout_function(PyObject*, PyObject* args, PyObject* kwargs) {
    // The arguments are parsed by hand because any number of components follow the filename
    // positionally; the options are then parsed from an empty tuple, which makes every option
    // keyword-only.
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count < 1) {
        PyErr_SetString(PyExc_TypeError,
                        "write_layout() missing required argument 'filename' (pos 1)");
        return nullptr;
    }
    std::string filename;
    // path_to_string accepts str, bytes and path-like filenames.
    if (!path_to_string(PyTuple_GET_ITEM(args, 0), filename)) return nullptr;

    static const char* keywords[] = {"paths_to_polygons", "compression_level", "fracture_limit",
                                     "library_name",      "library_properties",
                                     "pre_export_function", nullptr};
    int paths_to_polygons = 1;
    unsigned char compression_level = 9;
    long long fracture_limit = 0;
    // library_name points into the keyword's UTF-8 buffer, which stays valid while kwargs holds
    // the string during this call.
    const char* library_name = "LIBRARY";
    PyObject* library_properties = nullptr;
    PyObject* pre_export_function = nullptr;
    PyRef empty(PyTuple_New(0));
    if (!empty) return nullptr;
    if (!PyArg_ParseTupleAndKeywords(empty.get(), kwargs, "|pbLsOO:write_gds",
                                     const_cast<char**>(keywords), &paths_to_polygons,
                                     &compression_level, &fracture_limit, &library_name,
                                     &library_properties, &pre_export_function))
        return nullptr;

    std::vector<std::shared_ptr<ostra::Component>> components;
    // Components are checked in order, and the error gives the 1-based argument position, so the
    // first component is position 2.
    for (Py_ssize_t i = 1; i < count; ++i) {
        PyObject* item = PyTuple_GET_ITEM(args, i);
        if (!PyObject_TypeCheck(item, &component_type)) {
            PyErr_Format(PyExc_TypeError,
                         "Argument in position %zd is not an instance of 'Component'.", i + 1);
            return nullptr;
        }
        auto component = component_from_python(item);
        if (!component) return nullptr;
        components.push_back(std::move(component));
    }
    // None is rewritten to null here, which both writers rely on.
    if (!check_pre_export_function(pre_export_function) ||
        !check_library_properties(library_properties))
        return nullptr;

    // The suffix test is case-sensitive over four fixed spellings: 'chip.oas' and 'chip.OASIS' go
    // to OASIS, while 'chip.Oas' and 'chip.gds' go to GDSII.
    auto ends_with = [&](const char* suffix) {
        const std::string s(suffix);
        return filename.size() >= s.size() &&
               filename.compare(filename.size() - s.size(), s.size(), s) == 0;
    };
    const bool oasis =
        ends_with(".oas") || ends_with(".OAS") || ends_with(".oasis") || ends_with(".OASIS");

    if (oasis) {
        // Only the OASIS writer takes compression_level and library_properties, and only the GDSII
        // writer takes fracture_limit; library_name goes to both.
        if (!write_oas_file(filename, components, paths_to_polygons != 0, compression_level,
                            library_properties, library_name, pre_export_function))
            return nullptr;
        Py_RETURN_NONE;
    }
    if (!write_gds_file(filename, components, paths_to_polygons != 0, fracture_limit, library_name,
                        pre_export_function))
        return nullptr;
    Py_RETURN_NONE;
}

const char write_layout_doc[] =
    "write_layout(filename, *components, paths_to_polygons=True, compression_level=9, "
    "fracture_limit=0, library_name=\"LIBRARY\", library_properties=None, "
    "pre_export_function=None)\n"
    "--\n"
    "\n"
    "Export this component as a GDSII or OASIS file.\n"
    "\n"
    "Args:\n"
    "    filename: Output path; names ending in \".oas\", \".OAS\", \".oasis\" or \".OASIS\"\n"
    "      are written as OASIS, every other name as GDSII.\n"
    "    *components: Components to write, with everything they reference.\n"
    "    paths_to_polygons: If True, paths are written as polygons.\n"
    "    compression_level: Compression level from 0 to 9 (OASIS only).\n"
    "    fracture_limit: Polygons with more vertices than this are fractured (GDSII only; 0\n"
    "      fractures only polygons with holes).\n"
    "    library_name: Library name (GDSII only).\n"
    "    library_properties: Properties of the library (OASIS only).\n"
    "    pre_export_function: Callable run on each exported component before it is written;\n"
    "      it receives a shallow copy of each exported component.";

PyObject* fathom_structures_from_layout_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", "technology", "cell_name", "classification",
                                     nullptr};
    PyObject* filename_bytes = nullptr;
    PyObject* technology_object = nullptr;
    const char* cell_name = nullptr;
    const char* classification_text = "optical";
    // 'z' lets cell_name be None (null here), while 's' requires classification to be a str.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|Ozs:fathom_structures_from_layout",
                                     const_cast<char**>(keywords), PyUnicode_FSConverter,
                                     &filename_bytes, &technology_object, &cell_name,
                                     &classification_text))
        return nullptr;
    PyRef filename_owner(filename_bytes);
    const std::string filename(PyBytes_AS_STRING(filename_bytes),
                               PyBytes_GET_SIZE(filename_bytes));
    unsigned classification = ostra::Media::optical_classification;
    // Only the exact strings 'optical' and 'electrical' are accepted; 'optical' is the default.
    if (std::strcmp(classification_text, "electrical") == 0) {
        classification = ostra::Media::electrical_classification;
    } else if (std::strcmp(classification_text, "optical") != 0) {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'classification' must be one of 'electrical' or 'optical'.");
        return nullptr;
    }
    PyRef technology;
    if (!parse_layout_technology(technology_object, technology)) return nullptr;
    auto technology_core = reinterpret_cast<TechnologyObject*>(technology.get())->core;
    std::vector<std::string> cell_names;
    // A given name limits the load to that cell and the cells it references.
    if (cell_name) cell_names.emplace_back(cell_name);

    std::shared_ptr<ostra::Properties> properties;
    ostra::layout::ComponentMap components;
    // This function always loads in compact mode, with an empty layer set (every layer) and an
    // empty temporary directory.
    if (!load_components(filename, properties, technology_core, {}, cell_names, true, "",
                         components))
        return nullptr;

    std::string chosen;
    // An explicit cell_name is used as given and gets no top-level warning.
    if (cell_name) {
        chosen = cell_name;
    } else if (!choose_top_level_cell(components, chosen)) {
        return nullptr;
    }
    auto found = components.find(chosen);
    // A cell name that was not loaded, or an empty choice when every cell is placed, gives an
    // empty list rather than an error.
    if (found == components.end()) return PyList_New(0);

    ostra::ErrorHandler error;
    std::vector<std::shared_ptr<ostra::ExtrusionSpec>> used;
    std::vector<std::shared_ptr<ostra::Structure3D>> solids;
    // extrude runs under call_core with the configured tolerance; messages the handler records are
    // raised only after it returns.
    if (!call_core([&] {
            solids = found->second->extrude(0, 0, ostra::config.tolerance, classification, used,
                                            error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    // Each solid becomes a Fathom geometry and then a structure paired with its medium, in the
    // order extrude produced them; the first failure drops the partly built list.
    for (const auto& solid : solids) {
        PyRef geometry(structure3d_to_fathom(solid));
        if (!geometry) return nullptr;
        PyRef structure(make_fathom_structure(geometry.get(), solid->medium));
        if (!structure || PyList_Append(list.get(), structure.get()) < 0) return nullptr;
    }
    return list.release();
}

const char fathom_structures_from_layout_doc[] =
    "fathom_structures_from_layout(filename, technology=None, cell_name=None, "
    "classification=\"optical\")\n"
    "--\n"
    "\n"
    "Convert a layout cell to Fathom structures according to a technology\n"
    "specification.\n"
    "\n"
    "Args:\n"
    "    filename: Path to a GDSII or OASIS file (recognised by its contents).\n"
    "    technology: Technology whose extrusion specifications make the solids; None uses the\n"
    "      configured default technology.\n"
    "    cell_name: Cell to convert; None takes the top-level cell (with a warning when there\n"
    "      are several), preferring names that do not start with '$', '.' or '_'.\n"
    "    classification: \"optical\" or \"electrical\": which media of the technology to use.\n"
    "\n"
    "The file is loaded in compact mode: components named with the prefix\n"
    "\"_VELTRANE_COMPACT_\" hold repeated geometry. Polygons left with fewer than three vertices\n"
    "after conversion are skipped with a warning. GDSII defects that cannot change the geometry\n"
    "become warnings, while coordinates, layers, path widths and types, reference names and\n"
    "arrays and the library framing records stay strict.\n"
    "\n"
    "Returns:\n"
    "    list: Simulation-package structures, one per extruded solid.";

}  // namespace veltrane
