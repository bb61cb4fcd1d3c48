#include "core/codec/stream_identities.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

using ostra::BaseType;
using ostra::LocationEntry;
using ostra::StreamIdentities;

std::vector<std::unique_ptr<BaseType>> objects(size_t count) {
    std::vector<std::unique_ptr<BaseType>> made;
    for (size_t i = 0; i < count; ++i) {
        made.push_back(std::make_unique<BaseType>(ostra::TypeTag::Polygon));
        made.back()->ensure_uuid();
    }
    return made;
}

// Inserts the object and sets its entry; returns whether it was new.
bool add(StreamIdentities& identities, BaseType& object, LocationEntry entry) {
    LocationEntry existing;
    StreamIdentities::Handle handle;
    if (!identities.insert(object, existing, handle)) return false;
    identities.set(handle, entry);
    return true;
}

// Every entry, in the order the trailer lists them, and that order is the identities' order.
std::vector<int64_t> locations_in_order(StreamIdentities& identities) {
    std::vector<int64_t> locations;
    BaseType::Uuid last{};
    bool first = true;
    identities.for_each_in_order([&](const BaseType::Uuid& uuid, const LocationEntry& entry) {
        EXPECT_TRUE(first || last < uuid);
        first = false;
        last = uuid;
        locations.push_back(entry.location);
    });
    return locations;
}

std::vector<int64_t> expected_order(const std::map<BaseType::Uuid, int64_t>& expected) {
    std::vector<int64_t> locations;
    for (const auto& [uuid, location] : expected) locations.push_back(location);
    return locations;
}

}  // namespace

// With the stream's marks in the objects (the first stream), and without them (a second stream
// open at the same time), the same writes give the same entries, in identity order.
TEST(StreamIdentitiesTest, MarkedAndIndexedStreamsAgree) {
    auto made = objects(20000);
    StreamIdentities marked, indexed;
    std::map<BaseType::Uuid, int64_t> expected;
    for (size_t i = 0; i < made.size(); ++i) {
        const LocationEntry entry{static_cast<int64_t>(26 + i), 14};
        ASSERT_TRUE(add(marked, *made[i], entry));
        ASSERT_TRUE(add(indexed, *made[i], entry));
        expected[made[i]->uuid] = entry.location;
    }
    // Written again: found, nothing added.
    for (size_t i = 0; i < made.size(); i += 7) {
        for (StreamIdentities* identities : {&marked, &indexed}) {
            LocationEntry existing;
            StreamIdentities::Handle handle;
            EXPECT_FALSE(identities->insert(*made[i], existing, handle));
            EXPECT_EQ(existing.location, static_cast<int64_t>(26 + i));
            EXPECT_EQ(existing.type_tag, 14);
        }
    }
    EXPECT_EQ(marked.size(), made.size());
    EXPECT_EQ(indexed.size(), made.size());
    EXPECT_EQ(locations_in_order(marked), expected_order(expected));
    EXPECT_EQ(locations_in_order(indexed), expected_order(expected));
    // Still answers after the ordered walk.
    LocationEntry found;
    ASSERT_TRUE(marked.find(*made[5], found));
    EXPECT_EQ(found.location, 31);
}

// An identity assigned by hand may be another object's: it finds that object's entry, before and
// after, whether the other object came first or second.
TEST(StreamIdentitiesTest, AssignedIdentitiesFindTheirTwins) {
    for (const bool assigned_first : {false, true}) {
        auto made = objects(100);
        BaseType twin(ostra::TypeTag::Polygon);
        twin.set_uuid(made[40]->uuid);
        StreamIdentities identities;
        if (assigned_first) {
            ASSERT_TRUE(add(identities, twin, LocationEntry{5000, 13}));
        }
        for (size_t i = 0; i < made.size(); ++i)
            add(identities, *made[i], LocationEntry{static_cast<int64_t>(26 + i), 14});
        LocationEntry existing;
        StreamIdentities::Handle handle;
        EXPECT_FALSE(identities.insert(assigned_first ? *made[40] : twin, existing, handle));
        EXPECT_EQ(existing.location, assigned_first ? 5000 : 66);
        EXPECT_EQ(identities.size(), 100u);
        EXPECT_TRUE(identities.contains(twin));
    }
}

// The entry belongs to the identity: it moves with it, and an object given a new identity by
// hand is not written any more.
TEST(StreamIdentitiesTest, EntriesFollowTheIdentity) {
    auto made = objects(3);
    StreamIdentities identities;
    ASSERT_TRUE(add(identities, *made[0], LocationEntry{26, 14}));
    BaseType taken(std::move(*made[0]));
    EXPECT_FALSE(identities.contains(*made[0]));
    LocationEntry found;
    ASSERT_TRUE(identities.find(taken, found));
    EXPECT_EQ(found.location, 26);

    *made[1] = std::move(taken);  // exchanges the identities
    EXPECT_TRUE(identities.contains(*made[1]));
    EXPECT_FALSE(identities.contains(taken));

    const BaseType::Uuid old = made[1]->uuid;
    BaseType::Uuid fresh = old;
    fresh[15] ^= 1;
    made[1]->set_uuid(fresh);
    EXPECT_FALSE(identities.contains(*made[1]));
    made[2]->set_uuid(old);
    EXPECT_TRUE(identities.contains(*made[2]));
}

// Erased entries are gone from look-ups and from the walk; the object can be added again.
TEST(StreamIdentitiesTest, ErasedEntriesCanComeBack) {
    auto made = objects(600);
    StreamIdentities identities;
    std::map<BaseType::Uuid, int64_t> expected;
    std::vector<StreamIdentities::Handle> handles(made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        LocationEntry existing;
        ASSERT_TRUE(identities.insert(*made[i], existing, handles[i]));
        identities.set(handles[i], LocationEntry{static_cast<int64_t>(26 + i), 12});
        expected[made[i]->uuid] = static_cast<int64_t>(26 + i);
    }
    for (size_t i = 0; i < made.size(); i += 3) {
        identities.erase(handles[i]);
        expected.erase(made[i]->uuid);
        EXPECT_FALSE(identities.contains(*made[i]));
    }
    EXPECT_EQ(identities.size(), expected.size());
    ASSERT_TRUE(add(identities, *made[0], LocationEntry{9000, 12}));
    expected[made[0]->uuid] = 9000;
    EXPECT_EQ(locations_in_order(identities), expected_order(expected));
    identities.clear();
    EXPECT_TRUE(identities.empty());
    EXPECT_FALSE(identities.contains(*made[1]));
}
