#pragma once

// `PoleResidueMatrix`: the rational model of a scattering matrix, and the delay arguments shared
// by its constructor and `pole_residue_fit`.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "circuit/pole_residue_matrix.hpp"

namespace veltrane {

struct PoleResidueMatrixObject {
    PyObject_HEAD
    std::shared_ptr<ostra::PoleResidueMatrix> core;
};

extern PyTypeObject pole_residue_matrix_type;

// The unique Python object of a core model (new reference).
PyObject* pole_residue_matrix_to_python(const std::shared_ptr<ostra::PoleResidueMatrix>& matrix);

// The core model of a `PoleResidueMatrix`; null without Python error for any other object, null
// with RuntimeError for an uninitialised one.
std::shared_ptr<ostra::PoleResidueMatrix> pole_residue_matrix_from_python(PyObject* object);

// The entries of a delays dict ((input, output) to seconds, never negative) into `delays`; the
// first entry of a key wins. False with the error set.
bool parse_delay_dict(PyObject* dict,
                      std::map<std::pair<std::string, std::string>, double>& delays);

}  // namespace veltrane
