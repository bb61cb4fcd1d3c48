/*
 * Tests CompactOstraBuilder with false as its fourth constructor argument, as layout readers drive
 * it. The tests cover unit scaling and its integer fast path, duplicate cell names, the choice
 * between rectangle, polygon and circle, repetition expansion and its errors, layer filtering,
 * path grids, labels, array references, missing targets, cycles, requested cells, long chains and
 * renaming. Fixture owns the error handler, layer set and requested names that the builder holds
 * pointers to. Tests change these members directly, and the builder reads them later, for example
 * at finish_spilled_compaction.
 */
#include "layout/compact_builder.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/config_data.hpp"
#include "geometry/circle.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "path/path.hpp"

namespace {

// "C" and the index (built by append: the concatenation operator trips a false -Wrestrict).
std::string chain_name(uint64_t index) { return std::string("C").append(std::to_string(index)); }

using ostra::ErrorHandler;
using ostra::Layer;
using ostra::layout::BigInt;
using ostra::layout::CompactOstraBuilder;
using ostra::layout::ExactRational;
using ostra::layout::LayoutPoint;
using ostra::layout::LayoutRepetition;
using ostra::layout::ReferenceEvent;

struct Fixture {
    ErrorHandler error;
    std::unordered_set<Layer> layers;
    std::vector<std::string> cell_names;
    // Declared after the three members it points to, so they are constructed before the builder
    // uses them.
    CompactOstraBuilder builder{nullptr, &layers, &cell_names, false, &error, ""};

    // Coordinates are multiplied by scale/1; the default of 1 leaves them as given.
    explicit Fixture(int64_t scale = 1) { builder.set_units(ExactRational{scale, 1}); }

