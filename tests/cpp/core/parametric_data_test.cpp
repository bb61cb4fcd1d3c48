/*
 * Checks that ParametricData can be subclassed with every override it declares, and that an
 * instance fits ConfigData's parametric_data_prototype slot. NamedData gives real behaviour only
 * to naming, copying and equality. Its stream and JSON writers report success without writing
 * anything, and its readers return null.
 */
#include "core/parametric_data.hpp"

#include <gtest/gtest.h>

#include "core/config_data.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"

namespace {

// The interface is complete enough to implement and to register as the prototype.
class NamedData : public ostra::ParametricData {
  public:
    std::string name;
    explicit NamedData(std::string n) : name(std::move(n)) {}
    std::string function_name() const override { return name; }
    // The deep-copy flag and memo are ignored; every copy is a fresh object carrying the same
    // name.
    std::shared_ptr<ParametricData> copy(bool, ostra::DeepCopyMemo&) override {
        return std::make_shared<NamedData>(name);
    }
    bool equals(const std::shared_ptr<ParametricData>& other, ostra::ErrorHandler&) override {
        // The cast gives null for a null pointer or another subclass, so both of those compare
        // unequal.
        auto named = std::dynamic_pointer_cast<NamedData>(other);
        return named && named->name == name;
    }
    bool write(std::ostream&, ostra::VtzStream&, ostra::ErrorHandler&) override { return true; }
    std::shared_ptr<ParametricData> read(ostra::VtzStream&, ostra::ErrorHandler&) override {
        return nullptr;
    }
    bool to_json(nlohmann::json&, ostra::Store&, ostra::ErrorHandler&) override { return true; }
    std::shared_ptr<ParametricData> from_json(const nlohmann::json&, ostra::Store&,
                                              ostra::ErrorHandler&) override {
        return nullptr;
    }
    std::shared_ptr<ParametricData> read_legacy(ostra::Vtz6Stream&, ostra::ErrorHandler&) override {
        return nullptr;
    }
};

TEST(ParametricDataTest, PrototypeSlotHoldsAnImplementation) {
    ostra::ConfigData record;
    record.parametric_data_prototype = std::make_shared<NamedData>("mmi");
    ostra::DeepCopyMemo memo;
    ostra::ErrorHandler error;
    auto copy = record.parametric_data_prototype->copy(true, memo);
    EXPECT_EQ(copy->function_name(), "mmi");
    EXPECT_TRUE(copy->equals(record.parametric_data_prototype, error));
    // A null other must give false rather than be dereferenced, which the cast guard above
    // ensures.
    EXPECT_FALSE(copy->equals(nullptr, error));
}

}  // namespace
