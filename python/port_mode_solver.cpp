// Port.to_fathom_mode_solver: a stand-alone mode solver of a planar port, whose structures are
// the technology's extrusion of the port's own waveguide.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "component/component.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/medium.hpp"
#include "core/units.hpp"
#include "path/path.hpp"
#include "python/component_arguments.hpp"
#include "python/fathom_module.hpp"
#include "python/port_fathom.hpp"
#include "python/py_ref.hpp"
#include "python/solid_fathom.hpp"
#include "python/status.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"

namespace veltrane {

namespace {

using ostra::ExtrusionSpec;
using ExtrusionList = std::vector<std::shared_ptr<ExtrusionSpec>>;

// Smallest height (database units) into which sloped extrusions are refined: the thinnest layer
// (or the configured tolerance) for electrical frequencies, the shortest wavelength otherwise,
// divided by the mesh refinement.
int64_t extrusion_tolerance(const ModeSolverArguments& options) {
    double height;
    if (options.electrical) {
        height = static_cast<double>(ostra::config.tolerance);
        for (const auto& extrusion : options.technology->extrusion_specs) {
            const int64_t thickness = std::llabs(extrusion->limits[1] - extrusion->limits[0]);
            if (thickness != 0) height = std::min(height, static_cast<double>(thickness));
        }
    } else {
        height = speed_of_light / options.fmax * ostra::database_units_per_micrometre;
    }
    // Far beyond any layout; zero or less falls back to the configured tolerance.
    return std::llround(std::min(height / options.refinement, 1e18));
}

// The port's waveguide extruded by the technology, restricted to the solids that reach the
// port's vertical extent, as a list of package structures; `used` receives the extrusion
// specifications that made solids.
PyObject* waveguide_structures(const std::shared_ptr<ostra::Port>& port,
                               const ModeSolverArguments& options, ExtrusionList& used) {
    const int64_t length = 4 * port->spec->width;
    auto component = std::make_shared<ostra::Component>("ModeSolver", options.technology);
    component->add_port_auto(port);
    ostra::ErrorHandler error;
    std::vector<std::shared_ptr<ostra::Structure3D>> solids;
    std::vector<ostra::Box3> bounds;
    if (!call_core([&] {
            for (auto& [layer, path] : port->extension_paths(length, error)) {
                component->structures[layer].push_back(std::move(path));
            }
            if (error.failed()) return;
            const unsigned classification = options.electrical
                                                ? ostra::Media::electrical_classification
                                                : ostra::Media::optical_classification;
            solids = component->extrude(length, 0, extrusion_tolerance(options), classification,
                                        used, error);
            for (const auto& solid : solids) bounds.push_back(solid->bounds(error));
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;

    const int64_t lower = port->spec->limits.x();
    const int64_t upper = port->spec->limits.y();
    PyRef result(PyList_New(0));
    if (!result) return nullptr;
    for (std::size_t i = 0; i < solids.size(); ++i) {
        if (bounds[i].min.z() > upper || bounds[i].max.z() < lower) continue;
        PyRef geometry(structure3d_to_fathom(solids[i]));
        PyRef structure(make_fathom_structure(geometry.get(), solids[i]->medium));
        if (!structure || PyList_Append(result.get(), structure.get()) < 0) return nullptr;
    }
    return result.release();
}

// The layer refinements of an electrical cross-section, thickest layer first, and the grid's
// largest step ratio; none and 1.4 for an optical one.
PyObject* grid_spec(const ostra::PortSpec& spec, const ModeSolverArguments& options,
                    ExtrusionList used) {
    PyRef refinements;
    double max_scale = 1.4;
    if (spec.is_electrical()) {
        const unsigned electrical = ostra::Media::electrical_classification;
        // Unordered removal, then a stable order by thickness: layers of equal thickness keep
        // the order the removal leaves them in.
        for (std::size_t i = 0; i < used.size();) {
            if (used[i]->media.get(electrical)) {
                ++i;
            } else {
                used[i] = used.back();
                used.pop_back();
            }
        }
        std::stable_sort(used.begin(), used.end(), [](const auto& a, const auto& b) {
            return a->limits[1] - a->limits[0] > b->limits[1] - b->limits[0];
        });
        int64_t steps = 0;
        if (!ostra::layer_steps_from_refinement(options.refinement, steps)) steps = 0;
        refinements = PyRef(PyTuple_New(static_cast<Py_ssize_t>(used.size())));
        if (!refinements) return nullptr;
        for (std::size_t i = 0; i < used.size(); ++i) {
            PyObject* item = fathom_layer_refinement_spec(fathom_module, *used[i], steps,
                                                          electrical);
            if (!item) return nullptr;
            PyTuple_SET_ITEM(refinements.get(), static_cast<Py_ssize_t>(i), item);
        }
        max_scale = ostra::auto_scale_from_refinement(options.refinement);
    } else {
        refinements = PyRef(PyTuple_New(0));
        if (!refinements) return nullptr;
    }
    PyRef kwargs(Py_BuildValue("{sdsdsdsdsO}", "wavelength", speed_of_light / options.fmax,
                               "max_scale", max_scale, "min_steps_per_wvl", options.refinement,
                               "min_steps_per_sim_size", options.refinement,
                               "layer_refinement_specs", refinements.get()));
    if (!kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.grid_spec_auto, kwargs.get());
}

}  // namespace

PyObject* port_to_fathom_mode_solver(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::shared_ptr<ostra::Port> port = planar_port_from_python(self);
    if (!port || !check_cross_section(*port)) return nullptr;
    ModeSolverArguments options;
    if (!parse_mode_solver_arguments(args, kwargs, options)) return nullptr;

    ExtrusionList used;
    PyRef structures(waveguide_structures(port, options, used));
    if (!structures) return nullptr;
    ostra::AxisAlignedProperties view;
    PyRef mode_spec(
        planar_mode_spec(*port, options.group_index, options.use_angle_rotation, view));
    if (!mode_spec) return nullptr;
    PyRef grid(grid_spec(*port->spec, options, std::move(used)));
    if (!grid) return nullptr;
    PyObject* medium = background_medium(options);
    if (!medium) return nullptr;

    // The simulation reaches along the port axis half the smaller of the plane's two sides.
    const ModePlane plane = mode_plane(view);
    const ostra::Vector3d& size = plane.size;
    ostra::Vector3d box = size;
    box[view.axis] =
        0.5 * (size.x() + size.y() + size.z() - std::max({size.x(), size.y(), size.z()}));
    return fathom_mode_solver(options, mode_spec.get(), plane, box, structures.get(), medium,
                              grid.get(), fathom_module.periodic_boundary);
}

}  // namespace veltrane