    bool polygon(uint64_t cell, std::vector<LayoutPoint> points, bool is_box = false,
                 const LayoutRepetition& repetition = {}, Layer layer = {1, 0}) {
        // Every polygon here passes a null pointer and 0 for the last two arguments.
        return builder.polygon(cell, is_box, layer, points, repetition, nullptr, 0);
    }
    bool place(uint64_t cell, const std::string& target, LayoutPoint origin,
               LayoutRepetition repetition = {}, double rotation = 0.0,
               uint32_t source = ReferenceEvent::gdsii_sref) {
        ReferenceEvent event;
        event.cell = cell;
        event.target = target;
        event.origin = origin;
        event.repetition = std::move(repetition);
        event.rotation = rotation;
        event.source = source;
        return builder.reference(event);
    }
    const ostra::Component& component(uint64_t cell) {
        // cell is an index that begin_cell returned; the component lives in that cell's record.
        return *builder.cell_records()[cell].component;
    }
};

// The vectors span the whole array and the divisors split them into steps. For example, column
// vector (30, 0) with divisor 3 gives a column spacing of 10.
LayoutRepetition lattice(uint32_t columns, uint32_t rows, LayoutPoint column_vector,
                         LayoutPoint row_vector, uint32_t column_divisor = 1,
                         uint32_t row_divisor = 1, bool regular = true) {
    LayoutRepetition repetition;
    repetition.kind = LayoutRepetition::lattice;
    repetition.columns = columns;
    repetition.rows = rows;
    repetition.column_vector = column_vector;
    repetition.row_vector = row_vector;
    repetition.column_divisor = column_divisor;
    repetition.row_divisor = row_divisor;
    repetition.regular = regular;
    return repetition;
}

TEST(CompactOstraBuilder, UnitScaleChoosesTheIntegerFastPathOnlyWhereItIsExact) {
    struct Case {
        BigInt numerator, denominator;
        int64_t scale, bound;
    };
    const int64_t max = std::numeric_limits<int64_t>::max();
    // Each case gives units, the expected integer scale and its bound. An exact integer ratio like
    // 100/1 is usable for every value. For 301/3 the scale 100 is exact only up to 1. A scale of 0
    // with bound 0 marks no fast path, as for 1/3, zero and negative units.
    for (const Case& c : {Case{100, 1, 100, max}, Case{301, 3, 100, 1}, Case{201, 2, 101, 0},
                          Case{1, 3, 0, 0}, Case{0, 1, 0, 0}, Case{-5, 1, 0, 0}}) {
        Fixture f;
        EXPECT_TRUE(f.builder.set_units(ExactRational{c.numerator, c.denominator}));
        EXPECT_EQ(f.builder.fast_scale(), c.scale);
        EXPECT_EQ(f.builder.fast_scale_bound(), c.bound);
    }
    Fixture f;
    f.builder.set_units(ExactRational{301, 3});
    int64_t value = 0;
    // 2 lies beyond the bound of 1, so the exact ratio is used. 2 * 301 / 3 is 200.67 and comes
    // out as 201, where the fast scale would have given 200.
    ASSERT_TRUE(f.builder.scale_coordinate(2, "GDSII area coordinate", value));
    EXPECT_EQ(value, 201);
}

TEST(CompactOstraBuilder, ScaledCoordinateOutOfRangeFailsWithItsContext) {
    Fixture f(100);
    // max / 100 still scales into range, but one more overflows. The error message carries the
    // context string passed in.
    const int64_t largest = std::numeric_limits<int64_t>::max() / 100;
    int64_t value = 0;
    EXPECT_TRUE(f.builder.scale_coordinate(largest, "GDSII area coordinate", value));
    EXPECT_FALSE(f.builder.scale_coordinate(largest + 1, "GDSII area coordinate", value));
    EXPECT_EQ(f.error.message, "GDSII area coordinate: scaled value is outside the coordinate range");
}

TEST(CompactOstraBuilder, RepeatedCellNamesGetDuplicateSuffixes) {
    Fixture f;
    // A cell whose own name looks like a suffixed duplicate keeps it, so the second "A" skips
    // _DUPLICATE_1 and takes _DUPLICATE_2. Empty names get suffixes the same way.
    EXPECT_EQ(f.builder.begin_cell("A_DUPLICATE_1"), 0u);
    EXPECT_EQ(f.builder.begin_cell("A"), 1u);
    EXPECT_EQ(f.builder.begin_cell("A"), 2u);
    f.builder.begin_cell("");
    f.builder.begin_cell("");
    std::vector<std::string> names;
    for (const auto& cell : f.builder.cell_records()) names.push_back(cell.unique_name);
    EXPECT_EQ(names, (std::vector<std::string>{"A_DUPLICATE_1", "A", "A_DUPLICATE_2", "",
                                               "_DUPLICATE_1"}));
    // The component is named with the unique name, not the one passed to begin_cell.
    EXPECT_EQ(f.component(2).name, "A_DUPLICATE_2");
}

TEST(CompactOstraBuilder, PolygonsBecomeRectanglesPolygonsOrCircles) {
    // Grid 1 keeps the small odd coordinates from being snapped; the grid is set back to 100 at
    // the end.
    ostra::config.grid = 1;
    Fixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    // The 20 by 10 box becomes a Rectangle centred at (10, 5). The 21-wide one, whose centre would
    // be 10.5, stays a Polygon.
    ASSERT_TRUE(f.polygon(cell, {{0, 0}, {20, 0}, {20, 10}, {0, 10}}));
    ASSERT_TRUE(f.polygon(cell, {{0, 0}, {21, 0}, {21, 10}, {0, 10}}));
    // The repeated (0, 10) and the closing (0, 0) are dropped, leaving a triangle.
    ASSERT_TRUE(f.polygon(cell, {{0, 0}, {10, 0}, {0, 10}, {0, 10}, {0, 0}}));
    const auto& list = f.component(cell).structures.at(Layer{1, 0});
    ASSERT_EQ(list.size(), 3u);
    auto* rectangle = dynamic_cast<ostra::Rectangle*>(list[0].get());
    ASSERT_NE(rectangle, nullptr);
    EXPECT_EQ(rectangle->center, (ostra::Vector2i{10, 5}));
    EXPECT_NE(dynamic_cast<ostra::Polygon*>(list[1].get()), nullptr);
    auto* triangle = dynamic_cast<ostra::Polygon*>(list[2].get());
    ASSERT_NE(triangle, nullptr);
    EXPECT_EQ(triangle->vertices.size(), 3u);
    ostra::config.grid = 100;
}

TEST(CompactOstraBuilder, SampledCirclesAreRecognised) {
    // The circle is sampled with its default sample count; the polygon's vertices then go to the
    // builder as plain layout points.
    ostra::Circle source(ostra::Vector2i{100000, 100000}, ostra::Vector2i{0, 0},
                         ostra::Vector2i{300000, -200000}, ostra::Vector2d{0.0, 0.0}, 0.0, 0);
    ErrorHandler sampling;
    const ostra::Polygon sampled = source.to_polygon(sampling);
    ASSERT_EQ(sampling.level, 0);
    Fixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    ASSERT_TRUE(f.polygon(cell, sampled.vertices));
    auto* circle = dynamic_cast<ostra::Circle*>(
        f.component(cell).structures.at(Layer{1, 0})[0].get());
    ASSERT_NE(circle, nullptr);
    // The fitted centre and radius come from the snapped samples.
    EXPECT_NEAR(static_cast<double>(circle->center[0]), 300000.0, 100.0);
    EXPECT_NEAR(static_cast<double>(circle->center[1]), -200000.0, 100.0);
    EXPECT_NEAR(static_cast<double>(circle->radius[0]), 100000.0, 100.0);
    // The recognised circle asks for as many samples as the polygon had, so its outline has the
    // same vertex count.
    EXPECT_EQ(circle->min_evals, static_cast<int32_t>(sampled.vertices.size()));
}

TEST(CompactOstraBuilder, DegeneratePolygonsAreSkippedWithOneWarning) {
    Fixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    // Two vertices, and three equal vertices, are both degenerate. Three skips, one of them under
    // a million-copy array, still give a single warning.
    ASSERT_TRUE(f.polygon(cell, {{0, 0}, {100, 0}}));
    ASSERT_TRUE(f.polygon(cell, {{0, 0}, {0, 0}, {0, 0}}));
    // A line under a huge array emits its four corners only.
    ASSERT_TRUE(f.polygon(cell, {{0, 0}, {100, 0}}, false, lattice(1000, 1000, {10, 0}, {0, 10})));
    EXPECT_EQ(f.builder.warnings(), std::vector<std::string>{
                                        "layout polygon with fewer than three vertices was skipped"});
    EXPECT_TRUE(f.component(cell).structures.empty());
}

TEST(CompactOstraBuilder, ArraysExpandColumnByColumn) {
    Fixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    // Two columns and three rows spaced 1000 give six polygons. Their first vertices sorted run
    // from (0, 0) to (1000, 2000).
    ASSERT_TRUE(f.polygon(cell, {{0, 0}, {100, 0}, {0, 100}}, false,
                          lattice(2, 3, {1000, 0}, {0, 1000})));
    const auto& list = f.component(cell).structures.at(Layer{1, 0});
    ASSERT_EQ(list.size(), 6u);
    std::vector<ostra::Vector2i> firsts;
    for (const auto& s : list) firsts.push_back(dynamic_cast<ostra::Polygon&>(*s).vertices[0]);
    std::sort(firsts.begin(), firsts.end());
    EXPECT_EQ(firsts.front(), (ostra::Vector2i{0, 0}));
    EXPECT_EQ(firsts.back(), (ostra::Vector2i{1000, 2000}));
}

TEST(CompactOstraBuilder, RepetitionErrors) {
    struct Case {
        LayoutRepetition repetition;
        std::vector<LayoutPoint> points;
        const char* message;
    };
    LayoutRepetition empty_list;
    empty_list.kind = LayoutRepetition::displacement_list;
    // 4096 x 4097 copies of three points pass the expansion bound. A polygon with no points under
    // a lattice fails with the same message. An empty displacement list has no origin. A span of
    // 10 split over 3 columns is refused with the range message.
    std::vector<Case> cases = {
        {lattice(4096, 4097, {1, 0}, {0, 1}), {{0, 0}, {10, 0}, {0, 10}},
         "layout expanded point count exceeds the configured bound"},
        {lattice(2, 2, {1, 0}, {0, 1}), {},
         "layout expanded point count exceeds the configured bound"},
        {empty_list, {{0, 0}, {10, 0}, {0, 10}}, "layout repetition has no origin"},
        {lattice(3, 1, {10, 0}, {0, 0}, 3, 1), {{0, 0}, {10, 0}, {0, 10}},
         "layout repetition offset exceeds the supported coordinate range"},
    };
    for (const Case& c : cases) {
        Fixture f;
        const uint64_t cell = f.builder.begin_cell("A");
        // Each case fails the call and leaves its message in the fixture's handler.
        EXPECT_FALSE(f.polygon(cell, c.points, false, c.repetition));
        EXPECT_EQ(f.error.message, c.message);
    }
}

TEST(CompactOstraBuilder, FilteredLayersLeaveNoTrace) {
    Fixture f;
    // With only layer 2/0 in the set, a polygon on 1/0 is dropped and leaves not even an empty
    // layer entry.
    f.layers.insert(Layer{2, 0});
    const uint64_t cell = f.builder.begin_cell("A");
    ASSERT_TRUE(f.polygon(cell, {{0, 0}, {100, 0}, {0, 100}}));
    EXPECT_TRUE(f.component(cell).structures.empty());
}

TEST(CompactOstraBuilder, PathsCheckTheirGridAndEndStyle) {
    Fixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    std::vector<LayoutPoint> points{{0, 0}, {1050, 0}};
    // Width 200 with extensions 100 and 50 stores the caps as fractions of the width: 100 / 200 =
    // 0.5 and 50 / 200 = 0.25.
    ASSERT_TRUE(f.builder.path(cell, {1, 0}, points, 200, true, 4, {100, 50}, {}, nullptr, 0));
    auto& path = dynamic_cast<ostra::Path&>(*f.component(cell).structures.at(Layer{1, 0})[0]);
    EXPECT_EQ(path.cap_extensions[0], 0.5);
    EXPECT_EQ(path.cap_extensions[1], 0.25);

    points = {{0, 0}, {100, 0}};
    // A width of 150 is refused here, while 200 and 100 are accepted.
    EXPECT_FALSE(f.builder.path(cell, {1, 0}, points, 150, true, 0, {0, 0}, {}, nullptr, 0));
    EXPECT_EQ(f.error.message,
              "GDSII path width or extension is not representable on the configured Path grid");
}

TEST(CompactOstraBuilder, OffGridPathPointsAreSnappedLikePolygonVertices) {
    Fixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    const uint64_t on_grid = f.builder.begin_cell("B");
    // The path grid is half the grid of 100: 1025 goes to 1050, -30 to -50.
    std::vector<LayoutPoint> points{{0, -30}, {1025, -30}};
    ASSERT_TRUE(f.builder.path(cell, {1, 0}, points, 100, true, 0, {0, 0}, {}, nullptr, 0));
    std::vector<LayoutPoint> snapped{{0, -50}, {1050, -50}};
    ASSERT_TRUE(f.builder.path(on_grid, {1, 0}, snapped, 100, true, 0, {0, 0}, {}, nullptr, 0));
    EXPECT_FALSE(f.error.failed());
    ostra::ErrorHandler error;
    const ostra::Box box = f.component(cell).structures.at(Layer{1, 0})[0]->bounds(error);
    const ostra::Box expected = f.component(on_grid).structures.at(Layer{1, 0})[0]->bounds(error);
    EXPECT_EQ(box.min, expected.min);
    EXPECT_EQ(box.max, expected.max);
    // The snapped y of -50 minus half the width of 100 gives the lower bound -100.
    EXPECT_EQ(box.min, (ostra::Vector2i{0, -100}));
}

TEST(CompactOstraBuilder, LabelsOnePerPositionAndInstance) {
    Fixture f;
    const uint64_t cell = f.builder.begin_cell("A");
    std::vector<LayoutPoint> points{{0, 0}, {10, 10}};
    // One label per point gives two "T" labels; the 1 x 2 lattice gives two "U" labels, the last
    // at (5, 5 + 100).
    ASSERT_TRUE(f.builder.label(cell, {3, 0}, points, "T", 8, 0.0, 1.0, false, {}, nullptr, 0));
    points = {{5, 5}};
    ASSERT_TRUE(f.builder.label(cell, {3, 0}, points, "U", 8, 0.0, 1.0, false,
                                lattice(1, 2, {0, 0}, {0, 100}), nullptr, 0));
    const auto& labels = f.component(cell).labels.at(Layer{3, 0});
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[3]->origin, (ostra::Vector2i{5, 105}));
    EXPECT_EQ(labels[3]->text, "U");
}

