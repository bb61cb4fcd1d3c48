/*
 * Round-trips components through the GDSII and OASIS writers and load_layout_file. The round-trips
 * check that the hierarchy, references, repetitions and geometry come back. Loading keeps to a
 * configuration snapshot while the shared grid changes. A raised interrupt flag makes loads and
 * writes fail with the interrupted message, and no file is created when writing stops during
 * preparation. A 100000-deep reference chain can be written, loaded and freed. Bad input yields an
 * empty map with a telling message. Every test writes to a temporary path and removes the file
 * before asserting on the result.
 */
#include "layout/layout_loading.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/config_data.hpp"
#include "core/interrupt.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "layout/layout_writing.hpp"
#include "layout/oasis_writer.hpp"
#include "tests/cpp/temporary_path.hpp"

namespace {

// "C" and the index (built by append: the concatenation operator trips a false -Wrestrict).
std::string chain_name(uint64_t index) { return std::string("C").append(std::to_string(index)); }

using ostra::Component;
using ostra::ErrorHandler;
using ostra::Layer;

// Prefixes the name, so "chain.gds" becomes "loading_chain.gds" before the shared helper turns it
// into a full temporary path.
std::string temporary_path(const std::string& name) {
    return ostra_test::temporary_path(std::string("loading_").append(name));
}

// Calls load_layout_file with fixed values for every other argument and discards the returned
// properties; with the default empty name list, every cell in the file comes back, keyed by cell
// name.
ostra::layout::ComponentMap load(const std::string& path, ErrorHandler& error,
                                 std::vector<std::string> cell_names = {}) {
    std::shared_ptr<ostra::Properties> properties;
    return ostra::layout::load_layout_file(path, properties, nullptr, {}, cell_names, false, "",
                                           error);
}

// Writes TOP, which places CHILD once as a rotated 3-by-2 array and once scaled by 2 and mirrored,
// then checks that each part survives the reload.
TEST(LayoutLoading, WrittenHierarchyLoadsBack) {
    auto child = ostra::make_component("CHILD", nullptr);
    child->structures[Layer{1, 0}].push_back(
        std::make_shared<ostra::Rectangle>(ostra::Vector2i{0, 0}, ostra::Vector2i{200, 400}, 0.0));
    child->labels[Layer{2, 0}].push_back(std::make_shared<ostra::Label>(
        "tag", ostra::Vector2i{100, 100}, ostra::LabelAnchor::SW, 0.0, 1.0, false));
    auto top = ostra::make_component("TOP", nullptr);
    ostra::Repetition repetition;
    repetition.columns = 3;
    repetition.rows = 2;
    repetition.spacing = {1000, 2000};
    top->references.push_back(std::make_shared<ostra::Reference>(
        child, ostra::Vector2i{500, 0}, 90.0, 1.0, false, repetition));
    top->references.push_back(
        std::make_shared<ostra::Reference>(child, ostra::Vector2i{-500, 0}, 0.0, 2.0, true));

    const std::string path = temporary_path("hierarchy.gds");
    ErrorHandler error;
    ASSERT_TRUE(ostra::layout::write_gdsii_components(path, {top}, true, 0, "LIB", {}, error))
        << error.message;
    auto result = load(path, error);
    // The file is removed before any ASSERT can end the test early, so a failure leaves nothing
    // behind.
    std::remove(path.c_str());
    ASSERT_EQ(error.level, 0) << error.message;
    // Exactly the two written cells, TOP and CHILD, must come back.
    ASSERT_EQ(result.size(), 2u);
    const Component& loaded = *result.at("TOP");
    ASSERT_EQ(loaded.references.size(), 2u);
    // References come back in the order they were added, so the array is first.
    const auto& array = *loaded.references[0];
    // Comparing the shared pointers proves the reference points at the same CHILD object that the
    // map holds, not at a separate copy.
    EXPECT_EQ(array.component, result.at("CHILD"));
    EXPECT_EQ(array.origin, (ostra::Vector2i{500, 0}));
    EXPECT_EQ(array.rotation, 90.0);
    EXPECT_EQ(array.repetition, repetition);
    EXPECT_EQ(loaded.references[1]->scaling, 2.0);
    EXPECT_TRUE(loaded.references[1]->x_reflection);
    const Component& cell = *result.at("CHILD");
    // The cast returns null unless the rectangle comes back as a Rectangle rather than some other
    // structure type.
    auto* rectangle = dynamic_cast<ostra::Rectangle*>(cell.structures.at(Layer{1, 0})[0].get());
    ASSERT_NE(rectangle, nullptr);
    EXPECT_EQ(rectangle->size, (ostra::Vector2i{200, 400}));
    EXPECT_EQ(cell.labels.at(Layer{2, 0})[0]->text, "tag");
}

TEST(LayoutLoading, SnapshotGridHoldsWhileTheSharedConfigurationChanges) {
    auto cell = ostra::make_component("TOP", nullptr);
    cell->structures[Layer{1, 0}].push_back(std::make_shared<ostra::Polygon>(
        std::vector<ostra::Vector2i>{{0, 0}, {300, 0}, {0, 200}}));
    const std::string path = temporary_path("snapshot.gds");
    ErrorHandler error;
    ASSERT_TRUE(ostra::layout::write_gdsii_components(path, {cell}, true, 0, "LIB", {}, error))
        << error.message;
    // The snapshot is taken from the configuration as it stands before the grid is changed.
    const ostra::ConfigSnapshot snapshot{ostra::config.grid, ostra::config.tolerance};
    ostra::layout::ComponentMap result;
    {
        // While this scope lives, the load must use the snapshot's grid and tolerance instead of
        // the shared configuration.
        const ostra::ConfigSnapshotScope scope(snapshot);
        // Another thread sets a grid on which the triangle would collapse.
        ostra::config.grid = 100000;
        result = load(path, error);
        // The shared grid is restored inside the scope, so tests that run later see the original
        // value.
        ostra::config.grid = snapshot.grid;
    }
    std::remove(path.c_str());
    ASSERT_EQ(error.level, 0) << error.message;
    const auto& loaded = result.at("TOP")->structures.at(Layer{1, 0});
    ASSERT_EQ(loaded.size(), 1u);
    auto* triangle = dynamic_cast<ostra::Polygon*>(loaded[0].get());
    ASSERT_NE(triangle, nullptr);
    // Three vertices prove that the triangle was snapped to the snapshot grid, not to 100000.
    EXPECT_EQ(triangle->vertices.size(), 3u);
}

TEST(LayoutLoading, InterruptedLoadsAndWritesFailAsOnErrors) {
    auto cell = ostra::make_component("TOP", nullptr);
    cell->structures[Layer{1, 0}].push_back(
        std::make_shared<ostra::Rectangle>(ostra::Vector2i{0, 0}, ostra::Vector2i{200, 400}, 0.0));
    for (const char* name : {"interrupt.gds", "interrupt.oas"}) {
        SCOPED_TRACE(name);
        const std::string path = temporary_path(name);
        // The extension only chooses which writer this test calls.
        const bool oasis = std::string(name).ends_with(".oas");
        auto write = [&](ErrorHandler& error) {
            return oasis ? ostra::layout::write_oasis_file(path, {cell}, true, 0, nullptr, {},
                                                           error)
                         : ostra::layout::write_gdsii_components(path, {cell}, true, 0, "LIB",
                                                                 {}, error);
        };
        ErrorHandler written;
        // The file is written before the flag is raised, so the load below has valid input to fail
        // on.
        ASSERT_TRUE(write(written)) << written.message;

        const ostra::InterruptTarget target;
        // With the flag set, both the load and the rewrite that follow must stop.
        ostra::interrupt_requested = true;
        ErrorHandler loading;
        auto result = load(path, loading);
        ErrorHandler writing;
        const bool rewritten = write(writing);
        // The flag is cleared before the expectations, so it cannot leak into later tests.
        ostra::interrupt_requested = false;
        std::remove(path.c_str());
        EXPECT_TRUE(result.empty());
        // The load message only has to end with the interrupted text, since a prefix may come
        // before it; the writer's message must match exactly.
        EXPECT_TRUE(loading.message.ends_with(ostra::interrupted_message)) << loading.message;
        EXPECT_FALSE(rewritten);
        EXPECT_EQ(writing.message, ostra::interrupted_message);
    }
}

TEST(LayoutLoading, InterruptedWritesStopWhilePreparingBeforeTheFileIsMade) {
    auto child = ostra::make_component("CHILD", nullptr);
    child->structures[Layer{1, 0}].push_back(
        std::make_shared<ostra::Rectangle>(ostra::Vector2i{0, 0}, ostra::Vector2i{200, 400}, 0.0));
    auto top = ostra::make_component("TOP", nullptr);
    top->references.push_back(std::make_shared<ostra::Reference>(child, ostra::Vector2i{0, 0}, 0.0,
                                                                 1.0, false));
    // A pre-export function makes the preparation copy every component.
    const ostra::PreExportFunction copy_all = [](const std::shared_ptr<Component>&) {
        return true;
    };
    for (const char* name : {"prepared.gds", "prepared.oas"}) {
        // Each format is tried both without and with a pre-export function, so that preparation
        // runs both with and without copying.
        for (bool with_copies : {false, true}) {
            SCOPED_TRACE(std::string(name) + (with_copies ? " with copies" : ""));
            const std::string path = temporary_path(name);
            // Any leftover file is removed first, otherwise the exists check at the end would
            // prove nothing.
            std::remove(path.c_str());
            const ostra::PreExportFunction pre_export = with_copies ? copy_all : nullptr;
            const ostra::InterruptTarget target;
            ostra::interrupt_requested = true;
            ErrorHandler error;
            const bool written =
                std::string(name).ends_with(".oas")
                    ? ostra::layout::write_oasis_file(path, {top}, true, 0, nullptr, pre_export,
                                                      error)
                    : ostra::layout::write_gdsii_components(path, {top}, true, 0, "LIB",
                                                            pre_export, error);
            ostra::interrupt_requested = false;
            EXPECT_FALSE(written);
            EXPECT_EQ(error.message, ostra::interrupted_message);
            // Stopping during preparation must happen before the output file is created.
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

// Each of the 100000 cells references the next one, so a load or a release that recursed per level
// would go 100000 calls deep.
TEST(LayoutLoading, DeepChainsWriteAndLoadWithoutRecursion) {
    const int count = 100000;
    std::vector<std::shared_ptr<Component>> chain;
    for (int i = 0; i < count; ++i) chain.push_back(ostra::make_component(chain_name(i), nullptr));
    for (int i = 0; i + 1 < count; ++i)
        chain[i]->references.push_back(std::make_shared<ostra::Reference>(
            chain[i + 1], ostra::Vector2i{0, 0}, 0.0, 1.0, false));
    const std::string path = temporary_path("chain.gds");
    ErrorHandler error;
    ASSERT_TRUE(ostra::layout::write_gdsii_components(path, {chain[0]}, true, 0, "LIB", {}, error));
    // Only C0 is named, yet every cell must come back, because each one is reached through C0's
    // chain of references.
    auto result = load(path, error, {"C0"});
    std::remove(path.c_str());
    EXPECT_EQ(error.level, 0) << error.message;
    EXPECT_EQ(result.size(), static_cast<size_t>(count));
    // Released from the top so that no destructor chain runs down the hierarchy.
    std::vector<std::shared_ptr<Component>> loaded;
    for (int i = 0; i < count; ++i) loaded.push_back(result.at(chain_name(i)));
    // Clearing the map first leaves each component held only by loaded and by the reference from
    // its parent.
    result.clear();
    // Resetting loaded[0] frees C0 and its reference to C1, but loaded[1] still holds C1, so each
    // step frees only one level.
    for (auto& item : loaded) item.reset();
    for (auto& item : chain) item.reset();
}

// Each malformed file must give an empty map and an error containing the expected reason.
TEST(LayoutLoading, FailuresReturnNothing) {
    struct Case {
        std::vector<char> bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{}, "unrecognized content signature"},
        {{0x1F, char(0x8B), 0x08}, "gzip input is not supported yet"},
        {{0x00, 0x06, 0x00}, "unrecognized content signature"},
        {{'%', 'S', 'E', 'M', 'I', '-', 'O', 'A', 'S', 'I', 'S', '\r'}, "truncated OASIS magic"},
    };
    for (const Case& c : cases) {
        // One path is reused for every case, and its .gds name has no effect on detection.
        const std::string path = temporary_path("bad.gds");
        std::ofstream(path, std::ios::binary).write(c.bytes.data(), c.bytes.size());
        ErrorHandler error;
        auto result = load(path, error);
        std::remove(path.c_str());
        EXPECT_TRUE(result.empty());
        // The search uses find because the loader adds its own prefix before the reason.
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    }
}

}  // namespace
