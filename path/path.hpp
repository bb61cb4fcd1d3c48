#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <iosfwd>

#include <nlohmann/json_fwd.hpp>

#include "core/structure.hpp"
#include "geometry/polygon.hpp"
#include "path/path_interpolator.hpp"
#include "path/path_section.hpp"

namespace ostra {

class Expression;
class Store;
class VtzStream;

// One point of `Path::integration_points`.
struct IntegrationPoint {
    Vec2i position;
    // Unit tangent.
    Vec2d gradient;
    // Distance along the path, database units.
    double distance;
    double width;
    double offset;
    // 1/database units, positive turning left.
    double curvature;
};

// Planar structure (kind Path, tag 15) drawing a waveguide or wire of varying width along a
// centre line made of sections. Grows only at its end through the builders; samples lazily and
// caches its outline and centre-line samples until the next change. Lengths are database units,
// angles degrees.
// Join limit of the paths built from layout-file path elements: joins turning by more than a
// right angle are bevelled.
inline constexpr double layout_join_limit = 1.0;

class Path : public Structure {
public:
    // Where the next section starts, and the width and offset there.
    Vec2i end_position;
    int64_t end_width;
    int64_t end_offset;
    // Cap extensions (fraction of the local width) and round caps, start then end.
    std::array<double, 2> cap_extensions;
    std::array<bool, 2> round_caps;
    // Whether scaling the path scales its widths and offsets too.
    bool scale_profile;
    std::vector<PathSectionPtr> path_sections;

    // The origin is snapped to half the grid.
    Path(const Vec2i& origin, int64_t width, int64_t offset, std::array<bool, 2> round_caps_,
         std::array<double, 2> cap_extensions_, bool scale_profile_);
    Path() : Path(Vec2i{0, 0}, 0, 0, {false, false}, {0.0, 0.0}, false) {}

    // ---------------------------------------------------------------- object
    std::string to_string(bool repr) const override;
    std::shared_ptr<Structure> copy() const override;
    std::shared_ptr<Path> copy_path() const;
    // A copy whose section profiles are replaced (constant flags) or shifted so that it starts
    // with the given width and offset (or shifted by them when relative); widths never cross
    // zero. Null after an error. Properties are not copied.
    std::shared_ptr<Path> updated_copy(int64_t width, int64_t offset, bool constant_width,
                                       bool constant_offset, bool relative,
                                       ErrorHandler& error) const;
    // Spine point (snapped to half the grid), derivative with respect to u, width and offset at
    // the path parameter u in [0, total size]; the border of two sections belongs to the first.
    bool at(double u, Vec2i& position, Vec2d& gradient, int64_t& width, int64_t& offset,
            ErrorHandler& error) const;
    // Sum of the section sizes (each partial sum truncated to an unsigned integer).
    uint64_t total_size() const;
    void set_caps(std::array<bool, 2> round, std::array<double, 2> extensions);
    void set_scale_profile(bool value);
    // Empties the cached outline and samples; every change calls it.
    void clear_caches();

    // ---------------------------------------------------------------- structure
    Polygon to_polygon(ErrorHandler& error) const override;
    SignedArea area(ErrorHandler& error) const override;
    int64_t perimeter(ErrorHandler& error) const override;
    Box bounds(ErrorHandler& error) const override;
    bool is_empty(ErrorHandler& error) const override;
    void transform(const Vector2i& translation, double rotation, double magnification,
                   bool x_reflection, ErrorHandler& error) override;
    void translate(const Vector2i& translation, ErrorHandler& error) override;
    void rotate(double rotation, const Vector2i& center, ErrorHandler& error) override;
    void scale(double magnification, const Vector2i& center, ErrorHandler& error) override;
    void mirror(const Vector2i& axis_endpoint, const Vector2i& axis_origin,
                ErrorHandler& error) override;
    std::vector<Vector2i> slice(uint32_t axis, int64_t position, ErrorHandler& error) override;
    std::string to_svg(const std::string& class_name, bool fragment_only,
                       ErrorHandler& error) const override;