TEST(CompactOstraBuilder, ArraysBecomeRepeatedReferencesWhenUniform) {
    struct Case {
        LayoutRepetition repetition;
        double rotation;
        uint64_t references;
        uint32_t columns, rows;
        ostra::Vector2i spacing;
    };
    std::vector<Case> cases = {
        {lattice(3, 2, {30, 0}, {0, 40}, 3, 2), 0.0, 1, 3, 2, {10, 20}},
        {lattice(3, 2, {0, 30}, {40, 0}, 3, 2), 0.0, 1, 2, 3, {20, 10}},
        {lattice(3, 2, {30, 0}, {0, 40}, 3, 2, false), 45.0, 6, 1, 1, {0, 0}},
        {lattice(3, 2, {30, 15}, {0, 40}, 3, 2), 0.0, 6, 1, 1, {0, 0}},
        {lattice(3, 2, {10, 0}, {0, 40}, 3, 2), 0.0, 6, 1, 1, {0, 0}},
    };
    for (const Case& c : cases) {
        Fixture f;
        const uint64_t top = f.builder.begin_cell("TOP");
        f.builder.begin_cell("CHILD");
        ASSERT_TRUE(f.place(top, "CHILD", {0, 0}, c.repetition, c.rotation,
                            ReferenceEvent::gdsii_aref));
        // Returns the kept components keyed by unique name.
        auto result = f.builder.finish_spilled_compaction();
        ASSERT_EQ(result.size(), 2u);
        const auto& references = result.at("TOP")->references;
        ASSERT_EQ(references.size(), c.references);
        EXPECT_EQ(references[0]->repetition.columns, c.columns);
        EXPECT_EQ(references[0]->repetition.rows, c.rows);
        EXPECT_EQ(references[0]->repetition.spacing, c.spacing);
        EXPECT_EQ(references[0]->rotation, c.rotation);
        EXPECT_EQ(references[0]->component, result.at("CHILD"));
    }
}

