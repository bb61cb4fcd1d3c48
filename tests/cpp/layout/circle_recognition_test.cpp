/*
 * Tests CircleRecognizer against a reference built from simpler steps: an extended-precision fit,
 * then a check that the circle's own sampled outline reproduces the ring. reference_outline does
 * the ring comparison, fits keeps centre plus or minus radius inside int64, and to_grid rounds to
 * the grid. reference_recognise chains them, trying the fitted circle first and then the circle
 * rounded to the grid. The randomized test needs identical answers, centres and radii from both.
 * The second test checks circle_outline_is_ring on hand-made rings. The fixture restores the
 * config that the tests change.
 */
#include "layout/circle_recognition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "core/config_data.hpp"
#include "tests/cpp/config_restoring_test.hpp"
#include "geometry/circle.hpp"
#include "geometry/grid.hpp"
#include "geometry/polygon.hpp"
#include "tests/cpp/geometry/circle_fit_reference.hpp"

namespace ostra::layout {
namespace {

using CircleRecognizerTest = ostra_test::ConfigRestoringTest;

// The outline test as it reads: the circle's own outline, from the first vertex equal to the
// ring's first, forwards or backwards.
bool reference_outline(const std::vector<Vector2i>& ring, const Vector2i& center, int64_t radius) {
    // The circle is built from the centre and radius alone. Asking for at least ring.size()
    // samples lets the outline match the ring's vertex count, and any other count is refused
    // below.
    Circle circle(Vector2i{radius, radius}, Vector2i{0, 0}, center, Vector2d{0.0, 0.0}, 0.0, 0);
    circle.set_min_evals(static_cast<int32_t>(ring.size()));
    const std::vector<Vector2i> sampled = circle.outline().vertices;
    const std::size_t n = ring.size();
    if (sampled.size() != n) return false;
    // start equals n when the ring's first vertex is not in the outline. With n = 4 and start = 1,
    // forward compares outline indices 1, 2, 3, 0 with ring 0..3, and backward compares 1, 0, 3,
    // 2.
    const auto start = std::find(sampled.begin(), sampled.end(), ring[0]) - sampled.begin();
    if (start == static_cast<std::ptrdiff_t>(n)) return false;
    bool forward = true, backward = true;
    for (std::size_t i = 0; i < n; ++i) {
        forward = forward && sampled[(start + i) % n] == ring[i];
        backward = backward && sampled[(start + n - i) % n] == ring[i];
    }
    return forward || backward;
}

bool fits(const Vector2i& center, int64_t radius) {
    // The bounds are checked in 128 bits so the sums themselves cannot overflow; -limit - 1 is the
    // int64 minimum.
    const __int128 limit = std::numeric_limits<int64_t>::max();
    for (int axis = 0; axis < 2; ++axis)
        if (__int128(center[axis]) + radius > limit || __int128(center[axis]) - radius < -limit - 1)
            return false;
    return true;
}

// The nearest multiple of the grid, halves toward +infinity.
int64_t to_grid(int64_t value, int64_t grid) {
    // A grid of 0 or 1 leaves the value unchanged.
    if (grid <= 1) return value;
    int64_t q = value / grid;
    int64_t rest = value % grid;
    // C++ division truncates toward zero. A negative remainder is moved into [0, grid) by taking
    // one from the quotient. For -150 on grid 100, q becomes -2 with rest 50, and the half then
    // rounds up to -100.
    if (rest < 0) {
        rest += grid;
        --q;
    }
    q += 2 * rest >= grid;
    return q * grid;
}

// Recognition through the steps in extended precision and the circle's own outline: as fitted,
// else with centre and radius rounded to the grid.
bool reference_recognise(const std::vector<Vector2i>& ring, Vector2i& center, int64_t& radius) {
    // reference_fit fills radius and center even when the outline check below fails, so the grid
    // retry rounds the fitted values.
    if (!test_support::reference_fit(ring, radius, center)) return false;
    if (radius > 0 && fits(center, radius) && reference_outline(ring, center, radius)) return true;
    const int64_t grid = current_grid();
    // The retry needs a real grid. It also needs coordinates and radius within 2^62, which leaves
    // room for rounding up by one grid step without overflow.
    if (grid <= 1 || std::abs(center[0]) > (int64_t(1) << 62) ||
        std::abs(center[1]) > (int64_t(1) << 62) || radius > (int64_t(1) << 62))
        return false;
    const Vector2i on_grid{to_grid(center[0], grid), to_grid(center[1], grid)};
    const int64_t grid_radius = to_grid(radius, grid);
    // If rounding changes nothing, the same circle has already failed above, so it is refused
    // without a second comparison.
    if ((on_grid == center && grid_radius == radius) || grid_radius <= 0 ||
        !fits(on_grid, grid_radius) || !reference_outline(ring, on_grid, grid_radius))
        return false;
    center = on_grid;
    radius = grid_radius;
    return true;
}

TEST_F(CircleRecognizerTest, AnswersAsTheFullStepsForTranslatedCopies) {
    // Shapes of every kind (outlines of circles on and off the grid, rings computed in double as
    // other tools write them, outlines with a vertex moved by a grid step or started elsewhere
    // or reversed, noisy rings), each recognised at several places, near and far, by one
    // recognizer that keeps recent shapes: every answer, centre and radius is the reference's.
    std::mt19937_64 random(29);
    auto uniform = [&](int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    };
    int accepted = 0, refused = 0;
    // Grid 1 disables snapping and the grid retry; 2 and 3 give odd rounding cases.
    for (int64_t grid : {100, 1, 50, 3, 2}) {
        config.grid = grid;
        // One recognizer serves all trials on a grid, so shapes it has kept from earlier trials
        // take part in later answers.
        CircleRecognizer recognizer;
        for (int trial = 0; trial < 1500; ++trial) {
            const int kind = trial % 6;
            // The radius is a * 10^e / 3 with a in 2..9 and e in 2..6. For example a = 2, e = 2
            // gives 66, and a = 9, e = 6 gives 3000000.
            const int64_t radius =
                uniform(2, 9) * int64_t(std::pow(10.0, double(uniform(2, 6)))) / 3;
            const Vector2i center{uniform(-5000, 5000), uniform(-5000, 5000)};
            std::vector<Vector2i> ring;
            // Kind 1 builds a ring in double from 5 to 90 vertices, with a start phase of 0, 0.25,
            // 0.5 or 0.75 radians.
            if (kind == 1) {
                const int count = static_cast<int>(uniform(5, 90));
                const double phase = uniform(0, 3) * 0.25;
                for (int k = 0; k < count; ++k) {
                    const double a = phase + 2 * 3.141592653589793 * k / count;
                    ring.push_back({std::llround(center[0] + radius * std::cos(a)),
                                    std::llround(center[1] + radius * std::sin(a))});
                }
            } else {
                // Every other kind starts from the circle's own outline, with a requested minimum
                // sample count of 0 to 60.
                Circle circle(Vector2i{radius, radius}, Vector2i{0, 0}, center, Vector2d{0, 0}, 0,
                              static_cast<int32_t>(uniform(0, 60)));
                ring = circle.outline().vertices;
            }
            // Kind 2 moves one vertex by one grid step in x, kind 3 starts the ring elsewhere,
            // kind 4 reverses it, and kind 5 adds noise of up to 200 on each axis.
            if (kind == 2 && !ring.empty()) ring[uniform(0, ring.size() - 1)][0] += grid;
            if (kind == 3)
                std::rotate(ring.begin(), ring.begin() + uniform(0, ring.size() - 1), ring.end());
            if (kind == 4) std::reverse(ring.begin(), ring.end());
            if (kind == 5)
                for (Vector2i& p : ring) p += Vector2i(uniform(-200, 200), uniform(-200, 200));
            // Every ring is snapped and loses repeated vertices before use, and a ring left empty
            // is skipped.
            for (Vector2i& p : ring) p = snap_point(p, grid);
            remove_repeated_vertices(ring);
            if (ring.empty()) continue;
            for (int place = 0; place < 4; ++place) {
                // Place 0 keeps the ring where it is, and places 1 and 2 move it by up to 1e9.
                // Place 3 moves it by 2^35 to 2^58, negative on even trials.
                int64_t far = place == 0 ? 0 : uniform(-1000000000, 1000000000);
                if (place == 3) far = (int64_t(1) << uniform(35, 58)) * (trial % 2 ? 1 : -1);
                // Shifts are truncated to grid multiples so the moved ring stays on the grid, and
                // y moves a third as far the other way. For far = 1000 on grid 100, the shift is
                // (1000, -300).
                const Vector2i shift{far / grid * grid, -far / 3 / grid * grid};
                std::vector<Vector2i> moved = ring;
                for (Vector2i& p : moved) p += shift;
                Vector2i found_center{0, 0}, expected_center{0, 0};
                int64_t found_radius = 0, expected_radius = 0;
                const bool found = recognizer.recognise(moved, found_center, found_radius);
                const bool expected = reference_recognise(moved, expected_center, expected_radius);
                ASSERT_EQ(found, expected) << "grid " << grid << ", trial " << trial << ", place "
                                           << place;
                if (expected) {
                    ASSERT_EQ(found_center, expected_center) << "trial " << trial;
                    ASSERT_EQ(found_radius, expected_radius) << "trial " << trial;
                }
                (expected ? accepted : refused) += 1;
            }
        }
    }
    // Both outcomes must occur often, so that agreement on a single answer cannot pass the test.
    EXPECT_GT(accepted, 5000);
    EXPECT_GT(refused, 5000);
}

TEST_F(CircleRecognizerTest, OutlineComparisonMatchesTheCircleOutline) {
    // Rings against circles that give them, give them from another vertex or backwards, give
    // one vertex elsewhere, or need more vertices than the ring has.
    config.grid = 100;
    const Vector2i center{123400, -98700};
    const int64_t radius = 90000;
    // A circle that asks for 32 samples, which gives exactly 32 vertices on grid 100.
    Circle circle(Vector2i{radius, radius}, Vector2i{0, 0}, center, Vector2d{0, 0}, 0, 32);
    const std::vector<Vector2i> outline = circle.outline().vertices;
    ASSERT_EQ(outline.size(), 32u);
    std::vector<Vector2i> turned = outline;
    std::rotate(turned.begin(), turned.begin() + 7, turned.end());
    std::vector<Vector2i> backwards = turned;
    std::reverse(backwards.begin(), backwards.end());
    std::vector<Vector2i> bent = outline;
    // One vertex moved by a single grid step.
    bent[9][1] += 100;
    std::vector<Vector2i> sparse;
    // Every fourth vertex, 8 of the 32, is fewer than the circle needs.
    for (std::size_t i = 0; i < outline.size(); i += 4) sparse.push_back(outline[i]);
    const std::vector<std::pair<std::vector<Vector2i>, bool>> cases = {
        {outline, true}, {turned, true}, {backwards, true}, {bent, false}, {sparse, false}};
    for (const auto& [ring, expected] : cases) {
        EXPECT_EQ(circle_outline_is_ring(ring, center, radius), expected);
        EXPECT_EQ(reference_outline(ring, center, radius), expected);
    }
    // Moving the centre or the radius by one grid step breaks the match.
    EXPECT_FALSE(circle_outline_is_ring(outline, center + Vector2i(100, 0), radius));
    EXPECT_FALSE(circle_outline_is_ring(outline, center, radius + 100));
}

}  // namespace
}  // namespace ostra::layout
