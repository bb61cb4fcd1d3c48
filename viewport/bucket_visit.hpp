#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "viewport/viewport_transform.hpp"

namespace ostra {

// Gives `visitor` each geometry record of a cell that may meet `local` (the cell's frame,
// micrometres), each once: the spanning list, then the grid buckets under the box row by row.
// False when the visitor refused a record or the grid could not be read (scene marked failed).
bool visit_cell_geometry(const ViewportScene& scene, uint64_t cell, const BoxD& local,
                         const std::function<bool(uint64_t)>& visitor);

// The records `visit_cell_geometry` would give, in that order, without duplicates.
std::vector<uint64_t> collect_cell_candidates(const ViewportScene& scene, uint64_t cell,
                                              const BoxD& local);

}  // namespace ostra
