#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace ostra {

// A (layer, datatype) pair of a layout; ordered lexicographically, layer first.
struct Layer {
    uint32_t layer = 0;
    uint32_t datatype = 0;

    friend constexpr bool operator==(const Layer&, const Layer&) = default;
    friend constexpr auto operator<=>(const Layer&, const Layer&) = default;
};

}  // namespace ostra

template <>
struct std::hash<ostra::Layer> {
    std::size_t operator()(const ostra::Layer& l) const noexcept {
        return std::hash<uint64_t>{}((static_cast<uint64_t>(l.layer) << 32) | l.datatype);
    }
};
