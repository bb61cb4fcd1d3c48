/*
 * Runs boolean operations through Boost.Polygon on coordinates counted in grid steps.
 * engine_combine measures both operands' bounds in steps and chooses 64-bit NarrowUnit or 128-bit
 * coordinates by the rule in boolean_engine.hpp. run_engine then feeds operand1 into the first set
 * and operand2 into the second. combine applies the operation, checks the abandon flag, and traces
 * the result's pieces. Rings are snapped into steps on input, given an exactly computed
 * orientation, and multiplied back by the grid on output.
 */
#include "geometry/detail/boolean_engine.hpp"

#include <boost/polygon/polygon.hpp>
#include <algorithm>

#include "core/box.hpp"
#include "core/config_data.hpp"
#include "geometry/detail/boolean_engine_units.hpp"
#include "geometry/grid.hpp"

namespace ostra::detail {

namespace {

namespace bp = boost::polygon;

// A point in grid steps.
template <typename Point>
Vector2i grid_steps(const Point& p, int64_t grid) {
    // Each coordinate is converted by snap_steps; both the bounds and the engine input go through
    // this one conversion, so they agree.
    return {snap_steps(p.x(), grid), snap_steps(p.y(), grid)};
}

// Bounds of the operands in grid steps.
Box step_bounds(const std::vector<PolygonWithHoles>& operand1,
                const std::vector<PolygonWithHoles>& operand2, int64_t grid) {
    Box box;
    for (const auto* operand : {&operand1, &operand2}) {
        for (const PolygonWithHoles& polygon : *operand) {
            // Holes are measured too, along with outer rings.
            for (const auto& p : polygon) box.join(grid_steps(p, grid));
            for (auto hole = polygon.begin_holes(); hole != polygon.end_holes(); ++hole)
                for (const auto& p : *hole) box.join(grid_steps(p, grid));
        }
    }
    return box;
}

// One run of the engine in grid steps of type Unit.
template <typename Unit>
class EngineRun {
  public:
    explicit EngineRun(int64_t grid) : grid_(grid) {}

    // operand is 0 or 1 and selects sets_[0] or sets_[1]; outer rings go in with hole set to
    // false, holes with true.
    void add(int operand, const PolygonWithHoles& polygon) {
        add_ring(operand, polygon.begin(), polygon.end(), false);
        for (auto hole = polygon.begin_holes(); hole != polygon.end_holes(); ++hole)
            add_ring(operand, hole->begin(), hole->end(), true);
    }

    std::vector<PolygonWithHoles> combine(BooleanOperation operation,
                                          const std::atomic<bool>& abandoned) {
        using namespace bp::operators;
        bp::polygon_set_data<Unit> combined;
        switch (operation) {
            case BooleanOperation::Union:
                combined = sets_[0] | sets_[1];
                break;
            case BooleanOperation::Intersection:
                combined = sets_[0] & sets_[1];
                break;
            case BooleanOperation::Difference:
                combined = sets_[0] - sets_[1];
                break;
            case BooleanOperation::SymmetricDifference:
                combined = sets_[0] ^ sets_[1];
                break;
            // An operation not listed gives an empty result.
            default:
                return {};
        }
        // The flag is checked between the boolean sweep and get(), which runs the second sweep
        // that traces rings.
        if (abandoned) return {};
        std::vector<bp::polygon_with_holes_data<Unit>> pieces;
        combined.get(pieces);
        std::vector<PolygonWithHoles> result(pieces.size());
        // The holes buffer is reused for every piece.
        std::vector<bp::polygon_data<int64_t>> holes;
        for (size_t i = 0; i < pieces.size(); ++i) {
            // Steps become database units by multiplying by the grid. For example, with grid 5 the
            // step point (3,-2) becomes (15,-10).
            set_ring(result[i], pieces[i].begin(), pieces[i].end());
            holes.assign(pieces[i].size_holes(), {});
            size_t h = 0;
            for (auto hole = pieces[i].begin_holes(); hole != pieces[i].end_holes(); ++hole)
                set_ring(holes[h++], hole->begin(), hole->end());
            result[i].set_holes(holes.begin(), holes.end());
        }
        return result;
    }

  private:
    // Wide enough for twice the signed area of a ring, summed over differences from its first
    // point: products of two differences below 2^32 for the narrow run, below 2^64 for the
    // wide one.
    using AreaSum = EngineProduct<Unit>;

