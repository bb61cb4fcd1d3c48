// Placements of references, repeated geometry and repeated labels: origin and repetition in
// database units with range checks of every instance that can be reached.
#include <cmath>

#include "core/units.hpp"
#include "viewport/scene_builder.hpp"

namespace ostra {

namespace {

bool corner_fits(double v) {
    if (!std::isfinite(v)) return false;
    const double r = round_half_away(v);
    return r >= -9223372036854775808.0 && r <= 9223372036854775808.0;
}

// Rounded step as int64, saturating instead of overflowing.
int64_t rounded_step(double v) {
    const double r = round_half_away(v);
    if (!(r > -9223372036854775808.0)) return INT64_MIN;
    if (!(r < 9223372036854775808.0)) return INT64_MAX;
    return static_cast<int64_t>(r);
}

}  // namespace

bool ViewportSceneBuilder::build_placement(int64_t x, int64_t y,
                                           const layout::LayoutRepetition& repetition,
                                           BuilderPlacement& builder_placement) {
    ViewportPlacement& p = builder_placement.placement;
    if (!scale(x, "layout placement coordinate", p.origin.x) ||
        !scale(y, "layout placement coordinate", p.origin.y))
        return false;
    p.grid_origin = {static_cast<double>(x) * unit_factor, static_cast<double>(y) * unit_factor};
    if (repetition.kind == layout::LayoutRepetition::displacement_list) {
        p.repetition_kind = 1;
        p.columns = static_cast<uint32_t>(repetition.displacements.size());
        p.rows = 1;
        builder_placement.explicit_offsets.reserve(repetition.displacements.size());
        for (const layout::LayoutPoint& d : repetition.displacements) {
            const __int128 sx = __int128(x) + d.x(), sy = __int128(y) + d.y();
            if (!fits_int64(sx) || !fits_int64(sy))
                return fail("layout repeated placement coordinate exceeds the coordinate range");
            ViewportPoint position;
            if (!scale(static_cast<int64_t>(sx), "layout repeated placement coordinate",
                       position.x) ||
                !scale(static_cast<int64_t>(sy), "layout repeated placement coordinate",
                       position.y))
                return false;
            const __int128 ox = __int128(position.x) - p.origin.x;
            const __int128 oy = __int128(position.y) - p.origin.y;
            if (!fits_int64(ox) || !fits_int64(oy))
                return fail("layout repeated placement coordinate exceeds the coordinate range");
            builder_placement.explicit_offsets.push_back(
                {static_cast<int64_t>(ox), static_cast<int64_t>(oy)});
        }
        return true;
    }
    p.repetition_kind = 0;
    if (repetition.kind == layout::LayoutRepetition::single) {
        p.columns = 1;
        p.rows = 1;
    } else {
        p.columns = repetition.columns;
        p.rows = repetition.rows;
        const double cd = static_cast<double>(repetition.column_divisor);
        const double rd = static_cast<double>(repetition.row_divisor);
        p.column_step = {static_cast<double>(repetition.column_vector.x()) * unit_factor / cd,
                         static_cast<double>(repetition.column_vector.y()) * unit_factor / cd};
        p.row_step = {static_cast<double>(repetition.row_vector.x()) * unit_factor / rd,
                      static_cast<double>(repetition.row_vector.y()) * unit_factor / rd};
    }
    // A grid without instances has no corner to check.
    if (p.columns != 0 && p.rows != 0) {
        const double kc = static_cast<double>(p.columns - 1);
        const double kr = static_cast<double>(p.rows - 1);
        const double cs[2] = {0.0, kc}, rs[2] = {0.0, kr};
        for (double c : cs)
            for (double r : rs) {
                const double cx = (c == 0.0 ? p.column_step.x * 0.0 : c * p.column_step.x) +
                                  p.grid_origin.x;
                const double cy = (c == 0.0 ? p.column_step.y * 0.0 : c * p.column_step.y) +
                                  p.grid_origin.y;
                const double vx = cx + (r == 0.0 ? p.row_step.x * 0.0 : r * p.row_step.x);
                const double vy = cy + (r == 0.0 ? p.row_step.y * 0.0 : r * p.row_step.y);
                if (!corner_fits(vx) || !corner_fits(vy))
                    return fail("layout repetition endpoint exceeds the coordinate range");
            }
    }
    if (p.column_step.y == 0 && p.row_step.x == 0)
        p.spacing = {rounded_step(p.column_step.x), rounded_step(p.row_step.y)};
    return true;
}

}  // namespace ostra
