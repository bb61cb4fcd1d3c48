#pragma once

#include <cstdint>
#include <vector>

#include "core/box.hpp"
#include "core/vector.hpp"

namespace ostra {

// Curve sampling to the configured tolerance. Lengths in database units, angles in radians.
// No chord of a sampled curve strays more than the tolerance from the true curve.

// Half the angle of the longest chord that stays within the tolerance of a circle of this
// radius; pi for radii below half the tolerance (and for 0).
double half_chord_angle(double radius);

// Number of chords for an arc of `span` radians at this radius; may be 0 for short spans.
uint64_t arc_segment_count(double span, double radius);

// Closed ring (first point not repeated) of an ellipse centred on the origin, starting on the
// positive x axis, counter-clockwise (clockwise with `reverse`); at least max(3, min_evals)
// points.
std::vector<Vector2i> ellipse_points(int64_t radius_x, int64_t radius_y, uint32_t min_evals,
                                     bool reverse);
// The same ring into `points`, replacing what it held and keeping its storage.
void ellipse_points(int64_t radius_x, int64_t radius_y, uint32_t min_evals, bool reverse,
                    std::vector<Vector2i>& points);

// Open point list of a circular arc from angle a0 to a1 around (cx, cy), both ends included
// (at least 2 points).
std::vector<Vector2i> arc_points(double radius, double a0, double a1, double cx, double cy);

// Parametric angle of the point of the ellipse (rx cos t, ry sin t) that lies in the polar
// direction `angle`, keeping the whole turns of `angle`.
double ellipse_parametric_angle(double angle, double radius_x, double radius_y);

// Open point list of an origin-centred elliptic arc between two polar directions, both ends
// included, at least max(2, min_evals) points.
std::vector<Vector2i> elliptic_arc_points(uint32_t min_evals, double radius_x, double radius_y,
                                          double a0, double a1);

// True when the ring has four vertices with alternating vertical and horizontal edges; the box is
// then stored in `box` (left untouched otherwise).
bool axis_aligned_box(const std::vector<Vector2i>& ring, Box& box);

// True when the ring looks like a circle sampled to the configured tolerance; radius and centre
// are stored (also when a late test refuses).
bool fit_circle(const std::vector<Vector2i>& ring, int64_t& radius, Vector2i& center);

}  // namespace ostra
