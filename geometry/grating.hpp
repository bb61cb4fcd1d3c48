#pragma once

#include <cstdint>
#include <vector>

#include "core/error_handler.hpp"
#include "core/expression.hpp"
#include "geometry/parametric_marks.hpp"

namespace ostra {

// Straight grating along x in database units: the optional taper (width `taper_width` at x = 0
// to `width` at x = `taper_length`), then one rectangular tooth per period ending at the end of
// its period. The fill factor is the last entry of `fill_factor`, evaluated at u from 0 (first
// tooth) to 1 (last); it must have exactly one parameter. Empty for a non-positive width.
StructureList grating_structures(int64_t period, int64_t num_periods, int64_t width,
                                 Expression& fill_factor, int64_t taper_length,
                                 int64_t taper_width, ErrorHandler& error);

// Straight grating whose gaps and tooth widths (equal-length lists) are given one by one,
// database units; a non-positive tooth width makes no tooth but still moves the next one.
StructureList apodized_grating_structures(const std::vector<int64_t>& gaps,
                                          const std::vector<int64_t>& widths, int64_t width,
                                          int64_t taper_length, int64_t taper_width);

// Focusing grating with its focal point at the origin, teeth as elliptical ring sectors toward
// positive x. Optical quantities in micrometres, `width_or_angle` in micrometres or (with
// `angle_form`) degrees; results in database units. Invalid values are reported as errors and
// give an empty list.
StructureList focused_grating_structures(bool angle_form, bool input_region,
                                         Expression& fill_factor, ErrorHandler& error,
                                         double wavelength, double period, double n_sin,
                                         double focal_length, double grating_length,
                                         double width_or_angle, double input_width);

// The same geometry with gaps, tooth widths (micrometres) and effective indices given per tooth
// (equal-length lists).
StructureList apodized_focused_grating_structures(
    const std::vector<double>& gaps, const std::vector<double>& widths,
    const std::vector<double>& n_eff, bool angle_form, bool input_region, double n_sin,
    double focal_length, double width_or_angle, double input_width, ErrorHandler& error);

}  // namespace ostra
