#pragma once

// `YMatrix`, `ZMatrix` and `MNAMatrix`: one binding applied to the three terminal-matrix kinds.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "circuit/terminal_matrix.hpp"

namespace veltrane {

template <class Matrix>
struct TerminalMatrixObject {
    PyObject_HEAD
    std::shared_ptr<Matrix> core;
};

using YMatrixObject = TerminalMatrixObject<ostra::YMatrix>;
using ZMatrixObject = TerminalMatrixObject<ostra::ZMatrix>;
using MNAMatrixObject = TerminalMatrixObject<ostra::MNAMatrix>;

extern PyTypeObject y_matrix_type;
extern PyTypeObject z_matrix_type;
extern PyTypeObject mna_matrix_type;

// The unique Python object of a core matrix (new reference).
PyObject* y_matrix_to_python(const std::shared_ptr<ostra::YMatrix>& matrix);
PyObject* z_matrix_to_python(const std::shared_ptr<ostra::ZMatrix>& matrix);
PyObject* mna_matrix_to_python(const std::shared_ptr<ostra::MNAMatrix>& matrix);

// The core matrix of an instance of the kind; null without Python error for any other object,
// null with RuntimeError for an uninitialised one.
std::shared_ptr<ostra::YMatrix> y_matrix_from_python(PyObject* object);
std::shared_ptr<ostra::ZMatrix> z_matrix_from_python(PyObject* object);
std::shared_ptr<ostra::MNAMatrix> mna_matrix_from_python(PyObject* object);

}  // namespace veltrane
