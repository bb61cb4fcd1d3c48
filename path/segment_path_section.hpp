#pragma once

#include "path/path_section.hpp"

namespace ostra {

// Polyline section (kind 0) through at least two vertices; size is the number of segments. Side
// lines are trimmed at their crossing inside a turn and joined outside by a miter, a bevel
// (tan of the half turn above bevel_join_limit; negative disables it) or a round arc.
class SegmentPathSection : public PathSection {
public:
    std::vector<Vec2i> vertices;
    double bevel_join_limit;
    bool round_joins;

    SegmentPathSection(std::vector<Vec2i>&& vertices_, bool round_joins_, uint32_t min_evals_,
                       uint32_t max_evals_, double bevel_join_limit_,
                       std::shared_ptr<PathInterpolator> width_,
                       std::shared_ptr<PathInterpolator> offset_);

    std::shared_ptr<PathSection> copy() const override;
    void transform(const Vec2i& translation, double rotation, double magnification,
                   bool x_reflection, ErrorHandler& error) override;
    void evaluate(double u, double width_factor, double offset_factor, Vec2d& position,
                  Vec2d& gradient, double& width_value, double& offset_value, double* curvature,
                  ErrorHandler& error) const override;
    void evaluate_snapped(double u, double width_factor, double offset_factor, Vec2i& position,
                          Vec2d& gradient, double& width_value, double& offset_value,
                          double* curvature, ErrorHandler& error) const override;
    void snapped_point(double u, double width_factor, double offset_factor, Vec2i& position,
                       Vec2d& gradient, SectionGeometryMemo* memo,
                       ErrorHandler& error) const override;
    void sample_section(std::vector<Vec2i>& vertices_out, bool first, bool last,
                        SectionSamples& samples, ErrorHandler& error, double u0, double u1,
                        double width_factor, double offset_factor,
                        SectionGeometryMemo* memo = nullptr) const override;
    std::string to_string() const override;
    void centre_point(double u, Vec2d& position, Vec2d& derivative,
                      ErrorHandler& error) const override;

    // Evaluates segment i at local parameter t (linear extrapolation outside [0, 1]).
    void evaluate_segment(size_t i, double t, double width_factor, double offset_factor,
                          Vec2d& position, Vec2d& gradient, double& width_value,
                          double& offset_value, double* curvature, ErrorHandler& error) const;
    // Local parameters on segments j - 1 (t0) and j (t1) where their selected lines cross.
    void intersect_segment_offsets(size_t j, double& t0, double& t1, ErrorHandler& error,
                                   double width_factor, double offset_factor) const;
    // Segment index and local parameter of a section parameter.
    void locate(double u, size_t& i, double& t) const;

    // Recomputes size from the vertex count (after the builders extend the vertex list).
    void update_size() { size = double(vertices.size()) - 1; }

private:
    bool constant_displacement(double width_factor, double offset_factor) const;
    void snapped_segment(size_t i, double t, double width_factor, double offset_factor,
                         Vec2i& position, Vec2d& gradient, ErrorHandler& error) const;
    void sample_segment_piece(std::vector<Vec2i>& vertices_out, SectionSamples& samples,
                              ErrorHandler& error, size_t i, double ta, double tb, bool first,
                              bool last, double width_factor, double offset_factor) const;
};

}  // namespace ostra