    // ---------------------------------------------------------------- outline and measures
    // The outline that to_polygon copies, without properties, held until the next change (an
    // outline that fails or collapses is empty and not held). Errors go to the handler.
    const Polygon& outline(ErrorHandler& error) const;
    // Appends the vertices of the whole line selected by the factors (see PathSection), trimming
    // consecutive sections where their lines cross; with append_end the end point is added.
    // A memo shared by several samplings of the path spares them repeated evaluations.
    void sample_vertices(std::vector<Vec2i>& vertices, bool append_end, ErrorHandler& error,
                         double width_factor, double offset_factor,
                         SectionGeometryMemo* memo = nullptr) const;
    // Centre-line length in database units; -1 after an error.
    double length(bool include_offset, ErrorHandler& error) const;
    // Points, unit gradients, widths and offsets at the given distances along the centre line
    // (clamped to [0, length]).
    void interpolate(const std::vector<double>& distances, bool include_offset,
                     std::vector<Vec2i>& positions, std::vector<Vec2d>& gradients,
                     std::vector<int64_t>& widths, std::vector<int64_t>& offsets,
                     ErrorHandler& error) const;
    // Centre-line points dense enough that width, offset and curvature change between neighbours
    // by no more than the relative tolerances (0 or less disables a test).
    std::vector<IntegrationPoint> integration_points(bool include_offset, ErrorHandler& error,
                                                     double width_rtol, double offset_rtol,
                                                     double curvature_rtol) const;
    // Tests of the layout writers for native path elements. Simple joins are sharp joins and
    // the bevelled joins of layout_join_limit that paths read from layout files have.
    bool has_uniform_width() const;
    bool has_offset() const;
    bool has_simple_joins() const;

    // ---------------------------------------------------------------- records and JSON
    // Object-store record (tag 15, version 0); the reader returns null after an error.
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Path>& path, ErrorHandler& error);
    static std::shared_ptr<Path> read_record(VtzStream& stream, ErrorHandler& error);
    // JSON object {"type": 15, ...}; the store serves the Properties only.
    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Path>& path,
                        ErrorHandler& error);
    // Null when "type" is not 15; sections that cannot be read are left out with the error in the
    // handler. Missing members and wrong JSON kinds throw the JSON library's errors.
    static std::shared_ptr<Path> from_json(Store& store, const nlohmann::json& value,
                                           ErrorHandler& error);

    // ---------------------------------------------------------------- builders
    // Every builder starts at end_position and continues end_width and end_offset; a null
    // profile keeps the current value. A failing builder leaves the path as it was.
    void segment(std::vector<Vec2i>& points, bool relative, bool round_joins, uint32_t min_evals,
                 uint32_t max_evals, double join_limit, std::shared_ptr<PathInterpolator> width,
                 std::shared_ptr<PathInterpolator> offset, ErrorHandler& error);
    void segment_to(Vec2i point, bool relative, bool round_joins, uint32_t min_evals,
                    double join_limit, uint32_t max_evals, std::shared_ptr<PathInterpolator> width,
                    std::shared_ptr<PathInterpolator> offset, ErrorHandler& error);
    void arc(const Vec2i& radii, uint32_t min_evals, uint32_t max_evals,
             std::shared_ptr<PathInterpolator> width, double initial_angle, double final_angle,
             double rotation, std::shared_ptr<PathInterpolator> offset, ErrorHandler& error);
    void arc_to(const Vec2i& endpoint, const Vec2i& radii, uint32_t min_evals,
                double initial_angle, double final_angle, double rotation, uint32_t max_evals,
                std::shared_ptr<PathInterpolator> width, std::shared_ptr<PathInterpolator> offset,
                ErrorHandler& error);
    void euler_arc(int64_t radius, uint32_t min_evals, uint32_t max_evals,
                   std::shared_ptr<PathInterpolator> width,
                   std::shared_ptr<PathInterpolator> offset, double initial_angle,
                   double final_angle, double euler_fraction, ErrorHandler& error);
    void euler_arc_to(const Vec2i& endpoint, int64_t radius, uint32_t min_evals,
                      uint32_t max_evals, double initial_angle, double final_angle,
                      double euler_fraction, std::shared_ptr<PathInterpolator> width,
                      std::shared_ptr<PathInterpolator> offset, ErrorHandler& error);
    // Turn by angle (degrees, positive counter-clockwise) from the current direction.
    void turn(int64_t radius, uint32_t min_evals, uint32_t max_evals,
              std::shared_ptr<PathInterpolator> width, std::shared_ptr<PathInterpolator> offset,
              double angle, double euler_fraction, ErrorHandler& error);
    void turn_to(const Vec2i& endpoint, int64_t radius, uint32_t min_evals, uint32_t max_evals,
                 double angle, double euler_fraction, std::shared_ptr<PathInterpolator> width,
                 std::shared_ptr<PathInterpolator> offset, ErrorHandler& error);
    // Two opposite bends to the endpoint (or a segment when it lies straight ahead); direction
    // null means the current direction.
    void s_bend(const Vec2i& endpoint, bool relative, const Vec2d* direction, uint32_t min_evals,
                double euler_fraction, uint32_t max_evals, std::shared_ptr<PathInterpolator> width,
                std::shared_ptr<PathInterpolator> offset, ErrorHandler& error);
    void bezier(std::vector<Vec2i>& controls, bool relative, uint32_t min_evals,
                uint32_t max_evals, std::shared_ptr<PathInterpolator> width,
                std::shared_ptr<PathInterpolator> offset, ErrorHandler& error);
    void parametric(const Expression& expression, bool relative, uint32_t min_evals,
                    uint32_t max_evals, std::shared_ptr<PathInterpolator> width,
                    std::shared_ptr<PathInterpolator> offset, ErrorHandler& error);

