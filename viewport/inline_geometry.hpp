#pragma once

#include <cstdint>

#include "viewport/query_state.hpp"

namespace ostra {

// Inline budgets of one query: vertices, and bytes as the inline section takes them.
inline constexpr uint64_t inline_vertex_budget = 1000000;
inline constexpr uint64_t inline_byte_budget = 33554432;

// Appends the triangles and edges of geometry record `id` (read as `record`), through
// `transform` and relative to the query origin, to the inline lists, batched by layer, cell and
// `world` box. False when a budget or a batch count would overflow (the inline budget is then
// marked exhausted) or a read failed.
bool emit_inline_geometry(ViewportQueryState& state, const ViewportGeometry& record, uint64_t id,
                          const ViewportTransform& transform, const BoxD& world);

// Visitor of a cell's geometry records: emits record `id` when it is on a visible layer and meets
// `local` (the query box in the cell's frame). False ends the visit.
bool emit_visible_geometry(ViewportQueryState& state, const BoxD& local,
                           const ViewportTransform& transform, const BoxD& world, uint64_t id);

// The flat top cell that carries the scene's coverage field: its visible geometry is checked
// against the inline budgets as a whole, then emitted sorted by layer; when it does not fit,
// nothing is emitted and the query falls back to the field's image. True when the cell has been
// dealt with; false when it does not qualify or an emission failed.
bool collect_inline_geometry(ViewportQueryState& state, uint64_t cell,
                             const ViewportTransform& transform, const BoxD& world);

}  // namespace ostra
