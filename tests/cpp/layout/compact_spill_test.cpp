/*
 * Checks that a compact layout builder whose origin workspace overflows to a spill file gives the
 * same components, warnings and placement order as a load kept in memory. Each test feeds layout
 * events through the builder, usually via the load helper, and then calls
 * finish_spilled_compaction. The results are turned into text with describe so they can be
 * compared. WorkspaceBuilder shrinks the workspace and batch limits so that small layouts spill,
 * and GridOne pins the global grid to 1 for the length of each test. The tests also check that
 * every finish, failure or abandoned builder leaves the spill directory empty, and that damaged
 * files or overflowing coordinates make the finish fail with a set message.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <sstream>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/config_data.hpp"
#include "layout/compact_builder.hpp"
#include "spill_test_support.hpp"

namespace {

using layout_test::SpillDirectory;
using ostra::ErrorHandler;
using ostra::Layer;
using ostra::layout::CompactOstraBuilder;
using ostra::layout::ComponentMap;
using ostra::layout::ExactRational;
using ostra::layout::LayoutPoint;
using ostra::layout::LayoutRepetition;
using ostra::layout::ReferenceEvent;
using ostra::layout::SpillRecord;

// Used as a workspace limit that is never reached, so the load stays in memory and its result
// serves as the baseline.
constexpr uint64_t unlimited = std::numeric_limits<uint64_t>::max();

// A compact builder whose workspace holds workspace_bytes of origins (16 per origin) and whose
// spilled finish places batches of at most batch_origins origins from memory.
class WorkspaceBuilder : public CompactOstraBuilder {
public:
    // The batch limit defaults to the library's own value, so only the workspace size differs
    // unless a test asks for smaller batches.
    WorkspaceBuilder(uint64_t workspace_bytes, const std::vector<std::string>* cell_names,
                     ErrorHandler* error, const std::string& temp_dir,
                     uint64_t batch_origins = ostra::layout::compact_batch_limit)
        : CompactOstraBuilder(nullptr, &no_layers, cell_names, true, error, temp_dir) {
        // At 16 bytes per origin, 48 bytes holds three origins and the fourth triggers the spill.
        workspace_limit = workspace_bytes;
        batch_limit = batch_origins;
    }

private:
    // A static empty set, so the pointer handed to the base stays valid for every instance's whole
    // life.
    static inline const std::unordered_set<Layer> no_layers;
};

// Saves the global grid, sets it to 1 and restores it on destruction, so one test's grid never
// reaches the next.
struct GridOne {
    int64_t saved = ostra::config.grid;
    GridOne() { ostra::config.grid = 1; }
    ~GridOne() { ostra::config.grid = saved; }
};

// Event helpers over any builder.
void square(CompactOstraBuilder& builder, uint64_t cell, int64_t x, int64_t y, int64_t side = 4) {
    // The corners run counter-clockwise from (x, y), so the square's bounds are (x, y) to (x +
    // side, y + side) and side picks the group.
    std::vector<LayoutPoint> points{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    // Squares go on layer 1/0; ASSERT_TRUE inside a void helper returns from the helper only, not
    // from the calling test.
    ASSERT_TRUE(builder.polygon(cell, true, {1, 0}, points, {}, nullptr, 0));
}

void circle(CompactOstraBuilder& builder, uint64_t cell, int64_t x, int64_t y,
            uint64_t radius = 3) {
    // Circles go on layer 2/0, apart from the squares, and the radius separates circle groups.
    ASSERT_TRUE(builder.circle(cell, {2, 0}, x, y, radius, {}, nullptr, 0));
}

void place(CompactOstraBuilder& builder, uint64_t cell, const std::string& target,
           LayoutPoint origin, LayoutRepetition repetition = {}) {
    ReferenceEvent event;
    event.cell = cell;
    event.target = target;
    event.origin = origin;
    event.repetition = repetition;
    ASSERT_TRUE(builder.reference(event));
}

// A small hierarchy with lattices of boxes, circles and placements, strays, duplicates, a
// placement with a repetition and placements of a missing cell.
void mixed_layout(CompactOstraBuilder& builder) {
    // Two calls to begin_cell occur before TOP gets its shapes, so TOP is the second cell opened.
    builder.set_units(ExactRational{3, 1});
    const uint64_t unit = builder.begin_cell("UNIT");
    square(builder, unit, 0, 0, 2);
    const uint64_t top = builder.begin_cell("TOP");
    // A 5 by 3 lattice of squares on a 10 by 20 pitch, 15 origins in one group.
    for (int64_t j = 0; j < 3; ++j)
        for (int64_t i = 0; i < 5; ++i) square(builder, top, 10 * i, 20 * j);
    // (3, 3) sits off the lattice pitch and (0, 0) repeats the lattice corner, giving one stray
    // and one duplicate.
    square(builder, top, 3, 3);
    square(builder, top, 0, 0);
    for (int64_t j = 0; j < 4; ++j) circle(builder, top, 100, 7 * j);
    for (int64_t i = 0; i < 3; ++i)
        for (int64_t j = 0; j < 2; ++j) place(builder, top, "UNIT", {-50 + 5 * i, 9 * j});
    place(builder, top, "UNIT", {1000, 1000});
    // GHOST never gets a begin_cell, so these two placements name a missing cell.
    place(builder, top, "GHOST", {1, 1});
    place(builder, top, "GHOST", {2, 2});
    // A placement that already carries a 2 by 2 repetition with a pitch of 30 on each axis.
    LayoutRepetition array;
    array.kind = LayoutRepetition::lattice;
    array.columns = 2;
    array.rows = 2;
    array.column_vector = {30, 0};
    array.row_vector = {0, 30};
    place(builder, top, "UNIT", {500, 500}, array);
    const uint64_t other = builder.begin_cell("OTHER");
    for (int64_t j = 0; j < 3; ++j)
        for (int64_t i = 0; i < 5; ++i) square(builder, other, 7000 + 10 * i, 20 * j);
    for (int64_t i = 0; i < 2; ++i) circle(builder, other, 0, 50 * i);
}

// Cells targeted under two names that a rename joins, as an OASIS load does.
void renamed_layout(CompactOstraBuilder& builder) {
    builder.set_units(ExactRational{1, 1});
    // T1 is opened but T2 never is, so until the rename the T2 placements target a missing name.
    const uint64_t top = builder.begin_cell("TOP");
    builder.begin_cell("T1");
    for (int64_t i = 0; i < 3; ++i) place(builder, top, "T1", {10 * i, 0});
    for (int64_t i = 3; i < 6; ++i) place(builder, top, "T2", {10 * i, 0});
    place(builder, top, "T2", {0, 40});
    // After both names map to T, the six placements at x = 0 to 50 form one row of one target,
    // with (0, 40) left over.
    builder.rename_cells({{"T1", "T"}, {"T2", "T"}});
}

// Many groups in two cells whose groups interleave: lattices with strays and duplicates, and
// placements of two cells, some with strays, as a base for batches of every size.
void many_groups_layout(CompactOstraBuilder& builder) {
    builder.set_units(ExactRational{3, 2});
    const uint64_t unit = builder.begin_cell("UNIT");
    square(builder, unit, 0, 0, 2);
    const uint64_t top = builder.begin_cell("TOP");
    const uint64_t other = builder.begin_cell("OTHER");
    // Each k uses side k + 1, so each k has its own group, and every third k lands in OTHER so the
    // groups of the two cells interleave.
    for (int64_t k = 0; k < 40; ++k) {
        const uint64_t cell = k % 3 == 0 ? other : top;
        // Rows are emitted from y = 14 down to 0, and the column count (4, 5 or 6) varies with k %
        // 3.
        for (int64_t j = 2; j >= 0; --j)
            for (int64_t i = 0; i < 4 + k % 3; ++i) square(builder, cell, 10 * i, 7 * j, k + 1);
        // Up to three strays at y = 1 + k, plus a duplicate of the lattice corner (0, 0) whenever
        // k is a multiple of 5.
        for (int64_t i = 0; i < k % 4; ++i) square(builder, cell, 5 + 3 * i, 1 + k, k + 1);
        if (k % 5 == 0) square(builder, cell, 0, 0, k + 1);
        for (int64_t j = 0; j < 1 + k % 2; ++j)
            for (int64_t i = 0; i < 5; ++i) circle(builder, top, 3 * i + j, 1000 * k, k + 1);
    }
    for (int64_t j = 0; j < 3; ++j)
        for (int64_t i = 0; i < 6; ++i) {
            place(builder, top, "UNIT", {7 * i - 1, 5 * j});
            // The i % 2 term in OTHER's y breaks its rows into a zigzag, while TOP gets a plain 6
            // by 3 grid.
            place(builder, other, "UNIT", {-7 * i, 11 * j + i % 2});
        }
    // (2, 3) falls off the TOP grid's pitch of 7 by 5 and adds a stray UNIT placement.
    place(builder, top, "UNIT", {2, 3});
    // Column after column, with a stray among them.
    for (int64_t i = 0; i < 5; ++i)
        for (int64_t j = 0; j < 4; ++j) square(builder, top, 40 * i, 30 * j + (i == 2 && j == 1), 77);
    // Groups too small for a lattice, arriving out of (y, x) order.
    place(builder, top, "OTHER", {9, 9});
    // Only two placements of OTHER, so they form a group too small for a lattice.
    place(builder, top, "OTHER", {1, 1});
    for (LayoutPoint p : {LayoutPoint{20, 0}, LayoutPoint{10, 5}, LayoutPoint{0, 5}})
        square(builder, other, p[0], p[1], 99);
}

// One sorted line per structure or reference, unless in_order is set, so equal text means equal
// content and, with in_order, equal order too.
std::string describe(const ostra::Component& component, bool in_order = false) {
    std::vector<std::string> items;
    ErrorHandler error;
    for (const auto& [layer, list] : component.structures)
        for (const auto& structure : list) {
            // Only the layer, kind and bounding box are printed, so shapes with the same bounds
            // compare equal.
            const auto box = structure->bounds(error);
            std::ostringstream out;
            out << "structure " << layer.layer << "/" << layer.datatype << " kind "
                << int(structure->kind) << " (" << box.min[0] << "," << box.min[1] << ")-("
                << box.max[0] << "," << box.max[1] << ")";
            items.push_back(out.str());
        }
    for (const auto& reference : component.references) {
        std::ostringstream out;
        // Both a missing target name and a repetition show up here, as well as rotation,
        // magnification and mirroring.
        out << "reference " << reference->component->name << " at (" << reference->origin[0]
            << "," << reference->origin[1] << ") " << reference->repetition.columns << "x"
            << reference->repetition.rows << " (" << reference->repetition.spacing[0] << ","
            << reference->repetition.spacing[1] << ") rot " << reference->rotation << " mag "
            << reference->scaling << (reference->x_reflection ? " mirrored" : "");
        items.push_back(out.str());
    }
    if (!in_order) std::sort(items.begin(), items.end());
    std::string text;
    for (const std::string& item : items) text += item + "\n";
    return text;
}

// Compares cell by cell, and since the map is keyed by name, a cell present in only one result
// makes the maps differ.
std::map<std::string, std::string> describe(const ComponentMap& result, bool in_order = false) {
    std::map<std::string, std::string> described;
    for (const auto& [name, component] : result)
        described[name] = describe(*component, in_order);
    return described;
}

struct Load {
    ComponentMap result;
    ErrorHandler error;
    std::vector<std::string> warnings;
    bool spilled = false;
};

// The cell_names vector is a by-value parameter whose address the builder keeps, so it lives as
// long as the builder does.
Load load(uint64_t workspace_bytes, const std::function<void(CompactOstraBuilder&)>& events,
          const std::string& temp_dir, std::vector<std::string> cell_names = {},
          uint64_t batch_origins = ostra::layout::compact_batch_limit) {
    Load outcome;
    WorkspaceBuilder builder(workspace_bytes, &cell_names, &outcome.error, temp_dir,
                             batch_origins);
    events(builder);
    // Read before the finish, since the tests expect the spill file to be gone once
    // finish_spilled_compaction returns.
    outcome.spilled = builder.spill_handle() != nullptr;
    outcome.result = builder.finish_spilled_compaction();
    outcome.warnings = builder.warnings();
    return outcome;
}

// A layout to load both ways: its name, its events and the cells to keep (none: all).
struct LoadCase {
    const char* name;
    std::function<void(CompactOstraBuilder&)> events;
    std::vector<std::string> cell_names;
};

TEST(CompactSpill, SpilledLoadGivesTheComponentsOfTheInMemoryLoad) {
    GridOne grid;
    const std::vector<LoadCase> cases = {
        {"mixed", mixed_layout, {}},
        {"only OTHER kept", mixed_layout, {"OTHER"}},
        {"renamed targets", renamed_layout, {}},
    };
    // A workspace of 0, 3 and 6 origins spills at the first, fourth and seventh origin.
    for (const LoadCase& c : cases)
        for (uint64_t workspace : {0u, 48u, 96u}) {
            // The in-memory baseline is rebuilt for each workspace size and must not spill,
            // otherwise the comparison would mean nothing.
            const Load memory = load(unlimited, c.events, "", c.cell_names);
            ASSERT_EQ(memory.error.level, 0) << memory.error.message;
            ASSERT_FALSE(memory.spilled);
            SpillDirectory directory;
            const Load spilled = load(workspace, c.events, directory.path, c.cell_names);
            ASSERT_EQ(spilled.error.level, 0) << c.name << ": " << spilled.error.message;
            EXPECT_TRUE(spilled.spilled) << c.name;
            EXPECT_EQ(describe(spilled.result), describe(memory.result))
                << c.name << " " << workspace;
            EXPECT_EQ(spilled.warnings, memory.warnings) << c.name;
            // The spill directory must be empty after a successful spilled finish.
            EXPECT_TRUE(directory.files().empty()) << c.name;
        }
}

TEST(CompactSpill, BatchesInMemoryPlaceExactlyAsGroupFiles) {
    GridOne grid;
    const std::vector<LoadCase> cases = {
        {"mixed", mixed_layout, {}},
        {"renamed targets", renamed_layout, {}},
        {"many groups", many_groups_layout, {}},
        {"many groups, OTHER kept", many_groups_layout, {"OTHER"}},
    };
    for (const LoadCase& c : cases) {
        // A batch limit of 0 sends every group through files and external sorts.
        SpillDirectory reference_directory;
        // A workspace of 0 forces the spill at the first origin for both this reference load and
        // the batched loads.
        const Load files = load(0, c.events, reference_directory.path, c.cell_names, 0);
        ASSERT_EQ(files.error.level, 0) << c.name << ": " << files.error.message;
        ASSERT_TRUE(files.spilled);
        // Limits of 1 to 16 make some groups too large for memory and need more batches than
        // one pass over the spill file writes.
        for (uint64_t batch : {1u, 4u, 16u, 1000u}) {
            SpillDirectory directory;
            const Load batched = load(0, c.events, directory.path, c.cell_names, batch);
            ASSERT_EQ(batched.error.level, 0) << c.name << ": " << batched.error.message;
            // Compared in order, so batching must keep the exact placement order as well as the
            // same set of placements.
            EXPECT_EQ(describe(batched.result, true), describe(files.result, true))
                << c.name << ", batches of " << batch;
            EXPECT_EQ(batched.warnings, files.warnings) << c.name;
            EXPECT_TRUE(directory.files().empty()) << c.name;
        }
    }
}

TEST(CompactSpill, AnonymousSpillFilesGiveTheSameComponents) {
    GridOne grid;
    // A workspace of 32 bytes holds two origins, so the same layout spills here, while the
    // baseline above does not.
    const Load memory = load(unlimited, mixed_layout, "");
    const uint64_t named_before = ostra::layout::open_named_spill_files();
    const Load spilled = load(32, mixed_layout, "");
    ASSERT_EQ(spilled.error.level, 0) << spilled.error.message;
    EXPECT_TRUE(spilled.spilled);
    EXPECT_EQ(describe(spilled.result), describe(memory.result));
    // The count of named spill files opened in the process must be unchanged by the spilled load.
    EXPECT_EQ(ostra::layout::open_named_spill_files(), named_before);
}

// Reads the builder's spill file without moving its position.
std::vector<SpillRecord> spill_contents(const CompactOstraBuilder& builder) {
    // Flushed first so buffered records reach the descriptor; pread at offset 0 leaves the FILE
    // position alone, so later records still append.
    std::fflush(builder.spill_handle());
    std::vector<SpillRecord> records(builder.spill_records());
    const ssize_t bytes = pread(fileno(builder.spill_handle()), records.data(),
                                records.size() * sizeof(SpillRecord), 0);
    EXPECT_EQ(bytes, ssize_t(records.size() * sizeof(SpillRecord)));
    return records;
}

TEST(CompactSpill, WorkspaceHoldsOneMebibyteOfOriginsThenSpillsInGroupOrder) {
    GridOne grid;
    SpillDirectory directory;
    ErrorHandler error;
    const std::vector<std::string> cell_names;
    const std::unordered_set<Layer> layers;
    // A plain builder with the library's default workspace, which this test shows holds 65536
    // origins, i.e. 1 MiB at 16 bytes each.
    auto builder = std::make_unique<CompactOstraBuilder>(nullptr, &layers, &cell_names, true,
                                                         &error, directory.path);
    builder->set_units(ExactRational{1, 1});
    const uint64_t cell = builder->begin_cell("A");
    // Two groups in turn: circles of radius 3 (group 0) and 5 (group 1).
    for (int64_t i = 0; i < 32768; ++i) {
        circle(*builder, cell, 10 * i, 0, 3);
        circle(*builder, cell, 10 * i, 100, 5);
    }
    EXPECT_EQ(builder->spill_handle(), nullptr);
    EXPECT_TRUE(directory.files().empty());
    // The 65537th origin does not fit, so the whole workspace is written out and this origin goes
    // with it.
    circle(*builder, cell, 10 * 32768, 100, 5);
    ASSERT_NE(builder->spill_handle(), nullptr);
    EXPECT_EQ(directory.files().size(), 1u);
    // After the spill the in-memory origins of group 0 are emptied, since they now live in the
    // file.
    EXPECT_TRUE(builder->group_records()[0].origins.empty());
    // Origins arriving after the spill are appended in arrival order: 65536 + 1 + 1 = 65538
    // records.
    circle(*builder, cell, -10, 0, 3);
    EXPECT_EQ(builder->spill_records(), 65538u);
    EXPECT_EQ(builder->group_counts(), (std::vector<uint64_t>{32769, 32769}));

    const auto records = spill_contents(*builder);
    ASSERT_EQ(records.size(), 65538u);
    // The workspace is written group by group: group 0 holds records 0 to 32767 (x up to 327670),
    // group 1 holds 32768 to 65536 (x up to 327680), and the late group 0 origin comes last.
    EXPECT_EQ(records[0].group, 0u);
    EXPECT_EQ(records[32767].group, 0u);
    EXPECT_EQ(records[32767].x, 327670);
    EXPECT_EQ(records[32768].group, 1u);
    EXPECT_EQ(records[65536].group, 1u);
    EXPECT_EQ(records[65536].x, 327680);
    EXPECT_EQ(records[65537].group, 0u);
    EXPECT_EQ(records[65537].x, -10);

    auto result = builder->finish_spilled_compaction();
    ASSERT_EQ(error.level, 0) << error.message;
    EXPECT_TRUE(directory.files().empty());
    // One row of 32769 for each group: both share one composite.
    const auto& references = result.at("A")->references;
    ASSERT_EQ(references.size(), 1u);
    // Group 0 runs from x = -10 to 327670 and group 1 from 0 to 327680, each 32769 at a pitch of
    // 10, so one row at (-10, 0) covers both.
    EXPECT_EQ(references[0]->repetition.columns, 32769u);
    EXPECT_EQ(references[0]->origin, (ostra::Vector2i{-10, 0}));
    EXPECT_EQ(references[0]->component->structures.at(Layer{2, 0}).size(), 2u);
}

TEST(CompactSpill, DamagedSpillFilesFailTheFinishAndLeaveNoFile) {
    GridOne grid;
    struct Case {
        const char* name;
        std::function<void(std::FILE*)> damage;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"a record moved to another group",
         [](std::FILE* file) {
             const uint64_t group = 1;
             // Overwrites the first eight bytes of the file with group 1, placing the first record
             // out of group order.
             ASSERT_EQ(pwrite(fileno(file), &group, sizeof(group), 0), ssize_t(sizeof(group)));
         },
         "invalid compact spill group ordering"},
        {"a record beyond every group",
         [](std::FILE* file) {
             const uint64_t group = 1000;
             ASSERT_EQ(pwrite(fileno(file), &group, sizeof(group), 0), ssize_t(sizeof(group)));
         },
         "invalid compact spill group ordering"},
        {"a truncated file",
         [](std::FILE* file) {
             // Five whole records plus three bytes, so the read stops in the middle of the sixth
             // record.
             ASSERT_EQ(ftruncate(fileno(file), 5 * sizeof(SpillRecord) + 3), 0);
         },
         "compact spill sort: unable to read sort input"},
    };
    for (const Case& c : cases) {
        SpillDirectory directory;
        ErrorHandler error;
        std::vector<std::string> cell_names;
        {
            // Two origins fit, so mixed_layout spills early and the file holds records to damage.
            WorkspaceBuilder builder(32, &cell_names, &error, directory.path);
            mixed_layout(builder);
            ASSERT_NE(builder.spill_handle(), nullptr);
            // Flushed before the damage so buffered writes cannot later overwrite the changed
            // bytes or refill the truncated file.
            std::fflush(builder.spill_handle());
            c.damage(builder.spill_handle());
            EXPECT_TRUE(builder.finish_spilled_compaction().empty()) << c.name;
            EXPECT_EQ(error.message, c.message) << c.name;
            EXPECT_TRUE(directory.files().empty()) << c.name;
        }
        // Checked again after the builder is destroyed, so neither the failed finish nor the
        // destructor leaves a file.
        EXPECT_TRUE(directory.files().empty()) << c.name;
    }
}

TEST(CompactSpill, AbandonedLoadRemovesItsSpillFile) {
    GridOne grid;
    SpillDirectory directory;
    ErrorHandler error;
    std::vector<std::string> cell_names;
    {
        // A one-origin workspace spills on the second origin; the builder then goes out of scope
        // without finish_spilled_compaction.
        WorkspaceBuilder builder(16, &cell_names, &error, directory.path);
        mixed_layout(builder);
        EXPECT_EQ(directory.files().size(), 1u);
    }
    EXPECT_TRUE(directory.files().empty());
}

TEST(CompactSpill, SpillThatCannotBeCreatedFailsTheEvent) {
    GridOne grid;
    ErrorHandler error;
    std::vector<std::string> cell_names;
    WorkspaceBuilder builder(32, &cell_names, &error, "/nonexistent-spill-directory");
    builder.set_units(ExactRational{1, 1});
    const uint64_t cell = builder.begin_cell("A");
    EXPECT_TRUE(builder.circle(cell, {1, 0}, 0, 0, 1, {}, nullptr, 0));
    EXPECT_TRUE(builder.circle(cell, {1, 0}, 5, 0, 1, {}, nullptr, 0));
    // The third origin overflows the two-origin workspace; creating the file in a missing
    // directory fails, so the event returns false.
    EXPECT_FALSE(builder.circle(cell, {1, 0}, 10, 0, 1, {}, nullptr, 0));
    EXPECT_EQ(error.message,
              "Unable to create compact-layout spill file: No such file or directory");
    // The origin was counted before the spill failed.
    EXPECT_EQ(builder.group_counts(), (std::vector<uint64_t>{3}));
}

TEST(CompactSpill, SpilledPlacementsAreScaledAndCheckedAtFinish) {
    GridOne grid;
    SpillDirectory directory;
    ErrorHandler error;
    std::vector<std::string> cell_names;
    // With a workspace of 0, both placements go straight to the spill file, so their coordinates
    // are only checked at finish.
    WorkspaceBuilder builder(0, &cell_names, &error, directory.path);
    builder.set_units(ExactRational{1000, 1});
    const uint64_t top = builder.begin_cell("TOP");
    builder.begin_cell("CHILD");
    place(builder, top, "CHILD", {0, 0});
    // INT64_MAX / 10 is about 9.2e17, valid as read; the expected message shows it goes out of
    // range once scaled at a unit ratio of 1000.
    place(builder, top, "CHILD", {std::numeric_limits<int64_t>::max() / 10, 0});
    EXPECT_TRUE(builder.finish_spilled_compaction().empty());
    EXPECT_EQ(error.message, "GDSII SREF coordinate: scaled value is outside the coordinate range");
    EXPECT_TRUE(directory.files().empty());
}

}  // namespace
