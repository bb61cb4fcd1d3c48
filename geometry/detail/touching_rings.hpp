#pragma once

#include <vector>

#include "geometry/polygon.hpp"

// Rings of the exact engine's results that touch themselves.
//
// The engine may close a ring through a point it has passed before, once or more: where parts of
// the result meet at a point, or where the result wraps round a hole that meets it at a point.
// Such a ring is not simple. Cut at its repeated points it falls into simple loops, each of which
// is an outline or a hole of the result.

namespace ostra::detail {

// An outline and its holes.
struct RingSet {
    Ring outer;
    std::vector<Ring> holes;
};

// True when some point occurs twice in a ring of six points or more, consecutive repeats
// included. Shorter rings give false whatever they repeat: a ring that touches itself holds two
// loops of three points or more, and a repeat in a row leaves the ring simple once the polygon
// made of it drops the repeated vertex.
bool ring_repeats_a_point(const Ring& ring);

// The polygon of the rings as polygons whose rings repeat no point. Each ring is cut into
// loops at its repeated points; loops turning as their whole ring does keep its role (outline
// or hole), the others take the other role (the holes of an outline, the islands of a hole).
// Each hole goes to the smallest outline that holds it. Loops without area are dropped; the
// outlines keep the order in which the rings give them.
std::vector<RingSet> cut_touching_rings(Ring&& outer, std::vector<Ring>&& holes);

}  // namespace ostra::detail
