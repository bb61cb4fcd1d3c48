#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "path/detail/circular_flatness.hpp"
#include "path/detail/path_core.hpp"
#include "path/path_interpolator.hpp"
#include "path/path_types.hpp"
#include "path/section_geometry_memo.hpp"

namespace ostra {

// Parameters and distances recorded beside the vertices of one section's sampling. A distance is
// measured from the vertex recorded before it (0 for the first entry of an empty list); the path
// makes them cumulative.
struct SectionSamples {
    std::vector<double> parameters;
    std::vector<double> distances;
};

// One piece of a path's centre curve with its full width and lateral offset profiles. The
// section parameter u runs over [0, size]; profiles are read at u / size. Positions are database
// units. Width factor and offset factor select a line: (0, 0) bare centre line, (0, 1) centre
// line with offsets, (0.5, 1) left side, (-0.5, 1) right side.
class PathSection {
public:
    enum Kind : int32_t { SEGMENT = 0, ARC = 1, EULER = 2, BEZIER = 3, PARAMETRIC = 4 };

    int32_t kind;
    double size;
    uint32_t min_evals;
    uint32_t max_evals;
    std::shared_ptr<PathInterpolator> width;
    std::shared_ptr<PathInterpolator> offset;

    virtual ~PathSection() = default;

    // Deep copy: geometry and copies of both profiles.
    virtual std::shared_ptr<PathSection> copy() const = 0;
    // Maps the geometry as the planar transforms map points; the profiles are not touched.
    virtual void transform(const Vec2i& translation, double rotation, double magnification,
                           bool x_reflection, ErrorHandler& error) = 0;

    // Point of the selected line at u, its (not normalised) gradient with respect to u and the raw
    // profile values. Beyond [0, size] the line is extrapolated along the end gradient. The
    // curvature (positive turning left) is computed only when requested.
    virtual void evaluate(double u, double width_factor, double offset_factor, Vec2d& position,
                          Vec2d& gradient, double& width_value, double& offset_value,
                          double* curvature, ErrorHandler& error) const;
    // As evaluate, with the position rounded to the grid (half the grid on the centre line).
    virtual void evaluate_snapped(double u, double width_factor, double offset_factor,
                                  Vec2i& position, Vec2d& gradient, double& width_value,
                                  double& offset_value, double* curvature,
                                  ErrorHandler& error) const;
    // As evaluate_snapped without the profile values, sharing the factor-independent part of
    // the evaluation through memo when given (the result is the same with or without it).
    virtual void snapped_point(double u, double width_factor, double offset_factor,
                               Vec2i& position, Vec2d& gradient, SectionGeometryMemo* memo,
                               ErrorHandler& error) const;
    // Appends the vertices of [u0, u1] of the selected line, with chords within the tolerance,
    // and their parameters and distances to samples. Side lines end without their end point.
    // first and last tell whether the section starts or ends its path (gradient guarantees).
    // The memo, when given, keeps the factor-independent part of the evaluations for the
    // samplings of the other lines (the vertices are the same with or without it).
    virtual void sample_section(std::vector<Vec2i>& vertices, bool first, bool last,
                                SectionSamples& samples, ErrorHandler& error, double u0,
                                double u1, double width_factor, double offset_factor,
                                SectionGeometryMemo* memo = nullptr) const;
    virtual std::string to_string() const = 0;
    // True when the selected line is a circle traced at a constant angular rate over [0, 1]
    // (up to a bounded drift), described in line; the sampler then settles most of its flatness
    // tests without evaluating their points.
    virtual bool circular_line(double width_factor, double offset_factor,
                               detail::CircularLine& line) const;
    // Position and derivative with respect to u of the bare centre curve.
    virtual void centre_point(double u, Vec2d& position, Vec2d& derivative,
                              ErrorHandler& error) const = 0;

