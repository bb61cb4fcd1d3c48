#include "geometry/boolean.hpp"

#include <algorithm>
#include <atomic>
#include <queue>
#include <span>
#include <utility>

#include "core/interrupt.hpp"
#include "geometry/detail/boolean_engine.hpp"
#include "geometry/detail/boolean_split.hpp"
#include "geometry/detail/engine_runner.hpp"
#include "geometry/detail/touching_rings.hpp"
#include "geometry/grid.hpp"

namespace ostra {

namespace {

namespace bp = boost::polygon;

using EnginePoint = bp::point_data<int64_t>;

std::vector<EnginePoint> engine_ring(const Ring& ring) {
    std::vector<EnginePoint> points;
    points.reserve(ring.size());
    for (const Vector2i& p : ring) points.emplace_back(p.x(), p.y());
    return points;
}

// A ring of the engine without its first point: the engine closes every ring by repeating the
// first point at the end, so the copy starts at the second point and ends at the first.
template <typename Iterator>
Ring ring_from_engine(Iterator first, Iterator last) {
    Ring ring;
    if (first == last) return ring;
    for (++first; first != last; ++first) ring.push_back(Vector2i{first->x(), first->y()});
    return ring;
}

// A result polygon with the engine's first point of its outer ring (the greatest vertex,
// where the sweep closed it), which orders the engine's output.
struct KeyedPolygon {
    Vector2i key;
    Polygon polygon;
};

bool key_less(const Vector2i& a, const Vector2i& b) {
    return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y();
}

// Appends the result polygon made of the rings unless it has no area once on the grid.
void append_polygon(const Vector2i& key, Ring&& outer, std::vector<Ring>&& holes,
                    std::vector<KeyedPolygon>& output) {
    Polygon polygon(std::move(outer), std::move(holes));
    if (drop_holes_without_area(polygon)) output.push_back({key, std::move(polygon)});
}

// Appends the result polygons of the rings: one, or where a ring touches itself, one for each
// outline its simple loops give.
void append_piece(const Vector2i& key, Ring&& outer, std::vector<Ring>&& holes,
                  std::vector<KeyedPolygon>& output) {
    if (!detail::ring_repeats_a_point(outer) &&
        std::none_of(holes.begin(), holes.end(), detail::ring_repeats_a_point)) {
        append_polygon(key, std::move(outer), std::move(holes), output);
        return;
    }
    for (detail::RingSet& piece : detail::cut_touching_rings(std::move(outer), std::move(holes)))
        append_polygon(key, std::move(piece.outer), std::move(piece.holes), output);
}

// The engine's pieces as polygons, in its order, pieces without area dropped.
std::vector<KeyedPolygon> keyed_pieces(const std::vector<PolygonWithHoles>& pieces) {
    std::vector<KeyedPolygon> result;
    result.reserve(pieces.size());
    for (const PolygonWithHoles& piece : pieces) {
        throw_if_interrupted();
        std::vector<Ring> holes;
        for (auto hole = piece.begin_holes(); hole != piece.end_holes(); ++hole)
            holes.push_back(ring_from_engine(hole->begin(), hole->end()));
        Ring outer = ring_from_engine(piece.begin(), piece.end());
        const Vector2i key = outer.empty() ? Vector2i{0, 0} : outer.back();
        append_piece(key, std::move(outer), std::move(holes), result);
    }
    return result;
}

// The engine's answer for the operand lists of `vertices` vertices, which it owns; on a thread of
// its own when they are large (see run_engine_work).
std::vector<KeyedPolygon> engine_boolean(std::vector<PolygonWithHoles> operand1,
                                         std::vector<PolygonWithHoles> operand2,
                                         BooleanOperation operation, size_t vertices) {
    const int64_t grid = detail::engine_grid();  // the caller's configuration, not the thread's
    return keyed_pieces(detail::run_engine_work(
        vertices,
        [a = std::move(operand1), b = std::move(operand2), operation,
         grid](const std::atomic<bool>& abandoned) {
            return detail::engine_combine(a, b, operation, grid, abandoned);
        }));
}

// The ring in grid steps, as the engine takes it.
Ring grid_steps(const Ring& ring, int64_t grid) {
    Ring steps;
    steps.reserve(ring.size());
    for (const Vector2i& p : ring)
        steps.push_back({snap_steps(p.x(), grid), snap_steps(p.y(), grid)});
    return steps;
}

// Whether polygons of one operand that meet nothing of the other are kept by the operation:
// union and symmetric difference keep both operands, difference only the first, intersection
// neither.
bool kept_alone(BooleanOperation operation, int operand) {
    switch (operation) {
        case BooleanOperation::Union:
        case BooleanOperation::SymmetricDifference:
            return true;
        case BooleanOperation::Difference:
            return operand == 0;
        default:
            return false;
    }
}

// execute_boolean of the two polygon lists, worked group by group: a lone polygon that the
// engine keeps is answered directly, every other group by the engine, and the groups' answers
// are merged in the order the engine gives for the whole.
std::vector<Polygon> split_boolean(std::vector<detail::OperandPolygon> polygons,
                                   BooleanOperation operation) {
    std::vector<Polygon> result;
    if (operation != BooleanOperation::Union && operation != BooleanOperation::Intersection &&
        operation != BooleanOperation::Difference &&
        operation != BooleanOperation::SymmetricDifference)
        return result;
    const int64_t grid = detail::engine_grid();
    std::vector<std::vector<KeyedPolygon>> answers;
    for (const auto& group : detail::separated_groups(std::move(polygons))) {
        throw_if_interrupted();
        const detail::OperandPolygon& first = group.front();
        // A group of one operand alone is empty under intersection, and so is a group of the
        // second operand alone under difference: the engine writes no edge for it.
        const bool one_operand = std::all_of(group.begin(), group.end(), [&](const auto& p) {
            return p.operand == first.operand;
        });
        if (one_operand && !kept_alone(operation, first.operand)) continue;
        if (group.size() == 1 && first.polygon->holes.empty()) {
            Ring steps = grid_steps(first.polygon->vertices, grid);
            if (detail::engine_keeps_ring(steps)) {
                Ring ring = detail::engine_form_of_kept_ring(std::move(steps));
                for (Vector2i& p : ring) p = p * grid;
                const Vector2i key = ring.back();
                answers.emplace_back();
                append_polygon(key, std::move(ring), {}, answers.back());
                continue;
            }
        }
        std::vector<PolygonWithHoles> operands[2];
        size_t vertices = 0;
        for (const detail::OperandPolygon& p : group) {
            operands[p.operand].push_back(to_polygon_with_holes(*p.polygon));
            vertices += p.polygon->vertex_count();
        }
        answers.push_back(engine_boolean(std::move(operands[0]), std::move(operands[1]),
                                         operation, vertices));
    }
    if (answers.size() == 1) {
        result.reserve(answers[0].size());
        for (KeyedPolygon& piece : answers[0]) result.push_back(std::move(piece.polygon));
        return result;
    }
    // Merge on the key, keeping each group's own order (equal keys occur only within a group).
    using Head = std::pair<size_t, size_t>;  // group, position
    auto later = [&](const Head& a, const Head& b) {
        const Vector2i& ka = answers[a.first][a.second].key;
        const Vector2i& kb = answers[b.first][b.second].key;
        return key_less(kb, ka);
    };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    size_t total = 0;
    for (size_t g = 0; g < answers.size(); ++g) {
        total += answers[g].size();
        if (!answers[g].empty()) heads.push({g, 0});
    }
    result.reserve(total);
    while (!heads.empty()) {
        throw_if_interrupted();
        const auto [g, i] = heads.top();
        heads.pop();
        result.push_back(std::move(answers[g][i].polygon));
        if (i + 1 < answers[g].size()) heads.push({g, i + 1});
    }
    return result;
}

Box ring_bounds(const Polygon& polygon) {
    Box box;
    for (const Vector2i& p : polygon.vertices) box.join(p);
    for (const Ring& hole : polygon.holes)
        for (const Vector2i& p : hole) box.join(p);
    return box;
}

const Polygon* address_of(const Polygon& polygon) { return &polygon; }
const Polygon* address_of(const Polygon* polygon) { return polygon; }
const Polygon* address_of(const std::shared_ptr<Polygon>& polygon) { return polygon.get(); }

template <typename Polygons>
void append_operand(const Polygons& polygons, int operand,
                    std::vector<detail::OperandPolygon>& output) {
    for (const auto& polygon : polygons) {
        const Polygon* p = address_of(polygon);
        output.push_back({p, operand, ring_bounds(*p)});
    }
}

template <typename Polygons>
std::vector<Polygon> split_boolean_of(const Polygons& operand1, const Polygons& operand2,
                                      BooleanOperation operation) {
    std::vector<detail::OperandPolygon> polygons;
    polygons.reserve(operand1.size() + operand2.size());
    append_operand(operand1, 0, polygons);
    append_operand(operand2, 1, polygons);
    return split_boolean(std::move(polygons), operation);
}

}  // namespace

PolygonWithHoles to_polygon_with_holes(const Polygon& polygon) {
    PolygonWithHoles result;
    std::vector<EnginePoint> outer = engine_ring(polygon.vertices);
    result.set(outer.begin(), outer.end());
    std::vector<std::vector<EnginePoint>> holes;
    holes.reserve(polygon.holes.size());
    for (const Ring& hole : polygon.holes) holes.push_back(engine_ring(hole));
    std::vector<bp::polygon_data<int64_t>> hole_polygons(holes.size());
    for (size_t i = 0; i < holes.size(); ++i)
        hole_polygons[i].set(holes[i].begin(), holes[i].end());
    result.set_holes(hole_polygons.begin(), hole_polygons.end());
    return result;
}

std::vector<Polygon> execute_boolean(const std::vector<PolygonWithHoles>& operand1,
                                     const std::vector<PolygonWithHoles>& operand2,
                                     BooleanOperation operation) {
    const std::atomic<bool> kept{false};
    std::vector<KeyedPolygon> pieces = keyed_pieces(
        detail::engine_combine(operand1, operand2, operation, detail::engine_grid(), kept));
    std::vector<Polygon> result;
    result.reserve(pieces.size());
    for (KeyedPolygon& piece : pieces) result.push_back(std::move(piece.polygon));
    return result;
}

std::vector<Polygon> boolean_polygons(const Polygon& operand1, const Polygon& operand2,
                                      BooleanOperation operation) {
    const Polygon* first[] = {&operand1};
    const Polygon* second[] = {&operand2};
    return split_boolean_of(std::span(first), std::span(second), operation);
}

std::vector<Polygon> boolean_sets(const std::vector<Polygon>& operand1,
                                  const std::vector<Polygon>& operand2,
                                  BooleanOperation operation) {
    return split_boolean_of(operand1, operand2, operation);
}

std::vector<Polygon> boolean_shared_sets(const std::vector<std::shared_ptr<Polygon>>& operand1,
                                         const std::vector<std::shared_ptr<Polygon>>& operand2,
                                         BooleanOperation operation) {
    return split_boolean_of(operand1, operand2, operation);
}

bool engine_work_may_run_long(const std::vector<std::shared_ptr<Polygon>>& operand1,
                              const std::vector<std::shared_ptr<Polygon>>& operand2) {
    return detail::vertex_count(operand1) + detail::vertex_count(operand2) >=
           detail::kWatchedEngineWork;
}

bool engine_work_may_run_long(const std::vector<Polygon>& polygons) {
    return detail::vertex_count(polygons) >= detail::kWatchedEngineWork;
}

}  // namespace ostra
