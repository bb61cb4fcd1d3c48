#pragma once

// Rebuilding a component from its recipe: the parametric function registered under the name in
// its parametric data (`_component_registry`), called again with its stored keyword arguments.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "component/component.hpp"

namespace veltrane {

// Component.update on the Component object `self`: calls the registered function with `args`
// (a tuple, may be null) and the stored keyword arguments updated by `kwargs` (may be null) and
// "use_parametric_cache" set to False, then takes over the fresh component's contents in place
// (identity, Python object and PDA identifier stay). False with the Python error set; the
// component is then unchanged. When `previous` is given it receives the component now holding
// the replaced contents (null when the function returned the component itself):
// `swap_contents` with it restores them.
bool update_component(PyObject* self, PyObject* args, PyObject* kwargs,
                      std::shared_ptr<ostra::Component>* previous);

// Whether the component still equals what its registered function makes from `args` (a tuple,
// may be null) and the stored keyword arguments, active model names aside: 1 or 0; 0 too when it
// has no usable parametric data or the function returns no component. -1 with the Python error
// set when the function raises.
int component_matches_parametric(const std::shared_ptr<ostra::Component>& component,
                                 PyObject* args);

}  // namespace veltrane