TEST(CompactOstraBuilder, MissingTargetsWarnOnceAndAreDropped) {
    Fixture f;
    const uint64_t a = f.builder.begin_cell("A");
    const uint64_t b = f.builder.begin_cell("B");
    ASSERT_TRUE(f.place(a, "NOWHERE", {0, 0}));
    ASSERT_TRUE(f.place(b, "NOWHERE", {0, 0}));
    auto result = f.builder.finish_spilled_compaction();
    EXPECT_EQ(result.size(), 2u);
    EXPECT_TRUE(result.at("A")->references.empty());
    // Two references name the missing cell, but the warning appears once and both references are
    // dropped.
    EXPECT_EQ(f.builder.warnings(), std::vector<std::string>{"cell 'NOWHERE' missing in layout"});
}

TEST(CompactOstraBuilder, ReferenceCycleFailsTheLoad) {
    Fixture f;
    const uint64_t a = f.builder.begin_cell("A");
    const uint64_t b = f.builder.begin_cell("B");
    ASSERT_TRUE(f.place(a, "B", {0, 0}));
    ASSERT_TRUE(f.place(b, "A", {0, 0}));
    // finish returns true on the cycle, while the clean chain below returns false. The spilled
    // result is empty and references already added are cleared.
    EXPECT_TRUE(f.builder.finish());
    EXPECT_TRUE(f.builder.finish_spilled_compaction().empty());
    EXPECT_EQ(f.error.message, "reference cycle detected");
    EXPECT_TRUE(f.builder.cell_records()[0].component->references.empty());
}

