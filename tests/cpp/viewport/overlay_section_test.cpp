/*
 * Checks the overlay payload from encode_overlay_section. It has a 48-byte header whose first four
 * words count cells, labels, ports and connections, then records of 32, 64, 80 and 96 bytes in
 * that order, then a directory of 8-byte (offset, length) string entries, then the string bytes.
 * Cell names and label texts share one interned table, so equal texts share an id, including texts
 * that are equal only after UTF-8 repair. The tests also cover conversion to micrometres, repair
 * warnings and the errors that empty the payload.
 */
#include "viewport/overlay_section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "payload_reader.hpp"

namespace {

using namespace payload_reader;
using ostra::ErrorHandler;
using ostra::ViewportScene;

ViewportScene one_cell(const std::string& name) {
    ViewportScene scene;
    scene.cells.resize(1);
    scene.cells[0].name = name;
    return scene;
}

// The string with id `id` of an overlay payload.
std::string overlay_string(const ostra::PacketBuffer& p, uint32_t id) {
    // The directory starts after the header and all four record kinds, and the string bytes start
    // after its u32(p, 32) entries; with one cell and one string, the bytes start at 48 + 32 + 8 =
    // 88.
    const uint64_t directory = 48 + 32 * uint64_t(u32(p, 0)) + 64 * uint64_t(u32(p, 4)) +
                               80 * uint64_t(u32(p, 8)) + 96 * uint64_t(u32(p, 12));
    const uint64_t bytes_at = directory + 8 * uint64_t(u32(p, 32));
    return bytes(p, bytes_at + u32(p, directory + 8 * id), u32(p, directory + 8 * id + 4));
}

TEST(OverlaySectionTest, OneCellHoldsHeaderEntryAndName) {
    ErrorHandler error;
    const ostra::PacketBuffer p = ostra::encode_overlay_section(one_cell("TOP"), error);
    ASSERT_EQ(p.size(), 48u + 32 + 8 + 3);
    // One cell, the four record sizes, then one string holding 3 bytes.
    const uint32_t head[12] = {1, 0, 0, 0, 32, 64, 80, 96, 1, 3, 0, 0};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(u32(p, 4 * k), head[k]) << k;
    EXPECT_EQ(u32(p, 48 + 28), 0xFFFFFFFFu);  // no geometry slot
    EXPECT_EQ(overlay_string(p, 0), "TOP");
    EXPECT_EQ(error.level, 0);
}

TEST(OverlaySectionTest, RepeatedTextsShareOneId) {
    ViewportScene scene = one_cell("A");
    scene.cells[0].label_range = {0, 3};
    scene.cells[0].geometry_slot = 7;
    // The cell name "A" is interned first, so label "A" reuses id 0 and both empty labels share id
    // 1.
    for (const char* text : {"A", "", ""}) {
        scene.labels.emplace_back();
        scene.labels.back().text = text;
    }
    ErrorHandler error;
    const ostra::PacketBuffer p = ostra::encode_overlay_section(scene, error);
    EXPECT_EQ(u32(p, 32), 2u);  // "A" and ""
    EXPECT_EQ(u32(p, 48 + 28), 7u);
    const size_t labels = 48 + 32;
    EXPECT_EQ(u32(p, labels + 8), 0u);
    EXPECT_EQ(u32(p, labels + 64 + 8), 1u);
    EXPECT_EQ(u32(p, labels + 128 + 8), 1u);
    EXPECT_EQ(overlay_string(p, 1), "");
    // Three 64-byte labels, two directory entries and 1 byte of text, since "" adds none.
    EXPECT_EQ(p.size(), 48u + 32 + 3 * 64 + 2 * 8 + 1);
}

TEST(OverlaySectionTest, UnitsAndFieldOrder) {
    ViewportScene scene = one_cell("C");
    ostra::ViewportLabel label;
    label.layer = 3;
    label.origin = {150000, -50000};
    label.rotation = 30.0;
    label.scaling = 2.5;
    label.anchor = 9;
    label.x_reflection = true;
    label.source_value = 0x123456789ull;
    scene.labels.push_back(label);
    ostra::ViewportPort port;
    port.kind = 2;
    port.center = {100000, 200000, -300000};
    port.input_vector = {0.0, -1.0, 0.5};
    port.bend_radius = 1000000;
    port.width = 50000;
    port.extended = port.inverted = true;
    scene.ports.push_back(port);
    ostra::ViewportConnection c;
    c.definition_id = 4;
    c.centers = {100000.0, 0.0, 100000.0, 0.0};
    c.normals = {1.0, 0.0, -1.0, 0.0};
    scene.connections.push_back(c);
    c.centers[3] = std::numeric_limits<double>::quiet_NaN();
    c.centers[1] = c.centers[3];
    scene.connections.push_back(c);
    ErrorHandler error;
    const ostra::PacketBuffer p = ostra::encode_overlay_section(scene, error);
    // l, q and k are the offsets of the first label, port and connection records.
    const size_t l = 48 + 32, q = l + 64, k = q + 80;
    // Lengths are divided by 100000 into micrometres, so the origin (150000, -50000) reads (1.5,
    // -0.5); rotation, scaling and anchor are copied as they are.
    EXPECT_EQ(u32(p, l + 4), 3u);
    EXPECT_EQ(u32(p, l + 12), 1u);
    EXPECT_EQ(f64(p, l + 16), 1.5);
    EXPECT_EQ(f64(p, l + 24), -0.5);
    EXPECT_EQ(f64(p, l + 32), 30.0);
    EXPECT_EQ(f64(p, l + 40), 2.5);
    EXPECT_EQ(u32(p, l + 48), 9u);
    EXPECT_EQ(u64(p, l + 56), 0x123456789ull);
    EXPECT_EQ(u32(p, q + 8), 2u);
    // Setting both port flags gives the word 6.
    EXPECT_EQ(u32(p, q + 12), 6u);
    // The centre (1, 2, -3) µm, then the input vector unscaled, then width 0.5 µm and bend radius
    // 10 µm.
    const double port_values[8] = {1.0, 2.0, -3.0, 0.0, -1.0, 0.5, 0.5, 10.0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f64(p, q + 16 + 8 * i), port_values[i]) << i;
    EXPECT_EQ(u32(p, k + 4), 4u);
    EXPECT_EQ(u32(p, k + 16), 1u);  // coincident
    // Centres are scaled to µm and normals are copied; both centres are (1, 0), so the connection
    // counts as coincident.
    const double ends[8] = {1.0, 0.0, 1.0, 0.0, 1.0, 0.0, -1.0, 0.0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f64(p, k + 32 + 8 * i), ends[i]) << i;
    EXPECT_EQ(u32(p, k + 96 + 16), 0u);  // a NaN centre is never coincident
}

struct Utf8Case {
    std::string text;
    std::string repaired;  // equal to text when valid
};

TEST(OverlaySectionTest, InvalidUtf8IsReplacedAndWarned) {
    const std::string fffd = "\xEF\xBF\xBD";
    // A byte that cannot start or continue a sequence is replaced on its own, while a sequence cut
    // short after a valid start gives one replacement. An embedded NUL is valid and kept.
    const Utf8Case cases[] = {
        {"", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"\xC0\x80", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"x\x80y", "x" + fffd + "y"},
        {"ab\xE2\x82", "ab" + fffd},
        {"\xE2\x82z", fffd + "z"},
        {"\xF8\x88\x80\x80\x80", fffd + fffd + fffd + fffd + fffd},
        {"\xF0\x9F\x98", fffd},
    };
    for (const Utf8Case& c : cases) {
        const bool valid = c.text == c.repaired;
        EXPECT_EQ(ostra::valid_utf8(c.text), valid) << c.repaired;
        EXPECT_EQ(ostra::replace_invalid_utf8(c.text), c.repaired);
        ViewportScene scene = one_cell("cell");
        scene.labels.emplace_back();
        scene.labels.back().text = c.text;
        ErrorHandler error;
        const ostra::PacketBuffer p = ostra::encode_overlay_section(scene, error);
        ASSERT_FALSE(p.empty());
        // The cell name takes id 0, so the label text is id 1.
        EXPECT_EQ(overlay_string(p, 1), c.repaired);
        EXPECT_EQ(error.level, valid ? 0 : 1);
        if (!valid) {
            EXPECT_EQ(error.warnings.at(0), ostra::overlay_utf8_repaired_warning);
        }
    }
}

// Both labels repair to the cell name, so one string is stored and both labels use id 0; the two
// repairs add only one warning.
TEST(OverlaySectionTest, RepairedTextSharesTheIdOfItsEqual) {
    ViewportScene scene = one_cell("a\xEF\xBF\xBD");
    scene.labels.resize(2);
    scene.labels[0].text = "a\xFF";
    scene.labels[1].text = "a\xFE";
    ErrorHandler error;
    const ostra::PacketBuffer p = ostra::encode_overlay_section(scene, error);
    EXPECT_EQ(u32(p, 32), 1u);
    EXPECT_EQ(u32(p, 48 + 32 + 8), 0u);
    EXPECT_EQ(u32(p, 48 + 32 + 64 + 8), 0u);
    EXPECT_EQ(error.warnings.size(), 1u);
}

TEST(OverlaySectionTest, LimitsFailWithTheirSentence) {
    struct Case {
        void (*damage)(ViewportScene&);
        const char* message;
    };
    const Case cases[] = {
        {[](ViewportScene& s) {
             s.connections.emplace_back();
             s.connections.back().definition_id = uint64_t(1) << 32;
         },
         "Viewport connection definition ID exceeds the packet limit."},
        {[](ViewportScene& s) { s.cells[0].label_range = {0, uint64_t(1) << 32}; },
         "Viewport overlay cell range exceeds the packet limit."},
        {[](ViewportScene& s) { s.cells[0].port_range = {uint64_t(1) << 32, 0}; },
         "Viewport overlay cell range exceeds the packet limit."},
    };
    for (const Case& c : cases) {
        ViewportScene scene = one_cell("A");
        c.damage(scene);
        ErrorHandler error;
        // A limit failure returns an empty payload at level 2.
        EXPECT_TRUE(ostra::encode_overlay_section(scene, error).empty());
        EXPECT_EQ(error.level, 2);
        EXPECT_EQ(error.message, c.message);
        // An error that is already set is kept: the call still returns empty, but the first
        // message stays.
        ErrorHandler earlier;
        earlier.set_error("first");
        EXPECT_TRUE(ostra::encode_overlay_section(scene, earlier).empty());
        EXPECT_EQ(earlier.message, "first");
    }
}

TEST(OverlaySectionTest, StringTableStopsAtItsByteLimit) {
    ostra::OverlayStringTable table;
    // 2^32 - 3 bytes are already taken. "ab" brings the total to 0xFFFFFFFF, which still fits; one
    // more byte would need 2^32.
    table.byte_total = 0xFFFFFFFFull - 2;
    ErrorHandler error;
    uint32_t id = 9;
    EXPECT_TRUE(ostra::intern_overlay_string(table, "ab", id, error));
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(ostra::intern_overlay_string(table, "c", id, error));
    EXPECT_EQ(error.message, "Viewport overlay string table exceeds the packet limit.");
    EXPECT_TRUE(ostra::intern_overlay_string(table, "ab", id, error));  // known texts pass
}

}  // namespace
