#include "core/codec/identity_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using ostra::BaseType;
using ostra::IdentityIndex;
using ostra::LocationEntry;

BaseType::Uuid random_uuid(std::mt19937_64& random) {
    BaseType::Uuid uuid{};
    for (auto& byte : uuid) byte = static_cast<uint8_t>(random());
    return uuid;
}

TEST(IdentityIndexTest, KeepsEveryEntryThroughGrowthAndErasure) {
    std::mt19937_64 random(7);
    IdentityIndex index;
    std::map<BaseType::Uuid, LocationEntry> expected;
    for (int i = 0; i < 20000; ++i) {
        const BaseType::Uuid uuid = random_uuid(random);
        auto [entry, added] = index.try_emplace(uuid);
        ASSERT_TRUE(added);
        EXPECT_EQ(entry->location, 0);
        EXPECT_EQ(entry->type_tag, 0);
        *entry = LocationEntry{26 + i, static_cast<uint8_t>(1 + i % 36)};
        expected[uuid] = *entry;
    }
    // Erase every third entry: the others stay reachable across the holes left behind.
    int n = 0;
    for (auto it = expected.begin(); it != expected.end();) {
        if (n++ % 3 == 0) {
            index.erase(it->first);
            EXPECT_FALSE(index.find(it->first));
            it = expected.erase(it);
        } else {
            ++it;
        }
    }
    ASSERT_EQ(index.size(), expected.size());
    for (const auto& [uuid, entry] : expected) {
        const LocationEntry* found = index.find(uuid);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->location, entry.location);
        EXPECT_EQ(found->type_tag, entry.type_tag);
        EXPECT_FALSE(index.try_emplace(uuid).second);
        EXPECT_EQ(index.count(uuid), 1u);
    }
    size_t visited = 0;
    index.for_each([&](const BaseType::Uuid& uuid, const LocationEntry& entry) {
        ++visited;
        EXPECT_EQ(expected.at(uuid).location, entry.location);
    });
    EXPECT_EQ(visited, expected.size());

    // Positions stay with their entries; reserving keeps every entry.
    const auto [position, added] = index.emplace_position(expected.begin()->first);
    EXPECT_FALSE(added);
    EXPECT_EQ(index.at_position(position).location, expected.begin()->second.location);
    index.reserve(100000);
    EXPECT_EQ(index.find(expected.begin()->first), &index.at_position(position));
    EXPECT_EQ(index.size(), expected.size());

    index.erase(random_uuid(random));  // absent: nothing happens
    EXPECT_EQ(index.size(), expected.size());
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_FALSE(index.find(expected.begin()->first));
}

TEST(IdentityIndexTest, EntriesSharingAHomeSlotSurviveErasure) {
    // Identities that differ only in bytes the slot choice ignores for a small table land on
    // one run of slots; erasing from the middle of the run keeps the rest found.
    IdentityIndex index;
    std::vector<BaseType::Uuid> uuids;
    for (int i = 0; i < 40; ++i) {
        BaseType::Uuid uuid{};
        uuid[15] = static_cast<uint8_t>(i % 4);
        uuid[0] = static_cast<uint8_t>(i);
        uuids.push_back(uuid);
        index.try_emplace(uuid).first->location = i + 1;
    }
    for (int i = 0; i < 40; i += 2) index.erase(uuids[i]);
    for (int i = 0; i < 40; ++i) {
        const LocationEntry* found = index.find(uuids[i]);
        if (i % 2 == 0) {
            EXPECT_FALSE(found) << i;
        } else {
            ASSERT_TRUE(found) << i;
            EXPECT_EQ(found->location, i + 1);
        }
    }
}

}  // namespace