TEST(CompactOstraBuilder, CycleAmongCellsNotKeptIsIgnored) {
    Fixture f;
    // Only C is requested, so the A-B cycle is never reached and raises no error.
    f.cell_names = {"C"};
    const uint64_t a = f.builder.begin_cell("A");
    const uint64_t b = f.builder.begin_cell("B");
    f.builder.begin_cell("C");
    ASSERT_TRUE(f.place(a, "B", {0, 0}));
    ASSERT_TRUE(f.place(b, "A", {0, 0}));
    auto result = f.builder.finish_spilled_compaction();
    EXPECT_EQ(result.size(), 1u);
    EXPECT_EQ(f.error.level, 0);
}

TEST(CompactOstraBuilder, RequestedCellsKeepWhatTheyReach) {
    Fixture f;
    // Requested names match unique names, so A_DUPLICATE_1 is the second "A". It keeps B, which it
    // reaches, while the first A and its child C are dropped. A requested name with no cell only
    // warns.
    f.cell_names = {"A_DUPLICATE_1", "MISSING"};
    const uint64_t first = f.builder.begin_cell("A");
    const uint64_t second = f.builder.begin_cell("A");
    f.builder.begin_cell("B");
    f.builder.begin_cell("C");
    ASSERT_TRUE(f.place(first, "C", {0, 0}));
    ASSERT_TRUE(f.place(second, "B", {0, 0}));
    ASSERT_TRUE(f.place(second, "B", {10, 0}));
    auto result = f.builder.finish_spilled_compaction();
    EXPECT_EQ(result.size(), 2u);
    EXPECT_TRUE(result.count("A_DUPLICATE_1"));
    EXPECT_TRUE(result.count("B"));
    EXPECT_EQ(f.builder.warnings(),
              std::vector<std::string>{"requested cell 'MISSING' not found in layout"});
}

