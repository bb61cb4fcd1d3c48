#include "core/codec/location_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "core/properties.hpp"

namespace {

using ostra::LocationIndex;

// The index's locations, in its order.
std::vector<uint64_t> locations_of(const LocationIndex& index) {
    std::vector<uint64_t> locations;
    for (size_t at = 0; at < index.size(); ++at) locations.push_back(index.location(at));
    return locations;
}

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
    const std::vector<uint64_t> locations = locations_of(index);
    EXPECT_TRUE(std::is_sorted(locations.begin(), locations.end()));
    EXPECT_EQ(index.type_tag(index.at(26 + 7 * 10)), 33);
    EXPECT_EQ(index.type_tag(index.at(uint64_t{1} << 63)), 14);
    EXPECT_EQ(index.type_tag(index.at(uint64_t{1} << 40)), 12);
    EXPECT_EQ(index.type_tag(index.at(26 + 7 * 11)), 1 + 11 % 30);
    // Look-ups in file order, backwards, and between entries.
    for (uint64_t i = 0; i < 5000; ++i) ASSERT_EQ(index.find(26 + 7 * i), i);
    for (uint64_t i = 5000; i-- > 0;) ASSERT_EQ(index.find(26 + 7 * i), i);
    EXPECT_EQ(index.find(27), LocationIndex::npos);
    EXPECT_EQ(index.find(0), LocationIndex::npos);
    EXPECT_EQ(index.find(26 + 7 * 5000), LocationIndex::npos);
    EXPECT_THROW(index.at(28), std::out_of_range);
    // Every entry starts unread: no object, not empty.
    for (size_t at = 0; at < index.size(); ++at) {
        ASSERT_FALSE(index.object(at));
        ASSERT_FALSE(index.absent(at));
    }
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
        const std::vector<uint64_t> locations = locations_of(index);
        EXPECT_TRUE(std::is_sorted(locations.begin(), locations.end()));
        EXPECT_EQ(index.type_tag(index.at(far)), 7);
        EXPECT_EQ(index.type_tag(index.at(26 + 5 * 7)), 20);
        EXPECT_EQ(index.type_tag(index.at(26 + 5 * 8)), 1 + 8 % 36);

        if (far < LocationIndex::packed_limit) {
            std::vector<uint64_t> packed;
            for (const auto& [location, tag] : listed) packed.push_back(location << 8 | tag);
            LocationIndex from_packed;
            from_packed.assign_packed(packed);
            ASSERT_EQ(locations_of(from_packed), locations);
            for (size_t at = 0; at < index.size(); ++at)
                ASSERT_EQ(from_packed.type_tag(at), index.type_tag(at)) << at;
        }
    }
}

// Duplicates anywhere in the trailer, several of one location and next to each other after the
// sort, leave one entry each with the tag listed last.
TEST(LocationIndexTest, MergesRunsOfOneLocation) {
    std::vector<uint64_t> packed;
    for (uint64_t i = 0; i < 400; ++i) packed.push_back((1000 - 2 * i) << 8 | 1);
    for (const uint8_t tag : {5, 6, 7}) packed.push_back(uint64_t{2} << 8 | tag);
    packed.push_back(uint64_t{1000} << 8 | 9);
    packed.push_back(uint64_t{998} << 8 | 4);
    LocationIndex index;
    index.assign_packed(packed);
    ASSERT_EQ(index.size(), 401u);
    EXPECT_EQ(index.location(0), 2u);
    EXPECT_EQ(index.type_tag(0), 7);
    EXPECT_EQ(index.location(1), 202u);
    EXPECT_EQ(index.location(400), 1000u);
    EXPECT_EQ(index.type_tag(index.at(202)), 1);
    EXPECT_EQ(index.find(3), LocationIndex::npos);
    EXPECT_EQ(index.type_tag(index.at(1000)), 9);
    EXPECT_EQ(index.type_tag(index.at(998)), 4);
    // Duplicates of the smallest location, then nothing else.
    index.assign_packed({uint64_t{2} << 8 | 5, uint64_t{2} << 8 | 6});
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index.type_tag(0), 6);
    index.assign_packed({});
    EXPECT_TRUE(index.empty());
}

TEST(LocationIndexTest, AddsEntriesInOrderAndClears) {
    LocationIndex index;
    index.assign({{100, 12}, {50, 12}});
    const auto object = std::make_shared<ostra::Properties>();
    index.object(index.at(100)) = object;
    index.set_type_tag(index.insert(75), 9);
    index.set_absent(index.insert(10), true);
    EXPECT_EQ(index.insert(50), index.at(50));
    EXPECT_EQ(locations_of(index), (std::vector<uint64_t>{10, 50, 75, 100}));
    // Inserted entries move the fields of those after them along.
    EXPECT_EQ(index.type_tag(index.at(75)), 9);
    EXPECT_FALSE(index.object(index.at(75)));
    EXPECT_TRUE(index.absent(index.at(10)));
    EXPECT_EQ(index.type_tag(index.at(10)), 0);
    EXPECT_FALSE(index.absent(index.at(100)));
    EXPECT_EQ(index.object(index.at(100)), object);
    EXPECT_EQ(index.type_tag(index.at(100)), 12);
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find(50), LocationIndex::npos);
    EXPECT_EQ(object.use_count(), 1);
}

}  // namespace
