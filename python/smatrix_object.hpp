#pragma once

// `SMatrix` and the pieces the network-matrix types share: key-pair parsing, the element dict and
// the wavelength array.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <complex>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "circuit/s_matrix.hpp"

// What the Touchstone readers (`load_snp` and `SMatrix.load_snp`) do to the file's values, for
// their docstrings.
#define TOUCHSTONE_READING_NOTE                                                               \
    "Values are renormalised from the file's reference impedance (R on the option line, or "  \
    "[Reference] per port) to 50 ohms on every port; a 50-ohm file loads unchanged. A "       \
    "complex R on the option line, written as Python writes complex numbers ('R (50+50j)'), " \
    "is taken in the wave definition of 'z_to_s_matrix' (for one impedance on every port, "   \
    "the pseudo waves of scikit-rf); S parameters of power waves differ for complex "         \
    "impedances and must be converted first.\n\n"                                             \
    "Values are otherwise taken as they stand and read in this system's time convention "     \
    "exp(-i 2 pi f t). Files from tools that use the engineering convention exp(+j omega t) " \
    "hold the complex conjugate: conjugate the values after loading, for example "            \
    "'numpy.conj(values)', or 'SMatrix(s.frequencies, {key: numpy.conj(v) for key, v in "     \
    "s.elements.items()}, s.ports)' for a loaded SMatrix 's'."

namespace veltrane {

struct SMatrixObject {
    PyObject_HEAD
    std::shared_ptr<ostra::SMatrix> core;
};

extern PyTypeObject smatrix_type;

// The unique Python object of a core scattering matrix (new reference).
PyObject* smatrix_to_python(const std::shared_ptr<ostra::SMatrix>& matrix);

// The core matrix of an `SMatrix`; null without Python error for any other object, null with
// RuntimeError for an uninitialised one.
std::shared_ptr<ostra::SMatrix> smatrix_from_python(PyObject* object);

// An element key of an S matrix: a sequence of two str (a two-character str qualifies). False
// with TypeError "Keys in 'elements' must be sequences of 2 strings: input, output.".
bool parse_element_key(PyObject* key, std::pair<std::string, std::string>& result);

// The same rule with the caller's message (terminal matrices name their halves differently).
bool parse_string_pair(PyObject* key, const char* message,
                       std::pair<std::string, std::string>& result);

// Port entries from a `ports` dict argument: planar ports into `planar`, fibre and Gaussian ports
// into `ports_3d`, names without a port into `planar` (where every reader files them too). False
// with TypeError for a non-dict, a non-str key or a value of another type.
bool parse_port_map_entries(PyObject* ports,
                            std::map<std::string, std::shared_ptr<ostra::Port>>& planar,
                            std::map<std::string, std::shared_ptr<ostra::Port3D>>& ports_3d);

// A new dict of name to the port's Python object or None: the planar entries, then the others.
PyObject* port_maps_to_dict(const std::map<std::string, std::shared_ptr<ostra::Port>>& planar,
                            const std::map<std::string, std::shared_ptr<ostra::Port3D>>& ports_3d);

// A new dict from (first, second) tuples to complex128 arrays (copies), in map order.
PyObject* element_map_to_dict(
    const std::map<std::pair<std::string, std::string>, std::vector<std::complex<double>>>& map);

// A new float64 array of 2.99792458e14 / f (micrometres) per frequency f (hertz).
PyObject* wavelengths_to_array(const std::vector<double>& frequencies);

// A new complex128 array of `count` zeros.
PyObject* zero_complex_array(size_t count);

}  // namespace veltrane
