/*
 * Tests how Component walks its reference hierarchy: dependency sets, cycle refusal and detection,
 * bounds of rotated and repeated references, and convex hulls. The fixtures come from
 * box_component and place. bounds_of runs Component::bounds with fresh memos and checks that no
 * error was raised. Chains of 100000 and 1000000 levels check that walking, copying and releasing
 * deep hierarchies complete. A 10000 × 10000 array checks the bounds of a huge repetition.
 */
#include <gtest/gtest.h>

#include "component/component.hpp"
#include "core/structure.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "technology/technology.hpp"

namespace ostra {
namespace {

std::shared_ptr<Component> box_component(const std::string& name, Box box, Layer layer = {1, 0}) {
    auto c = make_component(name, std::make_shared<Technology>());
    c->structures[layer].push_back(std::make_shared<Rectangle>(box, 0.0));
    return c;
}

std::shared_ptr<Reference> place(std::shared_ptr<Component> c, Vector2i origin, double rotation = 0,
                                 Repetition repetition = {}) {
    auto r = make_reference(std::move(c));
    r->origin = origin;
    r->rotation = rotation;
    r->repetition = repetition;
    return r;
}

// Fresh memos on each call mean that no cached results are shared between queries. By default,
// ports are excluded and labels are included.
Box bounds_of(const Component& c, bool ports = false, bool labels = true) {
    BoundsMemo bm;
    HullMemo hm;
    ErrorHandler error;
    Box b = c.bounds(ports, labels, nullptr, bm, hm, error);
    EXPECT_EQ(error.level, 0) << error.message;
    return b;
}

TEST(ComponentTest, DependenciesListEachReachableComponentOnce) {
    // D is reached both directly and through both placements of B, yet it appears once. A is not
    // in its own set because nothing leads back to it.
    auto d = box_component("D", {{0, 0}, {1, 1}});
    auto b = make_component("B", nullptr);
    b->references.push_back(place(d, {0, 0}));
    auto a = make_component("A", nullptr);
    a->references.push_back(place(b, {0, 0}));
    a->references.push_back(place(b, {5, 0}));
    a->references.push_back(place(d, {9, 0}));
    DependencySet deps = a->dependencies();
    EXPECT_EQ(deps.size(), 2u);
    EXPECT_TRUE(deps.count(b.get()) && deps.count(d.get()));
    EXPECT_TRUE(make_component("E", nullptr)->dependencies().empty());
}

TEST(ComponentTest, CycleIsRefusedWhenAddedAndFoundWhenMadeByAssignment) {
    auto a = make_component("A", nullptr);
    auto b = make_component("B", nullptr);
    auto d = make_component("D", nullptr);
    ErrorHandler error;
    // add_reference checks for cycles. A→B and B→D are accepted, while D→A would close A→B→D→A and
    // is refused with level 2.
    EXPECT_TRUE(a->add_reference(place(b, {0, 0}), error));
    EXPECT_TRUE(b->add_reference(place(d, {0, 0}), error));
    EXPECT_FALSE(d->add_reference(place(a, {0, 0}), error));
    EXPECT_EQ(error.level, 2);
    ErrorHandler self_error;
    // Placing A inside itself is refused in the same way, and after both refusals no cycle exists.
    EXPECT_FALSE(a->add_reference(place(a, {0, 0}), self_error));
    EXPECT_EQ(a->detect_dependency_cycle(), nullptr);

    // A reassignment is not checked: D now places B, and the walks report the cycle.
    auto back = place(d, {0, 0});
    // Pushing straight into references and then pointing the new entry at B skips the check,
    // creating the loop B→D→B, which is reachable from A.
    d->references.push_back(place(d, {0, 0}));
    d->references.back()->component = b;
    EXPECT_EQ(a->detect_dependency_cycle(), b);
    d->structures[{1, 0}].push_back(std::make_shared<Rectangle>(Box{{0, 0}, {1, 1}}, 0.0));
    BoundsMemo bm;
    HullMemo hm;
    ErrorHandler walk_error;
    // Bounds and structure collection both report the loop as a level-2 error. is_empty, copy and
    // equals still complete.
    a->bounds(false, true, nullptr, bm, hm, walk_error);
    EXPECT_EQ(walk_error.level, 2);
    EXPECT_EQ(walk_error.message, "Reference cycle found in component 'B'.");
    ErrorHandler collect_error;
    StructureMap out;
    a->get_structures(out, -1, {}, collect_error);
    EXPECT_EQ(collect_error.level, 2);
    EXPECT_FALSE(a->is_empty(false));
    DeepCopyMemo memo;
    auto copy = a->copy(true, false, memo);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->equals(*a));
}

TEST(ComponentTest, CycleThroughStartIsFoundFirst) {
    auto a = make_component("A", nullptr);
    auto b = make_component("B", nullptr);
    a->references.push_back(place(b, {0, 0}));
    b->references.push_back(place(a, {0, 0}));
    // This time the loop runs through A itself, so A is returned and also counted among its own
    // dependencies, giving a total of two.
    EXPECT_EQ(a->detect_dependency_cycle(), a);
    EXPECT_EQ(a->dependencies().size(), 2u);
}

TEST(ComponentTest, BoundsOfRotatedAndRepeatedReferences) {
    auto unit = box_component("U", {{0, 0}, {2, 2}});
    struct Case {
        double rotation;
        Repetition repetition;
        int64_t index;
        Box expected;
    };
    // The unit is a 2 × 2 square placed at (100, 100). Three columns 10 apart and two rows 5 apart
    // span x 100..122 and y 100..107. Index 4 with three columns is row 1, column 1, at offset
    // (10, 5). Rotation turns the unit about its origin before translation, so at 90 degrees it
    // covers 98..100 × 100..102. The spacing is not rotated: the second 90-degree column sits 10
    // further along x, and the 180-degree rows step 4 in y up to 108.
    const Case cases[] = {
        {0, {3, 2, {10, 5}}, -1, {{100, 100}, {122, 107}}},
        {0, {3, 2, {10, 5}}, 4, {{110, 105}, {112, 107}}},
        {90, {1, 1, {0, 0}}, -1, {{98, 100}, {100, 102}}},
        {90, {2, 1, {10, 0}}, -1, {{98, 100}, {110, 102}}},
        {180, {1, 3, {0, 4}}, -1, {{98, 98}, {100, 108}}},
    };
    for (const Case& c : cases) {
        auto top = make_component("T", nullptr);
        auto r = place(unit, {100, 100}, c.rotation, c.repetition);
        top->references.push_back(r);
        BoundsMemo bm;
        HullMemo hm;
        ErrorHandler error;
        // Index -1 bounds every instance, while a non-negative index bounds that single instance.
        // Only the whole-reference cases are also compared with the component's bounds.
        EXPECT_EQ(r->bounds(true, nullptr, c.index, bm, hm, error), c.expected)
            << c.rotation << " " << c.index;
        if (c.index < 0) {
            EXPECT_EQ(bounds_of(*top), c.expected);
        }
    }
}

TEST(ComponentTest, ReferenceAt45DegreesIsBoundedByItsHull) {
    auto unit = box_component("U", {{0, 0}, {100, 100}});
    auto top = make_component("T", nullptr);
    top->references.push_back(place(unit, {0, 0}, 45));
    // At 45 degrees, the corners of the 100 × 100 square land at x ±70.71 and y 141.42. The
    // expected box matches rounding each value to the nearest integer: −71, 71 and 141.
    Box b = bounds_of(*top);
    EXPECT_EQ(b.min.x(), -71);
    EXPECT_EQ(b.max.x(), 71);
    EXPECT_EQ(b.min.y(), 0);
    EXPECT_EQ(b.max.y(), 141);
}

TEST(ComponentTest, EmptyBoxContributesNothing) {
    auto unit = box_component("U", {{100, 100}, {102, 102}});
    auto top = make_component("T", nullptr);
    top->references.push_back(place(unit, {0, 0}));
    top->references.push_back(place(unit, {0, 0}, 0, {0, 3, {0, 0}}));
    top->references.push_back(place(make_component("E", nullptr), {0, 0}));
    auto labels_only = make_component("L", nullptr);
    labels_only->labels[{1, 0}].push_back(make_label("x"));
    top->references.push_back(place(labels_only, {-50, -50}));
    // Only the first reference adds a box. The zero-column repetition has no instances, E has no
    // contents, and L's label is ignored because labels are excluded, so the bounds stay at U's
    // 100..102 square.
    EXPECT_EQ(bounds_of(*top, false, false), (Box{{100, 100}, {102, 102}}));
    EXPECT_TRUE(bounds_of(*make_component("E", nullptr)).empty());
}

TEST(ComponentTest, DeepChainIsWalkedWithoutRecursion) {
    // Each parent shifts its child by 100 in x, so the leaf ends at x 10000000..10001000. The
    // dependencies are the 99999 lower parents plus the leaf.
    constexpr int depth = 100000;
    auto leaf = box_component("leaf", {{0, 0}, {1000, 1000}});
    std::shared_ptr<Component> current = leaf;
    for (int i = 0; i < depth; ++i) {
        auto parent = make_component("c" + std::to_string(i), nullptr);
        parent->references.push_back(place(current, {100, 0}));
        current = parent;
    }
    EXPECT_EQ(bounds_of(*current), (Box{{depth * 100, 0}, {depth * 100 + 1000, 1000}}));
    EXPECT_EQ(current->dependencies().size(), static_cast<std::size_t>(depth));
    EXPECT_EQ(current->detect_dependency_cycle(), nullptr);
    EXPECT_FALSE(current->is_empty(false));
    ErrorHandler error;
    std::vector<Polygon> polygons = current->get_polygons(false, {}, -1, {}, error);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons[0].bounds(), (Box{{depth * 100, 0}, {depth * 100 + 1000, 1000}}));
    DeepCopyMemo memo;
    auto copy = current->copy(true, false, memo);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->equals(*current));
    HullMemo hm;
    // The hull of the single translated rectangle consists of its four corners.
    EXPECT_EQ(current->convex_hull(true, nullptr, hm, error).size(), 4u);
    // Both chains are released without recursing through their destructors.
}

