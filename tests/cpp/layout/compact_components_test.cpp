/*
 * Tests compaction with true as the builder's fourth constructor argument. Shapes repeated on a
 * lattice within a cell move into a shared compact component named from a hash of its content, and
 * the owner gets one repeated reference to it. Placements of a child on a lattice likewise become
 * one repeated reference. CompactFixture runs each test at grid 1 and offers helpers for boxes,
 * circles and references. The free helpers build point grids, pick out compact components by name
 * prefix, and check a reference's placement.
 */
#include "layout/compact_components.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/config_data.hpp"
#include "geometry/circle.hpp"
#include "geometry/rectangle.hpp"
#include "layout/compact_builder.hpp"
#include "layout/lattice_recovery.hpp"

namespace {

using ostra::ErrorHandler;
using ostra::Layer;
using ostra::Vector2i;
using ostra::layout::CompactOstraBuilder;
using ostra::layout::ComponentMap;
using ostra::layout::ExactRational;
using ostra::layout::Lattice;
using ostra::layout::LatticeShape;
using ostra::layout::LayoutPoint;
using ostra::layout::ReferenceEvent;
using ostra::layout::ShapeEntry;
using ostra::layout::ShapeGroups;

// Grid 1 so that small test coordinates are not snapped; restored afterwards.
struct GridOne {
    // The old grid is saved before the constructor sets grid 1, and the destructor puts it back.
    int64_t saved = ostra::config.grid;
    GridOne() { ostra::config.grid = 1; }
    ~GridOne() { ostra::config.grid = saved; }
};

struct CompactFixture {
    // Declared first, so grid 1 is in force before the builder is built and restored only after it
    // is destroyed.
    GridOne grid;
    ErrorHandler error;
    std::unordered_set<Layer> layers;
    std::vector<std::string> cell_names;
    CompactOstraBuilder builder{nullptr, &layers, &cell_names, true, &error, ""};

    CompactFixture() { builder.set_units(ExactRational{1, 1}); }

