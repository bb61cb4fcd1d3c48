#include <gtest/gtest.h>

#include "component/reference.hpp"
#include "routing/batch/crossing_fit.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

namespace ostra {
namespace {

using namespace ostra::testing;

// A router whose crossing has arms of 1 micrometre on a grid of 1 micrometre.
struct CrossingFitTest : ::testing::Test {
    ErrorHandler error;
    OpticalRouter router{settings(), error};

    static OpticalRouterSettings settings() {
        OpticalRouterSettings s = basic_settings();
        s.crossing = make_crossing(um, 50000);
        return s;
    }
    // The router's crossing placed with its centre at (x, y) micrometres.
    Reference crossing_at(int64_t x, int64_t y) const {
        Reference r = router.crossing_stamp.reference;
        r.origin += Vector2i{x * um, y * um};
        return r;
    }
    bool fits(int64_t x, int64_t y, const std::vector<RouteState>& states) const {
        return crossing_fits_route(crossing_at(x, y), router.port_names, states, router.grid_size);
    }
};

// Single straight steps from (x0, y) to (x1, y) along +x, or along +y when `vertical` (x and y
// exchanged).
std::vector<RouteState> run(int32_t x0, int32_t x1, int32_t y, bool vertical = false) {
    std::vector<RouteState> states;
    for (int32_t x = x0; x <= x1; ++x)
        states.push_back(vertical ? RouteState{y, x, 90} : RouteState{x, y, 0});
    return states;
}

std::vector<RouteState> joined(std::vector<RouteState> a, const std::vector<RouteState>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(CrossingFitTest, CrossingOnAStraightRunFits) {
    ASSERT_EQ(error.level, 0) << error.message;
    EXPECT_TRUE(fits(4, 0, run(0, 8, 0)));
    EXPECT_TRUE(fits(0, 4, run(-6, 6, 0, true)));
    // Runs the other way round.
    std::vector<RouteState> back;
    for (int32_t x = 8; x >= 0; --x) back.push_back({x, 0, 180});
    EXPECT_TRUE(fits(4, 0, back));
}

TEST_F(CrossingFitTest, CrossingMovedOffTheRouteDoesNotFit) {
    EXPECT_FALSE(fits(4, 1, run(0, 8, 0)));
    EXPECT_FALSE(fits(12, 0, run(0, 8, 0)));
    EXPECT_FALSE(fits(1, 4, run(-6, 6, 0, true)));
    EXPECT_FALSE(fits(4, 0, {}));
    EXPECT_FALSE(fits(4, 0, {{4, 0, 0}}));
}

// Single straight steps over cells 0 to 8 of the axis, heading in `direction`.
std::vector<RouteState> run_heading(int32_t direction) {
    std::vector<RouteState> states;
    for (int32_t i = 0; i <= 8; ++i) {
        const int32_t k = direction >= 180 ? 8 - i : i;
        states.push_back(direction % 180 == 0 ? RouteState{k, 0, direction}
                                              : RouteState{0, k, direction});
    }
    return states;
}

TEST_F(CrossingFitTest, CrossingFitsOnlyWithBothArmsInsideTheRun) {
    // Arms from 6 to 8 end where the run ends; from 7 to 9 they overhang it, and so do arms
    // from -1 to 1 at the other end; runs along either axis, either way round.
    for (const int32_t direction : {0, 90, 180, 270}) {
        const auto states = run_heading(direction);
        auto at = [&](int64_t k) { return direction % 180 == 0 ? fits(k, 0, states)
                                                               : fits(0, k, states); };
        EXPECT_TRUE(at(1)) << direction;
        EXPECT_TRUE(at(7)) << direction;
        EXPECT_FALSE(at(0)) << direction;
        EXPECT_FALSE(at(8)) << direction;
    }
    // A bend after x = 5 ends the run: its arm may reach the bend's start, not into it.
    const auto bent = joined(run(0, 5, 0), {{7, 2, 90}, {7, 3, 90}, {7, 4, 90}});
    EXPECT_TRUE(fits(4, 0, bent));
    EXPECT_FALSE(fits(5, 0, bent));
    EXPECT_TRUE(fits(7, 3, bent));
    EXPECT_FALSE(fits(7, 2, bent));
}

TEST_F(CrossingFitTest, CrossingsCloseTogetherFitOnlyBetweenEachOther) {
    // The route crosses another at x = 4 itself: its crossing move jumps from 3 to 5.
    const auto crossed = joined(run(0, 3, 0), run(5, 10, 0));
    EXPECT_TRUE(fits(2, 0, crossed));
    EXPECT_TRUE(fits(6, 0, crossed));
    EXPECT_FALSE(fits(3, 0, crossed));
    EXPECT_FALSE(fits(5, 0, crossed));
    // Two crossings side by side on one run each fit on their own.
    EXPECT_TRUE(fits(5, 0, run(0, 10, 0)));
    EXPECT_TRUE(fits(7, 0, run(0, 10, 0)));
}

TEST_F(CrossingFitTest, DiagonalRunsHoldNoCrossing) {
    std::vector<RouteState> diagonal;
    for (int32_t i = 0; i <= 8; ++i) diagonal.push_back({i, i, 45});
    EXPECT_FALSE(fits(4, 4, diagonal));
}

}  // namespace
}  // namespace ostra