TEST(ComponentTest, DeepChainIsReleasedWithoutRecursion) {
    // Deep enough that a destructor recursing once per level would exhaust the stack.
    constexpr int depth = 1000000;
    std::shared_ptr<Component> current = box_component("leaf", {{0, 0}, {10, 10}});
    // The weak pointer watches the leaf, so its destruction can be checked after the top is reset.
    std::weak_ptr<Component> leaf = current;
    auto shared = box_component("shared", {{0, 0}, {10, 10}});
    for (int i = 0; i < depth; ++i) {
        auto parent = make_component("c", nullptr);
        // Moving current into the reference leaves each parent as the only owner of its child, so
        // resetting the top must release the whole chain.
        parent->references.push_back(place(std::move(current), {1, 0}));
        if (i == depth / 2) parent->references.push_back(place(shared, {0, 0}));
        current = std::move(parent);
    }
    current.reset();
    EXPECT_TRUE(leaf.expired());
    // A component still held elsewhere survives the release of its parents.
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_EQ(shared->structures.size(), 1u);
}

TEST(ComponentTest, HugeArrayIsBoundedFromItsCorners) {
    auto unit = box_component("U", {{0, 0}, {6, 6}});
    auto top = make_component("T", nullptr);
    top->references.push_back(place(unit, {0, 0}, 0, {10000, 10000, {10, 20}}));
    // The last of the 10000 × 10000 instances starts at (9999 × 10, 9999 × 20) = (99990, 199980).
    // Adding the 6 × 6 unit brings the box to (99996, 199986), and the hull still has four points.
    EXPECT_EQ(bounds_of(*top), (Box{{0, 0}, {99996, 199986}}));
    HullMemo hm;
    ErrorHandler error;
    EXPECT_EQ(top->convex_hull(true, nullptr, hm, error).size(), 4u);
}

}  // namespace
}  // namespace ostra
