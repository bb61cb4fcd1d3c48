#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "core/layer.hpp"

namespace ostra {
class Technology;
}  // namespace ostra

namespace ostra::layout {

// Elements read from the start of a file to judge whether compaction pays.
inline constexpr uint64_t compaction_sample_elements = uint64_t(1) << 17;

// Whether compact loading of the file is worth its cost: reads up to compaction_sample_elements
// single shapes and placements from the start of the file (the same layers as the load) and
// answers true when they repeat, that is when they fall into at most half as many groups of
// identical copies as there are elements. A layout with little repetition loads faster and
// smaller without compaction. True when the sample cannot be read: the load itself then reports
// what is wrong with the file.
bool compaction_pays(const std::string& path, std::shared_ptr<Technology> technology,
                     const std::unordered_set<Layer>& layers);

}  // namespace ostra::layout
