#pragma once

// Instance records and lookups of the technology types: LayerSpec, MaskSpec, ExtrusionSpec and
// Technology, and the layer converter that falls back to the default technology.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "core/layer.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/mask_spec.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"

namespace veltrane {

struct LayerSpecObject {
    PyObject_HEAD
    std::shared_ptr<ostra::LayerSpec> core;
};

struct MaskSpecObject {
    PyObject_HEAD
    std::shared_ptr<ostra::MaskSpec> core;
};

struct ExtrusionSpecObject {
    PyObject_HEAD
    std::shared_ptr<ostra::ExtrusionSpec> core;
};

struct PortSpecObject {
    PyObject_HEAD
    std::shared_ptr<ostra::PortSpec> core;
};

struct TechnologyObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Technology> core;
};

extern PyTypeObject layer_spec_type;
extern PyTypeObject mask_spec_type;
extern PyTypeObject extrusion_spec_type;
extern PyTypeObject technology_type;
extern PyTypeObject port_spec_type;
extern PyTypeObject port_type;

// The unique Python object of a core object (new reference).
PyObject* layer_spec_to_python(const std::shared_ptr<ostra::LayerSpec>& spec);
PyObject* mask_spec_to_python(const std::shared_ptr<ostra::MaskSpec>& spec);
PyObject* extrusion_spec_to_python(const std::shared_ptr<ostra::ExtrusionSpec>& spec);
PyObject* technology_to_python(const std::shared_ptr<ostra::Technology>& technology);
PyObject* port_spec_to_python(const std::shared_ptr<ostra::PortSpec>& spec);

// Technology.update: rebuilds the technology in place by calling its registered parametric
// function again with the stored keyword arguments updated by `kwargs` (may be null); `args` (may
// be null) are passed on. On failure (false, Python error set) the technology is unchanged. When
// `previous` is given it receives the technology now holding the replaced contents (null when the
// function returned the technology itself): `replace_contents` with it restores them.
bool update_technology(PyObject* self, PyObject* args, PyObject* kwargs,
                       std::shared_ptr<ostra::Technology>* previous);

// The module function `basic_technology`.
PyObject* basic_technology_function(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char basic_technology_doc[];

// The default technology's Python object (new reference); builds the basic technology, with a
// warning, when none is set. Null with the Python error on failure.
PyObject* get_default_technology();

// A layer as `parse_layer`, names looked up in `technology` (a Python Technology, may be null)
// or, when none is given, in the default technology. Test PyErr_Occurred() afterwards.
ostra::Layer parse_layer_in_technology(PyObject* object, PyObject* technology, const char* name,
                                       bool required);

// The config attribute `default_technology`.
PyObject* config_get_default_technology(PyObject* self, void*);
int config_set_default_technology(PyObject* self, PyObject* value, void*);

// A str as UTF-8 bytes; false with the Python error.
bool text_from_python(PyObject* object, std::string& text);
PyObject* text_to_python(const std::string& text);

}  // namespace veltrane

namespace veltrane {

PyObject* auto_scale_from_refinement_function(PyObject* module, PyObject* args);
PyObject* layer_steps_from_refinement_function(PyObject* module, PyObject* args);
extern const char auto_scale_from_refinement_doc[];
extern const char layer_steps_from_refinement_doc[];

}  // namespace veltrane
