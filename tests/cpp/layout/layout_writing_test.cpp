/*
 * Writes a hierarchy with two different components both named SUB through write_gdsii_components,
 * reads the file back through read_layout_file into a RecordingSink, and checks the exact order of
 * events. The top cell comes first, with its layers ascending, its label and then its two
 * placements. Then each child follows in placement order under its export name, and the writer's
 * handler carries one warning.
 */
#include "layout/layout_writing.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "geometry/label.hpp"
#include "geometry/rectangle.hpp"
#include "layout/layout_format.hpp"
#include "tests/cpp/layout/layout_test_support.hpp"
#include "tests/cpp/temporary_path.hpp"

namespace {

using ostra::Component;
using ostra::ErrorHandler;
using ostra::Layer;

// The rectangle is placed at half its size on both axes; square(1000) gives (500,500) with size
// (1000,1000).
std::shared_ptr<ostra::Rectangle> square(int64_t size) {
    return std::make_shared<ostra::Rectangle>(ostra::Vector2i{size / 2, size / 2},
                                              ostra::Vector2i{size, size}, 0.0);
}

TEST(LayoutWriting, GdsiiCellsAreWrittenInOrderUnderTheirExportNames) {
    // Two components named "SUB": the second written is renamed, and the placement names it.
    auto top = ostra::make_component("TOP", nullptr);
    auto first = ostra::make_component("SUB", nullptr);
    auto second = ostra::make_component("SUB", nullptr);
    // Layer 2 is added before layer 1, so the ascending order checked below does not come from
    // insertion order.
    top->structures[Layer{2, 0}].push_back(square(1000));
    top->structures[Layer{1, 0}].push_back(square(500));
    top->labels[Layer{3, 1}].push_back(std::make_shared<ostra::Label>("here"));
    top->references.push_back(
        std::make_shared<ostra::Reference>(first, ostra::Vector2i{0, 0}, 0.0, 1.0, false));
    // 3 columns and 2 rows with spacing (1000,2000), placed below at a 90-degree rotation.
    ostra::Repetition repetition{3, 2, ostra::Vector2i{1000, 2000}};
    top->references.push_back(std::make_shared<ostra::Reference>(
        second, ostra::Vector2i{0, 0}, 90.0, 1.0, false, repetition));
    first->structures[Layer{4, 0}].push_back(square(100));
    second->structures[Layer{5, 0}].push_back(square(100));

    const std::string path = ostra_test::temporary_path("writing_order.gds");
    ErrorHandler error;
    ASSERT_TRUE(ostra::layout::write_gdsii_components(path, {top}, false, 0, "LIB", {}, error))
        << error.message;
    ErrorHandler read_error;
    layout_test::RecordingSink sink(read_error);
    std::shared_ptr<ostra::Properties> properties;
    ASSERT_TRUE(ostra::layout::read_layout_file(path, sink, properties, read_error))
        << read_error.message;
    std::filesystem::remove(path);
    // Eleven events: units, TOP and its five items, then each SUB cell with its one polygon; the
    // full list is printed on failure.
    ASSERT_EQ(sink.events.size(), 11u) << ::testing::PrintToString(sink.events);
    EXPECT_EQ(sink.events[1], "cell TOP");
    // rfind(prefix, 0) == 0 checks that the event starts with the prefix.
    EXPECT_EQ(sink.events[2].rfind("polygon 0 1/0 @", 0), 0u);  // layers in ascending order
    EXPECT_EQ(sink.events[3].rfind("polygon 0 2/0 @", 0), 0u);
    EXPECT_EQ(sink.events[4].rfind("label 0 3/1 @", 0), 0u);
    EXPECT_NE(sink.events[5].find("sref 0 SUB @"), std::string::npos) << sink.events[5];
    EXPECT_NE(sink.events[6].find("aref 0 SUB_1 @"), std::string::npos) << sink.events[6];
    // The rotated 3-by-2 array is reported as a 2x3 lattice, with divisors matching the counts 2
    // and 3.
    EXPECT_NE(sink.events[6].find("rot=90 mag=1 lattice 2x3 col=(0,40)/2 row=(30,0)/3 regular"),
              std::string::npos)
        << sink.events[6];
    // The children follow TOP in the order they are placed and take cell ids 1 and 2.
    EXPECT_EQ(sink.events[7], "cell SUB");
    EXPECT_EQ(sink.events[8].rfind("polygon 1 4/0 @", 0), 0u);
    EXPECT_EQ(sink.events[9], "cell SUB_1");
    EXPECT_EQ(sink.events[10].rfind("polygon 2 5/0 @", 0), 0u);
    // The warning lands on the writer's handler, not on read_error.
    EXPECT_EQ(error.warnings.size(), 1u);  // the rename
}

}  // namespace
