/*
 * Checks how Component::rename_model moves the active optical and electrical model names and the
 * stored models. StubModel supplies models that compare equal only to themselves, so each check
 * shows which exact object sits under a name. The parameterised test starts every case with model
 * a as active optical and b as active electrical, renames once, then compares the names and map
 * entries. A separate test renames a name held only by an active-name field.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "circuit/model.hpp"
#include "component/component.hpp"

namespace {

using namespace ostra;

// A model that only has an identity.
class StubModel : public Model {
  public:
    // Only identity matters here; every other override returns null or success without doing any
    // work.
    std::shared_ptr<Model> copy(bool, DeepCopyMemo&) override { return nullptr; }
    std::shared_ptr<SMatrix> s_matrix(const std::shared_ptr<Component>&, const std::vector<double>&,
                                      bool, struct _object*, ErrorHandler&) override {
        return nullptr;
    }
    std::shared_ptr<TimeStepper> default_time_stepper() override { return nullptr; }
    // Equality is pointer identity, so two StubModel objects never compare equal.
    bool equals(const std::shared_ptr<Model>& other, ErrorHandler&) override {
        return other.get() == this;
    }
    bool write_payload(std::ostream&, VtzStream&, ErrorHandler&) override { return true; }
    std::shared_ptr<Model> read_payload(VtzStream&, ErrorHandler&) override { return nullptr; }
    bool write_json_fields(nlohmann::json&, Store&, ErrorHandler&) override { return true; }
    std::shared_ptr<Model> read_json_fields(const nlohmann::json&, Store&,
                                            ErrorHandler&) override {
        return nullptr;
    }
    std::shared_ptr<Model> read_legacy(std::istream&) override { return nullptr; }
};

// old_name and new_name feed rename_model, the next two fields are the expected active names
// afterwards, and models_exchanged says whether a and b swap map entries.
struct RenameCase {
    const char* old_name;
    const char* new_name;
    const char* optical_after;
    const char* electrical_after;
    bool models_exchanged;
};

// Lets gtest label each case as "old to new" in its output.
void PrintTo(const RenameCase& c, std::ostream* os) {
    *os << c.old_name << " to " << c.new_name;
}

class ComponentModelRename : public ::testing::TestWithParam<RenameCase> {};

// Models "a" (active optical) and "b" (active electrical) before each rename.
TEST_P(ComponentModelRename, ActiveNamesFollowTheirModels) {
    const RenameCase& c = GetParam();
    auto component = std::make_shared<Component>("c", nullptr);
    auto a = std::make_shared<StubModel>();
    auto b = std::make_shared<StubModel>();
    // The flags of add_model make a the active optical model and b the active electrical one.
    component->add_model(a, "a", true, false);
    component->add_model(b, "b", false, true);
    component->rename_model(c.old_name, c.new_name);
    EXPECT_EQ(component->active_optical_model_name, c.optical_after);
    EXPECT_EQ(component->active_electrical_model_name, c.electrical_after);
    // Renaming a onto the taken name b swaps the two entries, so "a" now holds b.
    if (c.models_exchanged) {
        EXPECT_EQ(component->models.at("a"), b);
        EXPECT_EQ(component->models.at("b"), a);
    }
    // No model is named "x", so that case checks only the names.
    if (std::string(c.old_name) != "x") {
        // false asks for the optical model, and a stays active under whatever name it now has;
        // after a to b the optical name is "b" and "b" maps to a.
        EXPECT_EQ(component->get_active_model(false), a);
        EXPECT_EQ(component->get_active_model(true), b);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComponentModelRename,
    ::testing::Values(RenameCase{"a", "b", "b", "a", true}, RenameCase{"b", "a", "b", "a", true},
                      RenameCase{"a", "z", "z", "b", false}, RenameCase{"a", "a", "a", "b", false},
                      RenameCase{"x", "y", "a", "b", false}));

// Only the active optical name matches "gone". It becomes "b", the map keeps its single entry, and
// the optical model now resolves to the existing b.
TEST(ComponentModelTest, RenameOfAMissingModelRenamesAMatchingActiveName) {
    auto component = std::make_shared<Component>("c", nullptr);
    auto b = std::make_shared<StubModel>();
    component->add_model(b, "b", false, false);
    component->active_optical_model_name = "gone";
    component->rename_model("gone", "b");
    EXPECT_EQ(component->active_optical_model_name, "b");
    EXPECT_EQ(component->models.size(), 1u);
    EXPECT_EQ(component->get_active_model(false), b);
}

}  // namespace
