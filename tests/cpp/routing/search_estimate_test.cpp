#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

#include "path/path.hpp"
#include "routing/router/detail/search_estimate.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

namespace ostra {
namespace {

using namespace ostra::testing;
using detail::SearchEstimate;

// S-bend sections of length `length` drawn as one straight path: they cost their slanted length,
// less than their forward length plus their offset.
SectionFactory path_sections(int64_t length) {
    return [=](int64_t offset) {
        auto section = make_component("s_bend", nullptr);
        auto spec = strip_spec();
        section->add_port(make_port({0, 0}, 0, 0, spec, true, false), "A");
        section->add_port(make_port({length, offset}, 180, 0, spec, true, false), "B");
        auto path = std::make_shared<Path>(Vec2i{0, 0}, 50000, 0, std::array<bool, 2>{false, false},
                                           std::array<double, 2>{0.0, 0.0}, false);
        ErrorHandler error;
        path->segment_to({length, offset}, false, false, 0, 0.5, 10000, nullptr, nullptr, error);
        section->structures[Layer{1, 0}].push_back(path);
        return section;
    };
}

// The cheapest cost from every state of a box of cells to the target on an open grid, by every
// route of straight steps, 90-degree bends and at most one S-bend section (Dijkstra over the
// moves reversed), and the fewest 90-degree bends of any such route.
class OpenGrid {
  public:
    static constexpr int32_t reach = 16;

    OpenGrid(OpticalRouter& router, RouteState target) : target_(target) {
        const std::size_t n = index({reach, reach, 270}, 1) + 1;
        cost_.assign(n, HUGE_VAL);
        bends_.assign(n, std::numeric_limits<int32_t>::max());
        // Reversed edges: into[v] holds (u, cost, bends) for every move u -> v.
        std::vector<std::vector<Edge>> into(n);
        for (int32_t x = -reach; x <= reach; ++x)
            for (int32_t y = -reach; y <= reach; ++y)
                for (int32_t d = 0; d < 360; d += 90)
                    for (int s = 0; s < 2; ++s) add_moves(router, {x, y, d}, s, into);
        using Item = std::pair<double, std::size_t>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
        for (int s = 0; s < 2; ++s) {
            cost_[index(target, s)] = 0.0;
            open.push({0.0, index(target, s)});
        }
        while (!open.empty()) {
            const auto [c, v] = open.top();
            open.pop();
            if (c > cost_[v]) continue;
            for (const Edge& e : into[v])
                if (c + e.cost < cost_[e.from]) {
                    cost_[e.from] = c + e.cost;
                    open.push({cost_[e.from], e.from});
                }
        }
        // Fewest bends: the same graph with bends weighing 1 and every other move 0.
        std::deque<std::size_t> queue;
        for (int s = 0; s < 2; ++s) {
            bends_[index(target, s)] = 0;
            queue.push_back(index(target, s));
        }
        while (!queue.empty()) {
            const std::size_t v = queue.front();
            queue.pop_front();
            for (const Edge& e : into[v]) {
                const int32_t b = bends_[v] + e.bends;
                if (b >= bends_[e.from]) continue;
                bends_[e.from] = b;
                if (e.bends) queue.push_back(e.from);
                else queue.push_front(e.from);
            }
        }
    }

    // With one S-bend section still allowed.
    double cost(RouteState s) const { return cost_[index(s, 1)]; }
    int32_t bends(RouteState s) const { return bends_[index(s, 1)]; }

  private:
    struct Edge {
        std::size_t from;
        double cost;
        int32_t bends;
    };

    static bool inside(Vector2i32 c) {
        return std::abs(c.x()) <= reach && std::abs(c.y()) <= reach;
    }
    static std::size_t index(RouteState s, int sections) {
        const std::size_t side = 2 * reach + 1;
        return ((std::size_t(s.x + reach) * side + std::size_t(s.y + reach)) * 4 +
                std::size_t(s.direction / 90)) * 2 + std::size_t(sections);
    }

