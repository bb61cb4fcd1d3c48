#pragma once

#include "core/properties.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostra::layout {

// Builds the properties of one element from its (attribute, value) pairs in file order: distinct
// pairs in reverse file order; null when there are no pairs.
std::shared_ptr<Properties> collect_gdsii_properties(
    const std::vector<std::pair<uint64_t, std::string>>& pairs);

// The (attribute, value) pairs of the "S_GDS_PROPERTY" list (gds_property_name) in list order; values that are not an
// [integer, byte string] array are left out.
std::vector<std::pair<int64_t, std::string>> gdsii_property_pairs(const Properties* properties);

}  // namespace ostra::layout
