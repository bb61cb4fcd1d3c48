/*
 * Writes a small library with write_gdsii_library into memory, reads the bytes back with
 * read_gdsii and compares the recorded events. The GdsiiExportMap pairs each source component with
 * the component written in its place, so the reference to SUB comes out naming SUB_1. A reference
 * whose target has no entry in the map makes the write fail.
 */
#include "layout/gdsii_component_writer.hpp"

#include <gtest/gtest.h>

#include "component/reference.hpp"
#include "geometry/label.hpp"
#include "geometry/rectangle.hpp"
#include "layout/gdsii_reader.hpp"
#include "tests/cpp/layout/layout_test_support.hpp"

namespace {

using ostra::Component;
using ostra::ErrorHandler;
using ostra::Layer;
using namespace ostra::layout;

std::shared_ptr<ostra::Rectangle> square(int64_t size) {
    return std::make_shared<ostra::Rectangle>(ostra::Vector2i{size / 2, size / 2},
                                              ostra::Vector2i{size, size}, 0.0);
}

// TOP gets shapes on layers 2 and 1, added in that order, a label on 3/1 and a rotated array of
// SUB; SUB_1 is an empty component that the map uses in place of SUB.
struct Library {
    std::shared_ptr<Component> top = std::make_shared<Component>("TOP", nullptr);
    std::shared_ptr<Component> sub = std::make_shared<Component>("SUB", nullptr);
    std::shared_ptr<Component> renamed_copy = std::make_shared<Component>("SUB_1", nullptr);

    Library() {
        top->structures[Layer{2, 0}].push_back(square(1000));
        top->structures[Layer{1, 0}].push_back(square(500));
        top->labels[Layer{3, 1}].push_back(std::make_shared<ostra::Label>("here"));
        ostra::Repetition repetition{3, 2, ostra::Vector2i{1000, 2000}};
        top->references.push_back(std::make_shared<ostra::Reference>(
            sub, ostra::Vector2i{0, 0}, 90.0, 1.0, false, repetition));
        sub->structures[Layer{4, 0}].push_back(square(100));
    }
};

TEST(GdsiiComponentWriterTest, ComponentsAreWrittenInOrderWithExportNames) {
    Library library;
    GdsiiExportMap map = {{library.top.get(), library.top.get()},
                          {library.sub.get(), library.renamed_copy.get()}};
    MemoryOutputStream stream;
    ErrorHandler error;
    gdsii_record_buffer out(stream, error);
    ASSERT_TRUE(write_gdsii_library(out, "LIB", {library.top, library.renamed_copy}, map, false, 0))
        << error.message;

    layout_test::MemoryInputStream input(stream.bytes);
    ErrorHandler read_error;
    layout_test::RecordingSink sink(read_error);
    std::shared_ptr<ostra::Properties> properties;
    ASSERT_TRUE(read_gdsii(input, "w.gds", properties, sink, read_error)) << read_error.message;
    // Seven events: the units, cell TOP, two polygons, the label, the array reference and cell
    // SUB_1. SUB_1 has no shapes, so SUB's square on layer 4 is never written.
    ASSERT_EQ(sink.events.size(), 7u);
    EXPECT_EQ(sink.events[1], "cell TOP");
    // Layer 1 comes before layer 2 even though TOP received them in the opposite order.
    EXPECT_EQ(sink.events[2].rfind("polygon 0 1/0 @", 0), 0u);  // layers in ascending order
    EXPECT_EQ(sink.events[3].rfind("polygon 0 2/0 @", 0), 0u);
    EXPECT_EQ(sink.events[4].rfind("label 0 3/1 @", 0), 0u);
    EXPECT_NE(sink.events[5].find("aref 0 SUB_1 @"), std::string::npos) << sink.events[5];
    EXPECT_NE(sink.events[5].find("rot=90 mag=1 lattice 2x3 col=(0,40)/2 row=(30,0)/3 regular"),
              std::string::npos)
        << sink.events[5];
    EXPECT_EQ(sink.events[6], "cell SUB_1");
}

TEST(GdsiiComponentWriterTest, UnpreparedTargetFails) {
    Library library;
    // SUB has no map entry, so the reference inside TOP has no prepared target.
    GdsiiExportMap map = {{library.top.get(), library.top.get()}};
    MemoryOutputStream stream;
    ErrorHandler error;
    gdsii_record_buffer out(stream, error);
    EXPECT_FALSE(write_gdsii_library(out, "LIB", {library.top}, map, false, 0));
    EXPECT_EQ(error.message, "GDSII reference target was not prepared for export");
}

}  // namespace
