/*
 * Builds the structure lists of grating components. Straight gratings are rectangles in database
 * units, placed after an optional linear taper, with tooth widths taken from a fill-factor
 * expression or from explicit gap and width lists. Focused gratings are teeth between confocal
 * ellipses, computed in micrometres by EllipseFamily and converted to database units. An optional
 * input region closes the sector at the focus with a waveguide end. Invalid parameters are
 * reported through the ErrorHandler and yield an empty list.
 */
#include "geometry/grating.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/units.hpp"
#include "geometry/circle.hpp"
#include "geometry/rectangle.hpp"

namespace ostra {

namespace {

constexpr const char* single_parameter_message =
    "Expression 'fill_factor' must have a single parameter.";

// Evaluates the one-parameter expression at u. A null value pointer counts as fill factor 0, which
// skips the tooth in straight gratings and gives a zero-width tooth in focused ones.
double fill_factor_at(Expression& expression, double u) {
    expression.evaluate_scalar(u);
    const double* value = expression.value_pointer(-1);
    return value ? *value : 0.0;
}

// Rounds to the nearest database unit, with halves going away from zero.
int64_t micrometres_to_units(double value) {
    return std::llround(value * database_units_per_micrometre);
}

// Floor of value / 2 for either sign, where plain division would truncate toward zero: 5 gives 2,
// −5 gives −3, and 0 gives 0.
int64_t floor_half(int64_t value) {
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

// One confocal ellipse family: e = n_sin / n_eff, c = 1 - e^2, and the half value h of the
// width or angle.
struct EllipseFamily {
    double e;
    double c;
    double half;
    // True when half is a half angle in degrees, false when it is a half width in micrometres.
    bool angle_form;

    // Sector half angle in degrees for an ellipse of semi-minor axis `b`.
    double half_angle(double b) const {
        if (angle_form) return half;
        // A half width at or beyond the semi-minor axis opens the sector to the full ±90°.
        if (half >= b) return 90.0;
        // Otherwise this is the angle whose sine is half / b: half 1 and b 2 give 30°.
        return std::atan2(half, std::sqrt(1.0 - (half / b) * (half / b)) * b) * 180.0 /
               std::numbers::pi;
    }

    // Tooth between the ellipses of semi-latus recta `p_in` and `p_out`.
    std::shared_ptr<Circle> tooth(double p_in, double p_out) const {
        // Semi-axes of the ellipse with semi-latus rectum p are a = p / c and b = p / √c. For
        // example, e = 0.5 and p = 3 give c = 0.75, a = 4 and b ≈ 3.46.
        const double root = std::sqrt(c);
        const double a_out = p_out / c, b_out = p_out / root;
        const double a_in = p_in / c, b_in = p_in / root;
        // The angle comes from the outer ellipse, so both edges of the tooth share it.
        const double theta = half_angle(b_out);
        // The two ellipses' centres lie at e·a_out and e·a_in on the x axis, so the tooth is
        // centred at their midpoint.
        return std::make_shared<Circle>(
            Vector2i(micrometres_to_units(a_out), micrometres_to_units(b_out)),
            Vector2i(micrometres_to_units(a_in), micrometres_to_units(b_in)),
            Vector2i(micrometres_to_units(0.5 * (e * a_out + e * a_in)), 0),
            Vector2d(-theta, theta), 0.0, 0);
    }

    // The input region: the full sector of the ellipse `p` with its apex replaced by the end of
    // an input waveguide `input_width` micrometres wide on x = 0. Null for a degenerate sector.
    std::shared_ptr<Polygon> input_region(double p, double input_width, ErrorHandler& error) const {
        const double a = p / c, b = p / std::sqrt(c);
        // Centring the ellipse at e·a puts one focus at x = 0, where the input waveguide ends.
        const double xc = e * a;
        const double theta = half_angle(b);
        const Circle sector(Vector2i(micrometres_to_units(a), micrometres_to_units(b)),
                            Vector2i(0, 0), Vector2i(micrometres_to_units(xc), 0),
                            Vector2d(-theta, theta), 0.0, 0);
        Ring ring = sector.to_polygon(error).vertices;
        // With fewer than 3 vertices the sector has no area, so no region is returned.
        if (ring.size() < 3) return nullptr;
        const double cx = static_cast<double>(micrometres_to_units(xc));
        auto distance = [cx](const Vector2i& v) {
            const double dx = static_cast<double>(v[0]) - cx;
            const double dy = static_cast<double>(v[1]);
            return dx * dx + dy * dy;
        };
        // Looks for the vertex nearest the centre, which is the sector's apex. The search starts
        // from the last vertex, and an earlier one replaces it only when strictly closer.
        std::size_t apex = ring.size() - 1;
        double best = distance(ring[apex]);
        for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
            const double d = distance(ring[i]);
            if (d < best) {
                best = d;
                apex = i;
            }
        }
        const int64_t j = micrometres_to_units(input_width);
        // The apex becomes the waveguide end, at y = −⌊j/2⌋, with ⌊(j+1)/2⌋ inserted just before
        // it, so the two points span exactly j units: j = 5 gives −2 and 3. With j = 0 the apex
        // only moves to the origin.
        ring[apex] = Vector2i(0, -(j / 2));
        if (j > 0) ring.insert(ring.begin() + static_cast<std::ptrdiff_t>(apex),
                               Vector2i(0, floor_half(j + 1)));
        return std::make_shared<Polygon>(std::move(ring));
    }
};

}  // namespace

StructureList grating_structures(int64_t period, int64_t num_periods, int64_t width,
                                 Expression& fill_factor, int64_t taper_length,
                                 int64_t taper_width, ErrorHandler& error) {
    StructureList result;
    // A non-positive width returns an empty list without an error.
    if (width <= 0) return result;
    if (fill_factor.parameter_count != 1) {
        error.set_error(single_parameter_message);
        return result;
    }
    if (auto taper = linear_taper_polygon(taper_length, taper_width, width)) {
        result.push_back(taper);
    }
    // The taper is already added, so it is returned even when there are no periods.
    if (num_periods <= 0) return result;
    // Spreads u evenly over 0..1 across the periods: 5 periods give u = 0, 0.25, 0.5, 0.75 and 1,
    // and a single period uses u = 0 only.
    const double step = num_periods >= 2 ? 1.0 / static_cast<double>(num_periods - 1) : 1.0;
    for (int64_t k = 0; k < num_periods; ++k) {
        const double f = fill_factor_at(fill_factor, static_cast<double>(k) * step);
        const int64_t t = std::llround(f * static_cast<double>(period));
        // A tooth whose rounded width is zero or less is left out, but its period still counts.
        if (t <= 0) continue;
        // The x is the end of period k+1 after the taper less half the tooth width: taper 50,
        // period 100, t = 30 and k = 0 give 135.
        result.push_back(std::make_shared<Rectangle>(
            Vector2i(taper_length + (k + 1) * period - floor_half(t), 0), Vector2i(t, width),
            0.0));
    }
    return result;
}

StructureList apodized_grating_structures(const std::vector<int64_t>& gaps,
                                          const std::vector<int64_t>& widths, int64_t width,
                                          int64_t taper_length, int64_t taper_width) {
    StructureList result;
    if (auto taper = linear_taper_polygon(taper_length, taper_width, width)) {
        result.push_back(taper);
    }
    // Teeth take the absolute width, while the taper gets width as given.
    const int64_t lateral = width < 0 ? -width : width;
    int64_t x = taper_length;
    // Entries past the shorter list are ignored.
    const std::size_t count = std::min(gaps.size(), widths.size());
    for (std::size_t i = 0; i < count; ++i) {
        x += gaps[i];
        const int64_t w = widths[i];
        if (w > 0) {
            result.push_back(std::make_shared<Rectangle>(Vector2i(x + floor_half(w), 0),
                                                         Vector2i(w, lateral), 0.0));
        }
        // x moves by the width even for a skipped, non-positive one, so every later tooth shifts
        // with it.
        x += w;
    }
    return result;
}

StructureList focused_grating_structures(bool angle_form, bool input_region,
                                         Expression& fill_factor, ErrorHandler& error,
                                         double wavelength, double period, double n_sin,
                                         double focal_length, double grating_length,
                                         double width_or_angle, double input_width) {
    StructureList result;
    const char* message = nullptr;
    if (wavelength <= 0) {
        message = "'wavelength' must be positive.";
    } else if (period <= 0) {
        message = "'period' must be positive.";
    } else if (focal_length < 0) {
        message = "'focal_length' must be non-negative.";
    } else if (grating_length < 0) {
        message = "'grating_length' must be non-negative.";
    } else if (width_or_angle <= 0) {
        message = "'width' and 'angle' must be positive.";
    } else if (input_width < 0) {
        message = "'input_width' must be non-negative.";
    } else if (fill_factor.parameter_count != 1) {
        message = single_parameter_message;
    }
    // Only the first failing check, in the order above, is reported.
    if (message) {
        error.set_error(message);
        return result;
    }
    // Teeth are indexed by how many periods fit in the focal length, and in the focal length plus
    // the grating length. Focal 10, grating 5 and period 1 give q0 = 10, q1 = 15 and six teeth.
    const int64_t q0 = std::llround(focal_length / period);
    const int64_t q1 = std::llround((grating_length + focal_length) / period);
    const double n_eff = wavelength / period + n_sin;
    // Tooth k lies at semi-latus rectum k·a. With n_sin = 0, e is 0 and the ellipses are circles
    // of radius k·period.
    const double a = wavelength / n_eff;
    const double e = n_sin / n_eff;
    const EllipseFamily family{e, 1.0 - e * e, width_or_angle / 2.0, angle_form};

    if (input_region && q0 > 0) {
        const double f0 = fill_factor_at(fill_factor, 0.0);
        // Reaches the outer edge of tooth q0 − 1, at (q0 − 1 + f0)·a, with a negative fill factor
        // counted as 0.
        const double p = (static_cast<double>(q0) + std::max(f0, 0.0) - 1.0) * a;
        if (auto polygon = family.input_region(p, input_width, error)) result.push_back(polygon);
    }
    if (q1 < q0) return result;
    const double du = q1 > q0 ? 1.0 / static_cast<double>(q1 - q0) : 1.0;
    for (int64_t i = 0; i <= q1 - q0; ++i) {
        const double f = fill_factor_at(fill_factor, static_cast<double>(i) * du);
        const double k = static_cast<double>(q0 + i);
        // A positive fill factor grows the tooth outward from k·a and a negative one inward.
        result.push_back(family.tooth((k + std::min(f, 0.0)) * a, (k + std::max(f, 0.0)) * a));
    }
    return result;
}

StructureList apodized_focused_grating_structures(
    const std::vector<double>& gaps, const std::vector<double>& widths,
    const std::vector<double>& n_eff, bool angle_form, bool input_region, double n_sin,
    double focal_length, double width_or_angle, double input_width, ErrorHandler& error) {
    StructureList result;
    const char* message = nullptr;
    if (std::any_of(n_eff.begin(), n_eff.end(), [](double n) { return n <= 0; })) {
        message = "'n_eff' must be a positive value.";
    } else if (focal_length < 0) {
        message = "'focal_length' must be non-negative.";
    } else if (width_or_angle <= 0) {
        message = "'width' and 'angle' must be positive.";
    } else if (input_width < 0) {
        message = "'input_width' must be non-negative.";
    }
    if (message) {
        error.set_error(message);
        return result;
    }
    // The tooth count is the length of the shortest list; when it is zero the list is empty and no
    // error is set.
    const std::size_t count = std::min({gaps.size(), widths.size(), n_eff.size()});
    if (count == 0) return result;
    auto family_of = [&](double n) {
        const double e = n_sin / n;
        return EllipseFamily{e, 1.0 - e * e, width_or_angle / 2.0, angle_form};
    };
    // Starting at focal_length less the first gap puts the first tooth's inner edge at
    // focal_length. Focal 10, gaps {0.3, 0.4} and widths {0.2, 0.25} give teeth from 10 to 10.2
    // and from 10.6 to 10.85.
    double x = focal_length - gaps[0];
    if (input_region) {
        const double n = n_eff[0];
        // With p = x·(1 − e), the ellipse's far vertex a(1 + e) = p / (1 − e) lands exactly at x
        // on the axis.
        if (auto polygon = family_of(n).input_region(x * (n - n_sin) / n, input_width, error)) {
            result.push_back(polygon);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const double x_in = x + gaps[i];
        const double x_out = x_in + widths[i];
        // A tooth of non-positive width is skipped, but x still moves to x_out.
        if (x_out > x_in) {
            const double n = n_eff[i];
            result.push_back(
                family_of(n).tooth(x_in * (n - n_sin) / n, x_out * (n - n_sin) / n));
        }
        x = x_out;
    }
    return result;
}

}  // namespace ostra
