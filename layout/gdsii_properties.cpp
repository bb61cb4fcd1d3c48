/*
 * Converts between GDSII (attribute, text) pairs and the Properties list stored under
 * gds_property_name, where each entry is a two-scalar array of an integer attribute and a string.
 */
#include "layout/gdsii_properties.hpp"

#include <set>

namespace ostra::layout {

std::shared_ptr<Properties> collect_gdsii_properties(
    const std::vector<std::pair<uint64_t, std::string>>& pairs) {
    if (pairs.empty()) return nullptr;
    auto properties = std::make_shared<Properties>();
    auto& list = properties->entries[gds_property_name];
    // Holds the pairs already emitted, so exact repeats are dropped. Because the walk runs from
    // the back, the last occurrence wins. Example: (1,a),(2,b),(1,a) gives [(1,a),(2,b)].
    std::set<std::pair<uint64_t, std::string>> seen;
    for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) {
        if (!seen.insert(*pair).second) continue;
        std::vector<PropertyScalar> array;
        // The unsigned attribute is stored as an int64_t scalar.
        array.emplace_back(static_cast<int64_t>(pair->first));
        array.emplace_back(pair->second);
        list.emplace_back(std::move(array));
    }
    return properties;
}

std::vector<std::pair<int64_t, std::string>> gdsii_property_pairs(const Properties* properties) {
    std::vector<std::pair<int64_t, std::string>> pairs;
    if (!properties) return pairs;
    auto found = properties->entries.find(gds_property_name);
    if (found == properties->entries.end()) return pairs;
    for (const PropertyValue& value : found->second) {
        auto* array = std::get_if<std::vector<PropertyScalar>>(&value);
        // Entries with fewer than two scalars or the wrong scalar types are skipped. Scalars after
        // the second are ignored.
        if (!array || array->size() < 2) continue;
        auto* attribute = std::get_if<int64_t>(&(*array)[0]);
        auto* text = std::get_if<std::string>(&(*array)[1]);
        if (!attribute || !text) continue;
        pairs.emplace_back(*attribute, *text);
    }
    return pairs;
}

}  // namespace ostra::layout