TEST(CompactOstraBuilder, LongChainsNeedNoDeepRecursion) {
    Fixture f;
    const uint64_t count = 100000;
    // Each cell places the next one, giving a chain 100000 deep that is reached entirely from C0.
    for (uint64_t i = 0; i < count; ++i) f.builder.begin_cell(chain_name(i));
    for (uint64_t i = 0; i + 1 < count; ++i) ASSERT_TRUE(f.place(i, chain_name(i + 1), {0, 0}));
    f.cell_names = {"C0"};
    EXPECT_FALSE(f.builder.finish());
    auto result = f.builder.finish_spilled_compaction();
    EXPECT_EQ(result.size(), count);
}

TEST(CompactOstraBuilder, RenameReplacesCellsTargetsAndLabels) {
    Fixture f;
    const uint64_t a = f.builder.begin_cell("A");
    f.builder.begin_cell("B");
    std::vector<LayoutPoint> points{{0, 0}};
    ASSERT_TRUE(f.builder.label(a, {1, 0}, points, "A", 0, 0.0, 1.0, false, {}, nullptr, 0));
    ASSERT_TRUE(f.place(a, "T", {0, 0}));
    // A renamed to B takes the plain name, so the existing B moves to B_DUPLICATE_1. Label text
    // equal to the old name is renamed too.
    f.builder.rename_cells({{"A", "B"}, {"T", "B"}});
    std::vector<std::string> names;
    for (const auto& cell : f.builder.cell_records()) names.push_back(cell.unique_name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "B_DUPLICATE_1"}));
    EXPECT_EQ(f.component(a).labels.at(Layer{1, 0})[0]->text, "B");
}

}  // namespace
