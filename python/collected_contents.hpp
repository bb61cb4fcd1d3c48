#pragma once

// `get_structures` and `get_labels` of Component and Reference after their arguments are read:
// copies of the structures or labels of the whole hierarchy below the object, placed in its
// frame. With a layer (`layer` not null or None, names looked up in `technology`) the result is
// a list of that layer's copies, otherwise a dict from layer to list in ascending layer order.
// `depth` limits the descent into references (negative: no limit); components whose names are in
// `skip` contribute none of their own contents.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <vector>

#include "component/component.hpp"
#include "geometry/label.hpp"
#include "python/component_arguments.hpp"
#include "python/converters.hpp"
#include "python/label_object.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"

namespace veltrane {

template <class Core>
PyObject* collect_structures(const Core& core, const ostra::Technology* technology,
                             PyObject* layer, long long depth, const ostra::SkipNames& skip) {
    const int32_t levels = clamp_depth(depth);
    ostra::ErrorHandler error;
    if (layer && layer != Py_None) {
        const ostra::Layer selected = parse_layer(layer, technology, "layer", true);
        if (PyErr_Occurred()) return nullptr;
        std::vector<std::shared_ptr<ostra::Structure>> structures;
        if (!call_core([&] {
                core.get_layer_structures(structures, selected, levels, skip, error);
            }))
            return nullptr;
        if (status_to_python_error(error)) return nullptr;
        return structures_to_list(structures);
    }
    ostra::StructureMap structures;
    if (!call_core([&] { core.get_structures(structures, levels, skip, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return structures_by_layer_to_dict(structures);
}

template <class Core>
PyObject* collect_labels(const Core& core, const ostra::Technology* technology, PyObject* layer,
                         long long depth, const ostra::SkipNames& skip) {
    const int32_t levels = clamp_depth(depth);
    if (layer && layer != Py_None) {
        const ostra::Layer selected = parse_layer(layer, technology, "layer", true);
        if (PyErr_Occurred()) return nullptr;
        std::vector<std::shared_ptr<ostra::Label>> labels;
        if (!call_core([&] { core.get_layer_labels(labels, selected, levels, skip); }))
            return nullptr;
        return labels_to_list(labels);
    }
    ostra::LabelMap labels;
    if (!call_core([&] { core.get_labels(labels, levels, skip); })) return nullptr;
    return labels_by_layer_to_dict(labels);
}

}  // namespace veltrane
