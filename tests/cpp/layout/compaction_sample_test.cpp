/*
 * Tests compaction_pays, which reads a written GDSII or OASIS file and answers whether compaction
 * is worth running. The triangles helper builds one cell of triangles. judge writes that cell to a
 * temporary file in either format, asks for the verdict and deletes the file. Repeated shapes
 * should pay and distinct ones should not. Only the layers passed in are weighed, a cell with more
 * elements than compaction_sample_elements is still judged, and a file that cannot be read, or no
 * longer exists, yields true.
 */
#include "layout/compaction_sample.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "component/component.hpp"
#include "geometry/polygon.hpp"
#include "layout/layout_writing.hpp"
#include "layout/oasis_writer.hpp"
#include "tests/cpp/temporary_path.hpp"

namespace {

using ostra::Layer;

// A cell of n triangles on layer 1: all the same shape at different places, or each of its own
// size; with every other triangle on layer 2 when mixed.
std::shared_ptr<ostra::Component> triangles(uint64_t n, bool repeated, bool mixed = false) {
    auto cell = ostra::make_component("TOP", nullptr);
    for (uint64_t i = 0; i < n; ++i) {
        // Triangles sit on a grid 1000 wide with steps of 1000000 units: i = 1500 lands at
        // (500000000, 1000000).
        const int64_t x = int64_t(i % 1000) * 1000000, y = int64_t(i / 1000) * 1000000;
        // With repeated false each base width differs (i = 0 gives 1000, i = 3 gives 1300), so no
        // two triangles share a shape.
        const int64_t size = repeated ? 50000 : 1000 + 100 * int64_t(i);
        // Odd indices go to layer 2, but only when mixed is set.
        const Layer layer{mixed && i % 2 ? 2u : 1u, 0};
        cell->structures[layer].push_back(std::make_shared<ostra::Polygon>(
            std::vector<ostra::Vector2i>{{x, y}, {x + size, y}, {x, y + 30000}}));
    }
    return cell;
}

// Records a test failure if writing fails, but still returns compaction_pays's verdict for the
// file and layer set; the file is removed either way.
bool judge(const std::shared_ptr<ostra::Component>& cell, bool oasis,
           const std::unordered_set<Layer>& layers = {}) {
    const std::string path =
        ostra_test::temporary_path(oasis ? "compaction_sample.oas" : "compaction_sample.gds");
    ostra::ErrorHandler error;
    const bool written =
        oasis ? ostra::layout::write_oasis_file(path, {cell}, true, 0, nullptr, {}, error)
              : ostra::layout::write_gdsii_components(path, {cell}, true, 0, "LIB", {}, error);
    EXPECT_TRUE(written) << error.message;
    const bool pays = ostra::layout::compaction_pays(path, nullptr, layers);
    std::remove(path.c_str());
    return pays;
}

TEST(CompactionSample, RepeatedShapesPayAndDistinctShapesDoNot) {
    for (bool oasis : {false, true}) {
        SCOPED_TRACE(oasis ? "OASIS" : "GDSII");
        EXPECT_TRUE(judge(triangles(2000, true), oasis));
        EXPECT_FALSE(judge(triangles(2000, false), oasis));
    }
}

TEST(CompactionSample, OnlyTheLoadedLayersCount) {
    // Layer 1 holds repeated triangles, layer 2 distinct ones.
    auto cell = triangles(2000, false, true);
    // Only the even-index triangles on layer 1 are reshaped: putting the second vertex 50000 right
    // of the first gives them one shape, while the odd ones on layer 2 keep distinct widths.
    for (auto& structure : cell->structures[Layer{1, 0}])
        static_cast<ostra::Polygon&>(*structure).vertices[1][0] =
            static_cast<ostra::Polygon&>(*structure).vertices[0][0] + 50000;
    EXPECT_TRUE(judge(cell, false, {Layer{1, 0}}));
    EXPECT_FALSE(judge(cell, false, {Layer{2, 0}}));
}

TEST(CompactionSample, LargeFilesAreJudgedByTheirStart) {
    EXPECT_TRUE(judge(triangles(ostra::layout::compaction_sample_elements + 1000, true), false));
}

TEST(CompactionSample, UnreadableFilesLeaveTheDecisionToCompaction) {
    const std::string path = ostra_test::temporary_path("compaction_sample_damaged.gds");
    { std::ofstream(path, std::ios::binary) << "not a layout file at all"; }
    EXPECT_TRUE(ostra::layout::compaction_pays(path, nullptr, {}));
    std::remove(path.c_str());
    // After the remove the path no longer exists, and a missing file also gets true.
    EXPECT_TRUE(ostra::layout::compaction_pays(path, nullptr, {}));
}

}  // namespace
