/*
 * Implements Path's state handling and placement. Construction snaps the start point, and copies
 * deep-copy each section. at() locates a section by path parameter, and updated_copy rebuilds the
 * profiles. transform, translate, rotate, scale and mirror pass each change to every section, then
 * update the end state that the builders continue from. Each of those methods and both setters
 * first empty the cached outline and samples through clear_caches, so the next query resamples.
 */
#include "path/path.hpp"

#include <cmath>

#include "geometry/grid.hpp"

namespace ostra {
namespace {

constexpr double pi = 3.141592653589793;

// Path origins lie on half the grid, as centre-line points do.
int64_t snap_half_grid(int64_t c) { return snap_coordinate(c, detail::config_grid() / 2); }

}  // namespace

// Only the origin is snapped; width and offset are stored as given.
Path::Path(const Vec2i& origin, int64_t width, int64_t offset, std::array<bool, 2> round_caps_,
           std::array<double, 2> cap_extensions_, bool scale_profile_)
    : Structure(TypeTag::Path, StructureKind::Path),
      end_position{snap_half_grid(origin.x()), snap_half_grid(origin.y())},
      end_width(width),
      end_offset(offset),
      cap_extensions(cap_extensions_),
      round_caps(round_caps_),
      scale_profile(scale_profile_) {}

void Path::clear_caches() {
    cached_polygon = Polygon();
    spine_samples.clear();
    center_samples.clear();
}

void Path::set_caps(std::array<bool, 2> round, std::array<double, 2> extensions) {
    clear_caches();
    round_caps = round;
    cap_extensions = extensions;
}

void Path::set_scale_profile(bool value) {
    clear_caches();
    scale_profile = value;
}

std::shared_ptr<Path> Path::copy_path() const {
    auto result = std::make_shared<Path>(end_position, end_width, end_offset, round_caps,
                                         cap_extensions, scale_profile);
    result->path_sections.reserve(path_sections.size());
    // Sections are deep copies made through each section's copy(), so changing the copy's profiles
    // or geometry leaves this path alone.
    for (const auto& s : path_sections) result->path_sections.push_back(s->copy());
    result->copy_properties(*this);
    return result;
}

std::shared_ptr<Structure> Path::copy() const { return copy_path(); }

uint64_t Path::total_size() const {
    uint64_t total = 0;
    for (const auto& s : path_sections) {
        // The sum is accumulated in double and truncated at each step, so fractions are dropped as
        // they add up, and a negative running total clamps to 0. Example: sizes 1.5 and 1.5 give
        // 1, then 2.5 truncated to 2.
        double t = double(total) + s->size;
        total = t > 0 ? uint64_t(t) : 0;
    }
    return total;
}

bool Path::at(double u, Vec2i& position, Vec2d& gradient, int64_t& width, int64_t& offset,
              ErrorHandler& error) const {
    // A negative u skips the search and ends in the error below.
    if (u >= 0) {
        for (const auto& s : path_sections) {
            // The test is <=, so a u equal to a section's size is evaluated in that section, at
            // its end. Example: sizes 10 and 20 with u = 15 reach the second section with u = 5.
            if (u <= s->size) {
                double w, o;
                s->evaluate_snapped(u, 0, 0, position, gradient, w, o, nullptr, error);
                if (error.level >= 2) return false;
                width = std::llround(w);
                offset = std::llround(o);
                return true;
            }
            u -= s->size;
        }
    }
    // An empty path answers only at u = 0, with its stored end state and a zero gradient.
    if (path_sections.empty() && u == 0) {
        position = end_position;
        gradient = Vec2d{0.0, 0.0};
        width = end_width;
        offset = end_offset;
        return true;
    }
    error.set_error("Invalid path position: outside range [0, " + std::to_string(total_size()) +
                    "].");
    return false;
}

std::shared_ptr<Path> Path::updated_copy(int64_t width, int64_t offset, bool constant_width,
                                         bool constant_offset, bool relative,
                                         ErrorHandler& error) const {
    auto result = std::make_shared<Path>(end_position, end_width, end_offset, round_caps,
                                         cap_extensions, scale_profile);
    result->path_sections.reserve(path_sections.size());
    Vec2i p;
    Vec2d g;
    int64_t w0, o0;
    // The start values w0 and o0 anchor both modes. A failure here returns null before any section
    // is copied.
    if (!at(0, p, g, w0, o0, error)) return nullptr;
    double c, b, e, d;
    // c and b are the values of the constant profiles; e and d are the shifts applied to kept
    // profiles. Example: start width 500 and width 800 give c = 1300 and e = 800 when relative,
    // and c = 800 and e = 300 otherwise.
    if (relative) {
        c = double(w0 + width);
        b = double(o0 + offset);
        e = double(width);
        d = double(offset);
    } else {
        c = double(width);
        b = double(offset);
        e = double(width - w0);
        d = double(offset - o0);
    }
    for (const auto& s : path_sections) {
        auto section = s->copy();
        if (constant_width)
            section->width = std::make_shared<ConstantPathInterpolator>(c);
        else
            section->width->shift(e, true);
        if (constant_offset)
            section->offset = std::make_shared<ConstantPathInterpolator>(b);
        else
            section->offset->shift(d, false);
        result->path_sections.push_back(std::move(section));
    }
    // The next section continues from the new profiles' end values, not the old ones.
    if (!result->path_sections.empty()) {
        const PathSection& last = *result->path_sections.back();
        // A separate handler keeps a failing evaluation here from reaching the caller. In that
        // case end_width and end_offset stay as copied from this path.
        ErrorHandler local;
        double w, o, dw, dof;
        last.width->evaluate(1, w, dw, local);
        last.offset->evaluate(1, o, dof, local);
        if (local.level < 2) {
            result->end_width = std::llround(w);
            result->end_offset = std::llround(o);
        }
    }
    return result;
}

void Path::transform(const Vector2i& t, double r, double m, bool x_reflection,
                     ErrorHandler& error) {
    clear_caches();
    // Profiles change only for a real magnification and only when scale_profile is set. fabs keeps
    // a negative magnification from flipping widths.
    bool scale_widths = !(m == 1.0) && scale_profile;
    for (auto& s : path_sections) {
        // Offsets are negated for reflection before scaling and before the section's own
        // transform, matching the negation of end_offset below.
        if (x_reflection) s->scale_offset(-1);
        if (scale_widths) {
            s->scale_width(std::fabs(m));
            s->scale_offset(std::fabs(m));
        }
        s->transform(t, r, m, x_reflection, error);
    }
    end_position = transform_point(end_position, t, x_reflection, r, m);
    if (scale_widths) {
        end_width = std::llround(double(end_width) * std::fabs(m));
        end_offset = std::llround(double(end_offset) * std::fabs(m));
    }
    if (x_reflection) end_offset = -end_offset;
}

void Path::translate(const Vector2i& t, ErrorHandler& error) {
    clear_caches();
    for (auto& s : path_sections) s->transform(t, 0, 1.0, false, error);
    end_position += t;
}

void Path::rotate(double r, const Vector2i& c, ErrorHandler& error) {
    clear_caches();
    // Sections rotate about the coordinate origin. For another centre they are first moved by -c,
    // then rotated and moved back by c in one call.
    bool at_origin = c.x() == 0 && c.y() == 0;
    for (auto& s : path_sections) {
        if (at_origin) {
            s->transform(Vec2i{0, 0}, r, 1.0, false, error);
        } else {
            s->transform(-c, 0, 1.0, false, error);
            s->transform(c, r, 1.0, false, error);
        }
    }
    end_position = transform_point(end_position - c, c, false, r, 1.0);
}

void Path::scale(double m, const Vector2i& c, ErrorHandler& error) {
    clear_caches();
    bool at_origin = c.x() == 0 && c.y() == 0;
    for (auto& s : path_sections) {
        // Unlike transform, profiles are scaled whenever scale_profile is set, including when m is
        // 1.
        if (scale_profile) {
            s->scale_width(std::fabs(m));
            s->scale_offset(std::fabs(m));
        }
        if (!at_origin) s->transform(-c, 0, 1.0, false, error);
        s->transform(c, 0, m, false, error);
    }
    end_position = transform_point(end_position - c, c, false, 0, m);
    if (scale_profile) {
        end_width = std::llround(double(end_width) * std::fabs(m));
        end_offset = std::llround(double(end_offset) * std::fabs(m));
    }
}

void Path::mirror(const Vector2i& e, const Vector2i& o, ErrorHandler& error) {
    // An axis made of two equal points has no direction, so nothing changes and the caches are
    // kept.
    if (e == o) return;
    clear_caches();
    for (auto& s : path_sections) s->mirror_section(e, o, error);
    // A horizontal axis needs only a reflection about its height. Other axes are turned onto the x
    // direction by -theta, reflected, and turned back by theta around o.
    if (e.y() == o.y()) {
        end_position = transform_point(end_position - o, o, true, 0, 1.0);
    } else {
        double theta = std::atan2(double(e.y() - o.y()), double(e.x() - o.x())) / pi * 180;
        Vec2i p = transform_point(end_position - o, Vec2i{0, 0}, false, -theta, 1.0);
        end_position = transform_point(p, o, true, theta, 1.0);
    }
    // Mirroring swaps the two sides of the centre line, so the end offset changes sign.
    end_offset = -end_offset;
}

}  // namespace ostra