    template <typename Iterator>
    void add_ring(int operand, Iterator first, Iterator last, bool hole) {
        points_.clear();
        for (; first != last; ++first) {
            const Vector2i p = grid_steps(*first, grid_);
            points_.emplace_back(p.x(), p.y());
        }
        // The engine's own orientation test sums the area in long double, which can take the
        // sign wrongly for rings of large coordinates; this sum is exact.
        AreaSum twice_area = 0;
        // Fan sum of cross products from the first point. For example, the triangle
        // (0,0),(2,0),(0,2) gives 2*2 - 0*0 = 4, so it is counter-clockwise.
        for (size_t i = 1; i + 1 < points_.size(); ++i) {
            const auto& o = points_[0];
            const auto& a = points_[i];
            const auto& b = points_[i + 1];
            twice_area += AreaSum(Unit(a.x()) - o.x()) * (Unit(b.y()) - o.y()) -
                          AreaSum(Unit(b.x()) - o.x()) * (Unit(a.y()) - o.y());
        }
        // A ring of zero area is inserted as clockwise.
        const bp::direction_1d winding =
            twice_area > 0 ? bp::COUNTERCLOCKWISE : bp::CLOCKWISE;
        sets_[operand].insert_vertex_sequence(points_.begin(), points_.end(), winding, hole);
    }

    template <typename Ring, typename Iterator>
    void set_ring(Ring& ring, Iterator first, Iterator last) const {
        // out_ is mutable so that the const set_ring can reuse its buffer.
        out_.clear();
        for (; first != last; ++first)
            out_.emplace_back(static_cast<int64_t>(first->x()) * grid_,
                              static_cast<int64_t>(first->y()) * grid_);
        ring.set(out_.begin(), out_.end());
    }

    int64_t grid_;
    // sets_[0] holds operand1 and sets_[1] holds operand2; Difference subtracts the second from
    // the first.
    bp::polygon_set_data<Unit> sets_[2];
    std::vector<bp::point_data<Unit>> points_;
    mutable std::vector<bp::point_data<int64_t>> out_;
};

template <typename Unit>
std::vector<PolygonWithHoles> run_engine(int64_t grid,
                                         const std::vector<PolygonWithHoles>& operand1,
                                         const std::vector<PolygonWithHoles>& operand2,
                                         BooleanOperation operation,
                                         const std::atomic<bool>& abandoned) {
    EngineRun<Unit> run(grid);
    for (const PolygonWithHoles& polygon : operand1) run.add(0, polygon);
    for (const PolygonWithHoles& polygon : operand2) run.add(1, polygon);
    return run.combine(operation, abandoned);
}

}  // namespace

// A configured grid of zero or below is treated as 1.
int64_t engine_grid() { return std::max<int64_t>(current_grid(), 1); }

std::vector<PolygonWithHoles> engine_combine(const std::vector<PolygonWithHoles>& operand1,
                                             const std::vector<PolygonWithHoles>& operand2,
                                             BooleanOperation operation, int64_t grid,
                                             const std::atomic<bool>& abandoned) {
    const Box box = step_bounds(operand1, operand2, grid);
    // With no points in either operand the engine is not run at all.
    if (box.empty()) return {};
    // The width is taken in 128 bits because the difference of two far-apart 64-bit coordinates
    // can overflow int64_t.
    const __int128 width = __int128(box.max.x()) - box.min.x();
    const __int128 height = __int128(box.max.y()) - box.min.y();
    // Beyond 2^62 steps from the origin the engine's look at the grid cell beside a point
    // could leave 64 bits.
    constexpr int64_t reach = int64_t(1) << 62;
    // For example, a span of 2^32 - 2 steps runs narrow, while 2^32 - 1 steps, or any corner 2^62
    // steps or more from the origin, runs on 128-bit coordinates.
    if (width <= kNarrowEngineSpan && height <= kNarrowEngineSpan && box.min.x() > -reach &&
        box.min.y() > -reach && box.max.x() < reach && box.max.y() < reach)
        return run_engine<NarrowUnit>(grid, operand1, operand2, operation, abandoned);
    return run_engine<__int128>(grid, operand1, operand2, operation, abandoned);
}

}  // namespace ostra::detail
