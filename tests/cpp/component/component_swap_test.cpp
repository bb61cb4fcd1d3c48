/*
 * Checks that swap_contents exchanges what two components hold: names, structures, references,
 * technology, properties and active model names. uuid, pda_id and owner stay with each object, so
 * a second swap restores both. Also checks that swapping with itself changes nothing, and where
 * has_electrical_frequency draws its line.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "component/component.hpp"
#include "core/properties.hpp"
#include "geometry/rectangle.hpp"
#include "technology/technology.hpp"

namespace ostra {
namespace {

// Each cell gets its own technology, a rectangle of the given width, and name-derived model and
// PDA identifiers, so every swapped field can be told apart.
std::shared_ptr<Component> cell(const std::string& name, int64_t width) {
    auto c = make_component(name, std::make_shared<Technology>());
    c->structures[(Layer{1, 0})].push_back(
        std::make_shared<Rectangle>(Box{{0, 0}, {width, 1}}, 0.0));
    c->active_optical_model_name = name + "-model";
    c->pda_id = name + "-pda";
    c->properties = std::make_shared<Properties>();
    return c;
}

TEST(ComponentTest, SwapContentsKeepsIdentityAndSwappingTwiceRestores) {
    auto a = cell("A", 10);
    auto b = cell("B", 20);
    a->references.push_back(make_reference(make_component("CHILD", nullptr)));
    a->ensure_uuid();
    const auto uuid = a->uuid;
    // Raw pointers are kept to show that contents move between objects instead of being copied.
    const auto* a_structures = a->structures.at({1, 0}).front().get();
    const auto* a_technology = a->technology.get();
    const auto* a_properties = a->properties.get();
    int python_object = 0;
    // owner is set only on a, so after the swap b's owner must still be null.
    a->owner = reinterpret_cast<struct _object*>(&python_object);

    a->swap_contents(*b);
    EXPECT_EQ(a->name, "B");
    EXPECT_EQ(b->name, "A");
    EXPECT_TRUE(a->references.empty());
    EXPECT_EQ(b->references.size(), 1u);
    EXPECT_EQ(b->structures.at({1, 0}).front().get(), a_structures);
    EXPECT_EQ(b->technology.get(), a_technology);
    EXPECT_EQ(b->properties.get(), a_properties);
    EXPECT_EQ(a->active_optical_model_name, "B-model");
    // Identity, PDA identifier and the Python link stay with the object.
    EXPECT_EQ(a->uuid, uuid);
    EXPECT_EQ(a->pda_id, "A-pda");
    EXPECT_EQ(a->owner, reinterpret_cast<struct _object*>(&python_object));
    EXPECT_EQ(b->owner, nullptr);

    a->swap_contents(*b);
    EXPECT_EQ(a->name, "A");
    EXPECT_EQ(a->structures.at({1, 0}).front().get(), a_structures);
    EXPECT_EQ(a->references.size(), 1u);
    EXPECT_EQ(a->technology.get(), a_technology);
    // Clears the owner so a no longer points at the local int when the test ends.
    a->owner = nullptr;
}

TEST(ComponentTest, SwapContentsWithItselfChangesNothing) {
    auto a = cell("A", 10);
    a->swap_contents(*a);
    EXPECT_EQ(a->name, "A");
    EXPECT_EQ(a->structures.size(), 1u);
}

// A list counts as electrical when any value is below 6e12. The empty list has none, 6e12 itself
// is not below, and 5.999e12 is, whatever else the list holds.
TEST(ComponentTest, ElectricalFrequenciesAreBelowSixTerahertz) {
    EXPECT_FALSE(has_electrical_frequency({}));
    EXPECT_FALSE(has_electrical_frequency({6e12, 2e14}));
    EXPECT_TRUE(has_electrical_frequency({1e15, 5.999e12}));
}

}  // namespace
}  // namespace ostra