    // Adds a vertex after the start point when the first chord does not follow the start
    // gradient within one grid unit at the lever of the start width.
    void guarantee_start_gradient(std::vector<Vec2i>& vertices, SectionSamples& samples,
                                  double u_end, double offset_factor, const Vec2d& start_gradient,
                                  ErrorHandler& error) const;
    // Adds a vertex before the end point so that the last chord follows the end gradient.
    void guarantee_end_gradient(std::vector<Vec2i>& vertices, SectionSamples& samples,
                                double u_last, double offset_factor, ErrorHandler& error) const;

    // Scale the width or offset profile in place. Sections built one after another share a
    // constant profile of equal value, so a shared profile is copied first.
    void scale_width(double factor);
    void scale_offset(double factor);

    // Reflects the section across the line through axis_origin and axis_endpoint; the offset
    // profile changes sign.
    void mirror_section(const Vec2i& axis_endpoint, const Vec2i& axis_origin, ErrorHandler& error);

protected:
    PathSection(int32_t kind_, double size_, uint32_t min_evals_, uint32_t max_evals_,
                std::shared_ptr<PathInterpolator> width_, std::shared_ptr<PathInterpolator> offset_)
        : kind(kind_),
          size(size_),
          min_evals(min_evals_),
          max_evals(max_evals_),
          width(std::move(width_)),
          offset(std::move(offset_)) {}

    // Centre point, derivative, unit normal and profile values at u in [0, size]; false when
    // error.level reaches 2.
    bool geometry_at(double u, SectionGeometry& geometry, ErrorHandler& error) const;
    // Completes a geometry whose centre, derivative and profile values are set: false when
    // error.level reaches 2, else the unit normal.
    static bool finish_geometry(SectionGeometry& geometry, const ErrorHandler& error) {
        if (error.level >= 2) return false;
        const Vec2d& g = geometry.derivative;
        double k = length(g);
        double s = k < 1e-16 ? 1.0 : 1.0 / k;
        geometry.normal = Vec2d{-g.y() * s, g.x() * s};
        return true;
    }
    // Position and gradient of the line selected by the factors, from the geometry at the
    // clamped parameter; extra is how far the parameter lies beyond the section's ends.
    void line_point(const SectionGeometry& geometry, double extra, double fw, double fo,
                    Vec2d& position, Vec2d& gradient) const {
        const Vec2d& n = geometry.normal;
        // The offset profile moves the position only; its derivative does not enter the
        // gradient.
        Vec2d p = geometry.centre + (fo * geometry.offset) * n;
        gradient = geometry.derivative + (fw * geometry.width_derivative / size) * n;
        position = p + extra * gradient + (fw * geometry.width) * n;
    }
    // The sampling of sample_section, with the geometry at a parameter from geometry_of(u,
    // geometry, error) (false on failure).
    template <typename GeometryAt>
    void sample_adaptive(std::vector<Vec2i>& vertices, bool first, bool last,
                         SectionSamples& samples, ErrorHandler& error, double u0, double u1,
                         double width_factor, double offset_factor, SectionGeometryMemo* memo,
                         GeometryAt& geometry_of) const;

    // The larger of the two profiles' min_evals.
    uint32_t profile_min_evals() const;

    // Records a vertex with its parameter and the distance from the previous vertex.
    static void record_sample(std::vector<Vec2i>& vertices, SectionSamples& samples,
                              const Vec2i& point, double parameter);
    // Appends a vertex of the line with width factor fw; only the centre lines (fw 0) keep
    // parameters and distances.
    static void keep_vertex(std::vector<Vec2i>& vertices, SectionSamples& samples,
                            const Vec2i& point, double parameter, double fw) {
        if (fw == 0)
            record_sample(vertices, samples, point, parameter);
        else
            vertices.push_back(point);
    }
};

using PathSectionPtr = std::shared_ptr<PathSection>;

// Writes "[(x, y), (x, y), ...]" with integer coordinates.
std::string write_point_list(const std::vector<Vec2i>& points);

}  // namespace ostra
