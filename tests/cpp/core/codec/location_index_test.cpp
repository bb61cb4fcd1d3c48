#include "core/codec/location_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace {

using ostra::IndexEntry;
using ostra::LocationIndex;

TEST(LocationIndexTest, OrdersTheTrailerByLocationAndKeepsTheLaterDuplicate) {
    std::vector<std::pair<uint64_t, uint8_t>> listed;
    for (uint64_t i = 0; i < 5000; ++i)
        listed.emplace_back(26 + 7 * i, static_cast<uint8_t>(1 + i % 30));
    std::shuffle(listed.begin(), listed.end(), std::mt19937_64(3));
    // Locations far beyond any file, and a location listed twice: the later tag holds.
    listed.emplace_back(uint64_t{1} << 63, 12);
    listed.emplace_back(uint64_t{1} << 40, 12);
    listed.emplace_back(26 + 7 * 10, 33);
    listed.emplace_back(uint64_t{1} << 63, 14);

    LocationIndex index;
    index.assign(listed);
    ASSERT_EQ(index.size(), 5002u);
    EXPECT_TRUE(std::is_sorted(index.begin(), index.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    EXPECT_EQ(index.at(26 + 7 * 10).type_tag, 33);
    EXPECT_EQ(index.at(uint64_t{1} << 63).type_tag, 14);
    EXPECT_EQ(index.at(uint64_t{1} << 40).type_tag, 12);
    EXPECT_EQ(index.at(26 + 7 * 11).type_tag, 1 + 11 % 30);
    // Look-ups in file order, backwards, and between entries.
    for (uint64_t i = 0; i < 5000; ++i) ASSERT_NE(index.find(26 + 7 * i), index.end());
    for (uint64_t i = 5000; i-- > 0;) ASSERT_NE(index.find(26 + 7 * i), index.end());
    EXPECT_EQ(index.find(27), index.end());
    EXPECT_EQ(index.find(0), index.end());
    EXPECT_EQ(index.find(26 + 7 * 5000), index.end());
    EXPECT_THROW(index.at(28), std::out_of_range);
}

// Trailers whose locations all fit below the packing limit are sorted packed with their tags;
// one location at the limit sends the whole trailer the unpacked way. Both keep the later of two
// entries at one location.
TEST(LocationIndexTest, PackedAndUnpackedTrailersSortAlike) {
    for (const uint64_t far : {LocationIndex::packed_limit - 1, LocationIndex::packed_limit}) {
        std::vector<std::pair<uint64_t, uint8_t>> listed;
        for (uint64_t i = 0; i < 3000; ++i)
            listed.emplace_back(26 + 5 * i, static_cast<uint8_t>(1 + i % 36));
        std::shuffle(listed.begin(), listed.end(), std::mt19937_64(5));
        listed.emplace_back(far, 255);
        listed.emplace_back(26 + 5 * 7, 20);
        listed.emplace_back(far, 7);

        LocationIndex index;
        index.assign(listed);
        ASSERT_EQ(index.size(), 3001u) << far;
        EXPECT_TRUE(std::is_sorted(index.begin(), index.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; }));
        EXPECT_EQ(index.at(far).type_tag, 7);
        EXPECT_EQ(index.at(26 + 5 * 7).type_tag, 20);
        EXPECT_EQ(index.at(26 + 5 * 8).type_tag, 1 + 8 % 36);

        if (far < LocationIndex::packed_limit) {
            std::vector<uint64_t> packed;
            for (const auto& [location, tag] : listed) packed.push_back(location << 8 | tag);
            LocationIndex from_packed;
            from_packed.assign_packed(packed);
            ASSERT_EQ(from_packed.size(), index.size());
            EXPECT_TRUE(std::equal(index.begin(), index.end(), from_packed.begin(),
                                   [](const auto& a, const auto& b) {
                                       return a.first == b.first &&
                                              a.second.type_tag == b.second.type_tag;
                                   }));
        }
    }
}

TEST(LocationIndexTest, AddsEntriesInOrderAndClears) {
    LocationIndex index;
    index.assign({{100, 12}, {50, 12}});
    index[75] = IndexEntry{nullptr, 9, false};
    index[10].absent = true;
    index[100].type_tag = 3;
    std::vector<uint64_t> order;
    for (const auto& [location, entry] : index) order.push_back(location);
    EXPECT_EQ(order, (std::vector<uint64_t>{10, 50, 75, 100}));
    EXPECT_EQ(index.at(75).type_tag, 9);
    EXPECT_TRUE(index.at(10).absent);
    EXPECT_EQ(index.at(100).type_tag, 3);
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find(50), index.end());
}

}  // namespace
