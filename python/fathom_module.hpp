#pragma once

// Handles of the simulation package `fathom`, fetched once at module start-up, and the small
// conversions that several bindings share. Every function runs with the interpreter lock held and
// returns a new reference, or null with the Python error set.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <vector>

namespace ostra {
class ExtrusionSpec;
enum class Polarization : int32_t;
}  // namespace ostra

namespace veltrane {

// Speed of light in micrometres per second: wavelengths in micrometres from frequencies in hertz.
inline constexpr double speed_of_light = 2.99792458e14;

// Strong references kept for the life of the process (never released).
struct FathomModule {
    PyObject* empty_tuple = nullptr;  // positional arguments of every keyword call into the package
    PyObject* fathom = nullptr;
    PyObject* trimesh = nullptr;  // imported on first use (fathom_trimesh)
    PyObject* deepcopy = nullptr;  // copy.deepcopy
    PyObject* mode_solver = nullptr;  // fathom.plugins.mode.ModeSolver
    PyObject* logging = nullptr;      // fathom.config.logging
    PyObject* base_model = nullptr;   // fathom.components.base.FathomBaseModel
    PyObject* complex_poly_slab_base = nullptr;
    PyObject* box = nullptr;
    PyObject* cylinder = nullptr;
    PyObject* poly_slab = nullptr;
    PyObject* triangle_mesh = nullptr;
    PyObject* geometry_group = nullptr;
    PyObject* clip_operation = nullptr;
    PyObject* transformed = nullptr;
    PyObject* mesh_override_structure = nullptr;
    PyObject* grid_spec_auto = nullptr;
    PyObject* layer_refinement_spec_from_layer_bounds = nullptr;
    PyObject* corner_finder_spec = nullptr;
    PyObject* grid_refinement = nullptr;
    PyObject* mode_spec = nullptr;
    PyObject* mode_sort_spec = nullptr;
    PyObject* structure = nullptr;
    PyObject* simulation = nullptr;
    PyObject* mode_monitor = nullptr;
    PyObject* gaussian_overlap_monitor = nullptr;
    PyObject* mode_source = nullptr;
    PyObject* gaussian_beam = nullptr;
    PyObject* gaussian_pulse_from_frequency_range = nullptr;
    PyObject* medium = nullptr;
    PyObject* default_medium = nullptr;  // fathom.Medium()
    PyObject* lossy_metal_medium = nullptr;
    PyObject* material_library = nullptr;
    PyObject* pec = nullptr;
    PyObject* periodic_boundary = nullptr;  // fathom.BoundarySpec.all_sides(fathom.Periodic())
    PyObject* axis_aligned_voltage_integral = nullptr;
    PyObject* axis_aligned_current_integral = nullptr;
    PyObject* custom_2d_voltage_integral = nullptr;
    PyObject* custom_2d_current_integral = nullptr;
    PyObject* impedance_calculator = nullptr;
};

// The record filled at module start-up.
extern FathomModule fathom_module;

// Fills the record in order; false as soon as one import, lookup or call fails (the error stays
// set and the handles taken so far stay in the record).
bool load_fathom_module(FathomModule& record);

// The `trimesh` module (borrowed), imported on the first call; null with the error set when the
// import fails.
PyObject* fathom_trimesh(FathomModule& record);

// Calls `callable(**kwargs)` with the record's empty tuple; `kwargs` is borrowed.
PyObject* fathom_call(const FathomModule& record, PyObject* callable, PyObject* kwargs);

// material_library[material][variant].
PyObject* fathom_material_lookup(const FathomModule& record, const char* material,
                                 const char* variant);

// fathom.Medium(permittivity=permittivity).
PyObject* fathom_medium_from_permittivity(const FathomModule& record, double permittivity);

// A `frequencies` argument of the port conversions as a list of doubles; false with the
// converter's error, RuntimeError "Argument 'frequencies' cannot be empty." for none, or the
// error of check_frequencies.
bool parse_frequencies(PyObject* value, std::vector<double>& frequencies);

// The check of every frequency a port conversion takes: false with ValueError "Frequencies must
// be positive." for a value that is not above 0 (NaN included), or "Frequencies must be finite."
// for infinity.
bool check_frequencies(const std::vector<double>& frequencies);

// ModeSortSpec of a polarization: a filter on the TE or TM fraction, or the package's default.
PyObject* fathom_mode_sort_spec(const FathomModule& record, ostra::Polarization polarization);

// GaussianPulse.from_frequency_range(fmin=..., fmax=...) for a non-empty list of frequencies in
// hertz, refused as check_frequencies does; `frequency_count` receives the number of frequencies
// a mode source should sample.
PyObject* fathom_source_time(const FathomModule& record, const std::vector<double>& frequencies,
                             int64_t& frequency_count);

// LayerRefinementSpec.from_layer_bounds for the layer of an extrusion specification: its medium
// for the classification (0 optical, 1 electrical falling back to optical) decides metal or
// dielectric, its z limits give the bounds (micrometres); `min_steps` > 0 refines metals along z.
// RuntimeError "Invalid medium type for extrusion specification." without a medium.
PyObject* fathom_layer_refinement_spec(const FathomModule& record,
                                       const ostra::ExtrusionSpec& extrusion, int64_t min_steps,
                                       unsigned classification);

// The same for a simulation-package medium (borrowed; null is the error above) between `zmin`
// and `zmax` micrometres.
PyObject* fathom_layer_refinement_spec_for_medium(const FathomModule& record, PyObject* medium,
                                                  double zmin, double zmax, int64_t min_steps);

// Geometry wrappers: the object itself (new reference) when the operation is the identity, else
// the result of its `translated`, `rotated` (radians, axis) or `scaled` method. The given object
// stays the caller's.
PyObject* fathom_translated(PyObject* geometry, double dx, double dy, double dz);
PyObject* fathom_rotated(PyObject* geometry, int axis, double degrees);
PyObject* fathom_scaled(PyObject* geometry, double sx, double sy, double sz);

}  // namespace veltrane
