#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/box.hpp"
#include "core/layer.hpp"
#include "core/vector.hpp"

namespace ostra {

// Key of the geometry memos: a component (index -1) or a reference (the repetition index it was
// asked for, -1 for all instances), by address.
using GeometryMemoKey = std::pair<const void*, int64_t>;

struct GeometryMemoKeyHash {
    std::size_t operator()(const GeometryMemoKey& key) const noexcept {
        std::size_t h = std::hash<const void*>{}(key.first);
        return h ^ (std::hash<int64_t>{}(key.second) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
};

// Boxes already computed during one top-level geometry question. One memo serves one set of
// options (labels, ports, layer filter) only: the key does not hold them.
using BoundsMemo = std::unordered_map<GeometryMemoKey, Box, GeometryMemoKeyHash>;
// Convex hull vertices already computed during one question; same rule as BoundsMemo.
using HullMemo = std::unordered_map<GeometryMemoKey, std::vector<Vector2i>, GeometryMemoKeyHash>;

// Optional set of layers a query looks at; null means every layer.
using LayerFilter = std::unordered_set<Layer>;
// Names of components whose own contents a collection leaves out.
using SkipNames = std::unordered_set<std::string>;

}  // namespace ostra