private:
    mutable Polygon cached_polygon;
    mutable std::vector<SectionSamples> spine_samples;
    mutable std::vector<SectionSamples> center_samples;

    // Builders' common first step: clears caches and sets the end width and offset from the
    // profiles' values at 1 (null profiles become constants of the current values).
    bool prepare_section(std::shared_ptr<PathInterpolator>& width,
                         std::shared_ptr<PathInterpolator>& offset, ErrorHandler& error);
    bool current_direction(Vec2d& direction, ErrorHandler& error) const;
    // Computes the outline into cached_polygon; false on an error (the cache then stays empty).
    bool fill_outline(ErrorHandler& error) const;
    void append_curved(PathSectionPtr section, ErrorHandler& error);
    const std::vector<SectionSamples>& samples_for(bool include_offset, ErrorHandler& error) const;
    friend class PathBuildGuard;
};

// Intersects the lines of consecutive sections a and b (ua from a's size down, ub from 0 up).
// The memo, when given, shares evaluations with the samplings of the sections.
void intersect_sections(const PathSection& a, double& ua, const PathSection& b, double& ub,
                        ErrorHandler& error, double width_factor, double offset_factor,
                        SectionGeometryMemo* memo = nullptr);

bool sections_equal(const PathSection& a, const PathSection& b);

// One profile in the record form (kind byte, then its values); no record header.
void write_path_interpolator(std::ostream& out, const PathInterpolator& interpolator);
// Null after an error (unknown kind, nesting deeper than max_slice_depth, damaged input).
std::shared_ptr<PathInterpolator> read_path_interpolator(VtzStream& stream, ErrorHandler& error);

nlohmann::json section_to_json(const PathSection& section);
nlohmann::json interpolator_to_json(const PathInterpolator& interpolator);
std::shared_ptr<PathInterpolator> interpolator_from_json(const nlohmann::json& value,
                                                         ErrorHandler& error);
bool paths_equal(const Path& a, const Path& b);

}  // namespace ostra
