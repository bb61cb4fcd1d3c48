// ExtrusionSpec.extrude: planar structures extruded directly by one extrusion specification.

#include <cmath>
#include <cstring>

#include "core/config_data.hpp"
#include "geometry/polygon.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/solid_objects.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// Reads the keyword arguments; false with a Python error.
bool parse_extrude_keywords(PyObject* kwargs, int64_t& tolerance, unsigned& classification) {
    // When no keywords are given, the caller's defaults stay untouched: the configured tolerance
    // and the optical classification.
    if (!kwargs) return true;
    // Counts the recognised keys so that any extra keyword can be detected afterwards by comparing
    // against the dict's size.
    Py_ssize_t known = 0;
    if (PyObject* value = PyDict_GetItemString(kwargs, "extrusion_tolerance")) {
        ++known;
        const double number = PyFloat_AsDouble(value);
        if (number == -1.0 && PyErr_Occurred()) return false;
        // The value is converted to database units; conversion problems appear only in the Python
        // error state, hence the check on the next line.
        tolerance = to_database_units(number);
        if (PyErr_Occurred()) return false;
    }
    if (PyObject* value = PyDict_GetItemString(kwargs, "classification")) {
        ++known;
        if (!PyUnicode_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "Argument 'classification' must be a string.");
            return false;
        }
        const char* text = PyUnicode_AsUTF8(value);
        if (!text) return false;
        // Exactly two case-sensitive spellings are accepted.
        if (std::strcmp(text, "electrical") == 0) {
            classification = ostra::Media::electrical_classification;
        } else if (std::strcmp(text, "optical") == 0) {
            classification = ostra::Media::optical_classification;
        } else {
            PyErr_SetString(PyExc_ValueError,
                            "Argument 'classification' must be one of 'electrical' or 'optical'.");
            return false;
        }
    }
    // Example: {"extrusion_tolerance": 0.1, "mode": 1} gives known = 1 but size 2, so the call
    // fails even though the valid key was parsed.
    if (PyDict_Size(kwargs) != known) {
        PyErr_SetString(PyExc_TypeError,
                        "'extrude()' expects only 'extrusion_tolerance' and 'classification' "
                        "keyword arguments.");
        return false;
    }
    return true;
}

// Appends the polygon of a planar structure; false with a Python error.
bool add_polygon(const ostra::Structure& structure, std::vector<ostra::Polygon>& polygons,
                 ostra::ErrorHandler& error) {
    // Conversion runs inside call_core, which reports failure by returning false. The same
    // ErrorHandler is passed to every conversion and to the final extrude call, so it is checked
    // after each one.
    if (!call_core([&] { polygons.push_back(structure.to_polygon(error)); })) return false;
    return !status_to_python_error(error);
}

// Builds the list in the order of the solids. PyList_SET_ITEM takes over each item's reference,
// and PyRef drops a partly filled list when a conversion fails.
PyObject* solids_to_list(const std::vector<std::shared_ptr<ostra::Structure3D>>& solids) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(solids.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < solids.size(); ++i) {
        PyObject* item = structure3d_to_python(solids[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// Each positional argument is either one planar structure or an iterator over them. All of them
// are flattened into one polygon list in argument order and extruded in a single call.
PyObject* extrusion_spec_extrude(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* spec = core_of<ExtrusionSpecObject>(self);
    if (!spec) return nullptr;
    int64_t tolerance = ostra::config.tolerance;
    unsigned classification = ostra::Media::optical_classification;
    if (!parse_extrude_keywords(kwargs, tolerance, classification)) return nullptr;

    ostra::ErrorHandler error;
    std::vector<ostra::Polygon> polygons;
    // For METH_VARARGS, args is always a tuple, so the unchecked tuple macros can be used.
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* argument = PyTuple_GET_ITEM(args, i);
        if (auto structure = structure_from_python(argument)) {
            if (!add_polygon(*structure, polygons, error)) return nullptr;
            continue;
        }
        // PyIter_Check passes only iterator objects, so a list or tuple of structures must be
        // wrapped with iter() first.
        if (!PyIter_Check(argument)) {
            PyErr_Format(PyExc_TypeError, "Argument %zd is not a planar structure.", i);
            return nullptr;
        }
        // PyIter_Next returns null both when the iterator is exhausted and on error, which is why
        // the error state is checked after the loop.
        while (PyObject* item = PyIter_Next(argument)) {
            // PyIter_Next returns a new reference; owned releases it on every path, including the
            // early returns.
            PyRef owned(item);
            auto structure = structure_from_python(item);
            if (!structure) {
                PyErr_SetString(PyExc_TypeError, "Object is not a planar structure.");
                return nullptr;
            }
            if (!add_polygon(*structure, polygons, error)) return nullptr;
        }
        if (PyErr_Occurred()) return nullptr;
    }
    std::vector<std::shared_ptr<ostra::Structure3D>> solids;
    // The collected polygons are extruded by the spec with the parsed tolerance and
    // classification. Failure shows up either as call_core returning false or through the handler.
    if (!call_core([&] { solids = spec->extrude(polygons, tolerance, classification, error); }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return solids_to_list(solids);
}

}  // namespace

// The first docstring line up to "--" gives Python's introspection the text signature of extrude.
PyMethodDef extrusion_spec_extrude_methods[] = {
    {"extrude", method_cast<extrusion_spec_extrude>(), METH_VARARGS | METH_KEYWORDS,
     "extrude($self, *structures, extrusion_tolerance=0, classification='optical')\n--\n\n"
     "Extrude planar structures by this specification (its mask is not used).\n\n"
     "Args:\n"
     "    structures: Planar structures (Rectangle, Circle, Polygon, Path) or iterators over\n"
     "      them.\n"
     "    extrusion_tolerance (float): Smallest height into which changes of topology and\n"
     "      slope are refined. Values of 0 or less use the configured tolerance.\n"
     "    classification (str): 'optical' or 'electrical' selects the medium.\n\n"
     "Returns:\n"
     "    list[Polyhedron | Extruded]: Extruded solids."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace veltrane
