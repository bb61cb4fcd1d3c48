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

// The in-order walk visits exactly the expected entries, in the order of the identity bytes (the
// map's order).
void expect_walk_in_order(const IdentityIndex& index,
                          const std::map<BaseType::Uuid, LocationEntry>& expected) {
    auto next = expected.begin();
    index.for_each_in_order([&](const BaseType::Uuid& uuid, const LocationEntry& entry) {
        ASSERT_NE(next, expected.end());
        EXPECT_EQ(uuid, next->first);
        EXPECT_EQ(entry.location, next->second.location);
        ++next;
    });
    EXPECT_EQ(next, expected.end());
}

TEST(IdentityIndexTest, KeepsEveryEntryThroughGrowthAndErasure) {
    std::mt19937_64 random(7);
    IdentityIndex index;
    std::map<BaseType::Uuid, LocationEntry> expected;
    for (int i = 0; i < 20000; ++i) {
        const BaseType::Uuid uuid = random_uuid(random);
        LocationEntry existing;
        ASSERT_TRUE(index.insert(uuid, existing));
        LocationEntry entry;
        ASSERT_TRUE(index.find(uuid, entry));
        EXPECT_EQ(entry.location, 0);
        EXPECT_EQ(entry.type_tag, 0);
        entry = LocationEntry{26 + i, static_cast<uint8_t>(1 + i % 36)};
        index.set(uuid, entry);
        expected[uuid] = entry;
    }
    // Erase every third entry: the others stay reachable across the holes left behind.
    int n = 0;
    for (auto it = expected.begin(); it != expected.end();) {
        if (n++ % 3 == 0) {
            index.erase(it->first);
            EXPECT_EQ(index.count(it->first), 0u);
            it = expected.erase(it);
        } else {
            ++it;
        }
    }
    ASSERT_EQ(index.size(), expected.size());
    for (const auto& [uuid, entry] : expected) {
        LocationEntry found;
        ASSERT_TRUE(index.find(uuid, found));
        EXPECT_EQ(found.location, entry.location);
        EXPECT_EQ(found.type_tag, entry.type_tag);
        LocationEntry existing;
        EXPECT_FALSE(index.insert(uuid, existing));
        EXPECT_EQ(existing.location, entry.location);
        EXPECT_EQ(index.count(uuid), 1u);
    }
    expect_walk_in_order(index, expected);

    // Reserving keeps every entry.
    index.reserve(100000);
    EXPECT_EQ(index.size(), expected.size());
    for (const auto& [uuid, entry] : expected) {
        LocationEntry found;
        ASSERT_TRUE(index.find(uuid, found));
        EXPECT_EQ(found.location, entry.location);
    }

    index.erase(random_uuid(random));  // absent: nothing happens
    EXPECT_EQ(index.size(), expected.size());
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.count(expected.begin()->first), 0u);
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
        LocationEntry existing;
        index.insert(uuid, existing);
        index.set(uuid, LocationEntry{i + 1, 0});
    }
    for (int i = 0; i < 40; i += 2) index.erase(uuids[i]);
    for (int i = 0; i < 40; ++i) {
        LocationEntry found;
        if (i % 2 == 0) {
            EXPECT_FALSE(index.find(uuids[i], found)) << i;
        } else {
            ASSERT_TRUE(index.find(uuids[i], found)) << i;
            EXPECT_EQ(found.location, i + 1);
        }
    }
}

// Identities set by hand may share their leading bytes (here all but the last two are zero, or
// all but the first): the index still finds, erases and walks them in order, and stays fast
// enough for this many.
TEST(IdentityIndexTest, CrowdedIdentitiesKeepTheirOrder) {
    for (const int varied : {14, 0}) {
        IdentityIndex index;
        std::map<BaseType::Uuid, LocationEntry> expected;
        for (int i = 0; i < 50000; ++i) {
            BaseType::Uuid uuid{};
            uuid[varied] = static_cast<uint8_t>(i >> 8);
            uuid[varied + 1] = static_cast<uint8_t>(i);
            LocationEntry existing;
            ASSERT_TRUE(index.insert(uuid, existing));
            index.set(uuid, LocationEntry{26 + i, 14});
            expected[uuid] = LocationEntry{26 + i, 14};
        }
        int n = 0;
        for (auto it = expected.begin(); it != expected.end();) {
            if (n++ % 5 == 0) {
                index.erase(it->first);
                it = expected.erase(it);
            } else {
                ++it;
            }
        }
        ASSERT_EQ(index.size(), expected.size());
        expect_walk_in_order(index, expected);
        for (const auto& [uuid, entry] : expected) {
            LocationEntry found;
            ASSERT_TRUE(index.find(uuid, found));
            EXPECT_EQ(found.location, entry.location);
        }
    }
}

// Identities whose leading bytes are the largest possible fill the slots after the last home;
// the index makes room there as they come.
TEST(IdentityIndexTest, IdentitiesAtTheEndOfTheTableAllFit) {
    IdentityIndex index;
    std::vector<BaseType::Uuid> uuids;
    for (int i = 0; i < 100; ++i) {
        BaseType::Uuid uuid;
        uuid.fill(0xFF);
        uuid[15] = static_cast<uint8_t>(i);
        uuids.push_back(uuid);
        LocationEntry existing;
        ASSERT_TRUE(index.insert(uuid, existing));
    }
    index.reserve(10);
    EXPECT_EQ(index.size(), 100u);
    for (const auto& uuid : uuids) EXPECT_EQ(index.count(uuid), 1u);
    int next = 0;
    index.for_each_in_order([&](const BaseType::Uuid& uuid, const LocationEntry&) {
        EXPECT_EQ(uuid, uuids[next++]);
    });
    EXPECT_EQ(next, 100);
}

}  // namespace