    void add_moves(OpticalRouter& router, RouteState u, int sections,
                   std::vector<std::vector<Edge>>& into) const {
        const Vector2i32 cell{u.x, u.y};
        const std::size_t from = index(u, sections);
        auto add = [&](Vector2i32 next, int32_t direction, int next_sections, double cost,
                       int32_t bends) {
            if (!inside(next)) return;
            into[index({next.x(), next.y(), direction}, next_sections)].push_back(
                {from, cost, bends});
        };
        add(cell + direction_step(u.direction), u.direction, sections, router.length_cost, 0);
        for (int side = 0; side < 2; ++side) {
            const StampFootprint& bend = router.bend90_stamp.clearance_footprints[u.direction / 45][side];
            add(cell + bend.delta, (u.direction + (side ? 90 : 270)) % 360, sections,
                router.bend90_stamp.cost, 1);
        }
        if (!sections || !router.section_factory || u.direction != target_.direction) return;
        for (int64_t e = 1; e < 2 * router.bend_size / router.grid_size; ++e) {
            const ComponentStamp<2>* stamp = router.section_stamp(e * router.grid_size);
            if (!stamp) continue;
            for (int side = 0; side < 2; ++side)
                add(cell + stamp->clearance_footprints[u.direction / 45][side].delta, u.direction,
                    0, stamp->cost, 0);
        }
    }

    RouteState target_;
    std::vector<double> cost_;
    std::vector<int32_t> bends_;
};

struct EstimateCase {
    const char* name;
    double bend_cost;
    SectionFactory sections;
};

void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

class SearchEstimateTest : public ::testing::TestWithParam<EstimateCase> {};

// The estimate never exceeds the cheapest route that removes its lateral offset by one S-bend
// section at most, from any state in any direction round the target, and the bends it counts as
// unavoidable are never more than such a route needs.
TEST_P(SearchEstimateTest, NeverExceedsTheCheapestRouteOnAnOpenGrid) {
    const EstimateCase& c = GetParam();
    OpticalRouterSettings s = basic_settings();
    s.bend90_cost = c.bend_cost;
    s.section_factory = c.sections;
    s.use_s_bends = bool(c.sections);
    ErrorHandler error;
    OpticalRouter router(s, error);
    ASSERT_FALSE(error.failed()) << error.message;
    for (const int32_t direction : {0, 90, 180, 270}) {
        const RouteState target{0, 0, direction};
        const SearchEstimate estimate(router, target);
        const OpenGrid grid(router, target);
        int32_t bends_counted = 0;
        // The states well inside the grid, where no route is held back by its edge.
        constexpr int32_t r = OpenGrid::reach - 8;
        for (int32_t x = -r; x <= r; ++x)
            for (int32_t y = -r; y <= r; ++y)
                for (int32_t d = 0; d < 360; d += 90) {
                    const RouteState state{x, y, d};
                    const int32_t bends = estimate.bends(x, y, d);
                    bends_counted += bends;
                    ASSERT_LE(estimate(x, y, d), grid.cost(state) + 1e-9)
                        << x << ", " << y << ", " << d << " to " << direction;
                    ASSERT_LE(bends, grid.bends(state))
                        << x << ", " << y << ", " << d << " to " << direction;
                }
        // Most states need bends, which the estimate counts.
        EXPECT_GT(bends_counted, 4 * (2 * r + 1) * (2 * r + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routers, SearchEstimateTest,
    ::testing::Values(EstimateCase{"Bends", 5.0, nullptr},
                      EstimateCase{"CostlyBends", 40.0, nullptr},
                      EstimateCase{"PolygonSections", 5.0, section_factory(4 * um, 50000)},
                      EstimateCase{"SlantedSections", 5.0, path_sections(4 * um)},
                      EstimateCase{"LongSlantedSections", 9.0, path_sections(7 * um)}),
    [](const ::testing::TestParamInfo<EstimateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ostra