    // An axis-aligned square of the given side with its lower left corner at (x, y).
    void square(uint64_t cell, int64_t x, int64_t y, int64_t side = 4, Layer layer = {1, 0}) {
        std::vector<LayoutPoint> points{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
        // Passed as a box, so it can become a Rectangle.
        ASSERT_TRUE(builder.polygon(cell, true, layer, points, {}, nullptr, 0));
    }
    void squares(uint64_t cell, const std::vector<LayoutPoint>& corners, int64_t side = 4) {
        for (const LayoutPoint& corner : corners) square(cell, corner[0], corner[1], side);
    }
    void circle(uint64_t cell, int64_t x, int64_t y, uint64_t radius = 3) {
        // Circles go to layer 2/0, apart from the squares on 1/0.
        ASSERT_TRUE(builder.circle(cell, {2, 0}, x, y, radius, {}, nullptr, 0));
    }
    void place(uint64_t cell, const std::string& target, LayoutPoint origin) {
        ReferenceEvent event;
        event.cell = cell;
        event.target = target;
        event.origin = origin;
        ASSERT_TRUE(builder.reference(event));
    }
};

// Row by row with x varying fastest: grid_of({0, 0}, 2, 1, {10, 0}) gives (0, 0) and (10, 0).
std::vector<LayoutPoint> grid_of(LayoutPoint origin, int columns, int rows, LayoutPoint spacing) {
    std::vector<LayoutPoint> points;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
            points.push_back({origin[0] + i * spacing[0], origin[1] + j * spacing[1]});
    return points;
}

std::vector<std::shared_ptr<ostra::Component>> compact_components_of(const ComponentMap& map) {
    std::vector<std::shared_ptr<ostra::Component>> found;
    for (const auto& [name, component] : map)
        if (name.rfind(ostra::layout::compact_component_prefix, 0) == 0) found.push_back(component);
    return found;
}

// Besides origin and repetition, requires an unrotated, unscaled, unreflected placement.
void expect_repetition(const ostra::Reference& reference, Vector2i origin, uint32_t columns,
                       uint32_t rows, Vector2i spacing) {
    EXPECT_EQ(reference.origin, origin);
    EXPECT_EQ(reference.repetition.columns, columns);
    EXPECT_EQ(reference.repetition.rows, rows);
    EXPECT_EQ(reference.repetition.spacing, spacing);
    EXPECT_EQ(reference.rotation, 0.0);
    EXPECT_EQ(reference.scaling, 1.0);
    EXPECT_FALSE(reference.x_reflection);
}

TEST(CompactComponents, FourByOneLatticeBecomesOneReferenceToOneCopy) {
    CompactFixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    // Four squares spaced 10 leave one Rectangle centred at (2, 2) in the compact component. The
    // owner keeps no shapes of its own, only a 4 x 1 reference at (0, 0).
    f.squares(cell, grid_of({0, 0}, 4, 1, {10, 0}));
    auto result = f.builder.finish_spilled_compaction();
    ASSERT_EQ(f.error.level, 0) << f.error.message;
    auto compact = compact_components_of(result);
    ASSERT_EQ(result.size(), 2u);
    ASSERT_EQ(compact.size(), 1u);
    const auto& copies = compact[0]->structures.at(Layer{1, 0});
    ASSERT_EQ(copies.size(), 1u);
    auto* rectangle = dynamic_cast<ostra::Rectangle*>(copies[0].get());
    ASSERT_NE(rectangle, nullptr);
    EXPECT_EQ(rectangle->center, (Vector2i{2, 2}));
    EXPECT_TRUE(compact[0]->references.empty());
    const ostra::Component& owner = *result.at("A");
    EXPECT_TRUE(owner.structures.empty());
    ASSERT_EQ(owner.references.size(), 1u);
    EXPECT_EQ(owner.references[0]->component, compact[0]);
    expect_repetition(*owner.references[0], {0, 0}, 4, 1, {10, 0});
    EXPECT_TRUE(f.builder.warnings().empty());
}

TEST(CompactComponents, LatticesOfOneShapeShareOneComposite) {
    CompactFixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    f.squares(cell, grid_of({0, 50}, 2, 2, {10, 10}));
    // The circles share the squares' 2 x 2 lattice with spacing 10, so both go into one composite
    // placed at (0, 0).
    for (const LayoutPoint& p : grid_of({30, 0}, 2, 2, {10, 10})) f.circle(cell, p[0], p[1]);
    auto result = f.builder.finish_spilled_compaction();
    auto compact = compact_components_of(result);
    ASSERT_EQ(compact.size(), 1u);
    const auto& boxes = compact[0]->structures.at(Layer{1, 0});
    const auto& circles = compact[0]->structures.at(Layer{2, 0});
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(circles.size(), 1u);
    EXPECT_EQ(dynamic_cast<ostra::Rectangle&>(*boxes[0]).center, (Vector2i{2, 52}));
    auto& circle = dynamic_cast<ostra::Circle&>(*circles[0]);
    EXPECT_EQ(circle.center, (Vector2i{30, 0}));
    EXPECT_EQ(circle.radius, (Vector2i{3, 3}));
    const auto& references = result.at("A")->references;
    ASSERT_EQ(references.size(), 1u);
    expect_repetition(*references[0], {0, 0}, 2, 2, {10, 10});
}

TEST(CompactComponents, ShapesAreEmittedInOrder) {
    CompactFixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    // The wider spacing is found first; its shape still comes second.
    f.squares(cell, grid_of({0, 100}, 4, 1, {20, 0}), 6);
    // Squares with different spacings do not share a composite, so this gives two.
    f.squares(cell, grid_of({0, 0}, 4, 1, {10, 0}));
    auto result = f.builder.finish_spilled_compaction();
    EXPECT_EQ(compact_components_of(result).size(), 2u);
    const auto& references = result.at("A")->references;
    ASSERT_EQ(references.size(), 2u);
    expect_repetition(*references[0], {0, 0}, 4, 1, {10, 0});
    expect_repetition(*references[1], {0, 100}, 4, 1, {20, 0});
    EXPECT_NE(references[0]->component, references[1]->component);
}

TEST(CompactComponents, EqualCompositesAreReusedAcrossCellsAndOrders) {
    CompactFixture f;
    const uint64_t a = f.builder.begin_cell("A");
    const uint64_t b = f.builder.begin_cell("B");
    f.squares(a, grid_of({0, 50}, 2, 2, {10, 10}));
    for (const LayoutPoint& p : grid_of({30, 0}, 2, 2, {10, 10})) f.circle(a, p[0], p[1]);
    // The same composite elsewhere, its groups made in the other order.
    for (const LayoutPoint& p : grid_of({1030, 500}, 2, 2, {10, 10})) f.circle(b, p[0], p[1]);
    // B's first circle is at (1030, 500) and its first square at (1000, 550). Placed at (1000,
    // 500), the composite has the same content as A's at (0, 0), so it is reused.
    f.squares(b, grid_of({1000, 550}, 2, 2, {10, 10}));
    auto result = f.builder.finish_spilled_compaction();
    auto compact = compact_components_of(result);
    ASSERT_EQ(compact.size(), 1u);
    EXPECT_EQ(result.size(), 3u);
    ASSERT_EQ(result.at("A")->references.size(), 1u);
    ASSERT_EQ(result.at("B")->references.size(), 1u);
    EXPECT_EQ(result.at("B")->references[0]->component, compact[0]);
    expect_repetition(*result.at("B")->references[0], {1000, 500}, 2, 2, {10, 10});
    EXPECT_EQ(compact[0]->structures.at(Layer{1, 0}).size(), 1u);
}

TEST(CompactComponents, NameClashWithACellTakesTheFirstFreeSuffix) {
    std::string base;
    {
        CompactFixture f;
        f.squares(f.builder.begin_cell("A"), grid_of({0, 0}, 4, 1, {10, 0}));
        base = compact_components_of(f.builder.finish_spilled_compaction())[0]->name;
    }
    // The name is the prefix followed by 16 lowercase hex digits; 18 is the prefix's length.
    ASSERT_EQ(base.size(), std::string("_VELTRANE_COMPACT_").size() + 16);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef", 18), std::string::npos);

    CompactFixture f;
    // A cell already named with the base name forces the composite to take _1, and that cell stays
    // empty.
    f.builder.begin_cell(base);
    const uint64_t cell = f.builder.begin_cell("A");
    f.squares(cell, grid_of({0, 0}, 4, 1, {10, 0}));
    auto result = f.builder.finish_spilled_compaction();
    EXPECT_EQ(result.size(), 3u);
    EXPECT_TRUE(result.at(base)->structures.empty());
    ASSERT_TRUE(result.count(base + "_1"));
    EXPECT_EQ(result.at("A")->references[0]->component, result.at(base + "_1"));
}

TEST(CompactComponents, FNV1aNamesTheContent) {
    // Pins the hash of the empty string and of one letter, so any change to the naming shows here.
    EXPECT_EQ(ostra::layout::compact_component_base_name(""),
              "_VELTRANE_COMPACT_cbf29ce484222325");
    EXPECT_EQ(ostra::layout::compact_component_base_name("a"),
              "_VELTRANE_COMPACT_af63dc4c8601ec8c");
}

TEST(CompactComponents, TheLatticeThatFillsTheCollectionFlushesIt) {
    CompactFixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    f.square(cell, 0, 0);
    ShapeGroups shapes;
    // limit - 1 lattices are only collected, and the owner gains no reference. The lattice that
    // reaches the limit flushes all of them into one composite holding limit rectangles, then
    // empties the collection.
    const uint64_t limit = ostra::layout::shape_flush_count;
    for (uint64_t i = 0; i + 1 < limit; ++i)
        ASSERT_TRUE(f.builder.add_geometry_lattice(
            cell, 0, Lattice{{int64_t(i) * 1000, 0}, 4, 1, {10, 0}}, shapes));
    EXPECT_EQ(shapes.lattice_count, limit - 1);
    EXPECT_TRUE(f.builder.cell_records()[cell].component->references.empty());
    ASSERT_TRUE(f.builder.add_geometry_lattice(
        cell, 0, Lattice{{int64_t(limit) * 1000, 0}, 4, 1, {10, 0}}, shapes));
    EXPECT_EQ(shapes.lattice_count, 0u);
    EXPECT_TRUE(shapes.shapes.empty());
    const auto& references = f.builder.cell_records()[cell].component->references;
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(references[0]->component->structures.at(Layer{1, 0}).size(), limit);

    ASSERT_TRUE(f.builder.add_geometry_lattice(cell, 0, Lattice{{0, 500}, 4, 1, {10, 0}}, shapes));
    // An explicit flush emits what has collected since, as a second composite with one rectangle.
    ASSERT_TRUE(f.builder.flush_shape_groups(cell, shapes));
    ASSERT_EQ(references.size(), 2u);
    EXPECT_EQ(references[1]->component->structures.at(Layer{1, 0}).size(), 1u);
    EXPECT_EQ(f.builder.compact_component_records().size(), 2u);
}

TEST(CompactComponents, OffsetsBeyondTheRangeSplitTheComposite) {
    CompactFixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    f.square(cell, 0, 0);
    const int64_t low = std::numeric_limits<int64_t>::min() / 2 - 10;
    const int64_t high = std::numeric_limits<int64_t>::max() / 2 + 10;
    // The two offsets lie more than the int64 range apart, so they cannot share one composite.
    // Each gets its own reference, low before high.
    ASSERT_TRUE(f.builder.emit_compact_components(cell, LatticeShape{4, 1, 10, 0},
                                                  {{0, high, 0}, {0, low, 0}}));
    const auto& references = f.builder.cell_records()[cell].component->references;
    ASSERT_EQ(references.size(), 2u);
    EXPECT_EQ(references[0]->origin, (Vector2i{low, 0}));
    EXPECT_EQ(references[1]->origin, (Vector2i{high, 0}));
    // Each alone has the same content, so both place one component.
    EXPECT_EQ(references[0]->component, references[1]->component);
}

TEST(CompactComponents, ReferenceGroupsAreNoAreaGroups) {
    CompactFixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    f.builder.begin_cell("B");
    f.square(cell, 0, 0);
    f.place(cell, "B", {0, 0});
    // The square forms a geometry group and the placement of B forms group 1. Emitting group 1
    // fails and adds neither references nor composites.
    ASSERT_EQ(f.builder.group_records().size(), 2u);
    EXPECT_FALSE(f.builder.group_records()[1].is_geometry());
    EXPECT_FALSE(f.builder.emit_compact_components(cell, LatticeShape{4, 1, 10, 0},
                                                   {{0, 0, 0}, {1, 50, 0}}));
    EXPECT_EQ(f.error.message, "invalid compact area group");
    EXPECT_TRUE(f.builder.cell_records()[cell].component->references.empty());
    EXPECT_TRUE(f.builder.compact_component_records().empty());
}

TEST(CompactGroups, FewInstancesArePlacedOneByOne) {
    CompactFixture f;
    const uint64_t top = f.builder.begin_cell("TOP");
    f.builder.begin_cell("CHILD");
    // Three squares and three placements in a row are not compacted: the squares stay in TOP and
    // each placement stays a single reference.
    f.squares(top, grid_of({0, 0}, 3, 1, {10, 0}));
    for (const LayoutPoint& p : grid_of({0, 100}, 3, 1, {10, 0})) f.place(top, "CHILD", p);
    auto result = f.builder.finish_spilled_compaction();
    EXPECT_EQ(result.size(), 2u);
    const ostra::Component& owner = *result.at("TOP");
    EXPECT_EQ(owner.structures.at(Layer{1, 0}).size(), 3u);
    ASSERT_EQ(owner.references.size(), 3u);
    for (const auto& reference : owner.references) {
        EXPECT_EQ(reference->component, result.at("CHILD"));
        EXPECT_EQ(reference->repetition.columns, 1u);
    }
}

TEST(CompactGroups, PlacementsInALatticeBecomeOneRepeatedReference) {
    CompactFixture f;
    // Units of 100 scale origins and spacing alike: (5, 7) becomes (500, 700) and the step 3
    // becomes 300. The lone (50, 50) stays separate.
    f.builder.set_units(ExactRational{100, 1});
    const uint64_t top = f.builder.begin_cell("TOP");
    f.builder.begin_cell("CHILD");
    for (const LayoutPoint& p : grid_of({5, 7}, 4, 1, {3, 0})) f.place(top, "CHILD", p);
    f.place(top, "CHILD", {50, 50});
    auto result = f.builder.finish_spilled_compaction();
    const auto& references = result.at("TOP")->references;
    ASSERT_EQ(references.size(), 2u);
    expect_repetition(*references[0], {500, 700}, 4, 1, {300, 0});
    EXPECT_EQ(references[0]->component, result.at("CHILD"));
    EXPECT_EQ(references[1]->origin, (Vector2i{5000, 5000}));
    EXPECT_EQ(references[1]->repetition.columns, 1u);
}

TEST(CompactGroups, TranslatedAndReorderedRingsShareAGroup) {
    CompactFixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    std::vector<LayoutPoint> triangle{{0, 0}, {10, 0}, {0, 7}};
    // The triangle shifted by (100, 50), listed in reverse from another vertex, still joins the
    // first group. The same ring on layer 3/0 makes a group of its own.
    std::vector<LayoutPoint> moved{{100, 57}, {110, 50}, {100, 50}};
    std::vector<LayoutPoint> other_layer = triangle;
    ASSERT_TRUE(f.builder.polygon(cell, false, {1, 0}, triangle, {}, nullptr, 0));
    ASSERT_TRUE(f.builder.polygon(cell, false, {1, 0}, moved, {}, nullptr, 0));
    ASSERT_TRUE(f.builder.polygon(cell, false, {3, 0}, other_layer, {}, nullptr, 0));
    ASSERT_EQ(f.builder.group_records().size(), 2u);
    EXPECT_EQ(f.builder.group_records()[0].origins,
              (std::vector<LayoutPoint>{{0, 0}, {100, 50}}));
    EXPECT_EQ(f.builder.group_counts(), (std::vector<uint64_t>{2, 1}));
}

TEST(CompactGroups, RequestedCellsReachThroughGroupedPlacements) {
    CompactFixture f;
    // Only TOP is requested. CHILD is reached through the grouped placement, OTHER is dropped, and
    // OTHER's lattice makes no composite.
    f.cell_names = {"TOP"};
    const uint64_t top = f.builder.begin_cell("TOP");
    const uint64_t child = f.builder.begin_cell("CHILD");
    const uint64_t other = f.builder.begin_cell("OTHER");
    f.place(top, "CHILD", {0, 0});
    f.squares(child, grid_of({0, 0}, 4, 1, {10, 0}));
    f.squares(other, grid_of({0, 0}, 4, 1, {20, 0}));
    auto result = f.builder.finish_spilled_compaction();
    ASSERT_EQ(result.size(), 3u);
    EXPECT_TRUE(result.count("CHILD"));
    EXPECT_FALSE(result.count("OTHER"));
    EXPECT_EQ(compact_components_of(result).size(), 1u);
}

TEST(CompactGroups, CyclesThroughGroupedPlacementsFailTheLoad) {
    CompactFixture f;
    const uint64_t a = f.builder.begin_cell("A");
    const uint64_t b = f.builder.begin_cell("B");
    f.place(a, "B", {0, 0});
    f.place(b, "A", {0, 0});
    EXPECT_TRUE(f.builder.finish());
    EXPECT_TRUE(f.builder.finish_spilled_compaction().empty());
    EXPECT_EQ(f.error.message, "reference cycle detected");
}

TEST(CompactGroups, RenamedTargetsMergeTheirGroups) {
    CompactFixture f;
    const uint64_t top = f.builder.begin_cell("TOP");
    f.builder.begin_cell("T1");
    for (const LayoutPoint& p : grid_of({0, 0}, 2, 1, {10, 0})) f.place(top, "T1", p);
    for (const LayoutPoint& p : grid_of({20, 0}, 2, 1, {10, 0})) f.place(top, "T2", p);
    // Both targets become T, so TOP's two groups merge into group 0 with four placements, and
    // group 1 is left with none. The four then form one 4 x 1 reference to T.
    f.builder.rename_cells({{"T1", "T"}, {"T2", "T"}});
    EXPECT_EQ(f.builder.cell_records()[top].group_list, (std::vector<uint64_t>{0}));
    EXPECT_EQ(f.builder.group_counts(), (std::vector<uint64_t>{4, 0}));
    auto result = f.builder.finish_spilled_compaction();
    const auto& references = result.at("TOP")->references;
    ASSERT_EQ(references.size(), 1u);
    expect_repetition(*references[0], {0, 0}, 4, 1, {10, 0});
    EXPECT_EQ(references[0]->component, result.at("T"));
}

}  // namespace
