/*
 * Builds the simulation-package geometry of one cross-section face: a non-null face becomes an
 * ostra::Extruded solid with the given limits and medium, which structure3d_to_fathom converts.
 */
#include "python/port3d_fathom.hpp"

#include "python/solid_fathom.hpp"
#include "solid/extruded.hpp"

namespace veltrane {

PyObject* extruded_face_fathom_geometry(const std::shared_ptr<ostra::Structure>& face,
                                        ostra::Vector2i limits,
                                        const std::shared_ptr<ostra::Medium>& medium) {
    if (!face) {
        PyErr_SetString(PyExc_RuntimeError, "Unrecognized structure type.");
        return nullptr;
    }
    auto solid = std::make_shared<ostra::Extruded>(face, limits, ostra::Vector2i(0, 0), 2, medium);
    return structure3d_to_fathom(solid);
}

}  // namespace veltrane
